// The commands of the orthophoto page: opening, closing, the tools, saving
// and export.
#include "ortho/ui/QsOrthoFrame.h"

#include <QCheckBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QPlainTextEdit>

#include "foundation/QsOSettings.h"
#include "foundation/ui/ProcFrm.h"
#include "foundation/ui/vrxDialogs.h"
#include "ortho/QsOCatalog.h"
#include "ortho/QsOTypes.h"
#include "ortho/QsOrthoExporter.h"
#include "ortho/ui/BlurFrm.h"
#include "ortho/ui/ConturFrm.h"
#include "ortho/ui/ConvertFrm.h"
#include "ortho/ui/InterpolationFrm.h"
#include "ortho/ui/NoiseCorrectionFrm.h"
#include "ortho/ui/PseudoColorationFrm.h"
#include "ortho/ui/ResizeFrm.h"
#include "ortho/ui/SettingsOrthoFrm.h"
#include "ortho/ui/SquareFrm.h"
#include "ortho/ui/OrderFrm.h"
#include "ortho/ui/QsOViewerTypes.h"
#include "points/ui/GridFrm.h"
#include "scans/QsConvertTypes.h"

namespace fs = std::filesystem;

namespace {

constexpr uint16_t kYesNoCancel = 11; // Yes, No and Cancel

const QString kOrthoFilter = QStringLiteral("Corvanexis Points Ortho (*.qpo)|*.qpo|All Files (*.*)|*.*");

// Turns a filter of the form "description|pattern|description|pattern" into Qt name filters, one
// per pair; a description already holding "(" is kept as is, otherwise the pattern is added in
// brackets, so "Text|*.txt" becomes "Text (*.txt)". A trailing part without a partner is dropped.
QStringList NameFilters(const QString &aFilter) {
  const QStringList parts = aFilter.split('|');
  QStringList filters;
  for (int i = 0; i + 1 < parts.size(); i += 2)
    filters << (parts[i].contains('(') ? parts[i] : parts[i] + QStringLiteral(" (") + parts[i + 1] + QStringLiteral(")"));
  return filters;
}

// A stored folder that is empty or no longer exists gives an empty string, so the file dialog
// opens at its own default place instead.
QString ExistingFolder(const std::string &aFolder) {
  const QString f = QString::fromStdString(aFolder);
  return !f.isEmpty() && QDir(f).exists() ? f : QString();
}

} // namespace

// ---------------------------------------------------------------------------
// Opening and closing

void TQsOrthoFrame::OpenOrtho(QStringList &aFileNames, bool aMerge) {
  if (!FInterface || aFileNames.isEmpty())
    return;
  TQsOrthoCatalog &cat = FInterface->OrthoCatalog();
  // Only a merge asks for the order: the order dialog may reorder aFileNames in place, and
  // cancelling it returns before any progress window is shown.
  if (aMerge) {
    TOrderForm order(aFileNames, FMainForm ? FMainForm : window());
    if (order.exec() != QDialog::Accepted)
      return;
    cat.OrthoHandler().SetOrderByScanPos(order.chkbxByScanPos->isChecked());
    cat.OrthoHandler().SetAverageColor(order.chkbxAverageColor->isChecked());
  }
  // The handler is caught by reference in the stop and pause callbacks, so they reach the worker
  // for as long as the progress window is open.
  TQsOrthoHandler &handler = cat.OrthoHandler();
  ShowProgress([&handler] { handler.StopProc(); }, [&handler](bool p) { handler.SetPause(p); }, false,
               QStringLiteral("Analysis..."));
  std::vector<fs::path> files;
  for (const QString &f : aFileNames)
    files.emplace_back(f.toStdString());
  // Merging makes one ortho of all files in the list's order; adding makes one ortho per file.
  if (aMerge)
    cat.MergeOrthos(files);
  else
    cat.AddOrthos(files);
  CloseProgress();
  // The catalog now holds the new or merged ortho, which is shown only after the progress window
  // has closed.
  ShowOrtho();
}

