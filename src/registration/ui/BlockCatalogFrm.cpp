/*
 * A dialog over a block's catalog of averaged marks. The grid lists each mark of
 * FBlock.BlockCatalog(), and the selected row lists, on the side, the open scans of the same block
 * whose catalogs contain that mark's ID. Open reads a chosen text file into the block catalog and
 * redraws both views. Save first refuses any path that MarkExportTargetFault objects to, then
 * writes, asking the user before writing in place when the catalog reports that case. Each resize
 * reapplies the column widths.
 */
#include "registration/ui/BlockCatalogFrm.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include "foundation/ui/vrxDialogs.h"
#include "points/QsMarkCatalogKeeper.h"
#include "points/ui/PointExportCommands.h"
#include "points/ui/QsMarkSave.h"
#include "points/ui/QsPointsMessages.h"
#include "registration/QsRBlocks.h"
#include "registration/ui/QsRegUiGrid.h"
#include "registration/ui/QsRegUiText.h"
#include "scans/ui/QsFileDialogs.h"

namespace {
constexpr uint16_t kOk = 4;
// Description and pattern pairs separated by '|', shared by Open and Save.
const QString kCatalogFilter = QStringLiteral("Points catalog files (*.txt)|*.txt|All files (*.*)|*.*");
} // namespace

TBlockCatalogForm::TBlockCatalogForm(TQsRBlock &aBlock, TQsMarkCatalogKeeper &aMarks,
                                     TScanPointsCatalogKeeper *aScans, const QStringList &aNames, QWidget *aParent)
    : QDialog(aParent), FBlock(aBlock), FMarks(aMarks), FScans(aScans), FNames(aNames) {
  setWindowTitle(QStringLiteral("Catalog of block points"));
  setSizeGripEnabled(true);
  auto *group = new QGroupBox(QStringLiteral("Catalog of marks:"), this);
  strgrdMarks = regui::NewPointsGrid(group, QStringLiteral("strgrdMarks"));
  chklstbxPoints = new QListWidget(group);
  chklstbxPoints->setObjectName(QStringLiteral("chklstbxPoints"));
  btnOpen = new QPushButton(QStringLiteral("Open..."), group);
  btnSave = new QPushButton(QStringLiteral("Save..."), group);
  btnOk = new QPushButton(QString::fromUtf8("ОК"), this);
  btnOk->setObjectName(QStringLiteral("btnOk"));
  btnOk->setDefault(true);
  auto *g = new QHBoxLayout(group);
  auto *left = new QVBoxLayout;
  left->addWidget(new QLabel(QStringLiteral("Marks:"), group));
  left->addWidget(strgrdMarks, 1);
  auto *right = new QVBoxLayout;
  right->addWidget(new QLabel(QStringLiteral("Scans:"), group));
  right->addWidget(chklstbxPoints, 1);
  auto *buttons = new QHBoxLayout;
  buttons->addWidget(btnOpen);
  buttons->addWidget(btnSave);
  right->addLayout(buttons);
  g->addLayout(left, 3);
  g->addLayout(right, 1);
  auto *layout = new QVBoxLayout(this);
  layout->addWidget(group, 1);
  auto *row = new QHBoxLayout;
  row->addStretch();
  row->addWidget(btnOk);
  row->addStretch();
  layout->addLayout(row);
  resize(720, 420);
  connect(btnOk, &QPushButton::clicked, this, &QDialog::accept);
  connect(btnOpen, &QPushButton::clicked, this, [this] { btnOpenClick(); });
  connect(btnSave, &QPushButton::clicked, this, [this] { btnSaveClick(); });
  connect(strgrdMarks, &QTableWidget::itemSelectionChanged, this, [this] { ShowMark(); });
  // Fill the grid, then the scan list for the current mark; with an empty catalog there is no
  // current row and ShowMark leaves the list empty.
  ShowPoints();
  ShowMark();
}

void TBlockCatalogForm::ShowPoints() {
  TQsMarkCatalog &c = FBlock.BlockCatalog();
  strgrdMarks->clear();
  strgrdMarks->setColumnCount(7);
  strgrdMarks->setHorizontalHeaderLabels({QString::fromUtf8("№:"), "ID:", "Weight:", "Using:", "X:", "Y:", "Z:"});
  // Row i shows running number i + 1 with a leading space, ID, weight, 1 or 0 for UseMark, and the
  // coordinates rounded to 6 places.
  regui::FillPointsGrid(strgrdMarks, c.Count(), [&c](int32_t i) {
    const RQsMark3D &m = *c.GetMark(i);
    return QStringList{" " + QString::number(i + 1), QString::number(m.ID),     QString::number(m.Weight),
                       m.UseMark ? "1" : "0",       regui::RoundedText(m.X, 6), regui::RoundedText(m.Y, 6),
                       regui::RoundedText(m.Z, 6)};
  });
  // An empty block: one blank row, nothing to pick.
  if (c.Count() == 0)
    return;
  strgrdMarks->selectRow(0);
  // Column sizing is applied here only when the block holds at least one mark.
  FormResize();
}

