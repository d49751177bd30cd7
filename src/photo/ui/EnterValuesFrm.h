#pragma once
// "Preparation for calculation of orientation elements:": the starting
// values, the preliminary values and the choice of the unknowns; Calculate
// hands them to the orientation batch.
#include <QDialog>
#include <QString>

#include <array>
#include <functional>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class TBasePoints;
class TKvCalculatorByPointsBatch;
class TKvCalculatorPreValues;
class TKvProject;

class TEnterValuesForm : public QDialog {
  Q_OBJECT
public:
  // The calculators and the base points belong to the orthophoto root and
  // must outlive the dialog.
  TEnterValuesForm(TKvCalculatorByPointsBatch &aBatch, TKvCalculatorPreValues &aPreValues,
                   const TBasePoints &aBasePoints, QWidget *aParent = nullptr);

  TKvProject *ImgProject() const { return FProject; }
  void SetImgProject(TKvProject *aProject);
  const QString &EVOMask() const { return FEVOMask; }
  // Runs the calculation window once the batch is prepared; unset, Calculate
  // only prepares the batch.
  void SetOnCalculate(std::function<void(TKvProject &)> aEvent) { FOnCalculate = std::move(aEvent); }

  void ApplyChoice(int aIndex);
  void PreValuesClick();
  void CalcClick();

  QLineEdit *edtXs = nullptr, *edtYs = nullptr, *edtZs = nullptr, *edta = nullptr, *edtw = nullptr,
            *edtk = nullptr, *edtF = nullptr, *edtXo = nullptr, *edtYo = nullptr;
  QCheckBox *chkbxXs = nullptr, *chkbxYs = nullptr, *chkbxZs = nullptr, *chkbxA = nullptr, *chkbxW = nullptr,
            *chkbxK = nullptr, *chkbxF = nullptr, *chkbxXo = nullptr, *chkbxYo = nullptr;
  QPushButton *btnPreValues = nullptr;
  QComboBox *cmbxEVO = nullptr;
  QLabel *lblWarning = nullptr;
  QPushButton *btnCalc = nullptr;
  QPushButton *btnCancel = nullptr;

private:
  void BoxClick(int aPosition, bool aChecked);
  void ShowElements();

  std::array<QLineEdit *, 9> FEdits{};
  std::array<QCheckBox *, 9> FBoxes{};
  TKvCalculatorByPointsBatch &FBatch;
  TKvCalculatorPreValues &FPreValues;
  const TBasePoints &FBasePoints;
  QString FEVOMask = QStringLiteral("000000000");
  bool FCheckEVO = true;
  TKvProject *FProject = nullptr;
  std::function<void(TKvProject &)> FOnCalculate;
};

// A typed real accepting "," or "." as the separator; false for anything
// else, infinities and NaN included.
bool ParseOrientationReal(const QString &aText, double &aValue);