void TQsOrthoFrame::acnOpenOrtho() {
  if (!FInterface)
    return;
  QFileDialog dialog(FMainForm ? FMainForm : window(), QString(),
                     FInterface->Settings() ? ExistingFolder(FInterface->Settings()->PathOpenOrtho()) : QString());
  dialog.setObjectName(QStringLiteral("OD"));
  dialog.setOption(QFileDialog::DontUseNativeDialog, true);
  dialog.setFileMode(QFileDialog::ExistingFiles);
  dialog.setNameFilters(NameFilters(kOrthoFilter));
  // The flag is raised before the dialog and stays raised even when the dialog is cancelled.
  FStopClick = true;
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
    return;
  QStringList files = dialog.selectedFiles();
  // The folder of the first chosen file becomes the next starting folder, even when later files
  // come from elsewhere.
  if (FInterface->Settings())
    FInterface->Settings()->SetPathOpenOrtho(QFileInfo(files.first()).absolutePath().toStdString());
  OpenOrtho(files, FOpenMerge);
}

// The flag is read by acnOpenOrtho to choose merging, and is lowered again whatever the user did
// in the dialogs, so a later plain open does not merge.
void TQsOrthoFrame::acnOpenMerge() {
  FOpenMerge = true;
  acnOpenOrtho();
  FOpenMerge = false;
}

bool TQsOrthoFrame::SaveModifiedOrthos(const std::vector<int32_t> &aNumbers) {
  // Without a facade there is nothing to lose, so closing may go on.
  if (!FInterface)
    return true;
  TQsOrthoCatalog &cat = FInterface->OrthoCatalog();
  for (int32_t n : aNumbers) {
    TQsOrtho *o = cat.GetOrtho(n);
    if (!o || !o->Modified())
      continue;
    // The ortho in question is shown while it is asked about.
    if (cat.ActiveNumber() != n)
      cat.SetActiveNumber(n);
    const int32_t answer = ShowDlg(QStringLiteral("Orthophotomap \"%1\" has unsaved changes.\nSave them?")
                                       .arg(QString::fromStdString(o->Name())),
                                   dkConfirmation, kYesNoCancel);
    // No gives the changes up: the ortho stays marked modified, and the caller may close it
    // without further questions.
    if (answer == mrNo)
      continue;
    // Any answer other than Yes or No, Cancel or a closed box, stops the whole run, and orthos
    // later in the list are not asked about.
    if (answer != mrYes)
      return false;
    // Saved under a name the user picks; a cancelled or failed save keeps
    // the ortho open and stops the close.
    acnSaveOrtho();
    // A mark that is still set after the save is taken to mean the file dialog was cancelled or
    // the write failed.
    if (o->Modified())
      return false;
  }
  return true;
}

bool TQsOrthoFrame::SaveModifiedOrthos() {
  // Numbers run from 0 to Count() - 1, so every ortho in the catalog is offered in catalog order.
  std::vector<int32_t> all;
  if (FInterface)
    for (int32_t i = 0; i < FInterface->OrthoCatalog().Count(); ++i)
      all.push_back(i);
  return SaveModifiedOrthos(all);
}

void TQsOrthoFrame::acnCloseOrtho() {
  if (!FInterface)
    return;
  const int32_t active = FInterface->OrthoCatalog().ActiveNumber();
  const TQsOrtho *o = FInterface->OrthoCatalog().GetOrtho(active);
  // A modified ortho is asked about once: save, close without saving, or stay.
  if (o && o->Modified() ? !SaveModifiedOrthos({active}) : !Ask(QStringLiteral("Close current orthophotomap?")))
    return;
  // Leaving point or highlight mode writes the image measurements; if that write fails, the ortho
  // stays open and the mode is kept.
  if (!SetFormMode(TOrthoFormMode::ofmSelect))
    return;
  FInterface->OrthoCatalog().DeleteOrtho(active);
}

void TQsOrthoFrame::acnCloseAll() {
  // Order matters: the confirmation comes first, then each modified ortho is offered for saving,
  // then measuring is left, and the facade closes only when all three succeed.
  if (!FInterface || !Ask(QStringLiteral("Close data?")) || !SaveModifiedOrthos())
    return;
  if (!SetFormMode(TOrthoFormMode::ofmSelect))
    return;
  FInterface->Close();
}

void TQsOrthoFrame::acnConvert() {
  if (!FInterface)
    return;
  TConvertForm form(FInterface->OrthoConverter(), FMainForm ? FMainForm : window());
  form.exec();
}

