#pragma once
// "Calculate control": the residuals of the scan register's last solution,
// with the points of the solution to switch on and off. OK keeps the choice;
// Cancel, Esc and closing put every mark of the scan back in use.
#include <QDialog>

#include <cstdint>

class QLabel;
class QListWidget;
class QListWidgetItem;
class QPushButton;
class QTableWidget;
class TQsRScanRegister;

class TDeltaForm : public QDialog {
  Q_OBJECT
public:
  // aAccuracy: the residual limit in metres.
  TDeltaForm(TQsRScanRegister &aRegister, double aAccuracy, QWidget *aParent = nullptr);

  void ShowDelta();
  // The maximum of axis 0, 1 or 2 was clicked.
  void lblMaxClick(int aAxis);
  void strgrdDeltaClick();
  void reject() override;

  QTableWidget *strgrdDelta = nullptr;
  QLabel *lblSKPX = nullptr, *lblSKPY = nullptr, *lblSKPZ = nullptr;
  QLabel *lblMaxX = nullptr, *lblMaxY = nullptr, *lblMaxZ = nullptr;
  QListWidget *chklstbxPoints = nullptr;
  QLabel *lblAllPoints = nullptr;
  QLabel *lblSelected = nullptr;
  QPushButton *btnOk = nullptr;
  QPushButton *btnCancel = nullptr;

protected:
  bool eventFilter(QObject *aObject, QEvent *aEvent) override;

private:
  void chklstbxPointsClick(QListWidgetItem *aItem);

  TQsRScanRegister &FRegister;
  double FAccuracy = 0;
  bool FFilling = false;
};
