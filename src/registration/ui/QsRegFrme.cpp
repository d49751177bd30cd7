/*
 * The registration page: a scrollable column of collapsible categories (target search, block
 * registration, transformation by base points) whose buttons drive the registration facade
 * QsRInterface through the small accessors R, Marks, Reg and Blocks. Every command button goes
 * through one gate. A command pressed while a message pump is running is parked in
 * FPendingCommand, and mark changes only set FFollowPending. The single-shot timer FtmrTop drains
 * both in RunAtTop once the event loop is back at its top. A command runs between
 * NoteIDsBeforeRegistration and NoteRegistrationIDs, and any change of scan transforms is recorded
 * as one undo step through TTransformUndo. InitFrame must run once the facade exists to subscribe
 * to its events; the destructor unsubscribes.
 */
#include "registration/ui/QsRegFrme.h"

#include "points/ui/QsMarkSave.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "foundation/ui/ProcFrm.h"
#include "foundation/ui/QtMessagePump.h"
#include "foundation/ui/vrxDialogs.h"
#include "platform/MessagePump.h"
#include "points/QsHistory.h"
#include "points/QsInterface.h"
#include "points/ui/QsPointsMessages.h"
#include "registration/QsLoftBuilder.h"
#include "registration/QsMarkFilter.h"
#include "registration/QsMarkMerge.h"
#include "registration/QsRInterface.h"
#include "registration/ui/AssignedIdFrm.h"
#include "registration/ui/BlockCatalogFrm.h"
#include "registration/ui/DeltaFrm.h"
#include "registration/ui/GeoCatalogFrm.h"
#include "registration/ui/QsRegUiText.h"
#include "registration/ui/RegisterBlockFrm.h"
#include "registration/ui/SelectScanFrm.h"
#include "scans/ScanPointsCatalog.h"
#include "scans/ScanPointsCatalogKeeper.h"

// The program-wide registration page. The destructor clears it only while it still points at that
// panel, so destroying some other panel leaves it set.
TQsRegFrame *QsRegFrame = nullptr;

namespace {

// Button sets handed to ShowDlg: kYesNo goes with confirmations whose result is compared with
// mrYes, kOk with plain messages.
constexpr uint16_t kYesNo = 3;
constexpr uint16_t kOk = 4;
// The fewest targets a scan needs to be solved.
constexpr int32_t kMinMarks = 3;
// How often what waits for the event loop's top looks again, in ms.
constexpr int kTopRetry = 50;
// Scans of one chain are tried at most this many places after its first scan.
constexpr int32_t kChainReach = 5;
// Local catalogs are built from at most this many scans.
constexpr int32_t kLocalScans = 4;

// These accessors dereference the facade and its keepers without a check, so each caller must test
// QsRInterface (and MarksCatalogs where it matters) first.
TQsRInterface &R() { return *QsRInterface; }
TQsMarkCatalogKeeper &Marks() { return *QsRInterface->MarksCatalogs(); }
TQsRScanRegister &Reg() { return QsRInterface->ScanRegister(); }
TQsRBlockKeeper &Blocks() { return QsRInterface->BlockKeeper(); }
// The only accessors that tolerate a missing facade or keeper: they return 0 then, which turns off
// the buttons that need scans or control points.
int32_t ScanCount() { return QsRInterface && QsRInterface->MarksCatalogs() ? Marks().Count() : 0; }
int32_t GeoCount() { return QsRInterface && QsRInterface->GeoCatalog() ? QsRInterface->GeoCatalog()->Count() : 0; }

// What a registration command needs before it starts; false after telling
// the user what is missing.
bool HaveScans() {
  if (ScanCount() != 0)
    return true;
  ShowDlg(QStringLiteral("Points catalogs are not found!"), dkError, kOk);
  return false;
}

bool HaveGeo() {
  if (GeoCount() != 0)
    return true;
  ShowDlg(QStringLiteral("Geocatalog is not found!"), dkError, kOk);
  return false;
}

// An active block whose base catalog holds no points has nothing to register against or to
// transform.
bool HaveBlockCatalog(TQsRBlock &aBlock) {
  if (aBlock.BlockCatalog().Count() != 0)
    return true;
  ShowDlg(QStringLiteral("Base points of block catalog has not been formed!"), dkError, kOk);
  return false;
}

// Buttons are made without a caption: SetCaptions gives every one its text. The object name lets
// style sheets and lookups find the button.
QPushButton *NewButton(QWidget *aParent, const char *aName, const QString &aCaption) {
  auto *b = new QPushButton(aCaption, aParent);
  b->setObjectName(QString::fromLatin1(aName));
  return b;
}

} // namespace

TQsRegFrame::TQsRegFrame(QWidget *aParent) : QWidget(aParent) {
  setObjectName(QStringLiteral("QsRegFrame"));
  // A resizable scroll area stretches FCategories to its width, so the categories scroll only
  // vertically when all are open.
  auto *scroll = new QScrollArea(this);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  FCategories = new QWidget(scroll);
  FCategories->setObjectName(QStringLiteral("ctgpnlgrpReg"));
  scroll->setWidget(FCategories);
  auto *outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->addWidget(scroll);
  auto *cats = new QVBoxLayout(FCategories);
  cats->setContentsMargins(2, 2, 2, 2);

  // Search marks.
  QWidget *find = AddCategory(cats, QStringLiteral("ctgpnlFindMarks"), QStringLiteral("Search marks"));
  // Labels and check boxes get their text in SetCaptions at the end of the constructor.
  FlblMark = new QLabel(find);
  cmbxMarkType = new QComboBox(find);
  cmbxMarkType->setObjectName(QStringLiteral("cmbxMarkType"));
  chkbxSaveMarks = new QCheckBox(find);
  chkbxSaveMarks->setObjectName(QStringLiteral("chkbxSaveMarks"));
  btnFindMarksInAll = NewButton(find, "btnFindMarksInAll", {});
  btnFindMarksInScan = NewButton(find, "btnFindMarksInScan", {});
  btnSaveMarks = NewButton(find, "btnSaveMarks", {});
  btnCheckDoubles = NewButton(find, "btnCheckDoubles", {});
  {
    auto *l = new QVBoxLayout(find);
    auto *type = new QHBoxLayout;
    type->addWidget(FlblMark);
    type->addWidget(cmbxMarkType, 1);
    l->addLayout(type);
    l->addWidget(chkbxSaveMarks);
    auto *row1 = new QHBoxLayout;
    row1->addWidget(btnFindMarksInAll);
    row1->addWidget(btnFindMarksInScan);
    l->addLayout(row1);
    auto *row2 = new QHBoxLayout;
    row2->addWidget(btnSaveMarks);
    row2->addWidget(btnCheckDoubles);
    l->addLayout(row2);
  }

  // Block registration.
  QWidget *block = AddCategory(cats, QStringLiteral("ctgpnBlockReg"), QStringLiteral("Block registration"));
  FlblFreeScans = new QLabel(block);
  lstbxFreeScans = new QListWidget(block);
  lstbxFreeScans->setObjectName(QStringLiteral("lstbxFreeScans"));
  // The heights are capped so that the options box and the buttons stay in view with all three
  // lists filled.
  lstbxFreeScans->setMaximumHeight(110);
  btnMakeMarksID = NewButton(block, "btnMakeMarksID", {});
  grpbxOptions = new QGroupBox(block);
  grpbxOptions->setObjectName(QStringLiteral("grpbxOptions"));
  FlblToleranceD = new QLabel(grpbxOptions);
  edtToleranceD = new QLineEdit(grpbxOptions);
  edtToleranceD->setObjectName(QStringLiteral("edtToleranceD"));
  FlblToleranceH = new QLabel(grpbxOptions);
  edtToleranceH = new QLineEdit(grpbxOptions);
  edtToleranceH->setObjectName(QStringLiteral("edtToleranceH"));
  FlblUnits = new QLabel(grpbxOptions);
  cmbxUnits = new QComboBox(grpbxOptions);
  cmbxUnits->setObjectName(QStringLiteral("cmbxUnits"));
  chkbxUseDHeight = new QCheckBox(grpbxOptions);
  chkbxUseDHeight->setObjectName(QStringLiteral("chkbxUseDHeight"));
  FlblAccuracy = new QLabel(grpbxOptions);
  edtAccuracy = new QLineEdit(grpbxOptions);
  edtAccuracy->setObjectName(QStringLiteral("edtAccuracy"));
  chkbxPlaneRotate = new QCheckBox(grpbxOptions);
  chkbxPlaneRotate->setObjectName(QStringLiteral("chkbxPlaneRotate"));
  {
    auto *f = new QFormLayout(grpbxOptions);
    f->addRow(FlblToleranceD, edtToleranceD);
    f->addRow(FlblToleranceH, edtToleranceH);
    f->addRow(FlblUnits, cmbxUnits);
    f->addRow(chkbxUseDHeight);
    f->addRow(FlblAccuracy, edtAccuracy);
    f->addRow(chkbxPlaneRotate);
  }
  FlblBlocks = new QLabel(block);
  lstbxBlocks = new QListWidget(block);
  lstbxBlocks->setObjectName(QStringLiteral("lstbxBlocks"));
  lstbxBlocks->setMaximumHeight(90);
  FlblAddedScans = new QLabel(block);
  lstbxAddedScans = new QListWidget(block);
  lstbxAddedScans->setObjectName(QStringLiteral("lstbxAddedScans"));
  lstbxAddedScans->setMaximumHeight(110);
  btnAddBlock = NewButton(block, "btnAddBlock", {});
  btnAddScan = NewButton(block, "btnAddScan", {});
  btnMarkCatalog = NewButton(block, "btnMarkCatalog", {});
  btnClearBlock = NewButton(block, "btnClearBlock", {});
  btnClearBlocks = NewButton(block, "btnClearBlocks", {});
  btnRegisterBlock = NewButton(block, "btnRegisterBlock", {});
  btnAutoBlockReg = NewButton(block, "btnAutoBlockReg", {});
  btnSaveBlockReg = NewButton(block, "btnSaveBlockReg", {});
  {
    auto *l = new QVBoxLayout(block);
    auto *top = new QHBoxLayout;
    auto *free = new QVBoxLayout;
    free->addWidget(FlblFreeScans);
    free->addWidget(lstbxFreeScans);
    free->addWidget(btnMakeMarksID);
    top->addLayout(free, 1);
    top->addWidget(grpbxOptions, 1);
    l->addLayout(top);
    auto *lists = new QHBoxLayout;
    auto *blocks = new QVBoxLayout;
    blocks->addWidget(FlblBlocks);
    blocks->addWidget(lstbxBlocks);
    auto *added = new QVBoxLayout;
    added->addWidget(FlblAddedScans);
    added->addWidget(lstbxAddedScans);
    lists->addLayout(blocks, 1);
    lists->addLayout(added, 1);
    l->addLayout(lists);
    // Each pair becomes one row of two buttons under the lists.
    QPushButton *grid[][2] = {{btnAddBlock, btnAddScan},
                              {btnMarkCatalog, btnClearBlock},
                              {btnClearBlocks, btnRegisterBlock},
                              {btnAutoBlockReg, btnSaveBlockReg}};
    for (auto &pair : grid) {
      auto *row = new QHBoxLayout;
      row->addWidget(pair[0]);
      row->addWidget(pair[1]);
      l->addLayout(row);
    }
  }

  // Transformation by the base points.
  QWidget *geo = AddCategory(cats, QStringLiteral("ctgpnlGeoReg"), QStringLiteral("Transformation by the base points "));
  btnGeoCatalog = NewButton(geo, "btnGeoCatalog", {});
  btnBlockToGeo = NewButton(geo, "btnBlockToGeo", {});
  btnScansToGeo = NewButton(geo, "btnScansToGeo", {});
  btnBlocksToGeo = NewButton(geo, "btnBlocksToGeo", {});
  {
    auto *l = new QVBoxLayout(geo);
    auto *row1 = new QHBoxLayout;
    row1->addWidget(btnGeoCatalog);
    row1->addWidget(btnBlockToGeo);
    auto *row2 = new QHBoxLayout;
    row2->addWidget(btnScansToGeo);
    row2->addWidget(btnBlocksToGeo);
    l->addLayout(row1);
    l->addLayout(row2);
  }
  // The stretch keeps the categories at the top when some are collapsed.
  cats->addStretch();

  // Until the facade is there and tells otherwise, the commands on scans,
  // blocks and control points wait.
  for (QPushButton *b : {btnFindMarksInAll, btnFindMarksInScan, btnSaveMarks, btnCheckDoubles, btnMakeMarksID,
                         btnAddScan, btnMarkCatalog, btnClearBlock, btnClearBlocks, btnRegisterBlock, btnAutoBlockReg,
                         btnSaveBlockReg, btnBlockToGeo, btnScansToGeo, btnBlocksToGeo})
    b->setEnabled(false);

  // What waits for the event loop's top: the blocks following their scans'
  // marks, and a command pressed while a drawing pumps messages.
  FtmrTop = new QTimer(this);
  // Single-shot: RunAtTop restarts it itself while the event loop is not yet at its top.
  FtmrTop->setSingleShot(true);
  connect(FtmrTop, &QTimer::timeout, this, [this] { RunAtTop(); });
  // Wires one button to its handler through the deferral gate below.
  auto run = [this](QPushButton *aButton, void (TQsRegFrame::*aHandler)()) {
    connect(aButton, &QPushButton::clicked, this, [this, aButton, aHandler] {
      // Without the facade a click does nothing; the handlers all dereference it.
      if (!QsRInterface)
        return;
      // Inside a drawing (or other work that pumps messages) the command
      // would rebuild blocks and ask under it: it runs once that has
      // returned. Only the last one pressed waits.
      if (platform::PumpDepth() > 0) {
        // A later press while a pump runs overwrites the parked one, so only the last command
        // runs.
        FPendingCommand = {aButton, aHandler};
        if (!FtmrTop->isActive())
          FtmrTop->start(kTopRetry);
        // Asks the running drawing to stop, so that its pump returns sooner and the parked command
        // runs.
        if (FOnStopDrawing)
          FOnStopDrawing();
        return;
      }
      // At the event loop's top the command runs at once, wrapped by RunRegCommand.
      RunRegCommand(aHandler);
    });
  };
  run(btnFindMarksInAll, &TQsRegFrame::btnFindMarksInAllClick);
  run(btnFindMarksInScan, &TQsRegFrame::btnFindMarksInScanClick);
  run(btnSaveMarks, &TQsRegFrame::btnSaveMarksClick);
  run(btnCheckDoubles, &TQsRegFrame::btnCheckDoublesClick);
  run(btnMakeMarksID, &TQsRegFrame::btnMakeMarksIDClick);
  run(btnAddBlock, &TQsRegFrame::btnAddBlockClick);
  run(btnAddScan, &TQsRegFrame::btnAddScanClick);
  run(btnMarkCatalog, &TQsRegFrame::btnMarkCatalogClick);
  run(btnClearBlock, &TQsRegFrame::btnClearBlockClick);
  run(btnClearBlocks, &TQsRegFrame::btnClearBlocksClick);
  run(btnRegisterBlock, &TQsRegFrame::btnRegisterBlockClick);
  run(btnAutoBlockReg, &TQsRegFrame::btnAutoBlockRegClick);
  run(btnSaveBlockReg, &TQsRegFrame::btnSaveBlockRegClick);
  run(btnGeoCatalog, &TQsRegFrame::btnGeoCatalogClick);
  run(btnBlockToGeo, &TQsRegFrame::btnBlockToGeoClick);
  run(btnScansToGeo, &TQsRegFrame::btnScansToGeoClick);
  run(btnBlocksToGeo, &TQsRegFrame::btnBlocksToGeoClick);
  // activated fires on a user's choice. FShowing skips it while SetCaptions refills the combo from
  // the settings.
  connect(cmbxUnits, &QComboBox::activated, this, [this] {
    if (QsRInterface && !FShowing)
      cmbxUnitsChange();
  });
  connect(chkbxUseDHeight, &QCheckBox::clicked, this, [this] {
    if (QsRInterface)
      chkbxUseDHeightClick();
  });
  connect(chkbxPlaneRotate, &QCheckBox::clicked, this, [this] {
    if (QsRInterface)
      chkbxPlaneRotateClick();
  });
  // FShowing is set while ShowBlocks and ActiveBlockChange fill and select rows, so only a user's
  // click changes the active block.
  connect(lstbxBlocks, &QListWidget::itemClicked, this, [this] {
    if (QsRInterface && !FShowing)
      lstbxBlocksClick();
  });
  // Called once more by InitFrame: with no facade yet, only the texts are set and the option boxes
  // stay empty.
  SetCaptions();
}

