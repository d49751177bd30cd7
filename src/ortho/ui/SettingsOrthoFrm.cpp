/*
 * Edits the ortho module's viewer, grid, logo, unit and camera-folder settings on two pages chosen
 * from a tree. LoadControls copies a settings object into the controls, both at start and for the
 * defaults button. OkClick checks the grid step, copies every control back into the shared
 * settings object and writes it. Two values reach the settings before OK: the unit on each pick
 * from its list, and the shown page on each ShowPage. Cancel takes back neither.
 */
#include "ortho/ui/SettingsOrthoFrm.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QStackedWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "foundation/QsOSettings.h"
#include "foundation/ui/SettingsPages.h"
#include "foundation/ui/vrxDialogs.h"
#include "ortho/ui/OrthoDialogParts.h"
#include "points/ui/SectionsUi.h"
#include "scans/ui/QsFileDialogs.h"

namespace {

// Must match the tree items and the pages the constructor adds; ShowPage ignores any index outside
// 0..1.
constexpr int kPageCount = 2;
// The slider's range; MarkWidthExit accepts a typed width only inside it.
constexpr int kMinMarkWidth = 1;
constexpr int kMaxMarkWidth = 5;
constexpr int kMaxGridWeight = 20;
constexpr int kMaxFontSize = 100;

// For example, 3 becomes "3 pix"; MarkWidthExit reads the number back out of this form.
QString MarkWidthText(int aWidth) { return QString::number(aWidth) + " pix"; }

} // namespace

