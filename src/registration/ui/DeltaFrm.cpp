/*
 * A dialog over the residuals of the point transformation held in the register's PntCalculator. It
 * shows a table of residuals per point, the RMS and maximum per axis coloured against an accuracy
 * limit, and a checkable list of all points of Points2. Ticking a point writes UsePoint into
 * Points2, and for names that parse as integers it writes UseMark into the scan mark with that ID,
 * then recalculates and redraws. Clicking a maximum label selects that axis's worst row, and
 * clicking a row highlights the same name in the list. Cancel clears the scan catalog's use marks
 * before closing.
 */
#include "registration/ui/DeltaFrm.h"

#include <QEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QMouseEvent>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include <cmath>

#include "registration/QsRScanRegister.h"
#include "registration/ui/QsRegUiText.h"

// aAccuracy is compared with the residuals before UnitsFactor is applied.
TDeltaForm::TDeltaForm(TQsRScanRegister &aRegister, double aAccuracy, QWidget *aParent)
    : QDialog(aParent), FRegister(aRegister), FAccuracy(aAccuracy) {
  setWindowTitle(QStringLiteral("Calculate control"));
  auto *residuals = new QGroupBox(QStringLiteral("Residual by points:"), this);
  strgrdDelta = new QTableWidget(residuals);
  strgrdDelta->setObjectName(QStringLiteral("strgrdDelta"));
  strgrdDelta->verticalHeader()->hide();
  strgrdDelta->verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
  strgrdDelta->setEditTriggers(QAbstractItemView::NoEditTriggers);
  strgrdDelta->setSelectionBehavior(QAbstractItemView::SelectRows);
  strgrdDelta->setSelectionMode(QAbstractItemView::SingleSelection);
  strgrdDelta->setColumnCount(5);
  strgrdDelta->setHorizontalHeaderLabels({QString::fromUtf8("№:"), "ID:", "X:", "Y:", "Z:"});
  const int widths[] = {32, 140, 143, 151, 125};
  for (int k = 0; k < 5; ++k)
    strgrdDelta->setColumnWidth(k, widths[k]);
  auto *values = new QGridLayout;
  values->addWidget(new QLabel(QStringLiteral("RMS:"), residuals), 0, 0);
  values->addWidget(new QLabel(QStringLiteral("Maximum:"), residuals), 1, 0);
  // Labels are made in a loop: k / 3 picks row 0 (RMS) or row 1 (maximum), and 1 + k % 3 picks the
  // X, Y or Z column; e.g. k = 4 puts lblMaxY at row 1, column 2.
  QLabel **labels[] = {&lblSKPX, &lblSKPY, &lblSKPZ, &lblMaxX, &lblMaxY, &lblMaxZ};
  const char *names[] = {"lblSKPX", "lblSKPY", "lblSKPZ", "lblMaxX", "lblMaxY", "lblMaxZ"};
  for (int k = 0; k < 6; ++k) {
    *labels[k] = new QLabel(residuals);
    (*labels[k])->setObjectName(QString::fromLatin1(names[k]));
    values->addWidget(*labels[k], k / 3, 1 + k % 3);
  }
  // Only the maximum labels look like links, and they report mouse releases through eventFilter,
  // which maps each one to an axis.
  for (QLabel *l : {lblMaxX, lblMaxY, lblMaxZ}) {
    l->setCursor(Qt::PointingHandCursor);
    QFont f = l->font();
    f.setUnderline(true);
    l->setFont(f);
    l->installEventFilter(this);
  }
  auto *r = new QVBoxLayout(residuals);
  r->addWidget(strgrdDelta, 1);
  r->addLayout(values);

  auto *points = new QGroupBox(QStringLiteral("Points:"), this);
  chklstbxPoints = new QListWidget(points);
  chklstbxPoints->setObjectName(QStringLiteral("chklstbxPoints"));
  lblAllPoints = new QLabel(points);
  lblSelected = new QLabel(points);
  auto *p = new QVBoxLayout(points);
  p->addWidget(chklstbxPoints, 1);
  auto *counts = new QGridLayout;
  counts->addWidget(new QLabel(QStringLiteral("All points:"), points), 0, 0);
  counts->addWidget(lblAllPoints, 0, 1);
  counts->addWidget(new QLabel(QStringLiteral("Selected:"), points), 1, 0);
  counts->addWidget(lblSelected, 1, 1);
  p->addLayout(counts);

  btnOk = new QPushButton(QStringLiteral("OK"), this);
  btnOk->setObjectName(QStringLiteral("btnOk"));
  btnOk->setDefault(true);
  btnCancel = new QPushButton(QStringLiteral("Cancel"), this);
  btnCancel->setObjectName(QStringLiteral("btnCancel"));
  auto *top = new QHBoxLayout;
  top->addWidget(residuals, 4);
  top->addWidget(points, 1);
  auto *buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(btnOk);
  buttons->addWidget(btnCancel);
  auto *layout = new QVBoxLayout(this);
  layout->addLayout(top, 1);
  layout->addLayout(buttons);
  resize(860, 420);

  connect(btnOk, &QPushButton::clicked, this, &QDialog::accept);
  // Cancel is routed to TDeltaForm::reject, which clears the scan's use marks; OK keeps them.
  connect(btnCancel, &QPushButton::clicked, this, &TDeltaForm::reject);
  connect(strgrdDelta, &QTableWidget::cellClicked, this, [this] { strgrdDeltaClick(); });
  // itemChanged also fires for check states set while the list is filled; FFilling blocks those.
  connect(chklstbxPoints, &QListWidget::itemChanged, this, [this](QListWidgetItem *i) { chklstbxPointsClick(i); });

  // FFilling stays true while items are added, so setCheckState starts no recalculation per item.
  FFilling = true;
  TPntTrsBasePoints &pts = FRegister.PntCalculator().Points2();
  for (int32_t i = 0; i < pts.Count(); ++i) {
    auto *item = new QListWidgetItem(QString::fromStdString(pts.At(i).Name), chklstbxPoints);
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    item->setCheckState(pts.At(i).UsePoint ? Qt::Checked : Qt::Unchecked);
  }
  FFilling = false;
  ShowDelta();
}

