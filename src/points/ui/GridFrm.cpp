/*
 * Implements the grid dialog and the shared ParseUserReal helper that reads a decimal number typed
 * with either separator. The form keeps the colour in FGridColor and shows it on a clickable frame
 * swatch, whose left clicks the event filter turns into a colour dialog; the other properties live
 * in the widgets themselves. The labels checkbox follows both FAllowGridLabel and the Show Grid
 * box, and Ok accepts only a positive step.
 */
#include "points/ui/GridFrm.h"

#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QVBoxLayout>

#include "foundation/ui/vrxColorDialog.h"
#include "foundation/ui/vrxDialogs.h"
#include "foundation/vrxSystem.h"
#include "platform/Locale.h"

namespace {
constexpr uint16_t kOk = 4; // the OK button of the message box table
} // namespace

// Trims spaces and normalises the separator before the locale-aware parse.
bool ParseUserReal(const QString &aText, double &aValue) {
  return platform::StrToFloatLocale(NormalizeDecimalSeparator(aText.trimmed().toStdString()), aValue);
}

TGridForm::TGridForm(QWidget *aParent) : QDialog(aParent) {
  setWindowTitle("Grid");
  auto *group = new QGroupBox("Parameters:", this);
  auto *grid = new QGridLayout(group);
  cmbxGridStep = new QComboBox(group);
  cmbxGridStep->setEditable(true);
  for (double step : {0.1, 0.5, 1.0, 2.0, 3.0, 5.0, 10.0})
    cmbxGridStep->addItem(QString::fromStdString(platform::FloatToStrGeneral(step)));
  shpGridColor = new QFrame(group);
  shpGridColor->setObjectName("shpGridColor");
  shpGridColor->setFrameShape(QFrame::Box);
  shpGridColor->setFixedSize(40, 20);
  // Without automatic fill, the Window colour set by SetGridColor would not be painted.
  shpGridColor->setAutoFillBackground(true);
  shpGridColor->setCursor(Qt::PointingHandCursor);
  // Clicks on the swatch reach eventFilter, which opens the colour dialog.
  shpGridColor->installEventFilter(this);
  chkbxShowGrid = new QCheckBox("Show Grid", group);
  chkbxLabelGrid = new QCheckBox("Show Grid Labels", group);
  grid->addWidget(new QLabel("Step (meters):", group), 0, 0);
  grid->addWidget(cmbxGridStep, 0, 1);
  grid->addWidget(new QLabel("Color of Lines and Labels:", group), 1, 0);
  grid->addWidget(shpGridColor, 1, 1);
  grid->addWidget(chkbxShowGrid, 2, 0, 1, 2);
  grid->addWidget(chkbxLabelGrid, 3, 0, 1, 2);

  btnOk = new QPushButton("OK", this);
  btnOk->setDefault(true);
  btnCancel = new QPushButton("Cancel", this);
  LayOutDialog(this, {group}, {btnOk, btnCancel});

  connect(chkbxShowGrid, &QCheckBox::toggled, this, [this] { UpdateLabelEnabled(); });
  connect(btnOk, &QPushButton::clicked, this, [this] { Ok(); });
  connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
  // Starts from colour 0 and a labels checkbox state that matches the unchecked Show Grid box.
  SetGridColor(0);
  UpdateLabelEnabled();
}

void TGridForm::SetAllowGridLabel(bool aValue) {
  FAllowGridLabel = aValue;
  UpdateLabelEnabled();
}

// Disabling leaves the checked state as it is, so GridLabel can still report true while the grid
// is hidden or labels are not allowed.
void TGridForm::UpdateLabelEnabled() { chkbxLabelGrid->setEnabled(FAllowGridLabel && chkbxShowGrid->isChecked()); }

void TGridForm::SetGridColor(TColor aValue) {
  FGridColor = aValue;
  QPalette p = shpGridColor->palette();
  p.setColor(QPalette::Window, TColorToQColor(aValue));
  shpGridColor->setPalette(p);
}

bool TGridForm::GridLabel() const { return chkbxLabelGrid->isChecked(); }
void TGridForm::SetGridLabel(bool aValue) { chkbxLabelGrid->setChecked(aValue); }
bool TGridForm::GridShow() const { return chkbxShowGrid->isChecked(); }
void TGridForm::SetGridShow(bool aValue) { chkbxShowGrid->setChecked(aValue); }

double TGridForm::GridStep() const {
  double v = 0;
  // An unparsable text yields 0.0 rather than failing, so callers cannot tell it from a typed
  // zero.
  return ParseUserReal(cmbxGridStep->currentText(), v) ? v : 0.0;
}

void TGridForm::SetGridStep(double aValue) {
  cmbxGridStep->setEditText(QString::fromStdString(platform::FloatToStrGeneral(aValue)));
}

bool TGridForm::eventFilter(QObject *aObject, QEvent *aEvent) {
  if (aObject == shpGridColor && aEvent->type() == QEvent::MouseButtonPress &&
      static_cast<QMouseEvent *>(aEvent)->button() == Qt::LeftButton) {
    TColor c = FGridColor;
    // A cancelled colour dialog leaves FGridColor unchanged; the press is consumed either way.
    if (ExecuteColorDialog(this, c))
      SetGridColor(c);
    return true;
  }
  return QDialog::eventFilter(aObject, aEvent);
}

void TGridForm::Ok() {
  double step = 0;
  // A step of zero or below would draw endless lines.
  if (!ParseUserReal(cmbxGridStep->currentText(), step) || step <= 0) {
    ShowDlg("Invalid value!", dkError, kOk);
    cmbxGridStep->setFocus();
    return;
  }
  // Rewrites the typed text in SetGridStep's form, so GridStep after OK reads back the checked
  // value.
  SetGridStep(step);
  accept();
}
