/*
 * Builds a read-only dialog that shows, for every ID from 0 up to the last one the pre-block
 * catalog handed out, which scans hold a mark with that ID, together with the keeper's
 * LastSequenceNum. The constructor lays out the table, a read-only count field and an Ok button,
 * then fills the grid. Row 0 and column 0 are headers, each scan gets a column, and a cell holds
 * the ID when that scan's catalog has it. showEvent calls FormShow after the base show so the
 * window is sized to the table.
 */
#include "registration/ui/AssignedIdFrm.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>

#include "points/QsMarkCatalog.h"
#include "points/QsMarkCatalogKeeper.h"

namespace {
constexpr int kColumnWidth = 50;
constexpr int kRowHeight = 18;
} // namespace

TAssignedIdForm::TAssignedIdForm(const TQsMarkCatalogKeeper &aMarks, const TQsMarkCatalog &aPreBlock,
                                 const QStringList &aNames, QWidget *aParent)
    : QDialog(aParent) {
  setWindowTitle(QStringLiteral("Assigned IDs"));
  setMinimumSize(300, 300);
  strgrdMarksId = new QTableWidget(this);
  strgrdMarksId->setObjectName(QStringLiteral("strgrdMarksId"));
  strgrdMarksId->horizontalHeader()->hide();
  strgrdMarksId->verticalHeader()->hide();
  strgrdMarksId->horizontalHeader()->setDefaultSectionSize(kColumnWidth);
  strgrdMarksId->verticalHeader()->setDefaultSectionSize(kRowHeight);
  strgrdMarksId->setEditTriggers(QAbstractItemView::NoEditTriggers);
  edtPreBlockCount = new QLineEdit(this);
  edtPreBlockCount->setObjectName(QStringLiteral("edtPreBlockCount"));
  edtPreBlockCount->setReadOnly(true);
  btnOk = new QPushButton(QStringLiteral("Ok"), this);
  btnOk->setObjectName(QStringLiteral("btnOk"));
  btnOk->setDefault(true);
  auto *layout = new QVBoxLayout(this);
  layout->addWidget(strgrdMarksId, 1);
  auto *row = new QHBoxLayout;
  row->addWidget(new QLabel(QString::fromUtf8("Block сount:"), this));
  row->addWidget(edtPreBlockCount);
  row->addStretch();
  row->addWidget(btnOk);
  layout->addLayout(row);
  connect(btnOk, &QPushButton::clicked, this, &QDialog::accept);

  // A row per ID up to the next free one: every ID handed out has its row.
  const int32_t ids = aPreBlock.GetLastID() + 1;
  // Scans are limited to the shorter of the keeper and the name list, so neither aNames nor
  // GetMarkCatalog is indexed past its end; e.g. 5 catalogs and 3 names give 3 scan columns after
  // the ID column.
  const int32_t scans = std::min<int32_t>(aMarks.Count(), static_cast<int32_t>(aNames.size()));
  strgrdMarksId->setColumnCount(scans + 1);
  // One header row plus ids rows: with GetLastID() = 4, ids = 5 and rows 1 to 5 show IDs 0 to 4.
  strgrdMarksId->setRowCount(ids + 1);
  strgrdMarksId->setColumnWidth(0, 20);
  strgrdMarksId->setItem(0, 0, new QTableWidgetItem(QStringLiteral("ID")));
  for (int32_t s = 0; s < scans; ++s)
    strgrdMarksId->setItem(0, s + 1, new QTableWidgetItem(aNames[s]));
  for (int32_t r = 1; r <= ids; ++r)
    strgrdMarksId->setItem(r, 0, new QTableWidgetItem(QString::number(r - 1)));
  for (int32_t s = 0; s < scans; ++s) {
    TQsMarkCatalog &c = *aMarks.GetMarkCatalog(s);
    for (int32_t k = 0; k < c.Count(); ++k) {
      const int32_t id = c.GetMark(k)->ID;
      // IDs that are negative or above GetLastID have no row and are skipped; any other ID fills
      // row id + 1 of that scan's column.
      if (id >= 0 && id < ids)
        strgrdMarksId->setItem(id + 1, s + 1, new QTableWidgetItem(QString::number(id)));
    }
  }
  edtPreBlockCount->setText(QString::number(aMarks.LastSequenceNum()));
}

void TAssignedIdForm::showEvent(QShowEvent *aEvent) {
  QDialog::showEvent(aEvent);
  FormShow();
}

void TAssignedIdForm::FormShow() {
  // Width of the scan columns, counting 50 pixels plus 2 for the grid line each; e.g. 10 scans
  // give 520, so the dialog becomes 560 wide. From 23 scans (1196) the width is held at 1280, and
  // up to 5 scans (260, not over 300 with the 20 added) it stays as it is.
  const int w = (kColumnWidth + 2) * (strgrdMarksId->columnCount() - 1);
  if (w >= 1180)
    resize(1280, height());
  else if (w + 20 > 300)
    resize(w + 40, height());
  // Height counts 21 pixels per row, the header row included; e.g. 20 rows give 420, so the height
  // becomes 500. From 39 rows (819) it is held at 880, and at 10 rows or fewer (210) it stays as
  // it is.
  const int h = (kRowHeight + 3) * strgrdMarksId->rowCount();
  if (h >= 800)
    resize(width(), 880);
  else if (h > 220)
    resize(width(), h + 80);
}
