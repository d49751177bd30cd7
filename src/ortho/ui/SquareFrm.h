#pragma once
// Shows the four areas of an ortho (plane, two surface methods, average) in m² or mm².
// Run: TSquareForm f; f.SetSqPlane(p); f.SetSqLat(a); f.SetSqLong(b); f.SetSqAver(m); f.exec();
#include <QDialog>

#include <cstdint>

#include "ortho/QsOrthoTools.h"

class QComboBox;
class QGroupBox;
class QLabel;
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

  // The cells the areas were measured over (inside the region when
  // aRegion, else the whole ortho), how many were empty, and what the two
  // surface methods covered: where cells are empty, the share of the region
  // each area covers is said under the areas.
  void SetCover(int64_t aCells, int64_t aEmptyCells, const TQsOrthoTools::RSurfaceCover &aSurface, bool aRegion);
  // The words for those shares; empty when the areas cover the whole region.
  static QString CoverText(int64_t aCells, int64_t aEmptyCells, const TQsOrthoTools::RSurfaceCover &aSurface,
                           bool aRegion);

  // An area in square metres as shown in unit aUnits (0 square metres, 1
  // square millimetres).
  static QString AreaText(double aSquareMetres, int aUnits);

  QGroupBox *grpbxResults = nullptr;
  QComboBox *cmbxUnits = nullptr;
  QLineEdit *edtPlane = nullptr;
  QLineEdit *edtLat = nullptr;
  QLineEdit *edtLong = nullptr;
  QLineEdit *edtAverage = nullptr;
  QLabel *lblCover = nullptr;
  QPushButton *btnOk = nullptr;
  QPushButton *btnCancel = nullptr;

private:
  void ShowValues();

  double FSqPlane = 0;
  double FSqLat = 0;
  double FSqLong = 0;
  double FSqAver = 0;
};
