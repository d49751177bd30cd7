#include "points/ui/QsPointsMarks.h"

#include <QApplication>
#include <QEvent>
#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QStyle>
#include <QTableWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <stdexcept>

#include "foundation/QsPSettings.h"
#include "foundation/ui/vrxDialogs.h"
#include "foundation/ui/vrxUiThread.h"
#include "foundation/vrxRound.h"
#include "points/QsInterface.h"
#include "points/QsMarkCatalog.h"
#include "points/QsMarkCatalogKeeper.h"
#include "points/QsMarkCreatorCustom.h"
#include "points/QsTools.h"
#include "points/ui/QsMarkSave.h"
#include "points/view/QsViewer.h"
#include "scans/ScanPointsCatalog.h"
#include "scans/ScanPointsCatalogKeeper.h"
#include "scans/ui/QsFileDialogs.h"

namespace {
constexpr uint16_t kYesNo = 3; // Yes and No of the message box table
constexpr uint16_t kOk = 4;
constexpr uint16_t kYesNoCancel = 11;
constexpr int kMarksListHeight = 143;
constexpr int kIdColumnWidth = 50;
constexpr int kMaxCoordColumnWidth = 200;

QToolButton *MarkButton(QWidget *aParent, QStyle::StandardPixmap aImage, const QString &aHint) {
  auto *b = new QToolButton(aParent);
  b->setIcon(aParent->style()->standardIcon(aImage));
  b->setToolTip(aHint);
  b->setAutoRaise(true);
  b->setEnabled(false);
  return b;
}

QString Cell(const std::string &aText) { return QString::fromStdString(" " + aText); }
} // namespace

