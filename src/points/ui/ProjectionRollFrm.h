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

class TProjectionRollForm : public TProjectionFormBase {
  Q_OBJECT
public:
  // Neither aCreator nor aMarks is owned; both outlive the dialog.
  TProjectionRollForm(RProjectionSource aSource, TQsOrthoRollCreatorExt *aCreator, TQsMarkCatalog *aMarks,
                      QWidget *aParent = nullptr);

  void AutoSetParams();
  void InitByMarks();
  void InitByValues();
  void InitForm() {}

  QComboBox *cmbxAxises = nullptr;
  QCheckBox *chkbxRollClosed = nullptr;
  QLineEdit *edtRollLength = nullptr, *edtTolerance = nullptr, *edtCyrcleCount = nullptr;
  QRadioButton *rdobtnByMarks = nullptr, *rdobtnByValues = nullptr;
  QLineEdit *edtX = nullptr, *edtY = nullptr, *edtZ = nullptr, *edtRadius = nullptr;
  QPushButton *btnSetValues = nullptr;
  QTableWidget *strgrdDelta = nullptr;
  QLabel *lblAverageVal = nullptr, *lblMaxVal = nullptr;

private:
  void FillRange();
  void UpdateEstimate();
  void SetValuesClick();
  void Create();

  RProjectionSource FSource;
  TQsOrthoRollCreatorExt *FCreator;
  TQsMarkCatalog *FMarks;
  bool FUpdating = false;
};
