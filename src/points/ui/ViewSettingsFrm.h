#pragma once
// The dialog in which the user describes a new view of the points page: its
// name, 2-D or 3-D, the projection, and the direction of view as three axis
// angles, typed, picked as a plane (XY, XZ, YZ with inverted axes) or taken
// from the plane through the shown scan's marks. Plane choice and angles
// follow each other both ways.
#include <QDialog>

#include <cstdint>
#include <functional>

class QCheckBox;
class QComboBox;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class TQsMarkCatalog;

// The plane through a mark catalog's marks: its angles AngleO and AngleA in
// degrees; false when it cannot be computed (fewer than three usable marks).
// The page sets it to the registration tools' plane calculator.
using TQsMarksPlaneEvent = std::function<bool(const TQsMarkCatalog &aMarks, double &aAngleO, double &aAngleA)>;

// Angles (AX, AY) of a plane and its inverted in-plane axes; aPlane 0 XY,
// 1 XZ, 2 YZ; aInvert1/2 the plane's first and second axis.
void QsPlaneAngles(int32_t aPlane, bool aInvert1, bool aInvert2, int32_t &aAX, int32_t &aAY);
// The plane and inversions whose angles are (aAX, aAY, aAZ), if any.
bool QsPlaneOfAngles(double aAX, double aAY, double aAZ, int32_t &aPlane, bool &aInvert1, bool &aInvert2);

class TViewSettingsForm : public QDialog {
  Q_OBJECT
public:
  // aMarks: the shown scan's mark catalog (may be null); aViewAX, aViewAY:
  // the active view's camera angles, against which "By Marks" orients the
  // plane.
  TViewSettingsForm(const TQsMarkCatalog *aMarks, double aViewAX, double aViewAY, QWidget *aParent = nullptr);

  void CheckPlane();
  void CheckParams();
  void SetOnMarksPlane(TQsMarksPlaneEvent aValue) { FOnMarksPlane = std::move(aValue); }

  QGroupBox *grpbxViewParams;
  QLabel *lblViewName, *lblViewType, *lblProjection, *lblPlane, *lblPlaneParams, *lblAngleX, *lblAngleY, *lblAngleZ;
  QLineEdit *edtViewName, *edtAngleX, *edtAngleY, *edtAngleZ;
  QComboBox *cmbxViewType, *cmbxPerspective;
  QFrame *Bevel1;
  QRadioButton *rdobtnXY, *rdobtnXZ, *rdobtnYZ, *rdobtnCustom;
  QCheckBox *chkbxInvertX, *chkbxInvertY, *chkbxInvertZ;
  QPushButton *btnByMark, *btnOk, *btnCancel;

  void cmbxViewTypeChange();
  void rdobtnPlaneClick();
  void rdobtnCustomClick();
  void edtAngleChange();
  void btnByMarkClick();
  void btnOkClick();

protected:
  void showEvent(QShowEvent *aEvent) override;

private:
  int32_t CheckedPlane() const;
  QCheckBox *Box(int32_t aAxis) const; // 0 X, 1 Y, 2 Z
  // The reactive handlers run only while attached; a handler that changes
  // controls detaches them so that its own changes do not call it back.
  bool FAttached = true;
  const TQsMarkCatalog *FMarks;
  double FViewAX, FViewAY;
  TQsMarksPlaneEvent FOnMarksPlane;
};
