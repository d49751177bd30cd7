// The photo side of point measuring on the ortho page: one button per image
// project, stepping through them, the photo view of the active one, the
// measurements at the photo mark, orientation from the page and the
// synchronising of the projects' base points.
#include <QApplication>
#include <QButtonGroup>
#include <QGroupBox>
#include <QLabel>
#include <QLayout>
#include <QLocale>
#include <QPushButton>
#include <QTableWidget>
#include <QWheelEvent>

#include "foundation/ui/ProcFrm.h"
#include "foundation/ui/vrxDialogs.h"

#include <filesystem>
#include <utility>
#include "foundation/vrxRound.h"
#include "ortho/QsOTypes.h"
#include "ortho/QsPrjImageManager.h"
#include "ortho/ui/QsOViewerTypes.h"
#include "ortho/ui/QsOrthoFrame.h"
#include "ortho/ui/QsOrthoFramePoints.h"
#include "photo/ui/CalculateEVOFrm.h"

namespace {

constexpr uint16_t kYesNo = 3;
constexpr auto vicCenter = TViewerImageConst::vicCenter;
constexpr double kPhotoZoomStep = 1.3;

struct TWaitCursor {
  TWaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
  ~TWaitCursor() { QApplication::restoreOverrideCursor(); }
};

// A photo coordinate as the status bar shows it: three decimals always.
QString PhotoCoordinate(double aValue) {
  return QStringLiteral(" ") + QLocale().toString(Round64(aValue * 1000) / 1000.0, 'f', 3);
}

} // namespace

void TQsOrthoFrame::InitPhoto() {
  TQsPrjImageManager &pm = FInterface->ImageManager();
  pm.SetOnChangingActive([this] {
    if (FInterface->ImageManager().ActiveProject())
      ReleaseImageProject();
  });
  pm.SetOnChangeActive([this] { ImageProjectChangeActive(); });
  pm.SetOnChangeDefines([this] {
    RedrawPhotoView();
    FillDefinePoints();
  });
  TOrthoPointsPanel &p = *FPointsPanel;
  p.PhotoViewer->SetOnChangeScale([this](TViewerImageConst aVIC) {
    if (aVIC != vicCenter)
      return;
    const double s = FPointsPanel->PhotoViewer->GetScale(vicCenter) * 100;
    FPointsPanel->stbrStatus[0]->setText(
        QStringLiteral(" ") + (s > 100 ? QString::number(Round64(s)) : QLocale().toString(Round64(s * 100) / 100.0, 'g', 15)) +
        QStringLiteral("%"));
  });
  p.PhotoViewer->Mark().SetOnChangePos([this](double aX, double aY) {
    FPointsPanel->stbrStatus[4]->setText(PhotoCoordinate(aX));
    FPointsPanel->stbrStatus[5]->setText(PhotoCoordinate(aY));
  });
  // The wheel zooms about the photo mark, so the measured spot stays put.
  p.imgCenter->SetOnWheel([this](QWheelEvent *aEvent, QPoint) {
    TKvViewer &v = *FPointsPanel->PhotoViewer;
    if (!v.Enabled() || aEvent->angleDelta().y() == 0)
      return;
    const RRectDbl r = v.ViewerParams().GetRect(vicCenter);
    const double s = v.GetScale(vicCenter);
    const RPointDbl m = v.Mark().Position();
    const int32_t x = int32_t(Round64((m.X - r.Left) * s)), y = int32_t(Round64((m.Y - r.Top) * s));
    if (aEvent->angleDelta().y() > 0)
      v.ZoomIn(x, y, kPhotoZoomStep);
    else
      v.ZoomOut(x, y, kPhotoZoomStep);
    FPointsPanel->imgCenter->update();
  });
  p.PhotoEditor->SetOnPickPoint([this](int32_t aID) {
    TBasePoints &bp = FInterface->BasePoints();
    const int32_t i = aID >= 0 ? bp.GetIndex(aID) : -1;
    if (i >= 0)
      bp.SetActiveNumber(i);
  });
}

void TQsOrthoFrame::ReleasePhoto() {
  TQsPrjImageManager &pm = FInterface->ImageManager();
  pm.SetOnChangingActive(nullptr);
  pm.SetOnChangeActive(nullptr);
  pm.SetOnChangeDefines(nullptr);
}