void TQsOrthoFrame::acnGrid() {
  if (!FInterface || !FInterface->Settings())
    return;
  TQsOSettingsGrid &g = *FInterface->Settings()->SettingsGrid();
  TGridForm form(FMainForm ? FMainForm : window());
  form.SetGridColor(TColor(g.GridColor()));
  form.SetGridLabel(g.GridLabel());
  form.SetGridShow(g.GridShow());
  form.SetGridStep(g.GridStep());
  if (form.exec() == QDialog::Accepted) {
    g.SetGridColor(uint32_t(form.GridColor()));
    g.SetGridLabel(form.GridLabel());
    g.SetGridShow(form.GridShow());
    g.SetGridStep(form.GridStep());
  }
  // The view is redrawn even when the dialog was cancelled.
  DrawView();
}

// ---------------------------------------------------------------------------
// Tools

void TQsOrthoFrame::RunToolWork(const QString &aStep, bool aFixed, bool aWait, const std::function<void()> &aWork) {
  // The tools always work on the active ortho; the caller sets any region beforehand.
  TQsOrthoTools &tools = FInterface->Tools();
  tools.SetOrtho(ActiveOrtho());
  ShowProgress([&tools] { tools.StopProc(); }, [&tools](bool p) { tools.SetPause(p); }, aFixed, aStep);
  aWork();
  // A failed run has shown its error: no "Done!" after it.
  if (aWait && tools.ErrorCode() <= 1)
    WaitDone();
  CloseProgress();
}

void TQsOrthoFrame::acnCrop() {
  TQsOViewer *v = ActiveViewer();
  if (!FInterface || !v || !ActiveOrtho() || !Ask(QStringLiteral("Crop?")))
    return;
  FInterface->Tools().SetRegion(&v->Region());
  // Cropping cannot be stopped or paused (aFixed), and it ends without waiting for OK.
  RunToolWork(QStringLiteral("Croping..."), true, false, [this] { FInterface->Tools().RunCrop(); });
  // The region is cleared whatever the crop's outcome, so the next command starts without one.
  v->Region().Clear();
  DrawView();
}

void TQsOrthoFrame::acnDeletePoints() {
  TQsOViewer *v = ActiveViewer();
  if (!FInterface || !v || !ActiveOrtho() || !Ask(QStringLiteral("Delete points?")))
    return;
  FInterface->Tools().SetRegion(&v->Region());
  RunToolWork(QStringLiteral("Cutting points..."), true, false, [this] { FInterface->Tools().RunCut(); });
  DrawView();
}

void TQsOrthoFrame::acnDifference() {
  if (!FInterface || !ActiveOrtho())
    return;
  QFileDialog dialog(FMainForm ? FMainForm : window());
  dialog.setObjectName(QStringLiteral("OD"));
  dialog.setOption(QFileDialog::DontUseNativeDialog, true);
  dialog.setFileMode(QFileDialog::ExistingFile);
  dialog.setNameFilters(NameFilters(kOrthoFilter));
  FStopClick = true;
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
    return;
  RunDifference(dialog.selectedFiles().first().toStdString());
}

void TQsOrthoFrame::RunDifference(const fs::path &aFileName) {
  TQsOViewer *v = ActiveViewer();
  if (!FInterface || !v || !ActiveOrtho())
    return;
  FInterface->Tools().SetRegion(&v->Region());
  RunToolWork(QStringLiteral("Subtraction..."), false, true,
              [this, aFileName] { FInterface->Tools().RunDifference(aFileName); });
  DrawView();
}

void TQsOrthoFrame::acnNegative() {
  TQsOViewer *v = ActiveViewer();
  if (!FInterface || !v || !ActiveOrtho())
    return;
  FInterface->Tools().SetRegion(&v->Region());
  RunToolWork(QStringLiteral("Inversion..."), false, false, [this] { FInterface->Tools().RunNegative(); });
  DrawView();
}

void TQsOrthoFrame::acnShiftChannels() {
  TQsOViewer *v = ActiveViewer();
  if (!FInterface || !v || !ActiveOrtho())
    return;
  FInterface->Tools().SetRegion(&v->Region());
  RunToolWork(QStringLiteral("Change channels..."), false, false, [this] { FInterface->Tools().RunShiftChannels(); });
  DrawView();
}