TQsRegFrame::~TQsRegFrame() {
  // A panel freed before the modules (a failed start) leaves no handler behind.
  if (QsRInterface) {
    R().SetOnProcChange(nullptr);
    R().SetOnProcStart(nullptr);
    Blocks().SetOnChange(nullptr);
    Blocks().SetOnChangeActive(nullptr);
    R().MarkFounder().SetOnProcChange(nullptr);
    R().MarkFounder().SetOnScanEnd(nullptr);
    if (R().MarksCatalogs())
      Marks().SetOnChangeBlockID(nullptr);
  }
  if (QsRegFrame == this)
    QsRegFrame = nullptr;
}

// Adds a header button and a body widget to aLayout, both owned by FCategories, and returns the
// body for the caller to lay out. The header is checked (open) at first. Toggling it shows or
// hides the body and flips the arrow between down (open) and right (closed).
QWidget *TQsRegFrame::AddCategory(QVBoxLayout *aLayout, const QString &aName, const QString &aCaption) {
  auto *header = new QToolButton(FCategories);
  header->setObjectName(aName + QStringLiteral("Header"));
  header->setText(aCaption);
  header->setCheckable(true);
  header->setChecked(true);
  header->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  header->setArrowType(Qt::DownArrow);
  header->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  header->setStyleSheet(QStringLiteral("QToolButton { font-weight: bold; text-align: left; }"));
  auto *body = new QWidget(FCategories);
  body->setObjectName(aName);
  // The connection uses body as its context, so it ends when the body is destroyed.
  connect(header, &QToolButton::toggled, body, [header, body](bool aOpen) {
    body->setVisible(aOpen);
    header->setArrowType(aOpen ? Qt::DownArrow : Qt::RightArrow);
  });
  aLayout->addWidget(header);
  aLayout->addWidget(body);
  return body;
}

// The parent for dialogs and the progress window: the main form when one was set, otherwise this
// panel's top-level window.
QWidget *TQsRegFrame::Owner() { return FMainForm ? FMainForm : window(); }

// Prefers the points catalog's name. When there is no points keeper or the number lies beyond it,
// falls back to the mark catalog's file name without folder or extension (e.g. "scan07.txt" gives
// "scan07"). A number outside both gives an empty string.
QString TQsRegFrame::ScanName(int32_t aNumber) const {
  TScanPointsCatalogKeeper *scans = R().PointsCatalogs();
  if (scans && aNumber >= 0 && aNumber < scans->Count())
    return QString::fromStdString(scans->GetCatalog(aNumber)->Name());
  if (aNumber >= 0 && aNumber < Marks().Count())
    return QString::fromStdString(std::filesystem::path(Marks().GetMarkCatalog(aNumber)->FileName()).stem().string());
  return {};
}

// The settings hold lengths in metres. The factor multiplies them for display and divides typed
// values back, e.g. a tolerance of 0.05 shows as 50 in millimetres.
int32_t TQsRegFrame::UnitsFactor() const {
  // Only metres (0) and millimetres (1) exist; a stored value beyond them reads as metres.
  const int32_t units = QsRInterface ? R().Settings().Units() : 0;
  return units == 1 ? 1000 : 1;
}

// ---------------------------------------------------------------------------
// Start, captions and state

void TQsRegFrame::InitFrame() {
  // Without the facade there is nothing to subscribe to, and the page keeps its disabled buttons.
  if (!QsRInterface)
    return;
  // While the modules shut down the facade is gone before its events stop.
  R().SetOnProcChange([this](int32_t aPos) { ProcChange(aPos); });
  R().SetOnProcStart([this](int32_t aCode) {
    if (QsRInterface)
      ProcStart(aCode);
  });
  Blocks().SetOnChange([this] {
    if (QsRInterface)
      ShowBlocks();
  });
  Blocks().SetOnChangeActive([this](int32_t) {
    if (QsRInterface)
      ActiveBlockChange();
  });
  R().MarkFounder().SetOnProcChange([this](int32_t aPos) { SearchProcChange(aPos); });
  // Runs after each scan of a search. The overall bar is ended * 100 / count, e.g. 2 of 5 scans
  // ended gives 40. The product is taken in 64 bits.
  R().MarkFounder().SetOnScanEnd([this](int32_t) {
    ++FSearchEnded;
    // A single-scan search shows only one bar, so there is no overall position to set.
    if (!ProcForm || FSearchCount <= 1)
      return;
    ProcForm->SetDoubleProcPos(int32_t(int64_t(FSearchEnded) * 100 / FSearchCount));
    // The scan's bar starts again for the next scan.
    if (FSearchEnded < FSearchCount)
      ProcForm->SetProcPos(0);
  });
  if (R().MarksCatalogs())
    Marks().SetOnChangeBlockID([this] {
      if (QsRInterface)
        ShowFreeScans();
    });
  // Subscriptions are already in place when the refresh runs; an exception thrown by the refresh
  // is dropped, and InitFrame still returns normally.
  try {
    SetCaptions();
    PointsCatalogsChange();
    // Every start begins with no blocks and an empty control-point catalog.
    Blocks().Clear();
    if (R().GeoCatalog())
      R().GeoCatalog()->Clear();
  } catch (...) {
  }
}