TQsMarksPanel::TQsMarksPanel(TQsInterface *aRoot, QWidget *aMarksListHost, QWidget *aParent)
    : QWidget(aParent), pnlPolintList(aMarksListHost), FRoot(aRoot) {
  spdbtnRegistration = new QToolButton(this);
  spdbtnRegistration->setText("Set Marks");
  spdbtnRegistration->setCheckable(true);
  spdbtnRegistration->setEnabled(false);
  spdbtnRegistration->setToolButtonStyle(Qt::ToolButtonTextOnly);
  spdbtnAddMark = MarkButton(this, QStyle::SP_FileDialogNewFolder, "Add Mark...");
  spdbtnRemoveMark = MarkButton(this, QStyle::SP_DialogDiscardButton, "Remove Mark");
  spdbtnRemoveAll = MarkButton(this, QStyle::SP_TrashIcon, "Remove All Marks");
  spdbtnOpenCatalog = MarkButton(this, QStyle::SP_DialogOpenButton, "Import Catalog of Marks...");
  spdbtnRegister = MarkButton(this, QStyle::SP_ArrowRight, "Register Scan...");
  spdbtnSaveMarkCatalog = MarkButton(this, QStyle::SP_DialogSaveButton, "Save Catalog of Marks");
  spdbtnSaveAllMarkCatalogs = MarkButton(this, QStyle::SP_DriveHDIcon, "Save All Catalogs of Marks");
  spdbtnExportCatalog = MarkButton(this, QStyle::SP_FileIcon, "Export Catalog of Marks...");
  spdbtnUnRegister = MarkButton(this, QStyle::SP_BrowserStop, "Reset Registration");
  auto *layout = new QGridLayout(this);
  layout->setContentsMargins(2, 2, 2, 2);
  layout->addWidget(spdbtnRegistration, 0, 0, 1, 5);
  QToolButton *row1[] = {spdbtnAddMark, spdbtnRemoveMark, spdbtnRemoveAll, spdbtnOpenCatalog, spdbtnRegister};
  QToolButton *row2[] = {spdbtnSaveMarkCatalog, spdbtnSaveAllMarkCatalogs, spdbtnExportCatalog, spdbtnUnRegister};
  for (int i = 0; i < 5; ++i)
    layout->addWidget(row1[i], 1, i);
  for (int i = 0; i < 4; ++i)
    layout->addWidget(row2[i], 2, i);

  if (!pnlPolintList) {
    // Hosted by nobody: the grid gets a window-less widget of its own.
    pnlPolintList = new QWidget(this);
    pnlPolintList->hide();
  }
  lblPointCatalog = new QLabel("Catalog of Points:", pnlPolintList);
  strgrdMarks = new QTableWidget(pnlPolintList);
  strgrdMarks->setColumnCount(FMarksGridColCount);
  strgrdMarks->setHorizontalHeaderLabels({" №", " ID", " X", " Y", " Z"});
  strgrdMarks->verticalHeader()->hide();
  strgrdMarks->verticalHeader()->setDefaultSectionSize(18);
  strgrdMarks->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  strgrdMarks->setEditTriggers(QAbstractItemView::NoEditTriggers);
  strgrdMarks->setSelectionBehavior(QAbstractItemView::SelectRows);
  strgrdMarks->setColumnWidth(0, 40);
  // The host may come with a layout of its own: the label and grid join it.
  QLayout *listLayout = pnlPolintList->layout();
  if (!listLayout) {
    listLayout = new QVBoxLayout(pnlPolintList);
    listLayout->setContentsMargins(2, 2, 2, 2);
  }
  // The grid keeps the catalogue's metres whatever units the page shows.
  lblMarksUnits = new QLabel(QStringLiteral("X, Y, Z in m"), pnlPolintList);
  lblMarksUnits->setObjectName(QStringLiteral("lblMarksUnits"));
  if (auto *box = qobject_cast<QBoxLayout *>(listLayout)) {
    auto *title = new QHBoxLayout;
    title->addWidget(lblPointCatalog);
    title->addSpacing(12);
    title->addWidget(lblMarksUnits);
    title->addStretch(1);
    box->addLayout(title);
  } else {
    listLayout->addWidget(lblPointCatalog);
    listLayout->addWidget(lblMarksUnits);
  }
  if (auto *box = qobject_cast<QBoxLayout *>(listLayout))
    box->addWidget(strgrdMarks, 1);
  else
    listLayout->addWidget(strgrdMarks);
  pnlPolintList->installEventFilter(this);
  pnlPolintList->setFixedHeight(0);
  pnlPolintList->setEnabled(false);

  connect(spdbtnRegistration, &QToolButton::toggled, this, [this](bool aOn) {
    if (aOn)
      EnterMarksMode();
    else
      LeaveMarksMode();
  });
  connect(spdbtnAddMark, &QToolButton::clicked, this, [this] { RunPanelCommand([this] { AddMark(); }); });
  connect(spdbtnRemoveMark, &QToolButton::clicked, this,
          [this] { RunPanelCommand([this] { RemoveSelectedMarks(); }); });
  connect(spdbtnRemoveAll, &QToolButton::clicked, this, [this] { RunPanelCommand([this] { RemoveAllMarks(); }); });
  connect(spdbtnSaveMarkCatalog, &QToolButton::clicked, this,
          [this] { RunPanelCommand([this] { SaveMarkCatalog(); }); });
  connect(spdbtnSaveAllMarkCatalogs, &QToolButton::clicked, this,
          [this] { RunPanelCommand([this] { SaveAllMarkCatalogs(); }); });
  connect(spdbtnOpenCatalog, &QToolButton::clicked, this, [this] { RunPanelCommand([this] { ImportMarkCatalog(); }); });
  connect(spdbtnExportCatalog, &QToolButton::clicked, this, [this] {
    if (FOnExportCatalog)
      if (TQsMarkCatalog *c = ViewMarkCatalog())
        FOnExportCatalog(c);
  });
  connect(spdbtnRegister, &QToolButton::clicked, this, [this] { Fire(FOnRegister); });
  connect(spdbtnUnRegister, &QToolButton::clicked, this, [this] { Fire(FOnUnRegister); });
  connect(strgrdMarks, &QTableWidget::itemSelectionChanged, this, [this] { GridClicked(); });
  FillMarksGrid();
}