void TQsOrthoFrame::RunPseudoColouring(bool aCommonLightness, int32_t aLightness, double aFactor) {
  TQsOViewer *v = ActiveViewer();
  if (!FInterface || !v || !ActiveOrtho())
    return;
  FInterface->Tools().SetRegion(&v->Region());
  // The three values are copied into the lambda; the tools take the factor first, unlike this
  // method's parameter order.
  RunToolWork(QStringLiteral("Pseudocolouring..."), false, true, [=, this] {
    FInterface->Tools().RunPseudoColoration(aFactor, aCommonLightness, aLightness);
  });
  DrawView();
}

void TQsOrthoFrame::RunResize(double aFactor) {
  TQsOViewer *v = ActiveViewer();
  if (!FInterface || !v || !ActiveOrtho())
    return;
  TQsOrtho *o = ActiveOrtho();
  // No region is handed to resizing; the tools get a null second argument.
  RunToolWork(QStringLiteral("Scaling..."), true, false,
              [this, aFactor] { FInterface->Tools().RunResize(aFactor, nullptr); });
  // Resizing reports no action of its own: the ortho is marked here.
  if (FInterface->Tools().ErrorCode() == 0)
    o->SetModified(true);
  v->Region().Clear();
  DrawView();
}

bool TQsOrthoFrame::RunCalculateSquare(double &aPlane, double &aLong, double &aLat, double &aAverage) {
  TQsOViewer *v = ActiveViewer();
  if (!FInterface || !v || !ActiveOrtho())
    return false;
  FInterface->Tools().SetRegion(&v->Region());
  RunToolWork(QStringLiteral("Calculating squares..."), false, false,
              [&, this] { FInterface->Tools().CalculateSquare(aPlane, aLong, aLat, aAverage); });
  // Stricter than the progress window's test: code 1 still counts as a failure here, so no areas
  // are shown.
  return FInterface->Tools().ErrorCode() == 0;
}

void TQsOrthoFrame::RunBlur(const RBlurParams &aParams) {
  TQsOViewer *v = ActiveViewer();
  if (!FInterface || !v || !ActiveOrtho())
    return;
  TQsOrthoBlurer &b = FInterface->Blurer();
  b.SetAverageMatrix(aParams.AverageMatrix);
  b.SetBlurIntensive(aParams.BlurIntensive);
  b.SetBlurEquidistance(aParams.BlurEquidistance);
  b.SetCellSize(aParams.CellSize);
  b.SetQFactor(aParams.QFactor);
  // The region is always handed over; UseRegion decides whether the blurer keeps to it.
  b.SetRegion(&v->Region());
  b.SetUseRegion(aParams.UseRegion);
  StartBlur();
}

void TQsOrthoFrame::acnBlur() {
  TQsOViewer *v = ActiveViewer();
  if (!FInterface || !FInterface->Settings() || !v || !ActiveOrtho())
    return;
  TBlurForm form(*FInterface->Settings()->BlurSettings(), &v->Region(), FMainForm ? FMainForm : window());
  if (form.exec() != QDialog::Accepted)
    return;
  // The dialog fills the blurer itself; RunBlur does the same from RBlurParams without a dialog.
  form.ApplyTo(FInterface->Blurer());
  StartBlur();
}

void TQsOrthoFrame::StartBlur() {
  TQsOrthoBlurer &b = FInterface->Blurer();
  b.SetOrtho(ActiveOrtho());
  // The blurer is caught by reference for stopping and pausing; the view is redrawn after the
  // progress window closes, whatever the outcome.
  ShowProgress([&b] { b.StopProc(); }, [&b](bool p) { b.SetPause(p); }, false, QStringLiteral("Blur inner distance..."));
  b.Blur();
  // A failed run has shown its error: no "Done!" after it.
  if (b.ErrorCode() <= 1)
    WaitDone();
  CloseProgress();
  DrawView();
}