// FShowing is held for the whole refill, so the combo and check box handlers ignore the
// programmatic changes.
void TQsRegFrame::SetCaptions() {
  FShowing = true;
  FlblMark->setText(QStringLiteral("Mark type:"));
  cmbxMarkType->clear();
  cmbxMarkType->addItem(QStringLiteral("\"Hourglass \""));
  cmbxMarkType->setCurrentIndex(0);
  chkbxSaveMarks->setText(QStringLiteral("Save marks"));
  btnFindMarksInAll->setText(QStringLiteral("Recognize all"));
  btnFindMarksInScan->setText(QStringLiteral("Recognized on the selected "));
  btnSaveMarks->setText(QStringLiteral("Save marks"));
  btnCheckDoubles->setText(QStringLiteral("Check duplicates"));
  FlblFreeScans->setText(QStringLiteral("Free scans:"));
  btnMakeMarksID->setText(QStringLiteral("Assign IDs"));
  grpbxOptions->setTitle(QStringLiteral("Options:"));
  FlblToleranceD->setText(QStringLiteral("Maximum length.:"));
  FlblToleranceH->setText(QStringLiteral("Exceeding maximum:"));
  FlblUnits->setText(QStringLiteral("Units:"));
  chkbxUseDHeight->setText(QStringLiteral("Use the excess"));
  FlblAccuracy->setText(QStringLiteral("Boundary:"));
  chkbxPlaneRotate->setText(QStringLiteral("Rotate in plan only"));
  FlblBlocks->setText(QStringLiteral("Blocks:"));
  FlblAddedScans->setText(QStringLiteral("Scans in block:"));
  btnAddBlock->setText(QStringLiteral("Add block"));
  btnAddScan->setText(QStringLiteral("Add scan"));
  btnMarkCatalog->setText(QStringLiteral("Catalog of block points"));
  btnClearBlock->setText(QStringLiteral("Delete scans"));
  btnClearBlocks->setText(QStringLiteral("Delete blocks"));
  btnRegisterBlock->setText(QStringLiteral("Registration in block"));
  btnAutoBlockReg->setText(QStringLiteral("Autoregistration in blocks"));
  btnSaveBlockReg->setText(QStringLiteral("Save block registration"));
  btnGeoCatalog->setText(QStringLiteral("Basic points"));
  btnBlockToGeo->setText(QStringLiteral("Block recalculation"));
  btnScansToGeo->setText(QStringLiteral("Scans recalculation"));
  btnBlocksToGeo->setText(QStringLiteral("Blocks recalculation"));
  cmbxUnits->clear();
  cmbxUnits->addItems({QStringLiteral("meters"), QStringLiteral("millimeters")});
  if (QsRInterface) {
    TQsRSettings &s = R().Settings();
    // Index 1 is millimetres, index 0 metres, matching the order of the items added just above.
    cmbxUnits->setCurrentIndex(UnitsFactor() == 1000 ? 1 : 0);
    const double f = UnitsFactor();
    // Shown in the current units, e.g. a stored accuracy of 0.002 m reads 2 in millimetres.
    edtToleranceD->setText(regui::FloatText(f * s.ToleranceD()));
    edtToleranceH->setText(regui::FloatText(f * s.ToleranceH()));
    edtAccuracy->setText(regui::FloatText(f * s.Accuracy()));
    chkbxUseDHeight->setChecked(s.UseDHeight());
    // Rotation in plan only is calculator algorithm 0; chkbxPlaneRotateClick writes 1 for the
    // other.
    chkbxPlaneRotate->setChecked(Reg().PntCalculator().AlgorithmNumber() == 0);
  }
  FShowing = false;
}

void TQsRegFrame::PointsCatalogsChange() {
  // Blocks first drop the scans that are no longer open, before the lists below are rebuilt from
  // the scan count.
  if (QsRInterface)
    Blocks().DropClosedScans();
  // These commands need at least one scan. The commands that need an active block, control points
  // or two scans in a block are switched elsewhere.
  const bool scans = ScanCount() > 0;
  for (QPushButton *b : {btnCheckDoubles, btnFindMarksInAll, btnFindMarksInScan, btnSaveMarks, btnMakeMarksID,
                         btnAutoBlockReg, btnSaveBlockReg})
    b->setEnabled(scans);
  ShowFreeScans();
  // The geo commands also need a scan.
  GeoCatalogsChange();
}

// The argument, the changed catalog's number, is not used: any change means the blocks may need to
// follow.
void TQsRegFrame::MarkCatalogChange(int32_t) {
  // Only noted: a change comes inside the command making it (a deletion
  // among several, a search's marks one by one) or a drawing's pump. The
  // blocks follow from the event loop's top, or at the next command that
  // uses a block, whichever comes first.
  FFollowPending = true;
  // A timer that is already running (e.g. a 50 ms retry) keeps its timing rather than being
  // restarted at 0.
  if (!FtmrTop->isActive())
    FtmrTop->start(0);
}

// Drains what waits for the event loop's top: the blocks' following of marks first, then the
// parked command.
void TQsRegFrame::RunAtTop() {
  // Nothing parked and nothing to follow: the timer stops here.
  if (!FFollowPending && !FPendingCommand.Handler)
    return;
  // Still inside a pump: it looks again after kTopRetry (50 ms).
  if (!AtEventLoopTop()) {
    FtmrTop->start(kTopRetry);
    return;
  }
  // Silent: names of scans that left their blocks are kept in FLeftBlocks and told by the next
  // command that follows marks with telling on.
  if (FFollowPending)
    FollowMarks(false);
  // Cleared before running, so a command pressed while this one runs is parked afresh rather than
  // lost or run twice.
  const RPendingCommand command = std::exchange(FPendingCommand, {});
  // A command pressed under a drawing runs as pressed, unless what ran
  // meanwhile turned its button off.
  if (command.Handler && command.Button && command.Button->isEnabled() && QsRInterface)
    RunRegCommand(command.Handler);
}

// The second callable is handed to RunCommand for the path where the command does not complete, so
// the IDs are noted there as well.
void TQsRegFrame::RunRegCommand(void (TQsRegFrame::*aHandler)()) {
  // Whatever numbering a command leaves in the scans' marks is the
  // registration's, also of one that failed half-way.
  RunCommand(
      [this, aHandler] {
        NoteIDsBeforeRegistration();
        (this->*aHandler)();
        NoteRegistrationIDs();
      },
      [this] { NoteRegistrationIDs(); });
}

// Lets every block follow its scans' current marks. A scan with fewer than 3 marks identified with
// its block's targets drops out, and its name is collected in FLeftBlocks. With aTell set the
// collected names, from this call and any earlier silent ones, are shown once and cleared.
void TQsRegFrame::FollowMarks(bool aTell) {
  FFollowPending = false;
  if (!QsRInterface)
    return;
  const std::vector<TQsMarkCatalog *> left = Blocks().FollowMarks();
  // The returned catalogs are matched back to scan numbers by address to get their names.
  for (const TQsMarkCatalog *c : left)
    for (int32_t i = 0; i < ScanCount(); ++i)
      if (Marks().GetMarkCatalog(i) == c)
        FLeftBlocks << ScanName(i);
  if (!left.empty())
    ShowFreeScans();
  if (!aTell || FLeftBlocks.isEmpty())
    return;
  const QStringList names = std::exchange(FLeftBlocks, {});
  const QString list = names.join(QStringLiteral(", "));
  // e.g. two scans leaving give "2 scans left their blocks: ..." with both names joined by commas.
  ShowDlg(names.size() == 1 ? QStringLiteral("1 scan left its block: with its marks as they are now, fewer than 3 of "
                                             "them are identified with the block's targets: %1")
                                  .arg(list)
                            : QStringLiteral("%1 scans left their blocks: with their marks as they are now, fewer "
                                             "than 3 of them are identified with their block's targets: %2")
                                  .arg(names.size())
                                  .arg(list),
          dkWarning, kOk);
}

void TQsRegFrame::GeoCatalogsChange() {
  // More than 2 control points (so at least kMinMarks) and at least one scan; recalculating one
  // block also needs an active block.
  const bool on = GeoCount() > 2 && ScanCount() > 0;
  btnBlockToGeo->setEnabled(on && QsRInterface && Blocks().HasActiveBlock());
  btnScansToGeo->setEnabled(on);
  btnBlocksToGeo->setEnabled(on);
}

// Rebuilds the block list in keeper order, so row i is block i. That is what lstbxBlocksClick
// relies on.
void TQsRegFrame::ShowBlocks() {
  FShowing = true;
  lstbxBlocks->clear();
  for (int32_t i = 0; i < Blocks().Count(); ++i)
    lstbxBlocks->addItem(QString::fromStdString(Blocks().Block(i).Name()));
  FShowing = false;
  // Deleting blocks needs at least one block.
  btnClearBlocks->setEnabled(Blocks().Count() > 0);
}

void TQsRegFrame::ActiveBlockChange() {
  // With no active block, every block command is turned off and the list of the block's scans
  // emptied.
  if (!Blocks().HasActiveBlock()) {
    for (QPushButton *b : {btnAddScan, btnMarkCatalog, btnRegisterBlock, btnClearBlock, btnBlockToGeo})
      b->setEnabled(false);
    lstbxAddedScans->clear();
    return;
  }
  FShowing = true;
  // Selects the active block's row under FShowing, so that the selection does not set the active
  // block again.
  lstbxBlocks->setCurrentRow(Blocks().ActiveNumber());
  FShowing = false;
  ShowBlockScans();
  btnAddScan->setEnabled(true);
  btnMarkCatalog->setEnabled(true);
  // Same threshold as GeoCatalogsChange: at least 3 control points.
  btnBlockToGeo->setEnabled(GeoCount() >= kMinMarks);
}

// A scan is free when its mark catalog's BlockID is -1.0. The list of the active block's scans is
// refreshed with it, since a scan moving between the two changes both.
void TQsRegFrame::ShowFreeScans() {
  lstbxFreeScans->clear();
  for (int32_t i = 0; i < ScanCount(); ++i)
    if (Marks().GetMarkCatalog(i)->BlockID() == -1.0)
      lstbxFreeScans->addItem(ScanName(i));
  ShowBlockScans();
}