TQsMarksPanel::~TQsMarksPanel() = default;

void TQsMarksPanel::RunPanelCommand(TEvent aCommand) {
  if (FOnCommand)
    FOnCommand(std::move(aCommand));
  else
    aCommand();
}

bool TQsMarksPanel::MarksMode() const { return spdbtnRegistration->isChecked(); }

TQsMarkCatalog *TQsMarksPanel::ViewMarkCatalog() const {
  try {
    return FRoot ? FRoot->ViewMarkCatalog() : nullptr;
  } catch (const std::out_of_range &) {
    return nullptr;
  }
}

TQsViewer *TQsMarksPanel::ActiveViewer() const {
  return FRoot && FRoot->ViewerKeeper() ? FRoot->ViewerKeeper()->ActiveViewer() : nullptr;
}

void TQsMarksPanel::EnterMarksMode() {
  if (!spdbtnRegistration->isChecked()) {
    spdbtnRegistration->setChecked(true); // comes back here through the toggle
    return;
  }
  if (FRoot->ViewerKeeper())
    FRoot->ViewerKeeper()->SetMode(TQsViewerMode::qsvmSelectPoints);
  spdbtnAddMark->setEnabled(bool(FNewMarkDialog));
  const bool catalogs = FRoot->MarksCatalogs()->Count() > 0;
  spdbtnRemoveMark->setEnabled(catalogs);
  spdbtnRemoveAll->setEnabled(catalogs);
  spdbtnOpenCatalog->setEnabled(true);
  spdbtnExportCatalog->setEnabled(true);
  FRoot->SetScansOpened(true);
  pnlPolintList->setFixedHeight(kMarksListHeight);
  pnlPolintList->setEnabled(true);
  if (FOnMarksModeChange)
    FOnMarksModeChange(true);
  Fire(FOnUpdateActiveView);
  FillMarksGrid();
  SelectActiveRow(ViewMarkCatalog());
}

void TQsMarksPanel::LeaveMarksMode() {
  for (QToolButton *b : {spdbtnAddMark, spdbtnRemoveMark, spdbtnRemoveAll, spdbtnSaveMarkCatalog,
                         spdbtnSaveAllMarkCatalogs, spdbtnOpenCatalog, spdbtnExportCatalog})
    b->setEnabled(false);
  FRoot->SetScansOpened(false);
  if (FRoot->ViewerKeeper())
    FRoot->ViewerKeeper()->SetMode(TQsViewerMode::qsvmView);
  Fire(FOnSelectCommand);
  pnlPolintList->setFixedHeight(0);
  pnlPolintList->setEnabled(false);
  if (spdbtnRegistration->isChecked()) {
    const QSignalBlocker block(spdbtnRegistration);
    spdbtnRegistration->setChecked(false);
  }
  UpdateScanButtons();
  if (FOnMarksModeChange)
    FOnMarksModeChange(false);
}

void TQsMarksPanel::FillMarksGrid() {
  FFilling = true;
  TQsMarkCatalog *catalog = ViewMarkCatalog();
  const int32_t count = catalog ? catalog->Count() : 0;
  strgrdMarks->clearContents();
  if (count > 0) {
    strgrdMarks->setRowCount(count);
    strgrdMarks->setSelectionMode(QAbstractItemView::ExtendedSelection);
    strgrdMarks->setShowGrid(true);
    strgrdMarks->setEnabled(true);
    const QBrush fixed = strgrdMarks->palette().button();
    for (int32_t i = 0; i < count; ++i) {
      const RQsMark3D m = catalog->GetMarkTransform(i);
      auto *number = new QTableWidgetItem(Cell(std::to_string(i)));
      number->setBackground(fixed);
      strgrdMarks->setItem(i, 0, number);
      strgrdMarks->setItem(i, 1, new QTableWidgetItem(Cell(std::to_string(m.ID))));
      // Coordinates always with "." whatever the user's separator.
      strgrdMarks->setItem(i, 2, new QTableWidgetItem(Cell(ReplaceDecimalSeparator(FloatToStrDecimals(m.X, 6), '.'))));
      strgrdMarks->setItem(i, 3, new QTableWidgetItem(Cell(ReplaceDecimalSeparator(FloatToStrDecimals(m.Y, 6), '.'))));
      strgrdMarks->setItem(i, 4, new QTableWidgetItem(Cell(ReplaceDecimalSeparator(FloatToStrDecimals(m.Z, 6), '.'))));
    }
  } else {
    strgrdMarks->setRowCount(1);
    strgrdMarks->setSelectionMode(QAbstractItemView::NoSelection);
    strgrdMarks->setEnabled(false);
  }
  FFilling = false;
  SetMarkButtonsEnabled();
}