void TQsOrthoFrame::RunInterpolation(const RInterpolationParams &aParams) {
  TQsOViewer *v = ActiveViewer();
  if (!FInterface || !v || !ActiveOrtho())
    return;
  TQsOrthoInterpolator &t = FInterface->Interpolator();
  // The +1 shifts the dialog's numbering onto the interpolator's: a dialog value of 0 becomes a
  // cell size of 1.
  t.SetCellSize(aParams.CellSize + 1);
  t.SetMultiProcess(aParams.MultiProcess);
  t.SetFullProcess(aParams.FullProcess);
  t.SetLimitCellSize(aParams.LimitCellSize + 1);
  t.SetUseRegion(aParams.UseRegion);
  // The region goes over whether or not UseRegion is set; the interpolator decides how to use it.
  t.SetRegion(&v->Region());
  StartInterpolation();
}

void TQsOrthoFrame::acnInterpolation() {
  TQsOViewer *v = ActiveViewer();
  if (!FInterface || !FInterface->Settings() || !v || !ActiveOrtho())
    return;
  TInterpolationForm form(*FInterface->Settings(), &v->Region(), FMainForm ? FMainForm : window());
  if (form.exec() != QDialog::Accepted)
    return;
  form.ApplyTo(FInterface->Interpolator());
  StartInterpolation();
}

void TQsOrthoFrame::StartInterpolation() {
  TQsOrthoInterpolator &t = FInterface->Interpolator();
  t.SetOrtho(ActiveOrtho());
  // Stop and pause reach the interpolator through the caught reference while it runs.
  ShowProgress([&t] { t.StopProc(); }, [&t](bool p) { t.SetPause(p); }, false, QStringLiteral("Interpolation..."));
  t.Interpolation();
  // A failed run has shown its error: no "Done!" after it.
  if (t.ErrorCode() <= 1)
    WaitDone();
  CloseProgress();
  DrawView();
}

void TQsOrthoFrame::RunNoiseCorrection(const RNoiseParams &aParams) {
  if (!FInterface || !ActiveViewer() || !ActiveOrtho())
    return;
  // Noise correction gets no region: only the five point settings and, in StartNoiseCorrection,
  // the active ortho.
  TQsOrthoNoiseCorrector &n = FInterface->NoiseCorrector();
  n.SetCorrectSelfPoints(aParams.CorrectSelfPoints);
  n.SetSelfPointsRadius(aParams.SelfPointsRadius);
  n.SetCountPointsInZone(aParams.CountPointsInZone);
  n.SetCorrectShotPoints(aParams.CorrectShotPoints);
  n.SetCountShotPoints(aParams.CountShotPoints);
  StartNoiseCorrection();
}

void TQsOrthoFrame::acnNoiseCorrection() {
  if (!FInterface || !ActiveViewer() || !ActiveOrtho())
    return;
  TNoiseCorrectionForm form(FMainForm ? FMainForm : window());
  if (form.exec() != QDialog::Accepted)
    return;
  form.ApplyTo(FInterface->NoiseCorrector());
  StartNoiseCorrection();
}

void TQsOrthoFrame::StartNoiseCorrection() {
  TQsOrthoNoiseCorrector &n = FInterface->NoiseCorrector();
  n.SetOrtho(ActiveOrtho());
  ShowProgress([&n] { n.StopProc(); }, [&n](bool p) { n.SetPause(p); }, false, QStringLiteral("Noise correction..."));
  n.RunNoiseCorrection();
  // A failed run has shown its error: no "Done!" after it.
  if (n.ErrorCode() <= 1)
    WaitDone();
  CloseProgress();
  DrawView();
}

void TQsOrthoFrame::acnPseudoColouring() {
  if (!FInterface || !FInterface->Settings() || !ActiveViewer() || !ActiveOrtho())
    return;
  // The dialog only reads the settings here; the run itself goes through RunPseudoColouring with
  // the three chosen values.
  TPseudoColorationForm form(*FInterface->Settings(), FMainForm ? FMainForm : window());
  if (form.exec() != QDialog::Accepted)
    return;
  RunPseudoColouring(form.UseLightness(), form.Lightness(), form.Factor());
}

void TQsOrthoFrame::acnResize() {
  TQsOrtho *o = ActiveOrtho();
  if (!FInterface || !ActiveViewer() || !o)
    return;
  // The dialog starts from the active ortho's cell size in millimetres and returns a scale factor.
  TResizeForm form(TResizeForm::CellSizeMm(*o), FMainForm ? FMainForm : window());
  if (form.exec() != QDialog::Accepted)
    return;
  RunResize(form.Factor());
}