// Lists the scans whose BlockID equals the active block's. Deleting needs one of them, registering
// in the block needs at least 2.
void TQsRegFrame::ShowBlockScans() {
  lstbxAddedScans->clear();
  if (!QsRInterface || !Blocks().HasActiveBlock()) {
    btnClearBlock->setEnabled(false);
    btnRegisterBlock->setEnabled(false);
    return;
  }
  const double id = Blocks().ActiveBlock().BlockID();
  int32_t count = 0;
  for (int32_t i = 0; i < ScanCount(); ++i)
    if (Marks().GetMarkCatalog(i)->BlockID() == id) {
      lstbxAddedScans->addItem(ScanName(i));
      ++count;
    }
  btnClearBlock->setEnabled(count > 0);
  btnRegisterBlock->setEnabled(count >= 2);
}

// Follows the facade's progress into the step bar, when a progress window is open.
void TQsRegFrame::ProcChange(int32_t aPos) {
  if (ProcForm)
    ProcForm->SetProcPos(aPos);
}

// Only block registration gets a named step ("Block registration... " and the active block's
// name); every other code clears the name.
void TQsRegFrame::ProcStart(int32_t aCode) {
  if (!ProcForm)
    return;
  if (aCode == kProcBlockRegistration && Blocks().HasActiveBlock())
    ProcForm->SetProcName("Block registration... " + QString::fromStdString(Blocks().ActiveBlock().Name()));
  else
    ProcForm->SetProcName(QString());
}

// ---------------------------------------------------------------------------
// Options

bool TQsRegFrame::ReadOptions(bool aShowMessages) {
  const int32_t f = UnitsFactor();
  TQsRSettings &s = R().Settings();
  Reg().SetUnitsFactor(f);
  Reg().SetUseDeltaH(s.UseDHeight());
  auto read = [aShowMessages, f](QLineEdit *aBox, double &aValue) {
    double v = 0;
    if (regui::ParseNumber(aBox->text(), v)) {
      aValue = v / f;
      return true;
    }
    if (aShowMessages) {
      ShowDlg(QStringLiteral("Invalid value!"), dkError, kOk);
      aBox->setFocus();
    }
    return false;
  };
  double v = 0;
  if (!read(edtAccuracy, v))
    return false;
  s.SetAccuracy(v);
  if (!read(edtToleranceD, v))
    return false;
  Reg().SetToleranceD(v);
  s.SetToleranceD(v);
  if (!read(edtToleranceH, v))
    return false;
  Reg().SetToleranceH(v);
  s.SetToleranceH(v);
  return true;
}

// Stores only the units choice. The option boxes keep their text, which ReadOptions next divides
// by the new factor.
void TQsRegFrame::cmbxUnitsChange() { R().Settings().SetUnits(cmbxUnits->currentIndex() == 1 ? 1 : 0); }
void TQsRegFrame::chkbxUseDHeightClick() { R().Settings().SetUseDHeight(chkbxUseDHeight->isChecked()); }
// Checked is algorithm 0 (rotation in plan only), unchecked algorithm 1; SetCaptions reads it back
// the same way.
void TQsRegFrame::chkbxPlaneRotateClick() {
  Reg().PntCalculator().SetAlgorithmNumber(chkbxPlaneRotate->isChecked() ? 0 : 1);
}

// On closing, the boxes are read silently: an invalid box stops the read, and the settings written
// keep the values read before it and the older ones after it.
void TQsRegFrame::WMClose() {
  if (!QsRInterface)
    return;
  ReadOptions(false);
  R().Settings().WriteSettings();
}

// ---------------------------------------------------------------------------
// Events from the main window

void TQsRegFrame::ApplicationMessage(QObject *, QEvent *aEvent, bool &) {
  // A left-button release anywhere in the application is checked against the residuals window, so
  // that a click there deletes the residual cell under it.
  if (aEvent->type() == QEvent::MouseButtonRelease && RegisterBlockForm && RegisterBlockForm->isVisible()) {
    auto *e = static_cast<QMouseEvent *>(aEvent);
    if (e->button() != Qt::LeftButton)
      return;
    const QPoint p = RegisterBlockForm->mapFromGlobal(e->globalPosition().toPoint());
    const QRect r = RegisterBlockForm->rect();
    // Taken inclusive of one pixel past the right and bottom edges, as the comparisons are <=
    // right() + 1 and <= bottom() + 1.
    if (p.x() >= r.left() && p.y() >= r.top() && p.x() <= r.right() + 1 && p.y() <= r.bottom() + 1) {
      // Guarded pointer: if the form closes before the command runs, the command does nothing.
      QPointer<TRegisterBlockForm> form = RegisterBlockForm;
      RunCommand([form, p] {
        if (form)
          form->DeleteDeltaCell(p);
      });
    }
    return;
  }
  // The wheel over the categories gives them the focus, so that it scrolls this panel.
  if (aEvent->type() == QEvent::Wheel) {
    auto *e = static_cast<QWheelEvent *>(aEvent);
    const QPoint p = FCategories->mapFromGlobal(e->globalPosition().toPoint());
    if (FCategories->isVisible() && FCategories->rect().contains(p))
      FCategories->setFocus();
  }
}

// Each scan's mark catalog notes its IDs before a command; NoteRegistrationIDs notes what the
// command left. Both skip silently without the facade or the mark keeper.
void TQsRegFrame::NoteIDsBeforeRegistration() {
  if (!QsRInterface || !R().MarksCatalogs())
    return;
  for (int32_t i = 0; i < ScanCount(); ++i)
    Marks().GetMarkCatalog(i)->NoteIDsBeforeRegistration();
}

void TQsRegFrame::NoteRegistrationIDs() {
  if (!QsRInterface || !R().MarksCatalogs())
    return;
  for (int32_t i = 0; i < ScanCount(); ++i)
    Marks().GetMarkCatalog(i)->NoteRegistrationIDs();
}

// Only the Delete key acts, and only on the block list or the list of the active block's scans.
void TQsRegFrame::FrameKeyDown(int aKey, Qt::KeyboardModifiers) {
  if (aKey != Qt::Key_Delete || !QsRInterface)
    return;

  // The list that has (or last had) the focus in this window.
  QWidget *focus = window()->focusWidget();
  if (focus == lstbxBlocks && Blocks().HasActiveBlock()) {
    const QString name = QString::fromStdString(Blocks().ActiveBlock().Name());
    // Deleting a block takes its scans' IDs.
    if (ShowDlg("Delete block " + name + "?", dkConfirmation, kYesNo) == mrYes) {
      // Deleting a block changes its scans' block and IDs, so it is bracketed like a registration
      // command.
      NoteIDsBeforeRegistration();
      Blocks().DeleteBlock(Blocks().ActiveNumber());
      NoteRegistrationIDs();
    }
    return;
  }
  if (focus == lstbxAddedScans && Blocks().HasActiveBlock() && lstbxAddedScans->count() > 0 &&
      lstbxAddedScans->currentRow() >= 0) {
    // Rows follow the order in which ShowBlockScans listed the block's scans, which the block's
    // GetScan is taken to share.
    const int row = lstbxAddedScans->currentRow();
    if (ShowDlg("Delete catalog " + lstbxAddedScans->item(row)->text() + "?", dkConfirmation, kYesNo) == mrYes) {
      NoteIDsBeforeRegistration();
      // The block is built again from the others, as by every other way out.
      if (TQsMarkCatalog *scan = Blocks().ActiveBlock().GetScan(row))
        Blocks().ReleaseScan(*scan);
      NoteRegistrationIDs();
      ShowFreeScans();
    }
  }
}

// ---------------------------------------------------------------------------
// Target search

QString TQsRegFrame::MissingMarkPattern() {
  const TQsMarkFilterCatalog *filters = R().MarkFilters();
  if (!filters)
    return QStringLiteral("Marks");
  for (int32_t k = 0; k <= int32_t(TQsMarkFilterNum::mfnBase); ++k)
    if (const TQsMarkFilter &f = filters->MarkFilter(k); f.ErrorCode() == kErrMarkFilterNotFound)
      return QString::fromStdString(f.FileName());
  return QString();
}

// Sums the per-scan results of the scans whose search ended. aAsked is the number asked for, so
// e.g. 3 searched scans holding 4, 0 and 2 targets with 5 asked read "6 targets found in 2 of 5
// scans, N candidates rejected". With no scan searched it returns an empty string and the caller
// adds no line.
QString TQsRegFrame::FoundMarksText(int32_t aAsked, int64_t aRejected) {
  // Only the scans whose search ended count: one not searched (failed,
  // cancelled or never reached) holds its earlier marks, not found ones.
  const TQsMarkFounder &founder = R().MarkFounder();
  int32_t searched = 0, holding = 0, marks = 0, reFound = 0, kept = 0, beside = 0, merged = 0;
  for (const TQsMarkFounder::RScanResult &r : founder.Searched()) {
    ++searched;
    marks += r.Found;
    holding += r.Found > 0;
    reFound += r.ReFound;
    kept += r.Kept;
    beside += int32_t(r.Beside.size());
    merged += r.Merged;
  }
  if (searched == 0)
    return {};
  const QString rejected = QStringLiteral(", %1 candidates rejected").arg(aRejected);
  QString text;
  if (marks == 0)
    text = (searched == 1 ? QStringLiteral("The scan holds no target") : QStringLiteral("No scan holds a target")) +
           rejected;
  else
    text = QStringLiteral("%1 targets found in %2 of %3 scans").arg(marks).arg(holding).arg(aAsked) + rejected;
  // The held-before sentence appears when any mark kept, re-found, beside or merged is counted;
  // the merged and beside clauses follow only when their own counts are nonzero.
  if (reFound + kept + beside + merged > 0)
    text += QStringLiteral(". Marks held before: %1 re-found (their IDs kept), %2 kept where no target was found")
                .arg(reFound)
                .arg(kept);
  if (merged > 0)
    text += QStringLiteral(", %1 unnumbered left out as doubles of a numbered mark on their target").arg(merged);
  if (beside > 0)
    text += QStringLiteral(", %1 kept where they were though a found mark lies near them, not on them").arg(beside);
  return text;
}

