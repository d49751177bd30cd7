/*
 * Drives a TQsSectionTracer in two steps. Rasterize reads the resolution and noise size, stores
 * them in the tracer settings, checks the raster's memory and disk need, then runs RunPlane under
 * the progress window; only a clean run enables Export. ExportToAutoCAD reads the vectorisation
 * fields, stores them, hands them to the tracer and runs RunVectirize under the same window.
 * Lengths are entered in the unit of the combo and divided by UnitFactor before reaching the
 * tracer. The tracer's data is cleared on both OK and reject.
 */
#include "points/ui/SectionTracerFrm.h"

#include "foundation/ui/vrxDialogs.h"

#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "foundation/QsPSettings.h"
#include "foundation/ui/ProcFrm.h"
#include "foundation/vrxSystem.h"
#include "platform/Locale.h"
#include "platform/MessagePump.h"
#include "points/QsSectionTracer.h"
#include "scans/ScanPointsCatalog.h"
#include "points/ui/QsPointsMessages.h"

namespace {

constexpr uint16_t kOk = 4; // the OK button of the message box table
constexpr uint16_t kYesNo = 3;

// The edit's number ("," or "." accepted) into aValue; a text that is no
// number keeps aValue and takes the focus.
void ReadNumber(QLineEdit *aEdit, double &aValue) {
  // "2,5" and "2.5" both parse after NormalizeDecimalSeparator. Callers pass the stored setting,
  // so a text such as "abc" keeps that setting when it is written back.
  double v = 0;
  if (platform::StrToFloatLocale(NormalizeDecimalSeparator(aEdit->text().toStdString()), v))
    aValue = v;
  else
    aEdit->setFocus();
}

QString NumberText(double aValue) { return QString::fromStdString(platform::FloatToStrGeneral(aValue)); }

} // namespace

TSectionTracerForm::TSectionTracerForm(TQsPSettings *aSettings, TQsSectionTracer *aTracer, QWidget *aOwner,
                                       QWidget *aParent)
    : QDialog(aParent), FSettings(aSettings), FTracer(aTracer), FOwner(aOwner) {
  setWindowTitle("Plan vectorization");
  // The tracer works in millimetres inside this dialog only: the page's units
  // (status coordinates, lengths, text export) and their stored setting stay
  // as the user chose them.
  TQsTracerSettings &t = *FSettings->TracerSettings();
  // Each new dialog overwrites the stored tracer settings with these millimetre defaults, matching
  // the Millimeters entry selected below.
  t.SetResolution(2.0);
  t.SetNoiseRes(10.0);
  t.SetRegionSize(50.0);
  t.SetDeltaLine(3.0);
  t.SetDeltaArc(3.0);
  t.SetMinDiameter(50.0);
  t.SetPointsInArc(10);
  t.SetMinLength(50.0);

  auto edit = [](QWidget *aParent, const QString &aText) {
    auto *e = new QLineEdit(aText, aParent);
    return e;
  };
  auto *raster = new QGroupBox("Rasterization:", this);
  auto *rg = new QGridLayout(raster);
  FcmbxUnits = new QComboBox(raster);
  FcmbxUnits->addItems({"Meters", "Millimeters"});
  FcmbxUnits->setCurrentIndex(1);
  FedtResolution = edit(raster, NumberText(t.Resolution()));
  FedtNoiseRes = edit(raster, NumberText(t.NoiseRes()));
  FedtResult = edit(raster, QString());
  FedtResult->setReadOnly(true);
  FbtnRasterize = new QPushButton("Rasterize", raster);
  rg->addWidget(new QLabel("Units:", raster), 0, 0);
  rg->addWidget(FcmbxUnits, 0, 1);
  rg->addWidget(new QLabel("Resolution:", raster), 1, 0);
  rg->addWidget(FedtResolution, 1, 1);
  rg->addWidget(new QLabel("Noise dimension:", raster), 2, 0);
  rg->addWidget(FedtNoiseRes, 2, 1);
  rg->addWidget(new QLabel("Result:", raster), 3, 0);
  rg->addWidget(FedtResult, 3, 1);
  rg->addWidget(FbtnRasterize, 4, 1);

  auto *vector = new QGroupBox("Vectorization:", this);
  auto *vg = new QGridLayout(vector);
  FedtRegionSize = edit(vector, NumberText(t.RegionSize()));
  FedtDeltaLine = edit(vector, NumberText(t.DeltaLine()));
  FedtDeltaArc = edit(vector, NumberText(t.DeltaArc()));
  FedtMinDiameter = edit(vector, NumberText(t.MinDiameter()));
  FedtPointsInArc = edit(vector, QString::number(t.PointsInArc()));
  FedtMinLength = edit(vector, NumberText(t.MinLength()));
  const std::pair<const char *, QLineEdit *> rows[] = {{"Search area:", FedtRegionSize},
                                                       {"Min number of points to create line:", FedtDeltaLine},
                                                       {"Min number of points to create arc:", FedtDeltaArc},
                                                       {"Minimal diameter:", FedtMinDiameter},
                                                       {"Points in an arc:", FedtPointsInArc},
                                                       {"Min Length:", FedtMinLength}};
  int row = 0;
  for (const auto &r : rows) {
    vg->addWidget(new QLabel(r.first, vector), row, 0);
    vg->addWidget(r.second, row++, 1);
  }
  FbtnExport = new QPushButton("Export to AutoCAD", vector);
  FbtnExport->setEnabled(false);
  vg->addWidget(FbtnExport, row, 1);

  FbtnOk = new QPushButton("OK", this);
  LayOutDialog(this, {raster, vector}, {FbtnOk});
  // Rasterize is the default button because Export stays disabled until a raster exists.
  FbtnRasterize->setDefault(true);

  connect(FbtnRasterize, &QPushButton::clicked, this, [this] { Rasterize(); });
  connect(FbtnExport, &QPushButton::clicked, this, [this] { ExportToAutoCAD(); });
  // OK clears the tracer's data before accepting, as reject does.
  connect(FbtnOk, &QPushButton::clicked, this, [this] {
    FTracer->ClearData();
    accept();
  });
}

