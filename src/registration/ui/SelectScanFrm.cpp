/*
 * Lists the open scans, optionally only those not yet in a block, and preselects one. OK or a
 * double click closes the dialog only when an entry is chosen. SelectedCatalog maps the chosen row
 * back to its catalog index through FCatalogs.
 */
#include "registration/ui/SelectScanFrm.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "registration/QsRBlocks.h"
#include "registration/QsRScanRegister.h"

TSelectScanForm::TSelectScanForm(TQsRScanRegister &aRegister, TQsRBlockKeeper &aBlocks, TQsMarkCatalogKeeper &aMarks,
                                 const QStringList &aNames, bool aShowNotRegOnly, QWidget *aParent)
    : QDialog(aParent), FRegister(aRegister), FBlocks(aBlocks), FMarks(aMarks), FNames(aNames),
      FShowNotRegOnly(aShowNotRegOnly) {
  setWindowTitle(QStringLiteral("Select scan"));
  auto *group = new QGroupBox(QStringLiteral("Scan list:"), this);
  lstbxScans = new QListWidget(group);
  lstbxScans->setObjectName(QStringLiteral("lstbxScans"));
  (new QVBoxLayout(group))->addWidget(lstbxScans);
  btnOk = new QPushButton(QStringLiteral("OK"), this);
  btnOk->setObjectName(QStringLiteral("btnOk"));
  btnOk->setDefault(true);
  auto *layout = new QVBoxLayout(this);
  layout->addWidget(group);
  auto *row = new QHBoxLayout;
  row->addStretch();
  row->addWidget(btnOk);
  layout->addLayout(row);
  resize(300, 360);
  connect(btnOk, &QPushButton::clicked, this, [this] { btnOkClick(); });
  connect(lstbxScans, &QListWidget::itemDoubleClicked, this, [this] { btnOkClick(); });
}

// The list is refilled on every show, so it follows changes made while the dialog was hidden.
void TSelectScanForm::showEvent(QShowEvent *aEvent) {
  QDialog::showEvent(aEvent);
  FormShow();
}

void TSelectScanForm::FormShow() {
  lstbxScans->clear();
  FCatalogs.clear();
  // Stops at the shorter of the catalog count and the name list; a catalog whose BlockID is -1.0
  // counts as not registered.
  for (int32_t i = 0; i < FMarks.Count() && i < FNames.size(); ++i) {
    if (FShowNotRegOnly && FMarks.GetMarkCatalog(i)->BlockID() != -1.0)
      continue;
    lstbxScans->addItem(FNames[i]);
    FCatalogs.push_back(i);
  }
  int32_t pick = -1;
  TQsMarkCatalog *blockCat = FBlocks.HasActiveBlock() ? &FBlocks.ActiveBlock().BlockCatalog() : nullptr;
  if (blockCat && FMarks.GetCountInBlock(FBlocks.ActiveBlock().BlockID()) > 0) {
    // The free scan sharing the most targets with the block, if it shares enough to be solved.
    TQsMarkCatalog *kept = FRegister.ScanCatalog();
    int32_t best = 0;
    for (int32_t i = 0; i < FMarks.Count(); ++i) {
      if (FMarks.GetMarkCatalog(i)->BlockID() != -1.0)
        continue;
      // Each free scan is tried in turn as the register's scan catalog, and the register's own
      // catalog is restored afterwards. Only a strictly larger count replaces the pick, so with
      // counts 2, 5, 5 the first five wins; a best below 3 picks nothing.
      FRegister.SetScanCatalog(FMarks.GetMarkCatalog(i));
      const int32_t same = FRegister.CountSameID(*blockCat);
      if (same > best) {
        best = same;
        pick = i;
      }
    }
    FRegister.SetScanCatalog(kept);
    if (best < 3)
      pick = -1;
  } else {
    pick = FRegister.MaxMarkCount(-1.0);
  }
  // The pick is selected only if it is in the list; otherwise no row is current.
  lstbxScans->setCurrentRow(-1);
  for (size_t k = 0; k < FCatalogs.size(); ++k)
    if (FCatalogs[k] == pick)
      lstbxScans->setCurrentRow(static_cast<int>(k));
}

int32_t TSelectScanForm::SelectedCatalog() const {
  const int row = lstbxScans->currentRow();
  // A current row that is not selected also counts as no choice.
  if (row < 0 || row >= static_cast<int>(FCatalogs.size()) || !lstbxScans->currentItem() ||
      !lstbxScans->currentItem()->isSelected())
    return -1;
  return FCatalogs[static_cast<size_t>(row)];
}

void TSelectScanForm::btnOkClick() {
  if (SelectedCatalog() >= 0)
    accept();
}
