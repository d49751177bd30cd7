/*
 * Builds the view settings dialog at fixed pixel positions and keeps its plane choice, inversion
 * boxes and angle fields in step. Picking a plane or an inversion fills the X and Y angles from a
 * table. Typing an angle switches to Custom, and when the three angles match a table entry, that
 * plane and its inversions are selected again. FAttached guards these handlers, so a handler's own
 * changes to controls do not call handlers back. By Marks takes angles from the page's plane event
 * and turns the plane round when it faces away from the current view; OK accepts only when all
 * three angles parse.
 */
#include "points/ui/ViewSettingsFrm.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>

#include <cmath>

#include "foundation/ui/vrxDialogs.h"
#include "foundation/vrxMathLib.h"
#include "foundation/vrxSystem.h"
#include "platform/Locale.h"
#include "points/QsMarkCatalog.h"

namespace {

// The OK button of the message box table, used by the error box on OK.
constexpr uint16_t kOk = 4;

// The in-plane axes of each plane (0 X, 1 Y, 2 Z) and its perpendicular one.
constexpr int32_t kPlaneAxes[3][3] = {{0, 1, 2}, {0, 2, 1}, {1, 2, 0}};
// AX, AY by plane and by the two inversions (none, first, second, both).
constexpr int32_t kPlaneTable[3][4][2] = {{{270, 0}, {90, 180}, {90, 0}, {270, 180}},
                                          {{0, 0}, {0, 180}, {180, 0}, {180, 180}},
                                          {{0, 90}, {0, 270}, {180, 90}, {180, 270}}};

// Reads an angle field through the same separator normalization as the section dialogs, without
// trimming the text first.
bool ReadAngle(const QLineEdit *aEdit, double &aValue) {
  return platform::StrToFloatLocale(NormalizeDecimalSeparator(aEdit->text().toStdString()), aValue);
}

// Sets a widget's geometry relative to its parent and returns the widget, so a control is created
// and placed in one line.
template <typename T> T *Place(T *aWidget, int x, int y, int w, int h) {
  aWidget->setGeometry(x, y, w, h);
  return aWidget;
}

} // namespace

void QsPlaneAngles(int32_t aPlane, bool aInvert1, bool aInvert2, int32_t &aAX, int32_t &aAY) {
  // The two inversions become a table index from 0 to 3: the first adds 1 and the second adds 2.
  // For example, XZ with its second axis inverted gives k 2 and angles (180, 0). aPlane must be 0
  // to 2; it is not checked.
  const int32_t k = (aInvert1 ? 1 : 0) + (aInvert2 ? 2 : 0);
  aAX = kPlaneTable[aPlane][k][0];
  aAY = kPlaneTable[aPlane][k][1];
}

bool QsPlaneOfAngles(double aAX, double aAY, double aAZ, int32_t &aPlane, bool &aInvert1, bool &aInvert2) {
  // A Z angle other than 0 matches no plane. The angles are compared exactly, so 90.0001 stays
  // Custom.
  if (aAZ != 0)
    return false;
  for (int32_t p = 0; p < 3; ++p)
    for (int32_t k = 0; k < 4; ++k)
      if (aAX == kPlaneTable[p][k][0] && aAY == kPlaneTable[p][k][1]) {
        aPlane = p;
        // Bit 0 of the index is the first inversion and bit 1 the second, the same encoding
        // QsPlaneAngles uses.
        aInvert1 = k & 1;
        aInvert2 = k & 2;
        return true;
      }
  return false;
}

