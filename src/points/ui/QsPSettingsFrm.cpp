/*
 * Builds a three-page settings dialog on a tree and a stacked widget, loads the controls from the
 * settings object and restores the page last shown. The default button reloads the controls from a
 * default-constructed settings object without touching the stored ones. OK checks the two numeric
 * fields, then writes every control back and persists the settings. Cancel writes nothing back.
 * The page index is stored whenever a page is shown.
 */
#include "points/ui/QsPSettingsFrm.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "foundation/QsPSettings.h"
#include "foundation/ui/SettingsPages.h"
#include "foundation/ui/vrxDialogs.h"
#include "scans/ui/QsFileDialogs.h"

namespace {
constexpr uint16_t kOk = 4; // the OK button of the message box table
constexpr int kPageCount = 3;
constexpr int kMaxHistorySize = 1000;         // Gb
constexpr int kMaxPointCloudSize = 10000000;  // points

// The whole text as an integer; false when it is none.
bool ParseInt(const QLineEdit *aEdit, int &aValue) {
  // The text is trimmed before conversion: " 12 " parses as 12, while "12a" and an empty field
  // fail. On failure aValue is left as it was.
  bool ok = false;
  const int v = aEdit->text().trimmed().toInt(&ok);
  if (ok)
    aValue = v;
  return ok;
}
} // namespace