void TQsMarksPanel::UpdateScanButtons() {
  // "Set Marks" and the register commands need open scans; the register
  // buttons also need the page's commands behind them.
  const bool scans = FRoot->PointsCatalogs()->Count() > 0;
  spdbtnRegistration->setEnabled(scans);
  spdbtnRegister->setEnabled(scans && FOnRegister);
  spdbtnUnRegister->setEnabled(scans && FOnUnRegister);
}

void TQsMarksPanel::SetMarkButtonsEnabled() {
  UpdateScanButtons();
  const bool on = MarksMode();
  // "Add Mark..." needs its dialog.
  spdbtnAddMark->setEnabled(on && FNewMarkDialog);
  spdbtnRemoveMark->setEnabled(on);
  spdbtnRemoveAll->setEnabled(on);
  spdbtnSaveAllMarkCatalogs->setEnabled(on);
  spdbtnSaveMarkCatalog->setEnabled(on && FRoot->Settings()->ViewScan() != -1);
}

void TQsMarksPanel::SizeMarksGridColumns() {
  const int cols = strgrdMarks->columnCount();
  if (cols < 3)
    return;
  strgrdMarks->setColumnWidth(1, kIdColumnWidth);
  const int rest = strgrdMarks->viewport()->width() - strgrdMarks->columnWidth(0) - strgrdMarks->columnWidth(1) - cols;
  const int each = std::min(kMaxCoordColumnWidth, std::max(0, Round32(double(rest) / (cols - 2))));
  for (int c = 2; c < cols; ++c)
    strgrdMarks->setColumnWidth(c, each);
}

bool TQsMarksPanel::eventFilter(QObject *aObject, QEvent *aEvent) {
  if (aObject == pnlPolintList && aEvent->type() == QEvent::Resize)
    SizeMarksGridColumns();
  return QWidget::eventFilter(aObject, aEvent);
}

void TQsMarksPanel::SelectActiveRow(TQsMarkCatalog *aCatalog) {
  if (!aCatalog || aCatalog->Count() == 0 || aCatalog->ActiveNumber() < 0)
    return;
  FFilling = true;
  strgrdMarks->setCurrentCell(aCatalog->ActiveNumber(), 0);
  strgrdMarks->selectRow(aCatalog->ActiveNumber());
  FFilling = false;
}

void TQsMarksPanel::GridClicked() {
  if (FFilling)
    return;
  TQsMarkCatalog *catalog = ViewMarkCatalog();
  const int row = strgrdMarks->currentRow();
  if (catalog && catalog->Count() > 0 && row >= 0 && row < catalog->Count())
    catalog->SetActiveNumber(row);
}

void TQsMarksPanel::MarkCatalogChangeActive(int32_t aCatalogNumber) {
  QPointer<TQsMarksPanel> self(this);
  RunOnUiThread([self, aCatalogNumber] {
    if (!self || aCatalogNumber != self->FRoot->Settings()->ViewScan() || !self->ActiveViewer())
      return;
    TQsMarkCatalog *catalog = self->ViewMarkCatalog();
    if (!catalog || catalog->Count() == 0 || catalog->ActiveNumber() < 0)
      return;
    self->SelectActiveRow(catalog);
    Fire(self->FOnRedrawActiveView);
  });
}

