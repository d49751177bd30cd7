#pragma once
// The volume dialog: a direction (above or below), a slice level, and the
// volumes of both section families and their total.
#include <QDialog>

#include <cstdint>

class QComboBox;
class QLineEdit;
class QPushButton;
class TQsVolumeCalculator;

class TCalculateVolumeForm : public QDialog {
  Q_OBJECT
public:
  // aCalculator is not owned; aUnitsFactor is the page's units per metre
  // (1000 when it shows millimetres), in which the level is typed.
  explicit TCalculateVolumeForm(TQsVolumeCalculator *aCalculator, QWidget *aParent = nullptr,
                                int32_t aUnitsFactor = 1);

  QComboBox *DirectionCombo() const { return FcmbxDirection; }
  QLineEdit *LevelEdit() const { return FedtLevel; }
  QLineEdit *LongEdit() const { return FedtLong; }
  QLineEdit *CrossEdit() const { return FedtCross; }
  QLineEdit *TotalEdit() const { return FedtTotal; }
  QPushButton *CalculateButton() const { return FbtnCalculate; }
  QPushButton *OkButton() const { return FbtnOk; }

private:
  void Calculate();

  TQsVolumeCalculator *FCalculator;
  int32_t FUnitsFactor;
  QComboBox *FcmbxDirection = nullptr;
  QLineEdit *FedtLevel = nullptr;
  QLineEdit *FedtLong = nullptr, *FedtCross = nullptr, *FedtTotal = nullptr;
  QPushButton *FbtnCalculate = nullptr;
  QPushButton *FbtnOk = nullptr;
};