// Counts marks renumbered by a registration among the searched scans and how many of them went
// into files that were written. E.g. 10 renumbered in 3 scans, 6 of them written in 2 scans, give
// one line for the 6 and one for the remaining 4 in 1 scan. With aKeptFileIDs the files' IDs came
// back, so a single line says so.
QString TQsRegFrame::SearchIDsText(bool aKeptFileIDs) const {
  // Only the scans searched: the others keep their marks as they were. What
  // a file holds now is told by whether it was written.
  int32_t renumbered = 0, scans = 0, written = 0, writtenScans = 0;
  for (const TQsMarkFounder::RScanResult &r : R().MarkFounder().Searched())
    if (r.RenumberedIDs > 0) {
      renumbered += r.RenumberedIDs;
      ++scans;
      if (r.File == TQsMarkFounder::RScanResult::TFile::fWritten) {
        written += r.RenumberedIDs;
        ++writtenScans;
      }
    }
  if (renumbered == 0)
    return {};
  const auto marks = [](int32_t aMarks, int32_t aScans) {
    return QStringLiteral("%1 marks held before in %2 scans").arg(aMarks).arg(aScans);
  };
  if (aKeptFileIDs)
    return QStringLiteral("IDs: %1 carry the IDs their files hold again, in place of a registration's.")
        .arg(marks(renumbered, scans));
  QStringList lines;
  if (written > 0)
    lines << QStringLiteral("IDs: %1 keep the IDs a registration gave them, written over the IDs their files held.")
                 .arg(marks(written, writtenScans));
  if (written < renumbered)
    lines << QStringLiteral("IDs: %1 keep the IDs a registration gave them; %2.")
                 .arg(marks(renumbered - written, scans - writtenScans),
                      written > 0 ? QStringLiteral("their files were not written") : QStringLiteral("no file was written"));
  return lines.join(QLatin1Char('\n'));
}

// Lines about the mark files, only when the search wrote to files. Written and unchanged files
// come first; then one line for each scan whose marks were not written, with the first matching
// reason taken in this order: a write fault, a file asked to be written in place, a scan only in
// memory, a file changed or not read, a file read up to a damaged line, else a plain count
// mismatch.
QStringList TQsRegFrame::SearchFileLines() const {
  const TQsMarkFounder &founder = R().MarkFounder();
  if (!founder.SaveMarksToFile())
    return {};
  const auto fileOf = [this](int32_t aScan) {
    return QString::fromStdString(std::filesystem::path(Marks().GetMarkCatalog(aScan)->FileName()).filename().string());
  };
  QStringList written, unchanged;
  for (const TQsMarkFounder::RScanResult &r : founder.Searched())
    if (r.File == TQsMarkFounder::RScanResult::TFile::fWritten)
      written << fileOf(r.Scan);
    else if (r.File == TQsMarkFounder::RScanResult::TFile::fUnchanged)
      unchanged << fileOf(r.Scan);
  // At most a dozen names a list, then how many more.
  const auto listed = [](const QStringList &aNames) {
    // e.g. 15 names show the first 12 and " and 3 more"; an empty list shows "none".
    constexpr qsizetype kListed = 12;
    if (aNames.isEmpty())
      return QStringLiteral("none");
    if (aNames.size() <= kListed)
      return aNames.join(QStringLiteral(", "));
    return aNames.first(kListed).join(QStringLiteral(", ")) +
           QStringLiteral(" and %1 more").arg(aNames.size() - kListed);
  };
  QStringList lines;
  if (!written.isEmpty() || !unchanged.isEmpty())
    lines << QStringLiteral("Mark files written: %1; already holding the marks found: %2.")
                 .arg(listed(written), listed(unchanged));
  for (const TQsMarkFounder::RUnwritten &u : founder.Unwritten()) {
    const QString lead = QStringLiteral("The marks found in scan \"%1\" were not written").arg(ScanName(u.Scan));
    if (!u.Fault.empty())
      lines << lead + QStringLiteral(" to %1: %2 They stay unsaved.").arg(fileOf(u.Scan), QString::fromStdString(u.Fault));
    else if (u.InPlace)
      lines << lead + QStringLiteral(" to %1: %2; they stay unsaved.")
                          .arg(fileOf(u.Scan), KeptMarksReason(*Marks().GetMarkCatalog(u.Scan)));
    else if (u.NoFile)
      lines << lead + QStringLiteral(": the scan is kept only in memory. Save it as a point catalog first: its marks "
                                     "are written beside it.");
    else if (u.Changed)
      lines << lead + QStringLiteral(": its mark file %4 and holds %2 marks, the scan %3 (\"Save marks\" asks).")
                          .arg(u.FileMarks)
                          .arg(Marks().GetMarkCatalog(u.Scan)->Count())
                          .arg(Marks().GetMarkCatalog(u.Scan)->FileRead()
                                   ? QStringLiteral("changed on disk since it was read")
                                   : QStringLiteral("was not read by the scan"));
    else if (u.FileMarks < 0)
      lines << lead + QStringLiteral(": its mark file was read only up to a damaged line, and writing would lose the "
                                     "lines after it (\"Save marks\" asks).");
    else
      lines << lead + QStringLiteral(": its mark file holds %1 marks, the scan %2 (\"Save marks\" writes them).")
                          .arg(u.FileMarks)
                          .arg(Marks().GetMarkCatalog(u.Scan)->Count());
  }
  return lines;
}

// Overall = (ended * 100 + step) / count, with the step clamped to 0..100. E.g. 1 scan ended, the
// second at 50 %, 4 scans: 150 / 4 = 37.
void TQsRegFrame::SearchProcChange(int32_t aPos) {
  if (!ProcForm)
    return;
  ProcForm->SetProcPos(aPos);
  if (FSearchCount > 1)
    ProcForm->SetDoubleProcPos(
        int32_t((int64_t(FSearchEnded) * 100 + std::clamp(aPos, 0, 100)) / FSearchCount));
}

// Builds one line for a scan that was not searched. Cancellation and a planar view that could not
// be built get their own words; a zero or negative loft width means the points are not in scan
// order. Any other code goes through QsPointsErrorText. The count of marks kept is the scan's
// current mark count, 0 when it has no mark catalog.
QString TQsRegFrame::SearchFailureText(int32_t aScan, int32_t aCode) const {
  QString why;
  TScanPointsCatalogKeeper *scans = R().PointsCatalogs();
  const TScanPointsCatalog *scan = scans && aScan < scans->Count() ? scans->GetCatalog(aScan) : nullptr;
  if (aCode == kErrStopped)
    why = QStringLiteral("the search was cancelled");
  else if (aCode == kErrLoftCreate && scan && scan->LoftWidth() <= 0)
    why = QStringLiteral("the points are not in scan order, so its planar view cannot be built; place its "
                         "targets by hand (a scan converted before steps finer than 0.06 mrad were kept gets its "
                         "planar view when converted again)");
  else if (aCode == kErrLoftCreate && scan)
    why = QStringLiteral("its catalog's loft width %1 gives no planar view").arg(scan->LoftWidth());
  else
    why = QsPointsErrorText(aCode);
  const int32_t kept = aScan < Marks().Count() ? Marks().GetMarkCatalog(aScan)->Count() : 0;
  return QStringLiteral("Scan \"%1\" was not searched: %2. Its %3 marks are kept.")
      .arg(ScanName(aScan), why)
      .arg(kept);
}

void TQsRegFrame::btnFindMarksInAllClick() { FindMarks(false); }
void TQsRegFrame::btnFindMarksInScanClick() { FindMarks(true); }