void TSectionTracerForm::reject() {
  // The raster and the mask can be large: they go with the dialog.
  FTracer->ClearData();
  QDialog::reject();
}

// Meters gives 1 and Millimeters 1000, and lengths are divided by it, so a resolution of 2 in
// millimetres reaches the tracer as 0.002.
int32_t TSectionTracerForm::UnitFactor() const { return FcmbxUnits->currentIndex() == 0 ? 1 : 1000; }

void TSectionTracerForm::OpenProgress(const QString &aStep) {
  FPaused = false;
  QWidget *owner = FOwner;
  // The handler stops the tracer on Cancel, toggles the pause on the advanced button and minimises
  // the owner's window on Minimize. owner is captured by value for the callback.
  ShowProcForm(
      owner, 1, {TProcButton::pbtnOk, TProcButton::pbtnCancel, TProcButton::pbtnAdvanced},
      [this, owner](TProcButton aButton) {
        switch (aButton) {
        case TProcButton::pbtnCancel:
          FTracer->StopProc();
          break;
        case TProcButton::pbtnAdvanced:
          // The new state is the opposite of the tracer's current one: when the tracer is running,
          // Pause() is false, so FPaused becomes true and the button reads "Continue".
          FPaused = !FTracer->Pause();
          FTracer->SetPause(FPaused);
          if (ProcForm)
            ProcForm->SetAdvBtnCaption(FPaused ? "Continue" : "Pause");
          break;
        case TProcButton::pbtnMinimize:
          if (owner)
            owner->window()->showMinimized();
          break;
        default:
          break;
        }
      },
      {TProcButton::pbtnOk}, TProcButton::pbtnCancel, "Pause", false);
  if (ProcForm)
    ProcForm->SetProcName(aStep);
  // Lets the progress window draw before the blocking run starts.
  platform::ProcessMessages();
}

