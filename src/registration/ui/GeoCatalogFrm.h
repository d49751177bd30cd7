#pragma once
// "Geodesic measurements": the control points the scans are geo-referenced
// to, read from a text file; a point can be left out of the solution and
// found by its ID.
#include <QDialog>

#include <cstdint>

class QLineEdit;
class QPushButton;
class QTableWidget;
class TQsMarkCatalog;
class TQsRSettings;

class TGeoCatalogForm : public QDialog {
  Q_OBJECT
public:
  TGeoCatalogForm(TQsMarkCatalog &aGeoCatalog, TQsRSettings &aSettings, QWidget *aParent = nullptr);

  void btnOpenGeoFileClick();
  void FindPoint();
  void ShowPoints();
  // A press on a cell: column 1 of a mark row switches that mark's use.
  void strgrdPointsMouseDown(int aRow, int aColumn);

  QLineEdit *edtFileName = nullptr;
  QPushButton *btnOpenGeoFile = nullptr;
  QTableWidget *strgrdPoints = nullptr;
  QLineEdit *edtFindPoint = nullptr;
  QPushButton *btnOk = nullptr;

protected:
  void keyPressEvent(QKeyEvent *aEvent) override;
  void resizeEvent(QResizeEvent *aEvent) override;

private:
  void SizeColumns();

  TQsMarkCatalog &FGeo;
  TQsRSettings &FSettings;
};
