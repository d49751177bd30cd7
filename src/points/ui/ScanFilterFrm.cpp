/*
 * Builds the scan filter dialog from two editable combo boxes, the cell size in millimetres and
 * the points a cell must hold, plus a scope note when a limit box restricts the filter. Run goes
 * through Ok, which parses both combos and checks the cell size with FilterCellSizeValid and
 * FilterCellSizeTiles. Only when every check passes does it store the two values and accept.
 * Otherwise it shows an error, focuses the offending combo and leaves the dialog open with the
 * stored values unchanged.
 */
#include "points/ui/ScanFilterFrm.h"

#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "foundation/ui/vrxDialogs.h"
#include "points/QsTools.h"
#include "points/ui/QsPointsMessages.h"

namespace {

// The OK button of the message box table.
constexpr uint16_t kOk = 4;

// Editable, so the user may type a value not in the list; aText is the starting text, e.g. "100"
// for the cell size.
QComboBox *EditableCombo(const QStringList &aItems, const QString &aText, QWidget *aParent) {
  auto *c = new QComboBox(aParent);
  c->setEditable(true);
  c->addItems(aItems);
  c->setEditText(aText);
  return c;
}

// The whole text as an integer; false when it is not one.
bool ParseInteger(const QComboBox *aCombo, int32_t &aValue) {
  bool ok = false;
  // Trimmed, so " 50 " parses; "50mm" or "1.5" fail toInt and leave aValue untouched.
  const int v = aCombo->currentText().trimmed().toInt(&ok);
  if (ok)
    aValue = v;
  return ok;
}

} // namespace

TScanFilterForm::TScanFilterForm(QWidget *aParent, bool aInsideLimitBox) : QDialog(aParent) {
  setWindowTitle("Filter Scan");
  auto *group = new QGroupBox("Options:", this);
  auto *grid = new QGridLayout(group);
  FcmbxCellSize = EditableCombo({"10", "50", "100", "500", "1000"}, "100", group);
  FcmbxPointsInCell = EditableCombo({"5", "10", "15", "20", "50", "100"}, "10", group);
  grid->addWidget(new QLabel("Cell Size:", group), 0, 0);
  grid->addWidget(FcmbxCellSize, 0, 1);
  grid->addWidget(new QLabel("mm", group), 0, 2);
  grid->addWidget(new QLabel("Filter Threshold:", group), 1, 0);
  grid->addWidget(FcmbxPointsInCell, 1, 1);
  grid->addWidget(new QLabel("points", group), 1, 2);
  if (aInsideLimitBox) {
    FlblScope = new QLabel(QsLimitBoxScopeText(), group);
    FlblScope->setWordWrap(true);
    grid->addWidget(FlblScope, 2, 0, 1, 3);
  }

  FbtnOk = new QPushButton("Run", this);
  FbtnOk->setDefault(true);
  FbtnCancel = new QPushButton("Cancel", this);
  LayOutDialog(this, {group}, {FbtnOk, FbtnCancel});

  connect(FbtnOk, &QPushButton::clicked, this, [this] { Ok(); });
  // Escape and Cancel both reject.
  connect(FbtnCancel, &QPushButton::clicked, this, &QDialog::reject);
}

void TScanFilterForm::Ok() {
  int32_t cell = 0, points = 0;
  if (!ParseInteger(FcmbxCellSize, cell)) {
    ShowDlg("Invalid value!", dkError, kOk);
    FcmbxCellSize->setFocus();
    return;
  }
  // A cell the filter would refuse is refused here, before anything runs.
  if (!FilterCellSizeValid(cell) || !FilterCellSizeTiles(cell)) {
    // The message says which check failed: a size that passes FilterCellSizeValid but not
    // FilterCellSizeTiles gets kErrFilterCellGrid, an invalid one kErrFilterCellSize.
    ShowDlg(QsPointsErrorText(FilterCellSizeValid(cell) ? kErrFilterCellGrid : kErrFilterCellSize), dkError, kOk);
    FcmbxCellSize->setFocus();
    return;
  }
  if (!ParseInteger(FcmbxPointsInCell, points)) {
    ShowDlg("Invalid value!", dkError, kOk);
    FcmbxPointsInCell->setFocus();
    return;
  }
  // Stored only after both fields pass, so CellSize and PointsInCell keep their last accepted
  // values (initially 100 and 10) on any error or Cancel.
  FCellSize = cell;
  FPointsInCell = points;
  accept();
}