TQsPSettingsForm::TQsPSettingsForm(TQsPSettings *aSettings, QWidget *aParent)
    : QDialog(aParent), FSettings(aSettings) {
  setWindowTitle("Settings");

  tvSettings = new QTreeWidget(this);
  tvSettings->setHeaderHidden(true);
  tvSettings->setFixedWidth(170);
  // The order of the tree items must match the order of the pages added below, because ShowPage
  // uses one index for both.
  for (const char *name : {"General Settings", "Objects Settings", "Paths Settings"})
    tvSettings->addTopLevelItem(new QTreeWidgetItem(QStringList{QString::fromLatin1(name)}));
  pgctrlSettings = new QStackedWidget(this);

  // Page 0: general.
  QWidget *general = MakePage("General Settings");
  // The cast assumes AddSettingsPage gives each page a QVBoxLayout.
  auto *gl = static_cast<QVBoxLayout *>(general->layout());
  auto *grpView = new QGroupBox("View:", general);
  auto *lv = new QGridLayout(grpView);
  cmbxView3D = new QComboBox(grpView);
  cmbxView3D->addItems({"Orthographic", "Perspective"});
  lv->addWidget(new QLabel("View 3D:", grpView), 0, 0);
  lv->addWidget(cmbxView3D, 0, 1);
  gl->addWidget(grpView);
  auto *grpHistory = new QGroupBox("History Settings:", general);
  auto *lh = new QGridLayout(grpHistory);
  edtHistorySize = new QLineEdit(grpHistory);
  lh->addWidget(new QLabel("Limit Size:", grpHistory), 0, 0);
  lh->addWidget(edtHistorySize, 0, 1);
  lh->addWidget(new QLabel("Gb", grpHistory), 0, 2);
  gl->addWidget(grpHistory);
  auto *grpRedraw = new QGroupBox("Screen Redraw:", general);
  auto *lr = new QVBoxLayout(grpRedraw);
  chkbxTimerUpdate = new QCheckBox("Timer Redraw", grpRedraw);
  lr->addWidget(chkbxTimerUpdate);
  gl->addWidget(grpRedraw);
  auto *grpBuffer = new QGroupBox("Point cloud buffer:", general);
  auto *lb = new QGridLayout(grpBuffer);
  edtPointCloudSize = new QLineEdit(grpBuffer);
  lb->addWidget(new QLabel("Limit:", grpBuffer), 0, 0);
  lb->addWidget(edtPointCloudSize, 0, 1);
  gl->addWidget(grpBuffer);
  gl->addStretch();

  // Page 1: objects.
  QWidget *objects = MakePage("Objects Settings");
  auto *ol = static_cast<QVBoxLayout *>(objects->layout());
  auto *grpMark = new QGroupBox("Mark:", objects);
  auto *lm = new QGridLayout(grpMark);
  // The dialog is passed with each swatch. The dialog's eventFilter offers every event to
  // PickSwatchColor first.
  shpMeasuringMarkActiveColor = MakeColorSwatch(grpMark, this);
  shpMeasuringMarkGeoColor = MakeColorSwatch(grpMark, this);
  shpMeasuringMarkScanColor = MakeColorSwatch(grpMark, this);
  lm->addWidget(new QLabel("Color of Active Mark:", grpMark), 0, 0);
  lm->addWidget(shpMeasuringMarkActiveColor, 0, 1);
  lm->addWidget(new QLabel("Color of Geo Mark:", grpMark), 1, 0);
  lm->addWidget(shpMeasuringMarkGeoColor, 1, 1);
  lm->addWidget(new QLabel("Color of Scan Mark:", grpMark), 2, 0);
  lm->addWidget(shpMeasuringMarkScanColor, 2, 1);
  ol->addWidget(grpMark);
  auto *grpBox = new QGroupBox("Limit Box:", objects);
  auto *lx = new QVBoxLayout(grpBox);
  chkbxSaveLimitBox = new QCheckBox("Save Limit Box When Closing Scans", grpBox);
  lx->addWidget(chkbxSaveLimitBox);
  ol->addWidget(grpBox);
  ol->addStretch();

  // Page 2: paths.
  QWidget *paths = MakePage("Paths Settings");
  auto *pl = static_cast<QVBoxLayout *>(paths->layout());
  pl->addWidget(new QLabel("Path to Projects for Orthophotomap Colouring:", paths));
  auto *row = new QHBoxLayout;
  edtMergeProjectPath = new QLineEdit(paths);
  // Read-only, so the path changes only through the browse button or the defaults.
  edtMergeProjectPath->setReadOnly(true);
  btnMergeProjectPath = new QPushButton("...", paths);
  btnMergeProjectPath->setFixedWidth(30);
  row->addWidget(edtMergeProjectPath);
  row->addWidget(btnMergeProjectPath);
  pl->addLayout(row);
  pl->addStretch();

  btnDefault = new QPushButton("Default Settings", this);
  btnOk = new QPushButton("OK", this);
  btnOk->setDefault(true);
  btnCancel = new QPushButton("Cancel", this);
  LayOutSettingsDialog(this, tvSettings, pgctrlSettings, btnDefault, btnOk, btnCancel);
  resize(560, 340);

  connect(tvSettings, &QTreeWidget::itemClicked, this,
          [this](QTreeWidgetItem *aItem) { ShowPage(tvSettings->indexOfTopLevelItem(aItem)); });
  connect(btnMergeProjectPath, &QPushButton::clicked, this, [this] { BrowseMergePath(); });
  connect(btnDefault, &QPushButton::clicked, this, [this] { LoadDefaults(); });
  connect(btnOk, &QPushButton::clicked, this, [this] { Ok(); });
  // Esc and Cancel store nothing (only the page shown stays remembered).
  connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);

  // The controls are filled before the page is restored. A stored page outside 0..2 falls back to
  // the first page.
  LoadControls(*FSettings);
  const int page = FSettings->ActivePage();
  ShowPage(page >= 0 && page < kPageCount ? page : 0);
}

QWidget *TQsPSettingsForm::MakePage(const QString &aTitle) {
  return AddSettingsPage(pgctrlSettings, aTitle, Qt::AlignHCenter);
}

TColor TQsPSettingsForm::SwatchColor(const QFrame *aSwatch) const { return ::SwatchColor(aSwatch); }

void TQsPSettingsForm::ShowPage(int aIndex) {
  // Out-of-range indices are ignored. SetActivePage runs on every switch, including from the tree
  // clicks, and does not wait for OK.
  if (aIndex < 0 || aIndex >= kPageCount)
    return;
  pgctrlSettings->setCurrentIndex(aIndex);
  tvSettings->setCurrentItem(tvSettings->topLevelItem(aIndex));
  FSettings->SetActivePage(aIndex);
}

int TQsPSettingsForm::ActivePageIndex() const { return pgctrlSettings->currentIndex(); }