void TQsOrthoFrame::acnCalculateSquare() {
  if (!FInterface || !ActiveViewer() || !ActiveOrtho() || !Ask(QStringLiteral("Begin calculation of squares?")))
    return;
  // All four start at zero, so a run that leaves one unset shows zero for it.
  double plane = 0, along = 0, lat = 0, average = 0;
  if (!RunCalculateSquare(plane, along, lat, average))
    return;
  TSquareForm form(FMainForm ? FMainForm : window());
  form.SetSqPlane(plane);
  form.SetSqLat(lat);
  form.SetSqLong(along);
  form.SetSqAver(average);
  // The viewer is fetched again after the run; the last argument tells the form whether the region
  // has at least three vertexes and so encloses an area.
  const TQsOGraphObject &region = ActiveViewer()->Region();
  const TQsOrthoTools &tools = FInterface->Tools();
  form.SetCover(tools.SquareCells(), tools.SquareEmptyCells(), tools.SquareSurfaceCover(), region.CountVertexes() >= 3);
  form.exec();
}

void TQsOrthoFrame::acnSegmentation() {
  if (!FInterface || !ActiveViewer() || !ActiveOrtho())
    return;
  TConturForm form(FMainForm ? FMainForm : window());
  TQsOrthoContour &c = FInterface->Contour();
  // ApplyTo can refuse the dialog's values, and then nothing runs.
  if (form.exec() != QDialog::Accepted || !form.ApplyTo(c))
    return;
  c.SetOrtho(ActiveOrtho());
  ShowProgress([&c] { c.StopProc(); }, [&c](bool p) { c.SetPause(p); }, false, QStringLiteral("Segmentation..."));
  c.RunContour();
  // A failed run has shown its error: no "Done!" after it.
  if (c.ErrorCode() <= 1)
    WaitDone();
  CloseProgress();
  DrawView();
}

void TQsOrthoFrame::acnSettings() {
  if (!FInterface || !FInterface->Settings())
    return;
  TSettingsOrthoForm form(*FInterface->Settings(), FMainForm ? FMainForm : window());
  // The mark colour and width reach the viewers only when the dialog was accepted and the facade
  // is enabled; the view is redrawn in every case.
  if (form.exec() == QDialog::Accepted && FInterface->Enabled()) {
    const TQsOSettingsViewer &sv = *FInterface->Settings()->SettingsViewer();
    FViewers->SetMarkColor(TColor(sv.MarkColor()));
    FViewers->SetMarkWidth(sv.MarkWidth());
  }
  DrawView();
}

// ---------------------------------------------------------------------------
// Saving and export

void TQsOrthoFrame::acnSaveOrtho() {
  if (!FInterface || !ActiveOrtho())
    return;
  TQsOSettings *s = FInterface->Settings();
  const QString name = SaveFileName(kOrthoFilter, QStringLiteral("qpo"), s ? ExistingFolder(s->PathSaveOrtho()) : QString());
  if (name.isEmpty())
    return;
  // The folder is remembered before writing, so a failed write still keeps it as the next starting
  // folder.
  if (s)
    s->SetPathSaveOrtho(QFileInfo(name).absolutePath().toStdString());
  SaveOrthoTo(name.toStdString());
}

void TQsOrthoFrame::SaveOrthoTo(const fs::path &aFileName) {
  TQsOrtho *o = ActiveOrtho();
  if (!FInterface || !o)
    return;
  TQsOrthoHandler &handler = FInterface->OrthoCatalog().OrthoHandler();
  ShowProgress([&handler] { handler.StopProc(); }, [&handler](bool p) { handler.SetPause(p); }, false,
               QStringLiteral("Saving... "));
  handler.SetFileName(aFileName);
  // The ortho is set on the shared handler only for this write and cleared again, so later handler
  // work does not touch it by accident.
  handler.SetOrtho(o);
  handler.WriteOrtho();
  handler.SetOrtho(nullptr);
  // A file that was not written does not name the ortho.
  if (handler.ErrorCode() == 0)
    o->SetName(aFileName.stem().string());
  // A file that was not written has shown its error: no "Done!" after it.
  if (handler.ErrorCode() <= 1)
    WaitDone();
  CloseProgress();
}

