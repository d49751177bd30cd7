#pragma once
// The read-only point tables of the catalog dialogs.
#include <QStringList>

#include <cstdint>
#include <functional>

class QTableWidget;
class QWidget;

namespace regui {

// A table of whole rows, one selectable at a time, that nobody types into.
QTableWidget *NewPointsGrid(QWidget *aParent, const QString &aObjectName);
// aCount rows made by aRow; with none, one blank row and the table off so
// that nothing can be picked.
void FillPointsGrid(QTableWidget *aGrid, int32_t aCount, const std::function<QStringList(int32_t)> &aRow);

} // namespace regui