TSettingsOrthoForm::TSettingsOrthoForm(TQsOSettings &aSettings, QWidget *aParent)
    : QDialog(aParent), FSettings(aSettings) {
  setWindowTitle("Settings");

  tvSettings = new QTreeWidget(this);
  tvSettings->setHeaderHidden(true);
  tvSettings->setFixedWidth(150);
  for (const char *name : {"Module ORTHO", "Paths settings"})
    tvSettings->addTopLevelItem(new QTreeWidgetItem(QStringList{QString::fromLatin1(name)}));
  pgctrlSettings = new QStackedWidget(this);

  // Page 0: the module.
  QWidget *module = MakePage("Module ORTHO");
  auto *ml = static_cast<QVBoxLayout *>(module->layout());

  auto *grpMark = new QGroupBox("Mark properties:", module);
  auto *lm = new QGridLayout(grpMark);
  lm->setColumnStretch(1, 1);
  trkbrMarkWidth = new QSlider(Qt::Horizontal, grpMark);
  trkbrMarkWidth->setRange(kMinMarkWidth, kMaxMarkWidth);
  trkbrMarkWidth->setPageStep(1);
  trkbrMarkWidth->setTickPosition(QSlider::TicksBelow);
  edtMarkWidth = new QLineEdit(grpMark);
  edtMarkWidth->setFixedWidth(60);
  shpMarkColor = MakeColorSwatch(grpMark, this);
  lm->addWidget(new QLabel("Width:", grpMark), 0, 0);
  lm->addWidget(trkbrMarkWidth, 0, 1);
  lm->addWidget(edtMarkWidth, 0, 2);
  lm->addWidget(new QLabel("Color:", grpMark), 1, 0);
  lm->addWidget(shpMarkColor, 1, 1);
  ml->addWidget(grpMark);

  auto *grpColors = new QGroupBox("Colors:", module);
  auto *lc = new QGridLayout(grpColors);
  lc->setColumnStretch(2, 1);
  shpRegionColor = MakeColorSwatch(grpColors, this);
  shpBGColor = MakeColorSwatch(grpColors, this);
  shpOrthoPointActiveColor = MakeColorSwatch(grpColors, this);
  shpOrthoPointPassiveColor = MakeColorSwatch(grpColors, this);
  const std::pair<const char *, QFrame *> colours[] = {{"Crop Region:", shpRegionColor},
                                                       {"Background Color:", shpBGColor},
                                                       {"Active Point Color:", shpOrthoPointActiveColor},
                                                       {"Passive Point Color:", shpOrthoPointPassiveColor}};
  int row = 0;
  for (const auto &[text, shape] : colours) {
    lc->addWidget(new QLabel(text, grpColors), row, 0);
    lc->addWidget(shape, row++, 1);
  }
  ml->addWidget(grpColors);

  auto *grpGrid = new QGroupBox("Grid:", module);
  auto *lg = new QGridLayout(grpGrid);
  lg->setColumnStretch(2, 1);
  QStringList steps;
  // Each step is parsed and shown through LocaleNumber, so the list uses the program's decimal
  // separator, as typed steps do.
  for (const char *s : {"0.1", "0.5", "1", "2", "3", "5", "10"}) {
    double v = 0;
    ParseDialogReal(s, v);
    steps << LocaleNumber(v);
  }
  cmbxGridStep = EditableCombo(steps, QString(), grpGrid);
  shpGridColor = MakeColorSwatch(grpGrid, this);
  chkbxSaveGrid = new QCheckBox("Save grid in file", grpGrid);
  chkbxSaveLabel = new QCheckBox("Save grid labels", grpGrid);
  // Line weight runs from 1 to 20 and font size from 1 to 100; UpDownBoxChanged checks typed
  // values against these limits.
  udbtnGridWeight = new TUpDown(1, kMaxGridWeight, grpGrid);
  edtGridWeight = new QLineEdit(grpGrid);
  udbtnFontSize = new TUpDown(1, kMaxFontSize, grpGrid);
  edtFontSize = new QLineEdit(grpGrid);
  chkbxSaveLogo = new QCheckBox("Save logo", grpGrid);
  cmbxUnits = new QComboBox(grpGrid);
  cmbxUnits->addItems({"Meters", "Decimeters", "Centimeters", "Millimeters"});
  lg->addWidget(new QLabel("Grid step (meters):", grpGrid), 0, 0);
  lg->addWidget(cmbxGridStep, 0, 1);
  lg->addWidget(new QLabel("Color of Lines and Labels:", grpGrid), 1, 0);
  lg->addWidget(shpGridColor, 1, 1);
  lg->addWidget(chkbxSaveGrid, 2, 0, 1, 2);
  lg->addWidget(chkbxSaveLabel, 3, 0, 1, 2);
  lg->addWidget(new QLabel("Line weight:", grpGrid), 4, 0);
  lg->addLayout(BoxWithArrows(edtGridWeight, udbtnGridWeight), 4, 1);
  lg->addWidget(new QLabel("Font size:", grpGrid), 5, 0);
  lg->addLayout(BoxWithArrows(edtFontSize, udbtnFontSize), 5, 1);
  lg->addWidget(chkbxSaveLogo, 6, 0, 1, 2);
  lg->addWidget(new QLabel("Units:", grpGrid), 7, 0);
  lg->addWidget(cmbxUnits, 7, 1);
  ml->addWidget(grpGrid);
  ml->addStretch();

  // Page 1: paths.
  QWidget *paths = MakePage("Paths settings");
  auto *pl = static_cast<QVBoxLayout *>(paths->layout());
  pl->addWidget(new QLabel("Catalog path of cameras:", paths));
  auto *pathRow = new QHBoxLayout;
  edtCamerasPath = new QLineEdit(paths);
  btnCamerasPath = new QPushButton("...", paths);
  btnCamerasPath->setFixedWidth(30);
  pathRow->addWidget(edtCamerasPath);
  pathRow->addWidget(btnCamerasPath);
  pl->addLayout(pathRow);
  pl->addStretch();

  btnDefault = new QPushButton("Default Settings", this);
  btnOk = new QPushButton(QString::fromUtf8("\u041E\u041A"), this);
  btnOk->setDefault(true);
  btnCancel = new QPushButton("Cancel", this);
  LayOutSettingsDialog(this, tvSettings, pgctrlSettings, btnDefault, btnOk, btnCancel);

  connect(tvSettings, &QTreeWidget::itemClicked, this,
          [this](QTreeWidgetItem *aItem) { ShowPage(tvSettings->indexOfTopLevelItem(aItem)); });
  // The slider writes the box on every move. The box moves the slider only when editing finishes,
  // through MarkWidthExit.
  connect(trkbrMarkWidth, &QSlider::valueChanged, this, [this](int v) { edtMarkWidth->setText(MarkWidthText(v)); });
  connect(edtMarkWidth, &QLineEdit::editingFinished, this, [this] { MarkWidthExit(); });
  connect(chkbxSaveGrid, &QCheckBox::toggled, this, [this] { SaveGridChanged(); });
  // Each keystroke in an up-down box is checked at once; the up-down's PositionChanged writes its
  // position back as text.
  connect(edtGridWeight, &QLineEdit::textEdited, this, [this] { UpDownBoxChanged(edtGridWeight, udbtnGridWeight); });
  connect(edtFontSize, &QLineEdit::textEdited, this, [this] { UpDownBoxChanged(edtFontSize, udbtnFontSize); });
  connect(udbtnGridWeight, &TUpDown::PositionChanged, this,
          [this](int p) { edtGridWeight->setText(QString::number(p)); });
  connect(udbtnFontSize, &TUpDown::PositionChanged, this, [this](int p) { edtFontSize->setText(QString::number(p)); });
  // The unit is the one setting a Cancel does not take back.
  connect(cmbxUnits, &QComboBox::activated, this, [this](int aIndex) { FSettings.SetUnits(aIndex); });
  connect(btnCamerasPath, &QPushButton::clicked, this, [this] { BrowseCamerasPath(); });
  connect(btnDefault, &QPushButton::clicked, this, [this] { LoadDefaults(); });
  connect(btnOk, &QPushButton::clicked, this, [this] { OkClick(); });
  connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);

  // The controls are filled before the page is chosen. A stored page outside 0..1 falls back to
  // the module page.
  LoadControls(FSettings);
  const int page = FSettings.ActivePage();
  ShowPage(page >= 0 && page < kPageCount ? page : 0);
}

