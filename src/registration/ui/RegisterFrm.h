#pragma once
// The scan registration dialog: a base (the geodetic catalog or a scan), a
// work scan (or all scans) and an algorithm; it shows the resulting
// transform and the residual of every mark pair before the user accepts.
// The points page applies the accepted transform itself.
#include <QDialog>

#include <cstdint>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;
class TQsScanRegister;
class TScanPointsCatalogKeeper;

class TRegistrationForm : public QDialog {
  Q_OBJECT
public:
  // Neither is owned. aViewScan is the page's viewed scan (-1 all).
  TRegistrationForm(TQsScanRegister *aRegister, TScanPointsCatalogKeeper *aScans, int32_t aViewScan,
                    QWidget *aParent = nullptr);

  int32_t CalcType() const { return FCalcType; }
  void SetCalcType(int32_t aValue);
  bool RegisterScan() const { return FRegisterScan; }
  void SetRegisterScan(bool) {}

  QComboBox *cmbxBaseScanNumber = nullptr, *cmbxRegisterScan = nullptr, *cmbxAlgorithm = nullptr;
  QLineEdit *edtA = nullptr, *edtW = nullptr, *edtK = nullptr, *edtDX = nullptr, *edtDY = nullptr,
            *edtDZ = nullptr, *edtM = nullptr;
  QPushButton *btnSetAngles = nullptr;
  QLineEdit *Edit[16] = {};
  QCheckBox *chkbxCalculateScale = nullptr;
  QTableWidget *strgrdDelta = nullptr;
  QLabel *lblSKPX = nullptr, *lblSKPY = nullptr, *lblSKPZ = nullptr;
  QLabel *lblMaxX = nullptr, *lblMaxY = nullptr, *lblMaxZ = nullptr;
  QPushButton *btnRegister = nullptr, *btnCancel = nullptr;

private:
  void Recalculate();
  void ShowResult();
  void ShowScanTransform();
  void RegisterScanChange();

  TQsScanRegister *FRegister;
  TScanPointsCatalogKeeper *FScans;
  int32_t FCalcType = 0;
  bool FRegisterScan = false;
};