// Searches all scans, or only the selected ones, for targets under the progress window. The steps
// are: check that scans and patterns exist, ask about registration IDs when saving, run the
// founder, ask about in-place writes, take searched scans out of their blocks, then fill the
// window's account and wait for the user.
void TQsRegFrame::FindMarks(bool aSelectedOnly) {
  TScanPointsCatalogKeeper *scans = R().PointsCatalogs();
  if (!scans || scans->Count() == 0) {
    ShowDlg(QStringLiteral("Points catalogs are not found!"), dkError, kOk);
    return;
  }
  // count is the number of scans asked for. It sets the second bar and is the divisor of the
  // overall position in the founder's callbacks.
  int32_t count = scans->Count();
  if (aSelectedOnly) {
    count = 0;
    for (int32_t i = 0; i < scans->Count(); ++i)
      if (scans->GetCatalog(i)->Selected())
        ++count;
    // The user asked for the selected scans: a search of none must not pass unnoticed.
    if (count == 0) {
      ShowDlg(QStringLiteral("No scan is selected!"), dkInformation, kOk);
      return;
    }
  }
  // Without the target patterns no scan can be searched: say which file is
  // missing rather than let it read as if the scans held no target.
  if (const QString missing = MissingMarkPattern(); !missing.isEmpty()) {
    ShowDlg(QStringLiteral("Standard mark not found!\rNo scan was searched: the target pattern file is missing:\r") +
                missing,
            dkError, kOk);
    return;
  }
  // The search writes what it finds over the scans' mark files: IDs a
  // registration gave their marks go there only on the user's word.
  bool keepFileIDs = false;
  if (chkbxSaveMarks->isChecked()) {
    std::vector<TQsMarkCatalog *> searched;
    // Bounded by both keepers, so a scan without a mark catalog is left out of the question.
    for (int32_t i = 0; i < scans->Count() && i < Marks().Count(); ++i)
      if (!aSelectedOnly || scans->GetCatalog(i)->Selected())
        searched.push_back(Marks().GetMarkCatalog(i));
    const TRegistrationIDs ids = AskRegistrationIDs(
        searched, QStringLiteral("The search writes the marks it finds into the scans' mark files (\"Save marks\")."));
    if (ids == TRegistrationIDs::riCancel)
      return;
    keepFileIDs = ids == TRegistrationIDs::riKeepFileIDs;
  }
  QWidget *owner = Owner();
  // Two bars (step and overall) when more than one scan is searched.
  ShowProcForm(
      owner, count > 1 ? 2 : 1, {TProcButton::pbtnOk, TProcButton::pbtnCancel, TProcButton::pbtnAdvanced},
      [owner](TProcButton aButton) {
        // Cancel stops the scan being searched, its loft build or its bands.
        if (aButton == TProcButton::pbtnCancel && QsRInterface)
          R().MarkFounder().StopProc();
        else if (aButton == TProcButton::pbtnMinimize)
          owner->window()->showMinimized();
      },
      // The search cannot pause: its Pause stays off rather than do nothing.
      {TProcButton::pbtnOk, TProcButton::pbtnAdvanced}, TProcButton::pbtnCancel, QStringLiteral("Pause"), false);
  if (ProcForm)
    ProcForm->SetProcName(QStringLiteral("Searching targets..."));
  TQsMarkFounder &founder = R().MarkFounder();
  founder.SetPointsCatalogs(scans);
  founder.SetMarkCatalogs(R().MarksCatalogs());
  founder.SetProcCount(4);
  founder.SetSaveMarksToFile(chkbxSaveMarks->isChecked());
  founder.SetKeepFileIDs(keepFileIDs);
  // Reset before RunFound, since the scan-end and progress callbacks read them during the run.
  FSearchCount = count;
  FSearchEnded = 0;
  // The search takes each scan it searches out of its block, which is built
  // again from the scans left in it.
  const std::vector<TQsRBlockKeeper::RMember> members = Blocks().Members();
  founder.RunFound(aSelectedOnly);
  // A mark file whose folder takes no new file is written in place only on
  // the user's word, asked here, once the search is over, as the marks
  // panel's save asks.
  founder.WriteInPlaceAsked([this](int32_t aScan) { return AskWriteMarksInPlace(*Marks().GetMarkCatalog(aScan)); });
  // By block: how many of its scans the search took out of it.
  std::map<int32_t, int32_t> released;
  // Counted per block number, e.g. two scans of block 1 released give released[1] == 2.
  for (const TQsRBlockKeeper::RMember &m : members)
    if (m.Catalog->BlockID() != m.BlockID)
      ++released[Blocks().BlockNumber(m.BlockID)];
  // The blocks drop the released scans and are rebuilt from what is left, or emptied.
  Blocks().TakeOutReleased(members);
  QStringList blockLines;
  // The map yields blocks in number order; a number outside the block list gets no line.
  for (const auto &[block, scans] : released)
    if (block >= 0 && block < Blocks().Count())
      blockLines << QStringLiteral("Block %1: the search took %2 of its scans out; %3.")
                        .arg(QString::fromStdString(Blocks().Block(block).Name()))
                        .arg(scans)
                        .arg(Blocks().Block(block).ScanCount() == 0
                                 ? QStringLiteral("no scan is left in it and it keeps no targets")
                                 : QStringLiteral("it was built again from the scans left in it"));
  const int32_t error = founder.ErrorCode();
  if (ProcForm) {
    // A run that failed keeps its bars where they stopped, as a cancelled one
    // does: a full bar would claim the search done. The step line set below
    // says what happened.
    if (error != 0 || !founder.Failures().empty())
      ProcForm->SetProcCancel(true);
    ProcForm->SetWaitStatus(false);
    // The step line is short; the whole account, which names every scan that
    // was not searched and why, goes into the window's information box.
    QStringList lines;
    const QString found = FoundMarksText(count, founder.RefusedCount());
    if (!found.isEmpty())
      lines << found + QLatin1Char('.');
    if (const QString ids = SearchIDsText(keepFileIDs); !ids.isEmpty())
      lines << ids;
    lines << blockLines;
    // Each mark kept beside a found one is named: the user decides which
    // of the two is the target.
    for (const TQsMarkFounder::RScanResult &r : founder.Searched())
      if (!r.Beside.empty())
        lines << QStringLiteral("Scan \"%1\": kept where they were though a found mark lies near them, not on them: %2.")
                     .arg(ScanName(r.Scan), QString::fromStdString(BesideMarksText(r.Beside, "№", 0)));
    for (const TQsMarkFounder::RFoundFailure &f : founder.Failures())
      lines << SearchFailureText(f.Scan, f.Code);
    lines << SearchFileLines();
    for (const TQsMarkFounder::RSkippedLevels &k : founder.SkippedLevels())
      lines << QStringLiteral("Scan \"%1\": %2 of the %3 copies of its planar view (coarse and squeezed) were not "
                              "searched for want of memory; targets under a wide beam or far above or below the "
                              "scanner may be missed.")
                   .arg(ScanName(k.Scan))
                   .arg(k.Skipped)
                   .arg(k.Of);
    // Every line goes into the information box, which is opened when there is anything to say and
    // it is not yet open.
    ProcForm->Info()->setPlainText(lines.join(QLatin1Char('\n')));
    if (!lines.isEmpty() && !ProcForm->Info()->isEnabled())
      ProcForm->ShowInfo();
    // Last, as setting the step pumps messages: the window is whole by then.
    const int32_t failed = int32_t(founder.Failures().size());
    if (error == kErrStopped)
      ProcForm->SetProcName(QStringLiteral("Canceled!"));
    else if (failed > 0)
      ProcForm->SetProcName(QStringLiteral("%1 of %2 scans not searched!").arg(failed).arg(count));
    else if (error != 0)
      ProcForm->SetProcName(QsPointsErrorText(error));
    else if (const int32_t unwritten = int32_t(std::count_if(founder.Unwritten().begin(), founder.Unwritten().end(),
                                                              [](const auto &u) { return !u.NoFile; }));
             unwritten > 0)
      ProcForm->SetProcName(QStringLiteral("Done: %1 targets found; %2 not written!")
                                .arg(founder.FoundCount())
                                .arg(unwritten == 1 ? QStringLiteral("1 mark file")
                                                    : QStringLiteral("%1 mark files").arg(unwritten)));
    else
      ProcForm->SetProcName(QStringLiteral("Done: %1 targets found").arg(founder.FoundCount()));
    // The window stays until the user presses OK or Cancel; HandleMessage pumps meanwhile, so
    // commands pressed now are parked.
    while (ProcForm && !ProcForm->ProcDone() && !ProcForm->ProcCancel())
      HandleMessage();
  }
  CloseProcForm(owner);
  // The search changed which scans are free, so the lists are rebuilt.
  ShowFreeScans();
}

void TQsRegFrame::btnSaveMarksClick() {
  if (ShowDlg(QStringLiteral("Save mark catalog?"), dkConfirmation, kYesNo) != mrYes)
    return;
  // A registration's IDs go over those the files hold only on a Yes.
  std::vector<TQsMarkCatalog *> catalogs;
  // Every scan's mark catalog is offered to the IDs question, bounded by both counts.
  for (int32_t i = 0; i < ScanCount() && i < Marks().Count(); ++i)
    catalogs.push_back(Marks().GetMarkCatalog(i));
  const TRegistrationIDs ids = AskRegistrationIDs(catalogs);
  if (ids == TRegistrationIDs::riCancel)
    return;
  const bool keepFileIDs = ids == TRegistrationIDs::riKeepFileIDs;
  TQsRInterface::RMarkSaveCounts counts;
  // A catalog read only up to a damaged line is written only on the user's
  // word: its file holds marks the scan does not.
  // A failed write is named in the account with the others: one scan's
  // full disk does not hide what became of the rest.
  R().SaveMarkCatalogs(
      [this](int32_t aScan) { return AskWritePartlyReadMarks(*Marks().GetMarkCatalog(aScan), ScanName(aScan)); },
      &counts,
      [this](int32_t aScan) { return AskReplaceChangedMarks(*Marks().GetMarkCatalog(aScan), ScanName(aScan)); },
      keepFileIDs, [this](int32_t aScan) { return AskWriteMarksInPlace(*Marks().GetMarkCatalog(aScan)); });
  QString text = QStringLiteral("Mark catalogs written: %1, unchanged: %2.").arg(counts.Written).arg(counts.Unchanged);
  if (keepFileIDs)
    text += QStringLiteral("\nThe IDs their files hold were kept for the marks a registration renumbered; the "
                           "registration's IDs stay in the program.");
  // By reason: a file read only up to a damaged line, or changed on disk.
  std::map<QString, QStringList> kept;
  for (int32_t scan : counts.Kept)
    kept[KeptMarksReason(*Marks().GetMarkCatalog(scan))] << ScanName(scan);
  for (const auto &[reason, names] : kept)
    text += QStringLiteral("\nNot written (") + reason + QStringLiteral("): ") + names.join(QStringLiteral(", "));
  if (!counts.Failed.empty()) {
    QStringList names;
    // Each with its cause: a full disk, a share's error, another program.
    for (int32_t scan : counts.Failed) {
      const std::string &fault = Marks().GetMarkCatalog(scan)->WriteFault();
      names << ScanName(scan) +
                   (fault.empty() ? QString() : QStringLiteral(" (%1)").arg(QString::fromStdString(fault)));
    }
    text += QStringLiteral("\nWriting file error! Not written: ") + names.join(QStringLiteral(", "));
  }
  // Error if any write failed, warning if only some were kept back, information otherwise.
  ShowDlg(text, counts.Failed.empty() ? (counts.Kept.empty() ? dkInformation : dkWarning) : dkError, kOk);
}

// Stops at the first scan reporting doubles, makes it the active scan and names it. When no scan
// has doubles nothing is shown.
void TQsRegFrame::btnCheckDoublesClick() {
  QApplication::setOverrideCursor(Qt::WaitCursor);
  int32_t found = -1;
  for (int32_t i = 0; i < ScanCount() && found < 0; ++i)
    if (Marks().GetMarkCatalog(i)->DoublesPresens())
      found = i;
  QApplication::restoreOverrideCursor();
  if (found < 0)
    return;
  if (TScanPointsCatalogKeeper *scans = R().PointsCatalogs(); scans && found < scans->Count())
    scans->SetActiveNumber(found);
  ShowDlg("Nearby marks are found:\r" + ScanName(found), dkInformation, kOk);
}

// ---------------------------------------------------------------------------
// Blocks

void TQsRegFrame::btnAddBlockClick() {
  // Proposes the keeper's next name. The block is added only when the dialog is accepted, with the
  // name as edited.
  QString name = QString::fromStdString(Blocks().NewBlockName());
  if (InputDlg(QStringLiteral("Create block"), QStringLiteral("Block name:"), QChar(), false, name))
    Blocks().AddBlock(name.toStdString());
}