void TQsOrthoFrame::FillProjectImages() {
  TOrthoPointsPanel &p = *FPointsPanel;
  for (QAbstractButton *b : p.ProjectButtons->buttons()) {
    p.ProjectButtons->removeButton(b);
    delete b;
  }
  if (!FInterface)
    return;
  TQsPrjImageManager &pm = FInterface->ImageManager();
  for (int32_t i = 0; i < pm.ImgCount(); ++i) {
    auto *b = new QPushButton(QString::fromStdString(pm.PrjImage(i).Project().ProjectName()), p.btngrpProjectImages);
    b->setCheckable(true);
    b->setFixedHeight(30);
    b->setChecked(i == pm.ActiveNumber());
    p.ProjectButtons->addButton(b, i);
    p.btngrpProjectImages->layout()->addWidget(b);
    b->show();
    connect(b, &QPushButton::clicked, this, [this, i] {
      if (FInterface && FInterface->ImageManager().ActiveNumber() != i)
        SetActiveImageProject(i);
    });
  }
}

void TQsOrthoFrame::StepImageProject(int aStep) {
  if (!FInterface)
    return;
  TQsPrjImageManager &pm = FInterface->ImageManager();
  const int32_t n = pm.ImgCount();
  if (n == 0)
    return;
  int32_t next = pm.ActiveNumber() + aStep;
  if (next < 0)
    next = n - 1;
  else if (next >= n)
    next = 0;
  SetActiveImageProject(next);
}

bool TQsOrthoFrame::SetActiveImageProject(int32_t aNumber) {
  TQsPrjImageManager &pm = FInterface->ImageManager();
  if (FFormMode == TOrthoFormMode::ofmSelectPoints && pm.ActiveProject()) {
    if (!WriteImageMeasurements()) {
      // The pressed project button shows the project still measured.
      if (QAbstractButton *b = FPointsPanel->ProjectButtons->button(pm.ActiveNumber()))
        b->setChecked(true);
      return false;
    }
    FMeasurementsWritten = true;
  }
  pm.SetActiveNumber(aNumber);
  FMeasurementsWritten = false;
  return true;
}

// The active project's raster and measurements are read and shown.
void TQsOrthoFrame::ImageProjectChangeActive() {
  TOrthoPointsPanel &p = *FPointsPanel;
  TPrjImage *active = FInterface->ImageManager().ActiveProject();
  if (!active)
    return;
  TKvProject &prj = active->Project();
  p.lblTitle->setText(QStringLiteral(" ") + QString::fromStdString(prj.ProjectName()));
  prj.DefinePoints().ReadDefines();
  if (QAbstractButton *b = p.ProjectButtons->button(FInterface->ImageManager().ActiveNumber())) {
    TWaitCursor wait;
    b->setChecked(true);
  }
  if (FFormMode == TOrthoFormMode::ofmSelectPoints)
    ShowPhotoProject();
  FillDefinePoints();
}

void TQsOrthoFrame::ShowPhotoProject() {
  TOrthoPointsPanel &p = *FPointsPanel;
  TPrjImage *active = FInterface->ImageManager().ActiveProject();
  if (!active)
    return;
  TKvProject &prj = active->Project();
  TWaitCursor wait;
  p.lblTitle->setText(QStringLiteral(" ") + QString::fromStdString(prj.ProjectName()));
  prj.DefinePoints().ReadDefines();
  prj.Image().Clear();
  prj.ReadImageFile();
  TKvViewer &v = *p.PhotoViewer;
  v.SetProject(&prj);
  v.SetRaster(&prj.Image());
  v.SetBasePoints(&FInterface->BasePoints());
  v.SetUseBasePoints(true);
  v.SetFlagDrawBasePoints(true);
  const RPointDbl centre{(prj.Image().Width() - 1) / 2.0, (prj.Image().Height() - 1) / 2.0};
  v.SetRectCenter(vicCenter, centre);
  v.Mark().SetPosition(centre);
  v.SetEnabled(prj.Image().Width() > 0 && prj.Image().Height() > 0);
  if (v.Enabled()) {
    v.SetStandartScale(vicCenter, TViewerScaleCode::vscFitToPanel);
    p.PhotoEditor->Render();
  }
}

