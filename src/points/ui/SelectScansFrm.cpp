/*
 * Builds and drives a small non-modal tool window of checkable scan names. Refresh selects cubes
 * again and lists only the scans with a cube in range, all checked. TurnOff applies the marks to
 * each scan's visibility by matching names, and TurnOn shows every scan. Both end in
 * VisibilityChanged, which raises the overview event and redraws the active view.
 */
#include "points/ui/SelectScansFrm.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QListWidget>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include "points/QsCubesSelector.h"
#include "points/view/QsViewer.h"
#include "scans/ScanPointsCatalogKeeper.h"

namespace {
// Makes a fixed 25 by 25 button showing a standard style icon, with aHint as its tooltip.
QPushButton *ImageButton(QWidget *aParent, QStyle::StandardPixmap aImage, const QString &aHint) {
  auto *b = new QPushButton(aParent);
  b->setIcon(aParent->style()->standardIcon(aImage));
  b->setFixedSize(25, 25);
  b->setToolTip(aHint);
  return b;
}
} // namespace

TSelectScansForm::TSelectScansForm(TScanPointsCatalogKeeper *aPointsCatalogs, TQsCubesSelector *aCubesSelector,
                                   TQsViewerKeeper *aViewerKeeper, QWidget *aParent)
    : QDialog(aParent, Qt::Tool | Qt::WindowStaysOnTopHint), FPointsCatalogs(aPointsCatalogs),
      FCubesSelector(aCubesSelector), FViewerKeeper(aViewerKeeper) {
  setWindowTitle("Select Scans");
  setModal(false);
  grpbxScanCatalog = new QGroupBox("Scan catalog:", this);
  chklstbxScans = new QListWidget(grpbxScanCatalog);
  auto *gl = new QVBoxLayout(grpbxScanCatalog);
  gl->addWidget(chklstbxScans);
  btnTurnOn = ImageButton(grpbxScanCatalog, QStyle::SP_DialogYesButton, "Turn on");
  btnTurnOff = ImageButton(grpbxScanCatalog, QStyle::SP_DialogNoButton, "Turn off");
  btnRefresh = ImageButton(grpbxScanCatalog, QStyle::SP_BrowserReload, "Refresh");
  auto *row = new QHBoxLayout;
  row->addWidget(btnTurnOn);
  row->addWidget(btnTurnOff);
  row->addWidget(btnRefresh);
  row->addStretch();
  gl->addLayout(row);
  btnOk = new QPushButton("OK", this);
  auto *buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(btnOk);
  auto *layout = new QVBoxLayout(this);
  layout->addWidget(grpbxScanCatalog, 1);
  layout->addLayout(buttons);
  resize(240, 300);

  connect(btnTurnOn, &QPushButton::clicked, this, [this] { TurnOn(); });
  connect(btnTurnOff, &QPushButton::clicked, this, [this] { TurnOff(); });
  connect(btnRefresh, &QPushButton::clicked, this, [this] { Refresh(); });
  connect(btnOk, &QPushButton::clicked, this, &QDialog::accept);
  // The list is filled at once, so the window opens with the current scans.
  Refresh();
}

void TSelectScansForm::Refresh() {
  chklstbxScans->clear();
  if (!FPointsCatalogs)
    return;
  // Cubes are selected again before the counts are read, so each Count(i) is current. Without a
  // selector, every scan is listed.
  if (FCubesSelector)
    FCubesSelector->SelectCubes(-1, {TPointProcessorOption::ppoParsePoints});
  for (int32_t i = 0; i < FPointsCatalogs->Count(); ++i) {
    if (FCubesSelector && FCubesSelector->Count(i) == 0)
      continue;
    // The item text is the scan name, and TurnOff later uses that name to find the item again.
    auto *item = new QListWidgetItem(QString::fromStdString(FPointsCatalogs->Catalog(i)->Name()), chklstbxScans);
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
  }
  SetAllChecked(true);
}

void TSelectScansForm::SetAllChecked(bool aChecked) {
  for (int i = 0; i < chklstbxScans->count(); ++i)
    chklstbxScans->item(i)->setCheckState(aChecked ? Qt::Checked : Qt::Unchecked);
}

void TSelectScansForm::TurnOff() {
  if (!FPointsCatalogs)
    return;
  for (int32_t i = 0; i < FPointsCatalogs->Count(); ++i) {
    TScanPointsCatalog *scan = FPointsCatalogs->Catalog(i);
    // Matching is by exact name, so scans that share a name all follow the first matching item. A
    // scan with no item is hidden.
    const QList<QListWidgetItem *> found =
        chklstbxScans->findItems(QString::fromStdString(scan->Name()), Qt::MatchExactly);
    scan->SetVisible(!found.isEmpty() && found.first()->checkState() == Qt::Checked);
  }
  VisibilityChanged();
}

void TSelectScansForm::TurnOn() {
  // The marks are set before the null check, so the list is checked even without catalogs.
  SetAllChecked(true);
  if (!FPointsCatalogs)
    return;
  // Every scan, also those with nothing inside the limit box.
  for (int32_t i = 0; i < FPointsCatalogs->Count(); ++i)
    FPointsCatalogs->Catalog(i)->SetVisible(true);
  VisibilityChanged();
}

void TSelectScansForm::VisibilityChanged() {
  // The overview event runs first, and then the active view, if any, redraws. With a null keeper
  // or no active view, only the event is raised.
  if (FOnCreateupLayer)
    FOnCreateupLayer();
  if (FViewerKeeper)
    if (TQsViewer *v = FViewerKeeper->ActiveViewer())
      v->UpdateView();
}