// Adds one chosen scan to the active block. A block's first scan is taken as its frame. A later
// scan must have at least m marks identified with the block's targets and solved (m is 2 for
// rotation in plan only, else 3), and the user must accept its residuals. Otherwise it gets its
// IDs back and stays free.
void TQsRegFrame::btnAddScanClick() {
  if (!ReadOptions(true) || !Blocks().HasActiveBlock())
    return;
  // Following may take scans out of blocks, so the active block is checked again below.
  FollowMarks();
  if (Marks().GetCountNotReg() == 0 || !Blocks().HasActiveBlock())
    return;
  QStringList names;
  for (int32_t i = 0; i < ScanCount(); ++i)
    names << ScanName(i);
  int32_t n = -1;
  {
    TSelectScanForm form(Reg(), Blocks(), Marks(), names, true, Owner());
    if (form.exec() != QDialog::Accepted)
      return;
    n = form.SelectedCatalog();
  }
  if (n < 0)
    return;
  // Rotation in plan only has fewer unknowns, so 2 identified marks suffice.
  const int32_t m = Reg().PntCalculator().AlgorithmNumber() == 0 ? 2 : kMinMarks;
  TQsRBlock &block = Blocks().ActiveBlock();
  const QString scanName = ScanName(n);
  const QString blockName = QString::fromStdString(block.Name());
  if (Marks().GetCountInBlock(block.BlockID()) == 0) {
    // The block's targets take the first scan's IDs: without any, no later
    // scan can be identified with them.
    TQsMarkCatalog &first = *Marks().GetMarkCatalog(n);
    // Counts marks with an ID other than -1.
    int32_t numbered = 0;
    for (int32_t i = 0; i < first.Count(); ++i)
      numbered += first.GetMark(i)->ID != -1 ? 1 : 0;
    if (numbered == 0) {
      ShowDlg(QStringLiteral("The marks of scan %1 have no IDs: press \"Assign IDs\" before building a block "
                             "scan by scan. The scan was not added.")
                  .arg(scanName),
              dkError, kOk);
      return;
    }
    // The first scan of a block is its frame: taken as it is.
    Reg().InitBlockCatalog();
    // false: the first scan is imported without a transform.
    Reg().ImportBasePoints_2(n, false, block.BlockCatalog(), false);
    ShowFreeScans();
    btnMarkCatalogClick();
    return;
  }
  Reg().SetScanCatalog(Marks().GetMarkCatalog(n));
  Reg().InitBlockCatalog();
  TQsMarkCatalog &base = block.BlockCatalog();
  // A scan not added gets back the IDs it had.
  TQsMarkCatalog &scan = *Marks().GetMarkCatalog(n);
  // IDs are saved by mark index. giveBack restores them over at most as many marks as were saved.
  std::vector<int32_t> ids;
  for (int32_t i = 0; i < scan.Count(); ++i)
    ids.push_back(scan.GetMark(i)->ID);
  const auto giveBack = [&scan, &ids] {
    for (int32_t i = 0; i < scan.Count() && size_t(i) < ids.size(); ++i)
      scan.GetMark(i)->ID = ids[size_t(i)];
  };
  int32_t kept = 0;
  // When the scan already shares at least m IDs with the block's targets, it is solved directly
  // without a new identification.
  if (Reg().ErrorCode() == 0 && Reg().CountSameID(base) >= m) {
    kept = Reg().ProcessScan_2(base, 0);
  } else {
    // Identified anew, each mark from no ID: an ID the scan's marks carry
    // (typed, or a file's) would be counted as no identification, and one
    // left on a mark the voting did not identify would name another target
    // of the block.
    scan.ClearID();
    const int32_t identified = Reg().AnalizeMarks(base);
    if (Reg().ErrorCode() != 0 || identified < m) {
      giveBack();
      ShowDlg(QStringLiteral("Scan %1 was not added: %2 of its %3 marks were identified with the targets of "
                             "block %4, %5 are needed.")
                  .arg(scanName)
                  .arg(identified)
                  .arg(scan.Count())
                  .arg(blockName)
                  .arg(m),
              dkError, kOk);
      return;
    }
    kept = Reg().ProcessScan_2(base, 0);
  }
  if (Reg().ErrorCode() != 0 || kept < m) {
    giveBack();
    ShowDlg(QStringLiteral("Scan %1 was not added: it could not be solved in block %2 (%3 marks kept, %4 are "
                           "needed).")
                .arg(scanName, blockName)
                .arg(kept)
                .arg(m),
            dkError, kOk);
    return;
  }
  // The residuals window: only acceptance imports the scan into the block.
  TDeltaForm form(Reg(), R().Settings().Accuracy(), Owner());
  if (form.exec() != QDialog::Accepted) {
    giveBack();
    return;
  }
  // true: the scan's points enter the block catalog through its solved transform.
  Reg().ImportBasePoints_2(n, true, base, false);
  ShowFreeScans();
}

void TQsRegFrame::btnMarkCatalogClick() {
  if (!Blocks().HasActiveBlock())
    return;
  FollowMarks();
  QStringList names;
  for (int32_t i = 0; i < ScanCount(); ++i)
    names << ScanName(i);
  TBlockCatalogForm form(Blocks().ActiveBlock(), Marks(), R().PointsCatalogs(), names, Owner());
  form.exec();
}

// Asks, then empties the active block and drops closed scans from every block; its scans become
// free.
void TQsRegFrame::btnClearBlockClick() {
  if (!Blocks().HasActiveBlock())
    return;
  TQsRBlock &block = Blocks().ActiveBlock();
  if (ShowDlg("Clear block " + QString::fromStdString(block.Name()), dkConfirmation, kYesNo) != mrYes)
    return;
  block.Clear();
  Blocks().DropClosedScans();
  ShowFreeScans();
}

// Asks, then removes every block, so every scan is free again.
void TQsRegFrame::btnClearBlocksClick() {
  if (ShowDlg(QStringLiteral("Delete all blocks?"), dkConfirmation, kYesNo) != mrYes)
    return;
  Blocks().Clear();
  ShowFreeScans();
}

void TQsRegFrame::lstbxBlocksClick() {
  const int row = lstbxBlocks->currentRow();
  if (row >= 0 && row < Blocks().Count())
    Blocks().SetActiveNumber(row);
}

// Assigns IDs to every scan's marks by chaining scans. All IDs are cleared first. Each free scan i
// opens chain b and is imported into the base catalog pre as it is. Each later free scan j is
// identified with pre and, once solved with at least 3 marks, joins the chain. At the end every
// BlockID goes back to -1, so the scans are left free but carry the chain's IDs.
void TQsRegFrame::btnMakeMarksIDClick() {
  if (!ReadOptions(true) || Marks().GetCountNotReg() == 0)
    return;
  TQsRScanRegister &reg = Reg();
  TQsMarkCatalogKeeper &marks = Marks();
  const int32_t count = marks.Count();
  reg.CreatePreBaseCatalog();
  TQsMarkCatalog &pre = *reg.BaseCatalog();
  TQsMarkCatalog &mini = *reg.BaseCatalogMini();
  // Every ID is cleared, also those of scans in blocks; the blocks are dropped below.
  marks.ClearID();
  QApplication::setOverrideCursor(Qt::WaitCursor);
  auto cat = [&marks](int32_t i) -> TQsMarkCatalog & { return *marks.GetMarkCatalog(i); };
  auto merge = [&](int32_t j, double b) {
    cat(j).SetBlockID(b);
    reg.ImportBasePoints_2(j, true, pre, true);
  };
  // Chain numbers count 1, 2, 3... within this run.
  double b = 0;
  bool freeLeft = true;
  while (freeLeft) {
    for (int32_t i = 0; i < count; ++i) {
      if (cat(i).BlockID() != -1.0)
        continue;
      b += 1;
      reg.ImportBasePoints_2(i, false, pre, true);
      cat(i).SetBlockID(b);
      int32_t k = 0;
      for (int32_t j = i + 1; j < count; ++j) {
        if (cat(j).BlockID() != -1.0)
          continue;
        reg.SetScanCatalog(&cat(j));
        const int32_t c = reg.AnalizeMarks(pre);
        // first is one past the index of the chain's first scan, e.g. a chain opened at scan 0
        // gives first = 1.
        int32_t first = 0;
        for (int32_t q = 0; q < count; ++q)
          if (cat(q).BlockID() == b) {
            first = q + 1;
            break;
          }
        // k counts the free scans tried in this chain; capped, it is how many scans the local
        // catalog is built from.
        ++k;
        // Direct join only near the chain's start: with first = 1, j - first < 5 allows scans 1 to
        // 5, and scan 6 goes through the local catalog.
        if (c >= kMinMarks && j - first < kChainReach) {
          if (reg.ProcessScan_2(pre, 0) >= kMinMarks)
            merge(j, b);
          continue;
        }
        try {
          k = std::min(k, kLocalScans);
          // The local catalog needs the scan just before j to be in the chain, and at least one
          // scan between i and j.
          if (j - i >= 2 && cat(j - 1).BlockID() == b) {
            reg.RecoordinatePoints(j - 1, k);
            // Building the local catalog solved other scans: scan j is the one to identify.
            reg.SetScanCatalog(&cat(j));
            cat(j).ClearID();
            // Identified with mini, the catalog built from the last k chain scans, rather than
            // with the whole chain.
            const int32_t t = reg.AnalizeMarks(mini);
            if (t >= kMinMarks) {
              if (reg.ProcessScan_2(mini, 0) >= kMinMarks) {
                // Every target of pre that mini also holds by ID takes mini's coordinates, weight
                // and use flag, before scan j is merged.
                for (int32_t p = 0; p < pre.Count(); ++p) {
                  RQsMark3D &pm = *pre.GetMark(p);
                  const int32_t q = mini.GetMarkNumber(pm.ID);
                  if (q < 0)
                    continue;
                  const RQsMark3D &mm = *mini.GetMark(q);
                  pm.X = mm.X;
                  pm.Y = mm.Y;
                  pm.Z = mm.Z;
                  pm.Weight = mm.Weight;
                  pm.UseMark = mm.UseMark;
                }
                merge(j, b);
              }
            } else {
              // Local identification failed: j falls back to pre, but only when it already had at
              // least 3 identified marks there.
              cat(j).ClearID();
              if (c >= kMinMarks && reg.AnalizeMarks(pre) >= kMinMarks && reg.ProcessScan_2(pre, 0) >= kMinMarks)
                merge(j, b);
            }
            // mini is emptied for the next scan.
            mini.SetCount(0);
          }
        } catch (...) {
        }
      }
      // Each chain advances the keeper's sequence number; it is reset to 0 when the IDs are
      // assigned.
      marks.SetLastSequenceNum(marks.LastSequenceNum() + 1);
    }
    // Loops again while the keeper still reports unregistered scans.
    freeLeft = marks.GetCountNotReg() > 0;
  }
  for (int32_t i = 0; i < count; ++i)
    cat(i).SetBlockID(-1.0);
  // Every scan is out of its block now, with new IDs: no block keeps targets
  // numbered as before.
  Blocks().DropClosedScans();
  QApplication::restoreOverrideCursor();
  QStringList names;
  for (int32_t i = 0; i < count; ++i)
    names << ScanName(i);
  {
    // Shows the IDs assigned, with pre as the targets' catalog, before pre is deleted.
    TAssignedIdForm form(marks, pre, names, Owner());
    form.exec();
  }
  reg.DeletePreBaseCatalog();
  marks.SetLastSequenceNum(0);
  ShowFreeScans();
}

// ---------------------------------------------------------------------------
// Registration

bool TQsRegFrame::EnoughMarks() {
  for (int32_t i = 0; i < ScanCount(); ++i)
    if (Marks().GetMarkCatalog(i)->Count() < kMinMarks) {
      ShowDlg("Not enough measured marks on scan: " + ScanName(i), dkError, kOk);
      return false;
    }
  return true;
}

