#pragma once
// Shows the four areas of an ortho (plane, two surface methods, average) in
// square metres or square millimetres.
// Run: TSquareForm f; f.SetSqPlane(p); f.SetSqLat(a); f.SetSqLong(b); f.SetSqAver(m); f.exec();
#include <QDialog>

class QComboBox;
class QGroupBox;
class QLineEdit;
class QPushButton;

class TSquareForm : public QDialog {
  Q_OBJECT
public:
  explicit TSquareForm(QWidget *aParent = nullptr);

  // Areas in square metres; each writer shows the value at once.
  double SqPlane() const { return FSqPlane; }
  void SetSqPlane(double aValue);
  double SqLat() const { return FSqLat; }
  void SetSqLat(double aValue);
  double SqLong() const { return FSqLong; }
  void SetSqLong(double aValue);
  double SqAver() const { return FSqAver; }
  void SetSqAver(double aValue);

  // An area in square metres as shown in unit aUnits (0 square metres, 1
  // square millimetres).
  static QString AreaText(double aSquareMetres, int aUnits);

  QGroupBox *grpbxResults = nullptr;
  QComboBox *cmbxUnits = nullptr;
  QLineEdit *edtPlane = nullptr;
  QLineEdit *edtLat = nullptr;
  QLineEdit *edtLong = nullptr;
  QLineEdit *edtAverage = nullptr;
  QPushButton *btnOk = nullptr;
  QPushButton *btnCancel = nullptr;

private:
  void ShowValues();

  double FSqPlane = 0;
  double FSqLat = 0;
  double FSqLong = 0;
  double FSqAver = 0;
};