void TQsMarksPanel::AddMark() {
  TQsMarkCatalog *catalog = ViewMarkCatalog();
  if (!FNewMarkDialog || !catalog)
    return;
  RQsNewMark m;
  if (!FNewMarkDialog(m))
    return;
  if (m.SetCoords) {
    // Typed as the grid shows marks: in a registered scan's frame, kept in
    // the scan's own, as a picked mark is.
    RPoint3DDbl pos;
    if (!OwnFramePosition(*catalog, m.Position, pos))
      return;
    RQsMark3D mark;
    mark.X = pos.X;
    mark.Y = pos.Y;
    mark.Z = pos.Z;
    mark.ID = m.ID;
    mark.Weight = 1;
    mark.UseMark = true;
    catalog->AddMark(mark);
    // Under the number the grid showed for a mark deleted since, it is that
    // mark again: its file keeps that mark's ID.
    catalog->PlaceAgain(catalog->Count() - 1);
    FillMarksGrid();
    return;
  }
  if (TQsMarkCreatorCustom *fitter = FRoot->Tools()->MarkCreator()) {
    fitter->SetMarkID(m.ID);
    fitter->SetMarkType(m.MarkType);
    fitter->SetMarkSize(m.MarkSize);
  }
  if (TQsSettings *global = FRoot->Settings()->GlobalSettings()) {
    global->SetMarkType(m.MarkType);
    global->SetMarkSizeCurrent(m.MarkSize);
  }
  Fire(FOnPickCommand);
}

bool TQsMarksPanel::OwnFramePosition(const TQsMarkCatalog &aCatalog, const RPoint3DDbl &aShown,
                                     RPoint3DDbl &aOwn) {
  if (aCatalog.OwnPosition(aShown, aOwn))
    return true;
  ShowDlg(QStringLiteral("The scan's registration cannot be taken back into its own coordinates (its transform "
                         "has no inverse): no mark was added. Reset the registration or register the scan again."),
          dkError, kOk);
  return false;
}

bool TQsMarksPanel::PickMark(int32_t X, int32_t Y) {
  TQsViewer *viewer = ActiveViewer();
  TQsMarkCreatorCustom *fitter = FRoot->Tools()->MarkCreator();
  TQsMarkCatalog *catalog = ViewMarkCatalog();
  if (!viewer || !fitter || !catalog)
    return false;
  RPoint3DDbl point;
  if (!viewer->GetCursorPosition(X, Y, point, true))
    return false;
  const int32_t viewScan = FRoot->Settings()->ViewScan();
  QApplication::setOverrideCursor(Qt::WaitCursor);
  fitter->CreateOrthoMark(viewScan, point);
  QApplication::restoreOverrideCursor();
  if (fitter->ErrorCode() != 0)
    return false;
  int32_t id = fitter->MarkID();
  if (fitter->MarkType() != TQsMarkType::smtSpot && FSelectMarkDialog && !FSelectMarkDialog(*fitter, id))
    return false;
  RPoint3DDbl pos;
  if (!OwnFramePosition(*catalog, fitter->Mark3DPos(), pos))
    return false;
  RQsMark3D mark;
  mark.X = pos.X;
  mark.Y = pos.Y;
  mark.Z = pos.Z;
  mark.ID = id;
  mark.Weight = 1;
  mark.UseMark = true;
  catalog->AddMark(mark);
  catalog->PlaceAgain(catalog->Count() - 1);
  FillMarksGrid();
  Fire(FOnSelectCommand);
  return true;
}

bool TQsMarksPanel::RemoveSelectedMarks() {
  TQsMarkCatalog *catalog = ViewMarkCatalog();
  if (!MarksMode() || !catalog || catalog->Count() == 0)
    return false;
  std::set<int> rows;
  for (const QModelIndex &i : strgrdMarks->selectionModel()->selectedRows())
    if (i.row() < catalog->Count())
      rows.insert(i.row());
  if (rows.empty())
    return true;
  QString question;
  if (rows.size() == 1) {
    const PQsMark3D active = catalog->ActiveMark();
    if (active && active->ID != -1)
      question = "Delete mark ID: " + QString::number(active->ID) + "?";
    else
      question = "Delete mark № " + QString::number(*rows.begin()) + "?";
  } else {
    question = "Delete few marks (" + QString::number(rows.size()) + ")?";
  }
  if (ShowDlg(question, dkConfirmation, kYesNo) != mrYes)
    return true;
  for (auto r = rows.rbegin(); r != rows.rend(); ++r)
    catalog->DeleteMark(*r);
  catalog->SetModified(true);
  FillMarksGrid();
  return true;
}