void TQsOrthoFrame::acnSaveImage() {
  TQsOrtho *o = ActiveOrtho();
  if (!FInterface || !o)
    return;
  // The chosen filter offers JPEG only when CanSaveJPEG accepts the ortho's size on this platform;
  // otherwise it offers BMP and all files.
  const bool jpeg = CanSaveJPEG(o->Width(), o->Height(), ApplicationPlatform);
  const QString name =
      jpeg ? SaveFileName(QStringLiteral("JPEG (*.jpg)|*.jpg|BitMap (*.bmp)|*.bmp|All Files (*.*)|*.*"), QStringLiteral("jpg"),
                          QString())
           : SaveFileName(QStringLiteral("BitMap (*.bmp)|*.bmp|All Files (*.*)|*.*"), QStringLiteral("tif"), QString());
  if (name.isEmpty())
    return;
  ExportTo(name.toStdString());
}

namespace {

// Says in the progress window where the image's grid differs from the
// settings: lines thinned to a wider step, labels left out.
void ShowGridReport(const TQsOrthoExporter &e) {
  // Nothing is reported without a progress window, after a failed export, or when no grid was
  // drawn (a drawn step of 0).
  if (!ProcForm || e.ErrorCode() != 0 || !(e.GridDrawnStep() > 0))
    return;
  QStringList lines;
  // The relative tolerance keeps rounding from looking like thinning: with a step of 10, a drawn
  // step of 20 is reported, but 10.000000001 is not.
  if (e.GridDrawnStep() > e.GridStep() * (1 + 1e-9))
    lines << QStringLiteral("Grid lines and labels drawn every %1 m: every %2 m they would not stand clear of each "
                            "other.")
                 .arg(QString::number(e.GridDrawnStep(), 'g', 10), QString::number(e.GridStep(), 'g', 10));
  if (e.GridLabelsLeftOut() > 0)
    lines << QStringLiteral("%1 grid labels left out at the edges of the image.").arg(e.GridLabelsLeftOut());
  if (lines.isEmpty())
    return;
  ProcForm->ShowInfo();
  for (const QString &l : lines)
    ProcForm->Info()->appendPlainText(l);
}

} // namespace

// The progress window opens before the exporter is set up, so ExportTo and ExportToAutoCAD only
// need to call the export itself afterwards.
void TQsOrthoFrame::PrepareImageExport(const QString &aStep) {
  TQsOrthoExporter &e = FInterface->OrthoExporter();
  ShowProgress([&e] { e.StopProc(); }, [&e](bool p) { e.SetPause(p); }, false, aStep);
  e.SetOrtho(ActiveOrtho());
  // Without settings the exporter keeps whatever values it already holds.
  if (TQsOSettings *s = FInterface->Settings()) {
    const TQsOSettingsGrid &g = *s->SettingsGrid();
    e.SetPlaceLogo(s->SaveLogo());
    e.SetBackGroundColor(TColor(s->SettingsViewer()->BackgroundColor()));
    e.SetGridColor(TColor(g.GridColor()));
    e.SetGridFontSize(g.GridFontSize());
    // The image carries the grid the page shows: none while "Show Grid" is
    // off, labels only while they are shown too.
    e.SetGridLabelSave(g.GridLabelSave() && g.GridLabel());
    // GridSave on with GridShow off gives an image without a grid.
    e.SetGridSave(g.GridSave() && g.GridShow());
    e.SetGridStep(g.GridStep());
    e.SetGridWeight(g.GridWeight());
    e.SetUnitsFactor(s->UnitsFactor());
  }
}