TViewSettingsForm::TViewSettingsForm(const TQsMarkCatalog *aMarks, double aViewAX, double aViewAY, QWidget *aParent)
    : QDialog(aParent), FMarks(aMarks), FViewAX(aViewAX), FViewAY(aViewAY) {
  setWindowTitle("View");
  // The extra 8 pixels frame the 289 by 287 content widget, which sits at 4, 4.
  setFixedSize(289 + 8, 287 + 8);
  QWidget *c = new QWidget(this);
  c->setGeometry(4, 4, 289, 287);
  grpbxViewParams = Place(new QGroupBox("Parameters of View:", c), 0, 0, 289, 257);
  QWidget *g = grpbxViewParams;
  lblViewName = Place(new QLabel("Name:", g), 8, 19, 140, 15);
  edtViewName = Place(new QLineEdit(g), 160, 16, 121, 21);
  lblViewType = Place(new QLabel("Type:", g), 8, 43, 140, 15);
  cmbxViewType = Place(new QComboBox(g), 160, 40, 121, 21);
  cmbxViewType->addItems({"2D view", "3D view"});
  lblProjection = Place(new QLabel("Projection:", g), 8, 67, 140, 15);
  cmbxPerspective = Place(new QComboBox(g), 160, 64, 121, 21);
  cmbxPerspective->addItems({"Orthographic", "Perspective"});
  cmbxPerspective->setCurrentIndex(0);
  Bevel1 = Place(new QFrame(g), 8, 95, 273, 2);
  Bevel1->setFrameShape(QFrame::HLine);
  Bevel1->setFrameShadow(QFrame::Sunken);
  lblPlane = Place(new QLabel("Plane:", g), 8, 104, 140, 15);
  rdobtnXY = Place(new QRadioButton("XY", g), 16, 120, 49, 17);
  rdobtnXZ = Place(new QRadioButton("XZ", g), 72, 120, 49, 17);
  rdobtnYZ = Place(new QRadioButton("YZ", g), 128, 120, 49, 17);
  rdobtnCustom = Place(new QRadioButton("Custom", g), 184, 120, 97, 17);
  chkbxInvertX = Place(new QCheckBox("- X", g), 16, 144, 49, 17);
  chkbxInvertY = Place(new QCheckBox("- Y", g), 72, 144, 49, 17);
  chkbxInvertZ = Place(new QCheckBox("- Z", g), 128, 144, 57, 17);
  btnByMark = Place(new QPushButton("By Marks", g), 184, 142, 89, 21);
  lblPlaneParams = Place(new QLabel("Parameters of Plane:", g), 8, 168, 150, 15);
  lblAngleX = Place(new QLabel("Angle of X Axis:", g), 16, 186, 140, 15);
  edtAngleX = Place(new QLineEdit(g), 160, 184, 121, 17);
  lblAngleY = Place(new QLabel("Angle of Y Axis:", g), 16, 210, 140, 15);
  edtAngleY = Place(new QLineEdit(g), 160, 208, 121, 17);
  lblAngleZ = Place(new QLabel("Angle of Z Axis:", g), 16, 234, 140, 15);
  edtAngleZ = Place(new QLineEdit(g), 160, 232, 121, 17);
  btnOk = Place(new QPushButton("OK", c), 0, 264, 89, 23);
  btnOk->setDefault(true);
  btnCancel = Place(new QPushButton("Cancel", c), 200, 264, 89, 23);
  // By Marks is usable only when there is a mark catalog with at least one mark.
  btnByMark->setEnabled(FMarks && FMarks->Count() > 0);
  // The dialog is centred on the primary screen's available area.
  if (QScreen *s = QApplication::primaryScreen())
    move(s->availableGeometry().center() - rect().center());

  connect(cmbxViewType, &QComboBox::currentIndexChanged, this, [this] { cmbxViewTypeChange(); });
  // The plane buttons react only while attached; the Custom button's handler has no such guard.
  for (QRadioButton *r : {rdobtnXY, rdobtnXZ, rdobtnYZ})
    connect(r, &QRadioButton::clicked, this, [this] {
      if (FAttached)
        rdobtnPlaneClick();
    });
  for (QCheckBox *b : {chkbxInvertX, chkbxInvertY, chkbxInvertZ})
    connect(b, &QCheckBox::clicked, this, [this] {
      if (FAttached)
        CheckPlane();
    });
  connect(rdobtnCustom, &QRadioButton::clicked, this, [this] { rdobtnCustomClick(); });
  for (QLineEdit *e : {edtAngleX, edtAngleY, edtAngleZ})
    connect(e, &QLineEdit::textChanged, this, [this] {
      if (FAttached)
        edtAngleChange();
    });
  connect(btnByMark, &QPushButton::clicked, this, [this] { btnByMarkClick(); });
  connect(btnOk, &QPushButton::clicked, this, [this] { btnOkClick(); });
  connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
}

void TViewSettingsForm::showEvent(QShowEvent *aEvent) {
  // A 2-D view type opens with the projection choice disabled.
  if (cmbxViewType->currentIndex() == 0)
    cmbxPerspective->setEnabled(false);
  QDialog::showEvent(aEvent);
}

void TViewSettingsForm::cmbxViewTypeChange() {
  if (cmbxViewType->currentIndex() == 1) {
    cmbxPerspective->setEnabled(true);
  } else {
    // Going back to 2-D forces Orthographic before the choice is disabled.
    cmbxPerspective->setCurrentIndex(0);
    cmbxPerspective->setEnabled(false);
  }
}

QCheckBox *TViewSettingsForm::Box(int32_t aAxis) const {
  return aAxis == 0 ? chkbxInvertX : (aAxis == 1 ? chkbxInvertY : chkbxInvertZ);
}

int32_t TViewSettingsForm::CheckedPlane() const {
  if (rdobtnXY->isChecked())
    return 0;
  if (rdobtnXZ->isChecked())
    return 1;
  if (rdobtnYZ->isChecked())
    return 2;
  return -1;
}

void TViewSettingsForm::rdobtnPlaneClick() {
  // Picking a plane clears all inversions, and then CheckPlane fills in the angles of the plain
  // plane.
  FAttached = false;
  for (int32_t a = 0; a < 3; ++a)
    Box(a)->setChecked(false);
  FAttached = true;
  CheckPlane();
}