void TQsMarksPanel::RemoveAllMarks() {
  TQsMarkCatalog *catalog = ViewMarkCatalog();
  if (!catalog || ShowDlg("Delete all marks?", dkConfirmation, kYesNo) != mrYes)
    return;
  // The emptied catalogue is modified while its file holds marks; a scan in
  // a block takes what its marks gave the block's targets with it.
  catalog->LeaveBlock();
  catalog->Clear();
  FillMarksGrid();
}

void TQsMarksPanel::SaveMarkCatalog() {
  // The catalogue the grid shows, which Add and Remove change: the scan a
  // search or the planar view touched last may be another one. The project
  // keeps the control marks, so they have no file of their own to write.
  TQsMarkCatalog *catalog = ViewMarkCatalog();
  if (!catalog || catalog == FRoot->GeoCatalog() || !catalog->Modified())
    return;
  const QString file = QString::fromStdString(catalog->FileName());
  // A registration's IDs go over those the file holds only on a Yes.
  const TRegistrationIDs ids = AskRegistrationIDs({catalog});
  if (ids == TRegistrationIDs::riCancel)
    return;
  const bool keepIDs = ids == TRegistrationIDs::riKeepFileIDs;
  // A catalog read only up to a damaged line is written only on a Yes; a
  // No keeps it modified and the file as it is.
  switch (SaveMarkCatalogAsking(*catalog, keepIDs)) {
  case TQsMarkCatalog::TSaveResult::srFailed:
    ShowDlg(MarkWriteFailureText(*catalog, file), dkError, kOk);
    break;
  case TQsMarkCatalog::TSaveResult::srKept:
    // The other reasons were asked about, and the user said No.
    if (!catalog->HasFile())
      ShowDlg(QStringLiteral("Not written: the scan \"%1\" is kept only in memory.\nSave the scan as a point "
                             "catalog first: its marks are written beside it.")
                  .arg(MarkCatalogScanName(*catalog)),
              dkWarning, kOk);
    break;
  case TQsMarkCatalog::TSaveResult::srWritten:
    ShowDlg("Complete success!\nWritten: " + file +
                (keepIDs ? QStringLiteral(", with the IDs the file held for the marks a registration renumbered.")
                         : QString()),
            dkInformation, kOk);
    break;
  case TQsMarkCatalog::TSaveResult::srUnchanged:
    if (keepIDs)
      ShowDlg("Nothing was written: " + file +
                  " keeps its IDs, and the marks are otherwise as it holds them. The registration's IDs stay in "
                  "the program.",
              dkInformation, kOk);
    else
      ShowDlg("Complete success!\n" + file + " already holds these marks.", dkInformation, kOk);
    break;
  }
}

