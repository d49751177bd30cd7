#pragma once
// "Accuracy assessment": the standard deviations of the elements the last
// orientation solved for, one row per solved element, with their units.
#include <QDialog>

#include "photo/KvCalculatorByPoints.h"

class QPushButton;
class QTableWidget;
class TKvProject;

class TAccuracyForm : public QDialog {
  Q_OBJECT
public:
  explicit TAccuracyForm(QWidget *aParent = nullptr);

  int ElementsPrecision() const { return FElementsPrecision; }
  void SetElementsPrecision(int aValue) { FElementsPrecision = aValue; }
  TKvProject *ImgProject() const { return FProject; }
  // Fills the grid from the project's deviations for the elements aMask
  // marks as solved (the calculator's mask). The project is not owned.
  void SetImgProject(TKvProject *aProject, const TElementsMask &aMask);

  QTableWidget *strgrdValues = nullptr;
  QPushButton *btnOk = nullptr;

private:
  int FElementsPrecision = 6;
  TKvProject *FProject = nullptr;
};

// round(v * 10^p) / 10^p in its shortest form with the locale's decimal
// separator; p below 0 rounds to tens, hundreds...
QString FormatRounded(double aValue, int aDecimals);
