#pragma once
// The scan filter dialog: the cell size of the filter grid and the number of
// points a cell must hold to keep them.
#include <QDialog>

#include <cstdint>

class QComboBox;
class QLabel;
class QPushButton;

class TScanFilterForm : public QDialog {
  Q_OBJECT
public:
  // aInsideLimitBox: the filter works only on the points inside the shown
  // limit box, which the dialog then says.
  explicit TScanFilterForm(QWidget *aParent = nullptr, bool aInsideLimitBox = false);

  int32_t CellSize() const { return FCellSize; }
  int32_t PointsInCell() const { return FPointsInCell; }
  QComboBox *CellSizeCombo() const { return FcmbxCellSize; }
  QComboBox *PointsInCellCombo() const { return FcmbxPointsInCell; }
  QPushButton *OkButton() const { return FbtnOk; }
  QPushButton *CancelButton() const { return FbtnCancel; }
  // What the filter takes, when a limit box restricts it (else null).
  QLabel *ScopeLabel() const { return FlblScope; }

private:
  void Ok();

  int32_t FCellSize = 100;
  int32_t FPointsInCell = 10;
  QComboBox *FcmbxCellSize = nullptr;
  QComboBox *FcmbxPointsInCell = nullptr;
  QPushButton *FbtnOk = nullptr;
  QPushButton *FbtnCancel = nullptr;
  QLabel *FlblScope = nullptr;
};