void TViewSettingsForm::rdobtnCustomClick() {
  // The attached state from before comes back afterwards, so a caller that had detached stays
  // detached.
  const bool attached = FAttached;
  FAttached = false;
  for (int32_t a = 0; a < 3; ++a) {
    Box(a)->setChecked(false);
    Box(a)->setEnabled(false);
  }
  FAttached = attached;
}

void TViewSettingsForm::CheckPlane() {
  // The handlers are detached while the angles are written, so the text changes do not switch the
  // dialog to Custom through edtAngleChange.
  FAttached = false;
  for (int32_t a = 0; a < 3; ++a)
    Box(a)->setEnabled(true);
  const int32_t plane = CheckedPlane();
  // With no plane picked (Custom), the boxes are only enabled and the angle fields are left as
  // they are.
  if (plane >= 0) {
    const int32_t *axes = kPlaneAxes[plane];
    // The axis at right angles to the plane cannot be inverted. For XZ (axes 0, 2, 1) the Y box is
    // disabled.
    Box(axes[2])->setEnabled(false);
    int32_t ax, ay;
    QsPlaneAngles(plane, Box(axes[0])->isChecked(), Box(axes[1])->isChecked(), ax, ay);
    edtAngleX->setText(QString::number(ax));
    edtAngleY->setText(QString::number(ay));
  }
  FAttached = true;
}

void TViewSettingsForm::edtAngleChange() {
  // A typed angle first switches to Custom, which clears and disables the boxes. CheckParams then
  // goes back to a plane if the angles match one.
  rdobtnCustom->setChecked(true);
  rdobtnCustomClick();
  CheckParams();
}

void TViewSettingsForm::CheckParams() {
  double ax, ay, az;
  // Text that is incomplete or does not parse leaves the dialog on Custom.
  if (!ReadAngle(edtAngleX, ax) || !ReadAngle(edtAngleY, ay) || !ReadAngle(edtAngleZ, az))
    return;
  int32_t plane;
  bool inv1, inv2;
  if (!QsPlaneOfAngles(ax, ay, az, plane, inv1, inv2))
    return;
  FAttached = false;
  for (int32_t a = 0; a < 3; ++a)
    Box(a)->setEnabled(true);
  (plane == 0 ? rdobtnXY : (plane == 1 ? rdobtnXZ : rdobtnYZ))->setChecked(true);
  const int32_t *axes = kPlaneAxes[plane];
  Box(axes[2])->setEnabled(false);
  Box(axes[0])->setChecked(inv1);
  Box(axes[1])->setChecked(inv2);
  // The box at right angles to the plane is cleared, since it has no part in the table lookup.
  Box(axes[2])->setChecked(false);
  FAttached = true;
}

void TViewSettingsForm::btnByMarkClick() {
  QApplication::setOverrideCursor(Qt::WaitCursor);
  btnOk->setFocus();
  double angleO = 0, angleA = 0;
  // Nothing changes without marks, without a plane event, or when the event computes no plane. The
  // wait cursor is restored in every case.
  if (FMarks && FOnMarksPlane && FOnMarksPlane(*FMarks, angleO, angleA)) {
    // Gives the direction vector of angles a and b at length 10. The current view's vector and the
    // marks plane's vector are compared by the angle between them.
    auto v = [](double a, double b) {
      return RPoint3DDbl{CosDeg(a) * SinDeg(b) * 10, -CosDeg(a) * CosDeg(b) * 10, -SinDeg(a) * 10};
    };
    const RPoint3DDbl p = v(FViewAX, FViewAY), q = v(angleO, angleA);
    const double np = std::sqrt(p.X * p.X + p.Y * p.Y + p.Z * p.Z), nq = std::sqrt(q.X * q.X + q.Y * q.Y + q.Z * q.Z);
    const double cosine = (p.X * q.X + p.Y * q.Y + p.Z * q.Z) / (np * nq);
    // Rounding can put the cosine just outside [-1, 1], where acos has no value; the fields then
    // stay as they were.
    if (cosine >= -1 && cosine <= 1) {
      // A plane facing away from the view is turned round.
      const bool away = std::acos(cosine) * 180.0 / M_PI >= 90.0;
      // Turning round negates the O angle and adds 180 to A. For example, O 30 and A 45 become -30
      // and 225.
      edtAngleX->setText(QString::fromStdString(platform::FloatToStrGeneral(away ? -angleO : angleO)));
      edtAngleY->setText(QString::fromStdString(platform::FloatToStrGeneral(away ? angleA + 180 : angleA)));
    }
  }
  QApplication::restoreOverrideCursor();
}

void TViewSettingsForm::btnOkClick() {
  // Every angle field must parse. The first bad one gets focus and an error box, and the dialog
  // stays open.
  for (QLineEdit *e : {edtAngleX, edtAngleY, edtAngleZ}) {
    double v;
    if (!ReadAngle(e, v)) {
      e->setFocus();
      ShowDlg("Invalid value!", dkError, kOk);
      return;
    }
  }
  accept();
}