void TDeltaForm::ShowDelta() {
  // Residuals are stored unscaled and f scales them only for display; e.g. with f = 1000 a
  // residual of 0.0012 shows as 1.2.
  const double f = FRegister.UnitsFactor();
  TPntTrsCalculator &c = FRegister.PntCalculator();
  TPntTrsBasePoints &delta = c.Delta();
  // Rows follow Delta(), which can hold fewer points than Points2; the two counts at the bottom
  // show both.
  strgrdDelta->setRowCount(delta.Count());
  for (int32_t i = 0; i < delta.Count(); ++i) {
    const RBasePoint &d = delta.At(i);
    const QStringList cells{QString::number(i + 1), QString::fromStdString(d.Name), regui::NumberText(f * d.X, 6),
                            regui::NumberText(f * d.Y, 6), regui::NumberText(f * d.Z, 6)};
    for (int k = 0; k < 5; ++k)
      strgrdDelta->setItem(i, k, new QTableWidgetItem(cells[k]));
  }
  auto show = [this, f](QLabel *aLabel, double aMetres) {
    aLabel->setText(regui::RoundedText(f * aMetres, 8));
    // The colour compares the unscaled value with FAccuracy: with FAccuracy 0.005, a maximum of
    // -0.007 turns red and 0.003 green, and equality counts as green.
    const bool bad = std::fabs(aMetres) > FAccuracy;
    aLabel->setStyleSheet(bad ? QStringLiteral("color: red;") : QStringLiteral("color: green;"));
  };
  show(lblSKPX, c.SKP().X);
  show(lblSKPY, c.SKP().Y);
  show(lblSKPZ, c.SKP().Z);
  show(lblMaxX, c.MaxDelta().X);
  show(lblMaxY, c.MaxDelta().Y);
  show(lblMaxZ, c.MaxDelta().Z);
  lblAllPoints->setText(QString::number(c.Points2().Count()));
  lblSelected->setText(QString::number(delta.Count()));
}

void TDeltaForm::chklstbxPointsClick(QListWidgetItem *) {
  if (FFilling)
    return;
  TPntTrsBasePoints &pts = FRegister.PntCalculator().Points2();
  TQsMarkCatalog *scan = FRegister.ScanCatalog();
  // Every item is rewritten from its check state, not only the one that changed, pairing list item
  // i with point i as the constructor filled them.
  for (int32_t i = 0; i < pts.Count() && i < chklstbxPoints->count(); ++i) {
    const bool use = chklstbxPoints->item(i)->checkState() == Qt::Checked;
    pts.Point(i)->UsePoint = use;
    int32_t id = 0;
    // With no scan catalog, or a name that is not an integer, only UsePoint changes; a parsed ID
    // missing from the scan (negative mark number) is skipped as well.
    if (!scan || !regui::ParseInteger(QString::fromStdString(pts.At(i).Name), id))
      continue;
    const int32_t k = scan->GetMarkNumber(id);
    if (k >= 0)
      scan->GetMark(k)->UseMark = use;
  }
  // Parameters are recalculated once, after all flags are written, and then the table and labels
  // are redrawn.
  FRegister.CalculateParams();
  ShowDelta();
}

void TDeltaForm::lblMaxClick(int aAxis) {
  if (strgrdDelta->rowCount() == 0)
    return;
  // MaxDeltaNum holds a row index per axis, and aAxis 0, 1 and 2 take X, Y and Z; an index outside
  // the table leaves the selection unchanged.
  const RPoint3D &n = FRegister.PntCalculator().MaxDeltaNum();
  const int row = aAxis == 0 ? n.X : aAxis == 1 ? n.Y : n.Z;
  if (row >= 0 && row < strgrdDelta->rowCount())
    strgrdDelta->selectRow(row);
}

void TDeltaForm::strgrdDeltaClick() {
  const int row = strgrdDelta->currentRow();
  // The row is checked against Delta's count before its name is read. The list is searched by text
  // because Delta rows and list items need not share an order, and if names repeat, the last match
  // becomes current.
  if (row < 0 || row >= FRegister.PntCalculator().Delta().Count())
    return;
  const QString name = QString::fromStdString(FRegister.PntCalculator().Delta().At(row).Name);
  for (int i = 0; i < chklstbxPoints->count(); ++i)
    if (chklstbxPoints->item(i)->text() == name)
      chklstbxPoints->setCurrentRow(i);
}

void TDeltaForm::reject() {
  // ClearUseMark is called on the scan catalog, if there is one, before closing; the UsePoint
  // flags in Points2 are left as set.
  if (TQsMarkCatalog *scan = FRegister.ScanCatalog())
    scan->ClearUseMark();
  QDialog::reject();
}

bool TDeltaForm::eventFilter(QObject *aObject, QEvent *aEvent) {
  // Only a mouse release on one of the three maximum labels acts, and every event still goes on to
  // the base filter, so none is consumed.
  if (aEvent->type() == QEvent::MouseButtonRelease) {
    if (aObject == lblMaxX)
      lblMaxClick(0);
    else if (aObject == lblMaxY)
      lblMaxClick(1);
    else if (aObject == lblMaxZ)
      lblMaxClick(2);
  }
  return QDialog::eventFilter(aObject, aEvent);
}