// Shows the registration report. For blocks an accepted report applies the transforms of the
// blocks that have one, with one undo step, and names the others.
void TQsRegFrame::ShowReport(bool aBlocks) {
  TRegisterBlockForm form(Reg(), R().Settings(), Owner());
  if (aBlocks)
    form.InitBlock();
  else
    form.InitPointsCatalogs();
  const int result = form.exec();
  if (aBlocks && result == QDialog::Accepted) {
    // A block that could not be geo-referenced has no matrix: applied, its
    // scans would stay in the block's frame as if placed on the control points.
    std::vector<TQsRBlock *> placed;
    QStringList left;
    for (int32_t v = 0; v < Blocks().Count(); ++v) {
      TQsRBlock &b = Blocks().Block(v);
      // A zero last element of the 4x4 transform is read as no transform.
      if (b.TransformMatrix()[15] != 0)
        placed.push_back(&b);
      else
        left << QString::fromStdString(b.Name());
    }
    if (!placed.empty())
      ApplyBlocks(placed);
    if (!left.isEmpty())
      ShowDlg(QStringLiteral("%1 of %2 blocks could not be geo-referenced; their scans were left as they were: %3")
                  .arg(left.size())
                  .arg(Blocks().Count())
                  .arg(left.join(QStringLiteral(", "))),
              dkWarning, kOk);
  }
  ShowFreeScans();
}

// Registers all scans into blocks automatically under a progress window with no button handler,
// then shows the scans' report.
void TQsRegFrame::btnAutoBlockRegClick() {
  if (!ReadOptions(true) || !HaveScans())
    return;
  if (!EnoughMarks())
    return;
  if (ShowDlg(QStringLiteral("Start scan autoregistration?"), dkConfirmation, kYesNo) != mrYes)
    return;
  // Lets the confirmation close and the screen repaint before the long run.
  QApplication::processEvents();
  QWidget *owner = Owner();
  ShowProcForm(owner, 1, {TProcButton::pbtnOk, TProcButton::pbtnCancel, TProcButton::pbtnAdvanced}, nullptr,
               {TProcButton::pbtnOk, TProcButton::pbtnAdvanced}, TProcButton::pbtnCancel, QStringLiteral("Pause"),
               false);
  if (ProcForm)
    ProcForm->SetProcName(QStringLiteral("Block registration... "));
  Reg().AutoRegistrationBlock_2();
  CloseProcForm(owner);
  ShowReport(false);
}

// Registers the active block's scans against its base catalog, after following marks, and shows
// the report. The block must hold base points and scans.
void TQsRegFrame::btnRegisterBlockClick() {
  if (!ReadOptions(true) || !Blocks().HasActiveBlock())
    return;
  FollowMarks();
  TQsRBlock &block = Blocks().ActiveBlock();
  if (!HaveBlockCatalog(block))
    return;
  if (Marks().GetCountInBlock(block.BlockID()) == 0) {
    ShowDlg(QStringLiteral("Scans for registration are not found!"), dkError, kOk);
    return;
  }
  Reg().RegisterActiveBlock();
  ShowReport(false);
}

// Registers the scans on the control points, then lists as left out every scan whose BlockID
// differs from the active block's; with no active block every scan is listed.
void TQsRegFrame::btnScansToGeoClick() {
  if (!ReadOptions(true) || !HaveScans() || !HaveGeo())
    return;
  if (!EnoughMarks())
    return;
  if (ShowDlg(QStringLiteral("Start scan autoregistration?"), dkConfirmation, kYesNo) != mrYes)
    return;
  Reg().AutoRegistrationGeo();
  // A scan with fewer than three marks identified with control points is
  // left out of the solution: the user learns which, not only from a
  // missing column.
  QStringList left;
  const double geoBlock = Blocks().HasActiveBlock() ? Blocks().ActiveBlock().BlockID() : -1.0;
  for (int32_t i = 0; i < ScanCount(); ++i)
    if (Marks().GetMarkCatalog(i)->BlockID() != geoBlock || geoBlock == -1.0)
      left << ScanName(i);
  ShowReport(false);
  if (!left.isEmpty())
    ShowDlg(QStringLiteral("%1 of %2 scans were left out: fewer than 3 of their marks were identified with control "
                           "points, so they were not recalculated: %3")
                .arg(left.size())
                .arg(ScanCount())
                .arg(left.join(QStringLiteral(", "))),
            dkWarning, kOk);
}

// Geo-references the active block. Blocks rebuilt since their last registration are registered
// again first. The block's solution is shown for acceptance, then the block's transform is applied
// to its scans and the re-registered blocks are named.
void TQsRegFrame::btnBlockToGeoClick() {
  if (!ReadOptions(true) || !Blocks().HasActiveBlock())
    return;
  FollowMarks();
  TQsRBlock &block = Blocks().ActiveBlock();
  if (!HaveBlockCatalog(block) || !HaveGeo())
    return;
  // The scans' transforms in the block are applied below with its
  // geo-reference: they are found again where the block was built anew.
  const std::vector<int32_t> again = Reg().RegisterBlocksBehind(true);
  Reg().RegisterActiveBlockToGeo();
  // Without three identified base points there is no geo-reference: applying
  // the empty solution would leave the scans in the block's frame as if placed.
  if (block.TransformMatrix()[15] == 0) {
    ShowDlg("Base points are not identified in block " + QString::fromStdString(block.Name()) + "!", dkError, kOk);
    return;
  }
  // Only an accepted residuals window stores the transform and applies it.
  TDeltaForm form(Reg(), R().Settings().Accuracy(), Owner());
  if (form.exec() != QDialog::Accepted)
    return;
  block.ImportTransformMatrix(Reg().PntCalculator().TransformMatrix());
  ApplyBlocks({&block});
  TellRegisteredAgain(again);
}

// Registers every block on the control points. Blocks rebuilt since their last registration are
// registered again first, and the report applies the transforms that were found.
void TQsRegFrame::btnBlocksToGeoClick() {
  if (!ReadOptions(true) || !HaveScans() || !HaveGeo())
    return;
  FollowMarks();
  const std::vector<int32_t> again = Reg().RegisterBlocksBehind(false);
  Reg().RegisterBlocksToGeo();
  ShowReport(true);
  TellRegisteredAgain(again);
}

namespace {

// A clipboard scan keeps its overview in the transformed frame: it goes back
// to the scan's own frame before the transform is switched off.
void UntransformOverview(TScanPointsCatalog &aScan) {
  // Only a scan held in memory (not on disk) with a transform is recalculated; the others are left
  // as they are.
  if (!aScan.FileOnDisk() && aScan.TransformMatrix()[15] != 0)
    aScan.RecalculateUpLayerBuffer(true);
}

} // namespace

// One undo step of the points page for a change of scan transforms.
class TQsRegFrame::TTransformUndo {
public:
  TTransformUndo() : FHistory(QsInterface ? QsInterface->History() : nullptr) {
    if (FHistory)
      FHistory->AddAction(TQsHistoryActionCode::hasRegisteration);
  }
  ~TTransformUndo() {
    if (FHistory)
      FHistory->EndAction();
  }
  TTransformUndo(const TTransformUndo &) = delete;
  TTransformUndo &operator=(const TTransformUndo &) = delete;
  // Keeps the scan's transform before it changes.
  void AddScan(int32_t aNumber) {
    if (FHistory)
      FHistory->AddScan(aNumber);
  }

private:
  TQsHistory *FHistory;
};

// One undo step covers the scans of every block applied.
void TQsRegFrame::ApplyBlocks(const std::vector<TQsRBlock *> &aBlocks) {
  TTransformUndo undo;
  for (TQsRBlock *b : aBlocks)
    ApplyBlockTransforms(*b, undo);
}

// For each scan of aBlock: its transform is kept for undo, the overview goes back to the scan's
// frame, and the transform is cleared. Then the scan's own transform into the block and the
// block's transform are applied in that order, each only when its last element is nonzero.
void TQsRegFrame::ApplyBlockTransforms(TQsRBlock &aBlock, TTransformUndo &aUndo) {
  TScanPointsCatalogKeeper *scans = R().PointsCatalogs();
  if (!scans)
    return;
  for (int32_t i = 0; i < scans->Count() && i < ScanCount(); ++i) {
    TQsMarkCatalog &marks = *Marks().GetMarkCatalog(i);
    if (marks.BlockID() != aBlock.BlockID())
      continue;
    aUndo.AddScan(i);
    TScanPointsCatalog &scan = *scans->GetCatalog(i);
    UntransformOverview(scan);
    scan.ClearTransformMatrix();
    if (marks.TransformMatrix()[15] != 0)
      scan.ApplyMatrix(marks.TransformMatrix());
    if (aBlock.TransformMatrix()[15] != 0)
      scan.ApplyMatrix(aBlock.TransformMatrix());
  }
}

// Saves block registration with one undo step over every scan in a block, whose overviews are
// first taken back to their own frame. The undo scope closes before the blocks registered again
// are named.
void TQsRegFrame::btnSaveBlockRegClick() {
  TScanPointsCatalogKeeper *scans = R().PointsCatalogs();
  if (!scans)
    return;
  FollowMarks();
  std::vector<int32_t> again;
  {
    // One undo step puts every scan's transform back as it was.
    TTransformUndo undo;
    for (int32_t i = 0; i < scans->Count() && i < ScanCount(); ++i)
      if (Marks().GetMarkCatalog(i)->BlockID() != -1.0) {
        undo.AddScan(i);
        UntransformOverview(*scans->GetCatalog(i));
      }
    again = R().SaveBlockRegistration();
  }
  TellRegisteredAgain(again);
}

// Names the blocks registered again, skipping numbers outside the block list; with none, it stays
// silent.
void TQsRegFrame::TellRegisteredAgain(const std::vector<int32_t> &aBlocks) {
  QStringList names;
  for (int32_t v : aBlocks)
    if (v >= 0 && v < Blocks().Count())
      names << QString::fromStdString(Blocks().Block(v).Name());
  if (names.isEmpty())
    return;
  ShowDlg(names.size() == 1
              ? QStringLiteral("Block %1 was registered again before its scans' transforms were applied: it was "
                               "built anew from its scans' marks after its last registration. \"Registration in "
                               "block\" shows its residuals.")
                    .arg(names.front())
              : QStringLiteral("%1 blocks were registered again before their scans' transforms were applied: they "
                               "were built anew from their scans' marks after their last registration: %2. "
                               "\"Registration in block\" shows the residuals of each.")
                    .arg(names.size())
                    .arg(names.join(QStringLiteral(", "))),
          dkInformation, kOk);
}

// Edits the control points, then switches the geo commands by their new count.
void TQsRegFrame::btnGeoCatalogClick() {
  if (!R().GeoCatalog())
    return;
  TGeoCatalogForm form(*R().GeoCatalog(), R().Settings(), Owner());
  form.exec();
  GeoCatalogsChange();
  ActiveBlockChange();
}
