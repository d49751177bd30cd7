#pragma once
// The unrolled cylinder dialog: the range, the cell size, the roll axis and
// the chain of circles (fitted through the marks within a tolerance, or one
// circle entered by value), with the residual of every mark. It drives the
// roll creator live while the user edits.
#include <QDialog>

#include <cstdint>

#include "points/ui/ProjectionFrm.h"

class QRadioButton;
class QTableWidget;
class TQsOrthoRollCreatorExt;
class TQsMarkCatalog;

class TProjectionRollForm : public QDialog {
  Q_OBJECT
public:
  // Neither aCreator nor aMarks is owned; both outlive the dialog.
  TProjectionRollForm(RProjectionSource aSource, TQsOrthoRollCreatorExt *aCreator, TQsMarkCatalog *aMarks,
                      QWidget *aParent = nullptr);

  void AutoSetParams();
  void InitByMarks();
  void InitByValues();
  void InitForm() {}

  double MinX() const { return FMinX; }
  double MinY() const { return FMinY; }
  double MinZ() const { return FMinZ; }
  double MaxX() const { return FMaxX; }
  double MaxY() const { return FMaxY; }
  double MaxZ() const { return FMaxZ; }
  double Scale() const { return FScale; }
  double ActualScale() const { return FActualScale; }
  RBox3DDbl Range() const;

  QComboBox *cmbxRange = nullptr, *cmbxScale = nullptr, *cmbxAxises = nullptr, *cmbxActualScale = nullptr;
  QCheckBox *chkbxRollClosed = nullptr;
  QLineEdit *edtRollLength = nullptr, *edtTolerance = nullptr, *edtCyrcleCount = nullptr;
  QRadioButton *rdobtnByMarks = nullptr, *rdobtnByValues = nullptr;
  QLineEdit *edtX = nullptr, *edtY = nullptr, *edtZ = nullptr, *edtRadius = nullptr;
  QPushButton *btnSetValues = nullptr;
  QLineEdit *edtMinXVal = nullptr, *edtMinYVal = nullptr, *edtMinZVal = nullptr, *edtMaxXVal = nullptr,
            *edtMaxYVal = nullptr, *edtMaxZVal = nullptr;
  QLineEdit *edtDX = nullptr, *edtDY = nullptr, *edtDZ = nullptr;
  QLabel *lblWidthVal = nullptr, *lblHeightVal = nullptr, *lblSizeMemVal = nullptr, *lblSizeHDDVal = nullptr,
         *lblPointCountVal = nullptr;
  QTableWidget *strgrdDelta = nullptr;
  QLabel *lblAverageVal = nullptr, *lblMaxVal = nullptr;
  QCheckBox *chkbxUseActualSize = nullptr, *chckbxIntensiveCorrection = nullptr;
  QLabel *lblPolinomDegree = nullptr;
  QSpinBox *udbtnPolinomDegree = nullptr;
  QPushButton *btnCreate = nullptr, *btnCancel = nullptr;

private:
  void FillRange();
  void UpdateEstimate();
  void SetValuesClick();
  void Create();

  RProjectionSource FSource;
  TQsOrthoRollCreatorExt *FCreator;
  TQsMarkCatalog *FMarks;
  double FdZ = 0, FdX = 0, FdY = 0;
  double FMinX = 0, FMinY = 0, FMinZ = 0, FMaxX = 0, FMaxY = 0, FMaxZ = 0;
  double FScale = 0, FActualScale = 0;
  bool FUpdating = false;
};