void TQsMarksPanel::SaveAllMarkCatalogs() {
  TQsMarkCatalogKeeper *keeper = FRoot->MarksCatalogs();
  std::vector<TQsMarkCatalog *> modified;
  for (int32_t i = 0; i < keeper->Count(); ++i)
    if (keeper->MarkCatalog(i)->Modified())
      modified.push_back(keeper->MarkCatalog(i));
  // A registration's IDs go over those the files hold only on a Yes.
  const TRegistrationIDs ids = AskRegistrationIDs(modified);
  if (ids == TRegistrationIDs::riCancel)
    return;
  const bool keepIDs = ids == TRegistrationIDs::riKeepFileIDs;
  bool failed = false;
  int32_t written = 0;
  QStringList idsKept, failures;
  // By reason: a file read only up to a damaged line, or changed on disk.
  std::map<QString, QStringList> kept;
  for (TQsMarkCatalog *catalog : modified) {
    const QString name = QString::fromStdString(std::filesystem::path(catalog->FileName()).filename().string());
    const bool renumbered = keepIDs && catalog->ReplacedIDCount() > 0;
    // A catalogue whose write failed, or that the user kept off its damaged
    // file, stays modified, so its edits never look saved.
    const TQsMarkCatalog::TSaveResult r = SaveMarkCatalogAsking(*catalog, keepIDs);
    if (r == TQsMarkCatalog::TSaveResult::srFailed) {
      failed = true;
      // Each with its cause: a full disk, a share's error, another program.
      failures << QStringLiteral("Not written: ") + name +
                      (catalog->WriteFault().empty() ? QString()
                                                     : " (" + QString::fromStdString(catalog->WriteFault()) + ")");
    } else if (r == TQsMarkCatalog::TSaveResult::srKept)
      // Marks with no file yet are named by their scan.
      kept[KeptMarksReason(*catalog)] << (catalog->HasFile() ? name : MarkCatalogScanName(*catalog));
    else if (r == TQsMarkCatalog::TSaveResult::srWritten)
      ++written;
    if (renumbered && r != TQsMarkCatalog::TSaveResult::srFailed && r != TQsMarkCatalog::TSaveResult::srKept)
      idsKept << name;
  }
  QStringList lines;
  if (!idsKept.isEmpty())
    lines << QStringLiteral("The IDs their files hold were kept for the marks a registration renumbered: ") +
                 idsKept.join(", ") + QStringLiteral(". The registration's IDs stay in the program.");
  for (const auto &[reason, names] : kept)
    lines << "Not written (" + reason + "): " + names.join(", ");
  if (failed) {
    ShowDlg((QStringList{QStringLiteral("Writing file error!")} + failures + lines).join("\n"), dkError, kOk);
    return;
  }
  if (written == 0 && kept.empty()) {
    // Nothing written is no success to report: say why, and where the
    // control marks the grid may show are kept.
    QString text = modified.empty() ? QStringLiteral("No catalog of marks needed saving: the scans' marks are as "
                                                     "their files hold them.")
                                    : QStringLiteral("No catalog of marks was written.");
    if (!lines.isEmpty())
      text += "\n" + lines.join("\n");
    const TQsMarkCatalog *geo = FRoot->GeoCatalog();
    if (geo && (geo->Modified() || ViewMarkCatalog() == geo))
      text += geo->Modified() ? QStringLiteral("\nThe control marks were changed: they are saved with the project "
                                               "(Save Project), not in a catalog of marks.")
                              : QStringLiteral("\nThe control marks are saved with the project (Save Project), not "
                                               "in a catalog of marks.");
    ShowDlg(text, dkInformation, kOk);
    return;
  }
  if (!kept.empty()) {
    ShowDlg(lines.join("\n"), dkWarning, kOk);
    return;
  }
  ShowDlg((QStringList{QStringLiteral("Complete success!")} + lines).join("\n"), dkInformation, kOk);
}