QWidget *TSettingsOrthoForm::MakePage(const QString &aTitle) { return AddSettingsPage(pgctrlSettings, aTitle); }

TColor TSettingsOrthoForm::ShapeColor(const QFrame *aShape) const { return SwatchColor(aShape); }

void TSettingsOrthoForm::ShowPage(int aIndex) {
  if (aIndex < 0 || aIndex >= kPageCount)
    return;
  pgctrlSettings->setCurrentIndex(aIndex);
  // Keeps the tree selection in step when the page is chosen by code rather than by a click.
  tvSettings->setCurrentItem(tvSettings->topLevelItem(aIndex));
  // Stored at once, so the next dialog opens on this page even after Cancel.
  FSettings.SetActivePage(aIndex);
}

void TSettingsOrthoForm::LoadControls(const TQsOSettings &aSettings) {
  const TQsOSettingsViewer &viewer = *aSettings.SettingsViewer();
  const TQsOSettingsGrid &grid = *aSettings.SettingsGrid();
  trkbrMarkWidth->setValue(viewer.MarkWidth());
  // Built from the slider's value, not the stored width, so a stored width outside 1..5 shows as
  // the value QSlider clamped it to.
  edtMarkWidth->setText(MarkWidthText(trkbrMarkWidth->value()));
  SetSwatchColor(shpMarkColor, TColor(viewer.MarkColor()));
  SetSwatchColor(shpRegionColor, TColor(viewer.RegionColor()));
  SetSwatchColor(shpBGColor, TColor(viewer.BackgroundColor()));
  SetSwatchColor(shpOrthoPointActiveColor, TColor(viewer.PointActiveColor()));
  SetSwatchColor(shpOrthoPointPassiveColor, TColor(viewer.PointPassiveColor()));
  cmbxGridStep->setEditText(LocaleNumber(grid.GridStep()));
  SetSwatchColor(shpGridColor, TColor(grid.GridColor()));
  chkbxSaveGrid->setChecked(grid.GridSave());
  chkbxSaveLabel->setChecked(grid.GridLabelSave());
  udbtnGridWeight->SetPosition(grid.GridWeight());
  // The box shows the position the up-down holds after SetPosition, not the raw stored number.
  edtGridWeight->setText(QString::number(udbtnGridWeight->Position()));
  udbtnFontSize->SetPosition(grid.GridFontSize());
  edtFontSize->setText(QString::number(udbtnFontSize->Position()));
  chkbxSaveLogo->setChecked(aSettings.SaveLogo());
  // An index outside the list shows Meters. setCurrentIndex does not emit activated, so loading,
  // the defaults included, never writes the unit.
  cmbxUnits->setCurrentIndex(aSettings.Units() >= 0 && aSettings.Units() < cmbxUnits->count() ? aSettings.Units() : 0);
  edtCamerasPath->setText(QString::fromStdString(aSettings.PathCameras()));
  // setChecked emits toggled only when the state changes, so the enabling is set here explicitly.
  SaveGridChanged();
}

// The labels box, line weight and font size can be edited only while the grid is saved.
void TSettingsOrthoForm::SaveGridChanged() {
  const bool save = chkbxSaveGrid->isChecked();
  for (QWidget *w : {static_cast<QWidget *>(chkbxSaveLabel), static_cast<QWidget *>(edtGridWeight),
                     static_cast<QWidget *>(udbtnGridWeight), static_cast<QWidget *>(edtFontSize),
                     static_cast<QWidget *>(udbtnFontSize)})
    w->setEnabled(save);
}