void TQsOrthoFrame::ExportTo(const fs::path &aFileName) {
  TQsOrtho *o = ActiveOrtho();
  if (!FInterface || !o)
    return;
  // The extension is compared in upper case, so ".qpf" and ".QPF" both pick the catalog export.
  const QString ext = QString::fromStdString(aFileName.extension().string()).toUpper();
  int32_t code = 0;
  if (ext == QStringLiteral(".QPF")) {
    TQsPointsCatalogConverter converter;
    // The converter is local to this export; its errors and catalog opening go through the facade,
    // and its steps go to the progress window when one is open.
    converter.SetOnError([this](int32_t c) { FInterface->DoError(c); });
    converter.SetOnCatalogOpen([this](const std::string &f) { return FInterface->CatalogOpen(f); });
    converter.SetOnProcChange([](int32_t p) {
      if (ProcForm)
        ProcForm->SetProcPos(p);
    });
    converter.SetOnProcStart([&converter](int32_t c) {
      if (ProcForm)
        ProcForm->SetProcName(OrthoProcText(c, converter.PointCount()));
    });
    if (FInterface->Settings())
      converter.SetTempDir(FInterface->Settings()->TempDir().string());
    ShowProgress([&converter] { converter.SetStopProc(true); }, [&converter](bool p) { converter.SetPause(p); }, false,
                 QStringLiteral("Preparing to export..."));
    converter.SetOrtho(o);
    converter.ExportOrtho(aFileName.string());
    converter.SetOrtho(nullptr);
    // Each branch leaves its own error code in code, which decides the wait below.
    code = converter.ErrorCode();
    // Cells the catalog could not take are told, not lost in silence.
    if (!converter.ConvertReport().empty() && ProcForm) {
      // Only the last convert report is counted, measured against the converter's MaxGran.
      const std::string counts = ConvertReportCounts(converter.ConvertReport().back(), converter.MaxGran());
      if (!counts.empty()) {
        ProcForm->ShowInfo();
        ProcForm->Info()->appendPlainText(QString::fromStdString(counts));
      }
    }
  } else if (ext == QStringLiteral(".TXT")) {
    TQsOrthoExporter &e = FInterface->OrthoExporter();
    ShowProgress([&e] { e.StopProc(); }, [&e](bool p) { e.SetPause(p); }, false, QStringLiteral("Export in TXT..."));
    e.SetOrtho(o);
    e.ExportToText(aFileName);
    code = e.ErrorCode();
  } else {
    // Any extension other than .qpf or .txt, or no extension at all, exports an image.
    PrepareImageExport(QStringLiteral("Preparing to export..."));
    FInterface->OrthoExporter().ExportToImage(aFileName);
    code = FInterface->OrthoExporter().ErrorCode();
    ShowGridReport(FInterface->OrthoExporter());
  }
  // The exporter's ortho is cleared in every branch, including the catalog one, where the exporter
  // was not used.
  FInterface->OrthoExporter().SetOrtho(nullptr);
  // A failed export has shown its error: no "Done!" after it.
  if (code <= 1)
    WaitDone();
  CloseProgress();
  DrawView();
}

void TQsOrthoFrame::acnSaveAutoCAD() {
  TQsOrtho *o = ActiveOrtho();
  if (!FInterface || !o)
    return;
  // As in acnSaveImage, JPEG is offered only when CanSaveJPEG allows it; TIFF is the default
  // extension otherwise.
  const QString name =
      CanSaveJPEG(o->Width(), o->Height(), ApplicationPlatform)
          ? SaveFileName(QStringLiteral("JPEG files(*.jpg)|*.jpg|TIFF files(*.tif)|*.tif|BitMap files(*.bmp)|*.bmp|All "
                                        "files (*.*)|*.*"),
                         QStringLiteral("jpg"), QString())
          : SaveFileName(QStringLiteral("TIFF files(*.tif)|*.tif|BitMap files(*.bmp)|*.bmp|All files(*.*)|*.*"),
                         QStringLiteral("tif"), QString());
  if (name.isEmpty())
    return;
  ExportToAutoCAD(name.toStdString());
}

void TQsOrthoFrame::ExportToAutoCAD(const fs::path &aFileName) {
  if (!FInterface || !ActiveOrtho())
    return;
  TQsOrthoExporter &e = FInterface->OrthoExporter();
  PrepareImageExport(QStringLiteral("Preparing to export..."));
  e.ExportToImage(aFileName);
  ShowGridReport(e);
  // The drawing gets the image only after the image file was written without error (code 0).
  if (e.ErrorCode() == 0)
    e.ExportToAutoCAD(aFileName);
  e.SetOrtho(nullptr);
  // A failed image is not placed, and nothing waits for the user then.
  if (e.ErrorCode() == 0)
    WaitDone();
  CloseProgress();
  DrawView();
}