void TQsOrthoFrame::RedrawPhotoView() {
  TOrthoPointsPanel &p = *FPointsPanel;
  if (FFormMode != TOrthoFormMode::ofmSelectPoints || !p.PhotoViewer->Enabled())
    return;
  p.PhotoViewer->ReDraw(vicCenter);
  p.imgCenter->update();
}

bool TQsOrthoFrame::ReleaseImageProject() {
  const bool written = std::exchange(FMeasurementsWritten, false);
  TPrjImage *active = FInterface ? FInterface->ImageManager().ActiveProject() : nullptr;
  if (!active)
    return true;
  TKvProject &prj = active->Project();
  // Measurements that found no room stay in memory rather than be dropped.
  if (!written && !WriteImageProject(prj))
    return false;
  prj.DefinePoints().Clear();
  prj.ReleaseImage();
  return true;
}

bool TQsOrthoFrame::WriteImageProject(TKvProject &aProject) {
  TDefinePoints &d = aProject.DefinePoints();
  d.WriteDefines();
  bool ok = d.ErrorCode() == 0;
  TQsPrjImageManager &pm = FInterface->ImageManager();
  // A project keeps measurements only of points it knows: with the shared
  // list empty its own file stays.
  if (!(d.Count() > 0 && pm.BasePoints().Count() == 0)) {
    TBasePoints &bp = pm.BasePoints();
    // A write the user declined is no failure; WritePoints clears the code.
    if (WriteBasePointsInto(aProject) && bp.ErrorCode() != 0)
      ok = false;
  }
  return ok;
}

QStringList TQsOrthoFrame::UnsavedWork() const {
  QStringList work;
  if (!FInterface)
    return work;
  const TQsOrthoCatalog &cat = FInterface->OrthoCatalog();
  for (int32_t i = 0; i < cat.Count(); ++i)
    if (const TQsOrtho *o = cat.GetOrtho(i); o && o->Modified())
      work << QStringLiteral("modified orthophotomap \"%1\"").arg(QString::fromStdString(o->Name()));
  // As WriteImageMeasurements finds them.
  if (TPrjImage *active = FInterface->ImageManager().ActiveProject();
      active && FFormMode == TOrthoFormMode::ofmSelectPoints)
    work << QStringLiteral("image measurements of \"%1\"").arg(QString::fromStdString(active->Project().ProjectName()));
  return work;
}

bool TQsOrthoFrame::WriteImageMeasurements() {
  // The measurements are held in memory only while the page measures.
  TPrjImage *active = FInterface ? FInterface->ImageManager().ActiveProject() : nullptr;
  if (FFormMode != TOrthoFormMode::ofmSelectPoints || !active)
    return true;
  return WriteImageProject(active->Project());
}

bool TQsOrthoFrame::WriteBasePointsInto(TKvProject &aProject) {
  TBasePoints &bp = FInterface->ImageManager().BasePoints();
  // A list read only up to a damaged line is shorter than its file: over the
  // project's own points it would drop the rest without a word.
  if (bp.ReadPartly() &&
      ShowDlg(QStringLiteral("The base points were read from %1 only up to a damaged line (%2 points). Writing "
                             "them into project \"%3\" replaces its point file and loses the points it holds "
                             "beyond them.\nWrite them all the same?")
                  .arg(QString::fromStdString(std::filesystem::path(bp.FileName()).filename().string()))
                  .arg(bp.Count())
                  .arg(QString::fromStdString(aProject.ProjectName())),
              dkWarning, kYesNo) != mrYes)
    return false;
  const std::string saved = bp.FileName();
  bp.SetFileName(aProject.BasePointsFileName());
  bp.WritePoints();
  bp.SetFileName(saved);
  // The common catalog takes the points added while measuring too: left
  // behind, the next session would read it without them, write the shorter
  // list into the projects and give a later point the ID their measurements
  // still hold. A list read only up to a damaged line stays off its file.
  if (bp.ErrorCode() == 0 && !saved.empty() && !bp.ReadPartly())
    bp.WritePoints();
  return true;
}

bool TQsOrthoFrame::ActiveDefine(int32_t &aID, int32_t &aNumber) const {
  aID = -1;
  aNumber = -1;
  if (!FInterface)
    return false;
  TPrjImage *active = FInterface->ImageManager().ActiveProject();
  TBasePoints &bp = FInterface->BasePoints();
  if (!active || bp.ActiveNumber() < 0 || bp.ActiveNumber() >= bp.Count())
    return false;
  aID = bp.GetPoint(bp.ActiveNumber()).ID;
  aNumber = active->Project().DefinePoints().GetDefineNumber(aID);
  return aNumber >= 0;
}