void TQsPSettingsForm::LoadControls(const TQsPSettings &aSettings) {
  // Index 1 is "Perspective" in the combo's item order, and any other index means orthographic.
  cmbxView3D->setCurrentIndex(aSettings.Perspective() ? 1 : 0);
  edtHistorySize->setText(QString::number(aSettings.HistoryLimitSize()));
  chkbxTimerUpdate->setChecked(aSettings.TimerUpdate());
  edtPointCloudSize->setText(QString::number(aSettings.PointCloudSize()));
  ::SetSwatchColor(shpMeasuringMarkActiveColor, TColor(aSettings.MeasuringMarkActiveColor()));
  ::SetSwatchColor(shpMeasuringMarkGeoColor, TColor(aSettings.MeasuringMarkGeoColor()));
  ::SetSwatchColor(shpMeasuringMarkScanColor, TColor(aSettings.MeasuringMarkScanColor()));
  chkbxSaveLimitBox->setChecked(aSettings.SaveLimitBox());
  edtMergeProjectPath->setText(QString::fromStdString(aSettings.PathMergeScan()));
}

bool TQsPSettingsForm::eventFilter(QObject *aObject, QEvent *aEvent) {
  // An event that PickSwatchColor handles is consumed. All others go to the default filter.
  return PickSwatchColor(this, aObject, aEvent) || QDialog::eventFilter(aObject, aEvent);
}

void TQsPSettingsForm::BrowseMergePath() {
  const QString folder = ChooseFolder(this, "Select project catalog", edtMergeProjectPath->text());
  // An empty result, as from a cancelled folder dialog, keeps the current path.
  if (!folder.isEmpty())
    edtMergeProjectPath->setText(folder);
}

void TQsPSettingsForm::LoadDefaults() {
  // Only the controls change here. FSettings keeps its values until OK stores the controls.
  const TQsPSettings defaults;
  LoadControls(defaults);
}

void TQsPSettingsForm::Refuse(QLineEdit *aField, const QString &aMessage) {
  // The dialog switches to page 0 because both checked fields live there. The field gets the focus
  // before the message box and again after it closes, so the user lands on the bad value.
  ShowPage(0);
  aField->setFocus();
  ShowDlg(aMessage, dkError, kOk);
  // The box took the focus while it was open.
  aField->setFocus();
}

void TQsPSettingsForm::Ok() {
  int history = 0;
  // History must be an integer from 0 to 1000. Otherwise "Invalid value!" is shown.
  if (!ParseInt(edtHistorySize, history) || history < 0 || history > kMaxHistorySize) {
    Refuse(edtHistorySize, "Invalid value!");
    return;
  }
  int cloud = 0;
  // A point cloud limit that does not parse, such as "abc", gets "Invalid value!". A number that
  // parses but is out of range, such as "0", gets the range message below.
  if (!ParseInt(edtPointCloudSize, cloud)) {
    Refuse(edtPointCloudSize, "Invalid value!");
    return;
  }
  if (cloud < 1 || cloud > kMaxPointCloudSize) {
    Refuse(edtPointCloudSize, "Value should be between 1 and 10 000 000!");
    return;
  }
  // Nothing is stored until both fields pass. After that every control is written, then
  // WriteSettings persists them before the dialog closes.
  FSettings->SetPerspective(cmbxView3D->currentIndex() != 0);
  FSettings->SetHistoryLimitSize(history);
  FSettings->SetTimerUpdate(chkbxTimerUpdate->isChecked());
  FSettings->SetPointCloudSize(cloud);
  // Swatch colours are stored as the TColor value converted to uint32_t.
  FSettings->SetMeasuringMarkActiveColor(uint32_t(SwatchColor(shpMeasuringMarkActiveColor)));
  FSettings->SetMeasuringMarkGeoColor(uint32_t(SwatchColor(shpMeasuringMarkGeoColor)));
  FSettings->SetMeasuringMarkScanColor(uint32_t(SwatchColor(shpMeasuringMarkScanColor)));
  FSettings->SetSaveLimitBox(chkbxSaveLimitBox->isChecked());
  FSettings->SetPathMergeScan(edtMergeProjectPath->text().toStdString());
  FSettings->WriteSettings();
  accept();
}
