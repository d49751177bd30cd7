#pragma once
// The settings of moving marks from one scan to another: the two scans and
// the tolerance in millimetres.
#include <QDialog>

#include <cstdint>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class TScanPointsCatalogKeeper;

class TMoveMarksForm : public QDialog {
  Q_OBJECT
public:
  explicit TMoveMarksForm(TScanPointsCatalogKeeper *aScans, QWidget *aParent = nullptr);

  double Tolerance() const { return FTolerance; }

  QComboBox *cmbxBaseScan = nullptr, *cmbxDestScan = nullptr;
  QLineEdit *edtTolerance = nullptr;
  QLabel *lblBaseDefined = nullptr, *lblBaseRaws = nullptr, *lblDestDefined = nullptr, *lblDestRaws = nullptr,
         *lblMoved = nullptr;
  QPushButton *btnOk = nullptr, *btnCancel = nullptr;

private:
  void Ok();

  double FTolerance = 1;
};
