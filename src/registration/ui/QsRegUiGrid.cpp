/*
 * Builds and fills the read-only point tables. NewPointsGrid makes a table with hidden row
 * numbers, rows sized to the parent's font, no editing and single whole-row selection.
 * FillPointsGrid then asks the row callback for the cell texts of each row in turn.
 */
#include "registration/ui/QsRegUiGrid.h"

#include <QHeaderView>
#include <QTableWidget>

namespace regui {

QTableWidget *NewPointsGrid(QWidget *aParent, const QString &aObjectName) {
  auto *grid = new QTableWidget(aParent);
  grid->setObjectName(aObjectName);
  grid->verticalHeader()->hide();
  // Row height is the parent's font height plus 6 pixels, so a 14-pixel font gives 20-pixel rows.
  grid->verticalHeader()->setDefaultSectionSize(aParent->fontMetrics().height() + 6);
  grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
  grid->setSelectionBehavior(QAbstractItemView::SelectRows);
  grid->setSelectionMode(QAbstractItemView::SingleSelection);
  return grid;
}

void FillPointsGrid(QTableWidget *aGrid, int32_t aCount, const std::function<QStringList(int32_t)> &aRow) {
  if (aCount <= 0) {
    aGrid->setRowCount(1);
    aGrid->clearSelection();
    aGrid->setEnabled(false);
    return;
  }
  aGrid->setEnabled(true);
  aGrid->setRowCount(aCount);
  for (int32_t i = 0; i < aCount; ++i) {
    // The callback's list length decides how many cells of row i get an item.
    const QStringList cells = aRow(i);
    for (int k = 0; k < cells.size(); ++k)
      aGrid->setItem(i, k, new QTableWidgetItem(cells[k]));
  }
}

} // namespace regui