void TSectionTracerForm::Rasterize() {
  TQsTracerSettings &t = *FSettings->TracerSettings();
  // The settings keep the values as typed, in the chosen unit; only the tracer receives them
  // divided by unit.
  const int32_t unit = UnitFactor();
  double res = t.Resolution(), noise = t.NoiseRes();
  ReadNumber(FedtResolution, res);
  ReadNumber(FedtNoiseRes, noise);
  t.SetResolution(res);
  t.SetNoiseRes(noise);
  FTracer->SetResolution(res / unit);
  FTracer->SetNoiseRes(noise / unit);
  // A raster the machine cannot hold is refused before anything is made,
  // with its size, so that the user can choose what fits.
  const RTracerRasterNeed need = FTracer->RasterNeed();
  // Resets the dialog for a run that never began: drops any earlier raster, disables Export, makes
  // Rasterize the default again and returns the focus to the resolution.
  auto notStarted = [this](const QString &aResult) {
    FTracer->ClearData();
    FedtResult->setText(aResult);
    FbtnExport->setEnabled(false);
    FbtnExport->setDefault(false);
    FbtnRasterize->setDefault(true);
    FedtResolution->setFocus();
  };
  if (!need.Fits) {
    notStarted("Refused: too large");
    ShowDlg(QString::fromStdString(need.Refusal), dkError, kOk);
    return;
  }
  // Gigabytes on the disk are asked for, with their size, before anything
  // is written.
  if (need.Ask && ShowDlg(QString::fromStdString(need.Question), dkConfirmation, kYesNo) != mrYes) {
    notStarted("Not started: " + QString::fromStdString(need.DiskText) + " to write");
    return;
  }
  FedtResult->clear();
  OpenProgress("Rasterization...");
  FTracer->RunPlane();
  const int32_t code = FTracer->ErrorCode();
  // A stop shows "Canceled!". The no-intensity and empty-input codes show their own text. Any
  // other code shows the generic "Error!".
  if (code != 0) {
    QString text = QString("Error!");
    if (code == kErrStopped)
      text = "Canceled!";
    else if (code == kErrTracerNoIntensity || code == kErrTracerEmpty)
      text = QsPointsErrorText(code);
    FedtResult->setText(text);
    // A failed or stopped run leaves no raster to trace.
    FbtnExport->setEnabled(false);
    FbtnExport->setDefault(false);
    FbtnRasterize->setDefault(true);
  } else {
    // What the raster left out is told: noise cells cleared, and colour
    // points, which carry no intensity to draw.
    QStringList notes;
    if (FTracer->NoiseCells() > 0)
      notes << QString("%1 noise cells cleared").arg(FTracer->NoiseCells());
    if (FTracer->ColorPoints() > 0)
      notes << QString("%1 colour points not drawn").arg(FTracer->ColorPoints());
    // For example, 12 noise cells and no colour points give "OK, 12 noise cells cleared"; with
    // neither, just "OK".
    FedtResult->setText(notes.isEmpty() ? QString("OK") : "OK, " + notes.join(", "));
    FbtnExport->setEnabled(true);
    FbtnRasterize->setDefault(false);
    FbtnExport->setDefault(true);
    FedtRegionSize->setFocus();
  }
  // Reached from both branches, so the progress window is closed whatever the result.
  CloseProcForm(FOwner);
}

void TSectionTracerForm::ExportToAutoCAD() {
  TQsTracerSettings &t = *FSettings->TracerSettings();
  const int32_t unit = UnitFactor();
  double region = t.RegionSize(), line = t.DeltaLine(), arc = t.DeltaArc(), diameter = t.MinDiameter();
  double length = t.MinLength();
  ReadNumber(FedtRegionSize, region);
  ReadNumber(FedtDeltaLine, line);
  ReadNumber(FedtDeltaArc, arc);
  ReadNumber(FedtMinDiameter, diameter);
  bool ok = false;
  // The points per arc must be a whole number. A bad text leaves the stored setting, which is
  // passed to the tracer below.
  const int points = FedtPointsInArc->text().trimmed().toInt(&ok);
  if (ok)
    t.SetPointsInArc(points);
  else
    FedtPointsInArc->setFocus();
  ReadNumber(FedtMinLength, length);
  t.SetRegionSize(region);
  t.SetDeltaLine(line);
  t.SetDeltaArc(arc);
  t.SetMinDiameter(diameter);
  t.SetMinLength(length);
  FedtResult->clear();
  OpenProgress("Tracing contours...");
  // Only the search area is divided by the unit here. Line, arc and minimum length go as typed,
  // with the factor itself given to the tracer through SetUnitFactor.
  FTracer->SetRegionSize(region / unit);
  FTracer->SetDeltaLine(line);
  FTracer->SetDeltaArc(arc);
  FTracer->SetPointsInArc(t.PointsInArc());
  FTracer->SetMinLength(length);
  // The tracer takes a radius, so a minimal diameter of 50 becomes 25.
  FTracer->SetMinRadius(diameter / 2);
  FTracer->SetUnitFactor(unit);
  FTracer->RunVectirize();
  // The line tells what this run did, never what an earlier one did.
  const int32_t code = FTracer->ErrorCode();
  if (code == 0)
    FedtResult->setText(QString("%1 lines, %2 short dropped")
                            .arg(FTracer->WrittenPolylines())
                            .arg(FTracer->ShortContours()));
  else if (code == kErrStopped)
    FedtResult->setText("Canceled!");
  else
    FedtResult->setText("Error!");
  // Closed after every outcome. The Export button stays as Rasterize left it.
  CloseProcForm(FOwner);
}