void TBlockCatalogForm::ShowMark() {
  chklstbxPoints->clear();
  TQsMarkCatalog &c = FBlock.BlockCatalog();
  // The current row indexes the block catalog directly, so it is checked against Count(); with no
  // selection (-1) the list simply stays cleared.
  const int row = strgrdMarks->currentRow();
  if (row < 0 || row >= c.Count())
    return;
  const int32_t id = c.GetMark(row)->ID;
  // Catalog i of FMarks pairs with name i, and the loop stops at the shorter of the two. A scan is
  // listed only when its catalog has the block's BlockID and GetMarkNumber finds the ID, a
  // negative result meaning absent.
  for (int32_t i = 0; i < FMarks.Count() && i < FNames.size(); ++i) {
    const TQsMarkCatalog &s = *FMarks.GetMarkCatalog(i);
    if (s.BlockID() == FBlock.BlockID() && s.GetMarkNumber(id) >= 0)
      chklstbxPoints->addItem(FNames[i]);
  }
}

void TBlockCatalogForm::btnOpenClick() {
  RFileDialogRequest r;
  r.Filter = kCatalogFilter;
  r.DefaultExt = QStringLiteral("txt");
  const QStringList files = RunFileDialog(this, r);
  // A cancelled dialog returns no files and nothing is read; of several files only the first is
  // used.
  if (files.isEmpty())
    return;
  const QString &file = files.front();
  // The file name is set before ReadFromFile. Both views are redrawn even when reading failed, and
  // the error code is reported afterwards.
  FBlock.BlockCatalog().SetFileName(file.toStdString());
  FBlock.BlockCatalog().ReadFromFile();
  ShowPoints();
  ShowMark();
  regui::ShowFileError(FBlock.BlockCatalog().ErrorCode());
}

void TBlockCatalogForm::btnSaveClick() {
  RFileDialogRequest r;
  r.Filter = kCatalogFilter;
  r.DefaultExt = QStringLiteral("txt");
  r.Save = true;
  const QStringList files = RunFileDialog(this, r);
  if (files.isEmpty())
    return;
  const QString &file = files.front();
  // The block's targets stand in the block's frame and numbering: over a
  // scan's mark file they would be that scan's marks next time it opens.
  RPointExportTools tools;
  // The open scans and mark catalogs let MarkExportTargetFault check the chosen path against their
  // files; a nonempty message stops the save with a warning.
  tools.Keeper = FScans;
  tools.Marks = &FMarks;
  if (const QString fault = MarkExportTargetFault(tools, file.toStdString()); !fault.isEmpty()) {
    ShowDlg(fault, dkWarning, kOk);
    return;
  }
  TQsMarkCatalog &catalog = FBlock.BlockCatalog();
  catalog.SetFileName(file.toStdString());
  catalog.WriteToFile();
  // A folder that takes no new file: the file itself, on the user's word.
  if (catalog.ErrorCode() == kErrMarkAskSaveInPlace) {
    // If the user declines, nothing is written and no further message appears.
    if (!AskWriteMarksInPlace(catalog))
      return;
    // The second write's error code is the one the message below reports.
    catalog.SetSaveInPlaceAllowed(true);
    catalog.WriteToFile();
  }
  // A fault text from the write is shown with the error text as an error; otherwise the code alone
  // goes to ShowFileError.
  if (catalog.ErrorCode() != 0 && !catalog.WriteFault().empty())
    ShowDlg(QsPointsErrorText(catalog.ErrorCode()) + "\n" + QString::fromStdString(catalog.WriteFault()), dkError,
            kOk);
  else
    regui::ShowFileError(catalog.ErrorCode());
}

void TBlockCatalogForm::resizeEvent(QResizeEvent *aEvent) {
  QDialog::resizeEvent(aEvent);
  FormResize();
}

void TBlockCatalogForm::FormResize() {
  // Number, ID and weight keep 40, 48 and 48 pixels; this runs on every resize and after each
  // refill of a nonempty grid.
  strgrdMarks->setColumnWidth(0, 40);
  strgrdMarks->setColumnWidth(1, 48);
  strgrdMarks->setColumnWidth(2, 48);
  // The coordinates share what the other columns leave.
  for (int k = 3; k <= 6; ++k)
    strgrdMarks->horizontalHeader()->setSectionResizeMode(k, QHeaderView::Stretch);
}