void TQsMarksPanel::ImportMarkCatalog() {
  TQsMarkCatalog *catalog = ViewMarkCatalog();
  if (!catalog)
    return;
  TQsPSettings *settings = FRoot->Settings();
  TScanPointsCatalog *scan = catalog->PointsCatalog();
  const bool registered = scan && scan->UseMatrix();
  RFileDialogRequest request;
  request.Filter = "Text File (*.txt)|*.txt|All Files (*.*)|*.*";
  request.DefaultExt = "txt";
  request.Title = !scan ? QStringLiteral("Import Catalog of Marks: control marks")
                  : registered
                      ? QStringLiteral("Import Catalog of Marks: \"%1\" is registered (a .qpm file holds its own "
                                       "coordinates; for any other you are asked)")
                            .arg(QString::fromStdString(scan->Name()))
                      : QStringLiteral("Import Catalog of Marks: the scan's own coordinates");
  std::error_code ec;
  if (std::filesystem::is_directory(settings->PathLastOpenMarkCatalog(), ec))
    request.Folder = QString::fromStdString(settings->PathLastOpenMarkCatalog());
  const QStringList chosen = RunFileDialog(this, request);
  if (chosen.isEmpty())
    return;
  const std::string file = chosen.first().toStdString();
  settings->SetPathLastOpenMarkCatalog(AddBackslash(std::filesystem::path(file).parent_path().string()));
  // Read aside first: a file that cannot be read whole imports nothing, and
  // nothing is asked for it.
  TQsMarkCatalog read;
  read.SetFileName(file);
  read.ReadFromFile();
  if (read.ErrorCode() != 0 || !std::filesystem::is_regular_file(file, ec)) {
    const QString why = read.ErrorLine() > 0 ? QStringLiteral("line %1 is not \"ID X Y Z\"").arg(read.ErrorLine())
                                             : QStringLiteral("the file cannot be read");
    ShowDlg(QStringLiteral("The marks of %1 are not imported: %2. The marks were left as they were.")
                .arg(QString::fromStdString(std::filesystem::path(file).filename().string()), why),
            dkError, kOk);
    return;
  }
  // A registered scan's marks are exported, shown and typed in its
  // registered frame, but its mark file, a search's output or a list
  // measured from the scanner hold its own coordinates: a mark file (".qpm")
  // is taken as it stands, any other file as the user says. A file in the
  // registered frame is taken back into the scan's own, so an export
  // imported again changes nothing.
  bool inRegisteredFrame = false;
  if (registered) {
    if (!TQsMarkCatalog::IsMarkFileName(file)) {
      const int32_t answer = ShowDlg(
          QStringLiteral("Which coordinates does %1 hold? The scan \"%2\" is registered: its marks are shown and "
                         "exported in the registered frame, and kept in its own coordinates.\n"
                         "Yes: the registered frame (an export of the marks).\n"
                         "No: the scan's own coordinates (a mark file, a search's output, a list measured from "
                         "the scanner).\nCancel: import nothing.")
              .arg(QString::fromStdString(std::filesystem::path(file).filename().string()),
                   QString::fromStdString(scan->Name())),
          dkConfirmation, kYesNoCancel);
      if (answer != mrYes && answer != mrNo)
        return;
      inRegisteredFrame = answer == mrYes;
    }
  }
  if (inRegisteredFrame) {
    read.SetPointsCatalog(catalog->PointsCatalog());
    for (int32_t i = 0; i < read.Count(); ++i) {
      RQsMark3D &m = *read.GetMark(i);
      RPoint3DDbl own;
      if (!read.OwnPosition(RPoint3DDbl{m.X, m.Y, m.Z}, own)) {
        ShowDlg(QStringLiteral("The marks of %1 are not imported: the scan's registration cannot be taken back into "
                               "its own coordinates (its transform has no inverse). The marks were left as they "
                               "were.")
                    .arg(QString::fromStdString(std::filesystem::path(file).filename().string())),
                dkError, kOk);
        return;
      }
      m.X = own.X;
      m.Y = own.Y;
      m.Z = own.Z;
    }
  }
  // The imported marks replace the scan's: changes made here are offered
  // first. The geodetic catalogue is kept by the project file: its changes
  // can only be given up here.
  const bool geo = catalog == FRoot->GeoCatalog();
  if (geo ? !AskReplaceModifiedGeoMarks(*catalog, chosen.first())
          : !SaveModifiedMarks({catalog}, QStringLiteral("Nothing was imported. Answer No to import without them.")))
    return;
  // The scan's marks stay bound to its own mark file: the imported file is
  // the user's (a control list may carry names after the coordinates) and
  // is never written. The marks are unsaved until that file holds them.
  catalog->ImportMarks(read);
  if (geo) {
    // The project keeps the control marks; the name only tells where they came from.
    catalog->SetFileName(file);
    catalog->SetModified(true);
  }
  FillMarksGrid();
}