void TQsOrthoFrame::btnDefinePointClick() {
  int32_t id = -1, number = -1;
  if (ActiveDefine(id, number) || id < 0)
    return;
  const RPointDbl m = FPointsPanel->PhotoViewer->Mark().Position();
  FInterface->ImageManager().ActiveProject()->Project().DefinePoints().DefinePoint(id, m.X, m.Y);
  RedrawPhotoView();
  FillDefinePoints();
}

void TQsOrthoFrame::btnRedefinePointClick() {
  int32_t id = -1, number = -1;
  if (!ActiveDefine(id, number))
    return;
  TDefinePoints &d = FInterface->ImageManager().ActiveProject()->Project().DefinePoints();
  RDefinePoint def = d.GetDefine(number);
  const RPointDbl m = FPointsPanel->PhotoViewer->Mark().Position();
  def.Xi = m.X;
  def.Yi = m.Y;
  d.SetDefine(number, def);
  RedrawPhotoView();
  FillDefinePoints();
}

void TQsOrthoFrame::btnUnDefinePointClick() {
  int32_t id = -1, number = -1;
  if (!ActiveDefine(id, number))
    return;
  if (ShowDlg(QStringLiteral("Delete measurements of point?"), dkConfirmation, kYesNo) != mrYes)
    return;
  FInterface->ImageManager().ActiveProject()->Project().DefinePoints().DeleteDefine(number);
  RedrawPhotoView();
  FillDefinePoints();
}

void TQsOrthoFrame::btnDeletePointClick() {
  TPrjImage *active = FInterface ? FInterface->ImageManager().ActiveProject() : nullptr;
  if (!active)
    return;
  if (ShowDlg(QStringLiteral("Delete all measurements of points?"), dkConfirmation, kYesNo) != mrYes)
    return;
  active->Project().DefinePoints().Clear();
  RedrawPhotoView();
  FillDefinePoints();
}

void TQsOrthoFrame::btnEOClick() {
  TPrjImage *active = FInterface ? FInterface->ImageManager().ActiveProject() : nullptr;
  if (!active)
    return;
  TKvProject &prj = active->Project();
  prj.DefinePoints().WriteDefines();
  // Unwritten, the orientation would work on the file's older measurements
  // and reading them back would drop the ones in memory.
  if (prj.DefinePoints().ErrorCode() != 0)
    return;
  TBasePoints &bp = FInterface->ImageManager().BasePoints();
  // Refused, the orientation works with the project's own points.
  WriteBasePointsInto(prj);
  prj.BasePoints().ReadPoints();
  prj.DefinePoints().ReadDefines();
  ExecOrientationDialogs(FInterface->CalculatorByPointsBatch(), FInterface->CalculatorPreValues(), bp, prj,
                         FMainForm ? FMainForm : window());
  prj.BasePoints().Clear();
  prj.DefinePoints().ReadDefines();
  FillDefinePoints();
}

void TQsOrthoFrame::btnSyncClick() {
  if (!FInterface || FInterface->ImageManager().ImgCount() == 0)
    return;
  TQsPrjImageManager &pm = FInterface->ImageManager();
  if (pm.BasePoints().Count() > 0 &&
      ShowDlg(QStringLiteral("Base points will be deleted!\rContinue?"), dkConfirmation, kYesNo) != mrYes)
    return;
  ShowProgress(nullptr, nullptr, true, QStringLiteral("Synchronization of points..."));
  pm.SyncBasePoints();
  FillBasePoints();
  if (TPrjImage *active = pm.ActiveProject())
    active->Project().DefinePoints().ReadDefines();
  FillDefinePoints();
  // A failed synchronisation has shown its error and changed nothing.
  if (pm.ErrorCode() == 0)
    WaitDone();
  CloseProgress();
  DrawView();
  RedrawPhotoView();
  // Measurements whose point no project shares are dropped: say how many.
  if (pm.DroppedDefines() > 0)
    ShowDlg(QStringLiteral("%1 measurements without a shared point were dropped.").arg(pm.DroppedDefines()),
            dkInformation, 4);
}