// For example, "4 pix" and "4pix" both read as 4. A non-number or a width outside 1..5 leaves the
// slider as it was. In every case the box is rewritten as the slider's value plus " pix".
void TSettingsOrthoForm::MarkWidthExit() {
  // The number is what stands before the first blank or before "pix".
  QString text = edtMarkWidth->text().trimmed();
  const qsizetype blank = text.indexOf(' ');
  if (blank >= 0)
    text.truncate(blank);
  const qsizetype pix = text.indexOf("pix", 0, Qt::CaseInsensitive);
  if (pix >= 0)
    text.truncate(pix);
  int32_t width = 0;
  if (ReadWhole(text, width) && width >= kMinMarkWidth && width <= kMaxMarkWidth)
    trkbrMarkWidth->setValue(width);
  edtMarkWidth->setText(MarkWidthText(trkbrMarkWidth->value()));
}

// Runs on each textEdited. For example, typing 25 into the line weight box (maximum 20) puts back
// the current position with the cursor at its end. Typing "x" puts back the position and selects
// it, so the next key replaces it.
void TSettingsOrthoForm::UpDownBoxChanged(QLineEdit *aBox, TUpDown *aUpDown) {
  int32_t v = 0;
  const bool number = ReadWhole(aBox->text(), v);
  if (number && v >= aUpDown->Min() && v <= aUpDown->Max()) {
    aUpDown->SetPosition(v);
    return;
  }
  aBox->setText(QString::number(aUpDown->Position()));
  if (number)
    aBox->setCursorPosition(int(aBox->text().size()));
  else
    aBox->selectAll();
}

bool TSettingsOrthoForm::eventFilter(QObject *aObject, QEvent *aEvent) {
  // Each event goes to PickSwatchColor first; only events it does not take pass on to QDialog.
  return PickSwatchColor(this, aObject, aEvent) || QDialog::eventFilter(aObject, aEvent);
}

void TSettingsOrthoForm::BrowseCamerasPath() {
  // An empty result leaves the box as it was.
  const QString folder = ChooseFolder(this, "Select project catalog", edtCamerasPath->text());
  if (!folder.isEmpty())
    edtCamerasPath->setText(folder);
}

void TSettingsOrthoForm::LoadDefaults() {
  // Only the controls change; nothing is stored before OK.
  const TQsOSettings defaults;
  LoadControls(defaults);
}

void TSettingsOrthoForm::OkClick() {
  double step = 0;
  // A grid of no or negative step could never be drawn.
  if (!ParseDialogReal(cmbxGridStep->currentText(), step) || !(step > 0)) {
    // The grid step box is on the module page, so that page is shown before the box is refused.
    // The check runs before any setter, so a refusal leaves FSettings as it was.
    ShowPage(0);
    RefuseValue(cmbxGridStep, "Invalid value!");
    return;
  }
  TQsOSettingsViewer &viewer = *FSettings.SettingsViewer();
  TQsOSettingsGrid &grid = *FSettings.SettingsGrid();
  // From here every control is copied back, the unit included, even though each pick already wrote
  // it.
  viewer.SetBackgroundColor(uint32_t(ShapeColor(shpBGColor)));
  viewer.SetMarkColor(uint32_t(ShapeColor(shpMarkColor)));
  viewer.SetMarkWidth(trkbrMarkWidth->value());
  grid.SetGridColor(uint32_t(ShapeColor(shpGridColor)));
  grid.SetGridFontSize(udbtnFontSize->Position());
  grid.SetGridLabelSave(chkbxSaveLabel->isChecked());
  grid.SetGridSave(chkbxSaveGrid->isChecked());
  grid.SetGridStep(step);
  grid.SetGridWeight(udbtnGridWeight->Position());
  FSettings.SetSaveLogo(chkbxSaveLogo->isChecked());
  viewer.SetPointActiveColor(uint32_t(ShapeColor(shpOrthoPointActiveColor)));
  viewer.SetPointPassiveColor(uint32_t(ShapeColor(shpOrthoPointPassiveColor)));
  viewer.SetRegionColor(uint32_t(ShapeColor(shpRegionColor)));
  FSettings.SetUnits(cmbxUnits->currentIndex());
  FSettings.SetPathCameras(edtCamerasPath->text().toStdString());
  // The outcome of the write is read through ErrorCode just below.
  FSettings.WriteSettings();
  // The values hold for this run all the same; the user learns they were not kept.
  if (FSettings.ErrorCode() != 0)
    ShowDlg("Writing settings error!", dkError, kDlgOk);
  accept();
}
