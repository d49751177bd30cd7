#include "points/ui/QsScansFrme.h"

#include <QApplication>
#include <QGridLayout>
#include <QGroupBox>
#include <QHeaderView>
#include <QLocale>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QPointer>
#include <QScopeGuard>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <filesystem>
#include <limits>
#include <map>
#include <stdexcept>

#include "foundation/QsPSettings.h"
#include "foundation/ui/ProcFrm.h"
#include "foundation/ui/QtMessagePump.h"
#include "foundation/ui/vrxColorDialog.h"
#include "foundation/ui/vrxDialogs.h"
#include "foundation/ui/vrxUiThread.h"
#include "platform/FileMapping.h"
#include "platform/MessagePump.h"
#include "platform/System.h"
#include "points/QsInterface.h"
#include "points/QsMarkCatalog.h"
#include "points/QsMarkCatalogKeeper.h"
#include "points/QsScanPointsProcessorTypes.h"
#include "points/QsTools.h"
#include "points/QsTypes.h"
#include "points/ui/PointExportCommands.h"
#include "points/ui/QsMarkSave.h"
#include "points/ui/QsSaveInPlace.h"
#include "scans/CatalogFile.h"
#include "scans/QsConvertTypes.h"
#include "scans/ScanPointsCatalog.h"
#include "scans/ScanPointsCatalogKeeper.h"
#include "scans/ui/QsFileDialogs.h"

namespace fs = std::filesystem;

namespace {
constexpr uint16_t kYesNo = 3;       // Yes and No of the message box table
constexpr uint16_t kYesNoCancel = 11; // Yes, No and Cancel
constexpr uint16_t kOk = 4;
constexpr int kColumnCount = 8;
constexpr int kDragDistance = 6;
constexpr int kListedNames = 11;      // closing lists at most this many names
constexpr int kListedResetNames = 10; // resetting registration, this many

// The cause a failed mark write found, on a line of its own (none: empty).
QString FaultLine(const TQsMarkCatalog &aMarks) {
  return aMarks.WriteFault().empty() ? QString() : QString::fromStdString(aMarks.WriteFault()) + QLatin1Char('\n');
}

const char *const kProjectFilter = "Corvanexis Project (*.qip)|*.qip|All Files (*.*)|*.*";
const char *const kScanFilter = "Corvanexis Points Format (*.qpf)|*.qpf|All Files (*.*)|*.*";

bool FolderExists(const std::string &aPath) {
  std::error_code ec;
  return !aPath.empty() && fs::is_directory(aPath, ec);
}

QString FileNameOnly(const std::string &aPath) { return QString::fromStdString(fs::path(aPath).filename().string()); }

// How questions name a scan: its file without folder, a clipboard scan (whose
// file name is internal) as the list shows it.
QString QuestionName(const TScanPointsCatalog &aScan) {
  return QsClipboardScan(aScan) ? QString::fromStdString(aScan.Name()) : FileNameOnly(aScan.FileName());
}

bool DataColumn(int aColumn) { return aColumn >= 3 && aColumn < kColumnCount; }

} // namespace

// Paints the view and colour columns and the selection of the scans (the
// grid's own selection is not used: a scan's Selected flag is).
class TQsScansGridDelegate : public QStyledItemDelegate {
public:
  explicit TQsScansGridDelegate(TQsScansFrame *aFrame) : QStyledItemDelegate(aFrame), FFrame(aFrame) {}

  void paint(QPainter *aPainter, const QStyleOptionViewItem &aOption, const QModelIndex &aIndex) const override {
    const QPalette &pal = aOption.palette;
    const QRect r = aOption.rect;
    TScanPointsCatalog *scan = aIndex.row() < FFrame->ScanCount() ? FFrame->Scan(aIndex.row()) : nullptr;
    if (!scan) {
      aPainter->fillRect(r, pal.base());
      return;
    }
    const int col = aIndex.column();
    if (col == 0) {
      aPainter->fillRect(r, pal.button());
      aPainter->setPen(pal.buttonText().color());
      aPainter->drawText(r.adjusted(1, 1, 0, -1), Qt::AlignLeft | Qt::AlignVCenter, aIndex.data().toString());
    } else if (col == 1) {
      aPainter->fillRect(r, pal.base());
      const QIcon icon = FFrame->style()->standardIcon(scan->Visible() ? QStyle::SP_DialogApplyButton
                                                                       : QStyle::SP_DialogCancelButton);
      icon.paint(aPainter, QRect(r.center().x() - 8, r.top(), 16, 16));
    } else if (col == 2) {
      aPainter->fillRect(r, pal.base());
      const QRect visible = FFrame->strgrdScans->viewport()->rect();
      if (scan->Color() != 0 && visible.contains(r)) {
        const QPoint c = r.center();
        const QRect swatch(QPoint(c.x() - 10, c.y() - 5), QPoint(c.x() + 10, c.y() + 6));
        aPainter->fillRect(swatch, TColorToQColor(scan->Color()));
        aPainter->setPen(pal.text().color());
        aPainter->drawRect(swatch);
      }
    } else {
      const bool selected = scan->Selected();
      aPainter->fillRect(r, selected ? pal.highlight() : pal.base());
      aPainter->setPen(selected ? pal.highlightedText().color() : pal.text().color());
      aPainter->drawText(r.adjusted(1, 1, 0, -1), Qt::AlignLeft | Qt::AlignTop, aIndex.data().toString());
    }
  }

private:
  TQsScansFrame *FFrame;
};

TQsScansFrame::TQsScansFrame(TQsInterface *aRoot, QWidget *aParent) : QWidget(aParent), FRoot(aRoot) {
  resize(465, 689);
  grpbxScanCatalog = new QGroupBox(this);
  strgrdScans = new QTableWidget(grpbxScanCatalog);
  strgrdScans->setColumnCount(kColumnCount);
  strgrdScans->verticalHeader()->hide();
  strgrdScans->verticalHeader()->setDefaultSectionSize(16);
  strgrdScans->horizontalHeader()->setDefaultSectionSize(30);
  strgrdScans->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  strgrdScans->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  strgrdScans->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  strgrdScans->setEditTriggers(QAbstractItemView::NoEditTriggers);
  strgrdScans->setSelectionMode(QAbstractItemView::NoSelection);
  strgrdScans->setItemDelegate(new TQsScansGridDelegate(this));
  strgrdScans->viewport()->installEventFilter(this);
  strgrdScans->setMouseTracking(false);
  lblProjectData = new QLabel(grpbxScanCatalog);
  QFont bold = lblProjectData->font();
  bold.setBold(true);
  lblProjectData->setFont(bold);
  lblProjectData->setAlignment(Qt::AlignHCenter);
  lblFileName = new QLabel(grpbxScanCatalog);
  edtFileName = new QLineEdit(grpbxScanCatalog);
  edtFileName->setReadOnly(true);
  memInfo = new QPlainTextEdit(grpbxScanCatalog);
  memInfo->setReadOnly(true);
  memInfo->setMaximumHeight(160);
  auto *bevel = new QFrame(grpbxScanCatalog);
  bevel->setFrameShape(QFrame::HLine);
  bevel->setFrameShadow(QFrame::Sunken);

  auto *g = new QVBoxLayout(grpbxScanCatalog);
  g->addWidget(strgrdScans, 1);
  g->addWidget(bevel);
  g->addWidget(lblProjectData);
  auto *row = new QHBoxLayout;
  row->addWidget(lblFileName);
  row->addWidget(edtFileName, 1);
  g->addLayout(row);
  g->addWidget(memInfo);
  auto *layout = new QVBoxLayout(this);
  layout->setContentsMargins(2, 2, 2, 2);
  layout->addWidget(grpbxScanCatalog);
}

// The module root may already be gone (the kernel is freed before the
// frames), so it is not touched here; the handler it keeps checks the frame.
TQsScansFrame::~TQsScansFrame() = default;

std::vector<int32_t> TQsScansFrame::AllScans() const {
  std::vector<int32_t> all;
  for (int32_t i = 0; i < ScanCount(); ++i)
    all.push_back(i);
  return all;
}

int32_t TQsScansFrame::ScanCount() const { return FRoot->PointsCatalogs()->Count(); }
TScanPointsCatalog *TQsScansFrame::Scan(int32_t aNumber) const { return FRoot->PointsCatalogs()->Catalog(aNumber); }
QWidget *TQsScansFrame::Owner() const { return FMainForm ? FMainForm : window(); }

void TQsScansFrame::InitFrame() {
  QPointer<TQsScansFrame> self(this);
  FRoot->PointsCatalogs()->SetOnChangeMatrix([self](int32_t aNumber) {
    if (self)
      self->ChangeMatrix(aNumber);
  });
  grpbxScanCatalog->setTitle("Scans Catalog:");
  lblProjectData->setText("Project information ");
  lblFileName->setText("File Name:");
  strgrdScans->setHorizontalHeaderLabels(
      {"№", " View", " Color", " Scan Name", " File Name", " Marks", " Registration", "Status"});
  edtFileName->setText(QString::fromStdString(FRoot->Project()->FileName()));
  ShowScans();
}

void TQsScansFrame::ShowProjectInfo() {
  QStringList lines;
  for (const std::string &l : FRoot->Project()->Info())
    lines << QString::fromStdString(l);
  memInfo->setPlainText(lines.join('\n'));
}

void TQsScansFrame::FillRow(int32_t aNumber) {
  TScanPointsCatalog *scan = Scan(aNumber);
  auto set = [this, aNumber](int aCol, const QString &aText) {
    QTableWidgetItem *item = strgrdScans->item(aNumber, aCol);
    if (!item) {
      item = new QTableWidgetItem;
      strgrdScans->setItem(aNumber, aCol, item);
    }
    item->setText(aText);
  };
  set(0, " " + QString::number(aNumber + 1));
  set(1, QString());
  set(2, QString());
  set(3, QString::fromStdString(scan->Name()));
  set(4, QString::fromStdString(scan->FileName()));
  int32_t marks = 0;
  if (aNumber < FRoot->MarksCatalogs()->Count())
    marks = FRoot->MarksCatalogs()->MarkCatalog(aNumber)->Count();
  set(5, QString::number(marks));
  SetRowState(aNumber);
}

void TQsScansFrame::SetRowState(int32_t aNumber) {
  TScanPointsCatalog *scan = Scan(aNumber);
  for (int col : {6, 7})
    if (!strgrdScans->item(aNumber, col))
      strgrdScans->setItem(aNumber, col, new QTableWidgetItem);
  strgrdScans->item(aNumber, 6)->setText(scan->UseMatrix() ? " YES" : " NO");
  // Marks changed in the program are unsaved work of the scan as well; a
  // registration's new IDs are named apart from edits.
  const TQsMarkCatalog *catalog =
      aNumber < FRoot->MarksCatalogs()->Count() ? FRoot->MarksCatalogs()->MarkCatalog(aNumber) : nullptr;
  const TQsMarkCatalog::RChanges changes =
      catalog && catalog->Modified() ? catalog->Changes() : TQsMarkCatalog::RChanges{};
  // Unsaved for no edit (their scan saved under another name): modified all the same.
  const bool ids = changes.IDsReplaced, marks = changes.Edited || (catalog && catalog->Modified() && !ids);
  const QString state = scan->Modified() ? (ids && marks ? " MODIFIED, marks, IDs replaced"
                                            : ids        ? " MODIFIED, mark IDs replaced"
                                            : marks      ? " MODIFIED, marks"
                                                         : " MODIFIED")
                                         : (ids && marks ? " Marks modified, IDs replaced"
                                            : ids        ? " Mark IDs replaced"
                                            : marks      ? " Marks modified"
                                                         : " Not modified");
  strgrdScans->item(aNumber, 7)->setText(state);
}

void TQsScansFrame::ShowScans() {
  const int32_t count = ScanCount();
  if (count > 0) {
    strgrdScans->setRowCount(count);
    strgrdScans->setShowGrid(true);
    strgrdScans->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    strgrdScans->setEnabled(true);
    for (int32_t i = 0; i < count; ++i)
      FillRow(i);
  } else {
    strgrdScans->clearContents();
    strgrdScans->setRowCount(1);
    strgrdScans->setEnabled(false);
  }
  DeselectAll();
  if (count > 0) {
    Scan(0)->SetSelected(true);
    strgrdScans->setCurrentCell(0, 3);
    FLastRow = 0;
  }
  SizeColumns();
  Repaint();
}

void TQsScansFrame::SizeColumns() {
  const int widths[kColumnCount] = {30, 30, 38, 100, 0, 100, 100, 100};
  int others = 0;
  for (int c = 0; c < kColumnCount; ++c) {
    if (c == 4)
      continue;
    strgrdScans->setColumnWidth(c, widths[c]);
    others += widths[c];
  }
  strgrdScans->setColumnWidth(4, std::max(30, strgrdScans->viewport()->width() - others - kColumnCount));
}

void TQsScansFrame::resizeEvent(QResizeEvent *aEvent) {
  QWidget::resizeEvent(aEvent);
  SizeColumns();
}

void TQsScansFrame::DeselectAll() {
  for (int32_t i = 0; i < ScanCount(); ++i)
    Scan(i)->SetSelected(false);
}

void TQsScansFrame::Repaint() { strgrdScans->viewport()->update(); }

void TQsScansFrame::MarkCatalogsChange(int32_t aNumber) {
  QPointer<TQsScansFrame> self(this);
  RunOnUiThread([self, aNumber] {
    if (!self || aNumber < 0 || aNumber >= self->ScanCount() || aNumber >= self->FRoot->MarksCatalogs()->Count())
      return;
    if (QTableWidgetItem *item = self->strgrdScans->item(aNumber, 5)) {
      item->setText(QString::number(self->FRoot->MarksCatalogs()->MarkCatalog(aNumber)->Count()));
      self->SetRowState(aNumber);
    }
  });
}

void TQsScansFrame::ChangeMatrix(int32_t aNumber) {
  if (aNumber < 0 || aNumber >= ScanCount() || aNumber >= strgrdScans->rowCount())
    return;
  SetRowState(aNumber);
  if (aNumber == FRoot->Settings()->ViewScan())
    Scan(aNumber)->CreateUpLayerBuffer();
  Repaint();
}

void TQsScansFrame::FrameKeyDown(int aKey, Qt::KeyboardModifiers aShift) {
  const QWidget *active = Owner()->focusWidget();
  if (aKey == Qt::Key_Delete && active == strgrdScans) {
    acnCloseScan();
  } else if (aKey == Qt::Key_A && (aShift & Qt::ControlModifier)) {
    for (int32_t i = 0; i < ScanCount(); ++i)
      Scan(i)->SetSelected(true);
    Repaint();
  }
}

// --- mouse on the grid -------------------------------------------------------

bool TQsScansFrame::eventFilter(QObject *aObject, QEvent *aEvent) {
  if (aObject == strgrdScans->viewport()) {
    switch (aEvent->type()) {
    case QEvent::MouseButtonPress:
      GridMouseDown(static_cast<QMouseEvent *>(aEvent));
      return true;
    case QEvent::MouseMove:
      GridMouseMove(static_cast<QMouseEvent *>(aEvent));
      return true;
    case QEvent::MouseButtonRelease:
      FMouseMove = false;
      return true;
    case QEvent::MouseButtonDblClick:
      Fire(FOnOpenLoft);
      return true;
    default:
      break;
    }
  }
  return QWidget::eventFilter(aObject, aEvent);
}

void TQsScansFrame::GridMouseDown(QMouseEvent *aEvent) {
  strgrdScans->setFocus();
  const int32_t count = ScanCount();
  const QModelIndex index = strgrdScans->indexAt(aEvent->position().toPoint());
  if (count == 0 || aEvent->button() != Qt::LeftButton || !index.isValid() || index.row() >= count)
    return;
  const int row = index.row(), col = index.column();
  const Qt::KeyboardModifiers mods = aEvent->modifiers();
  // Scans may have been closed elsewhere since the anchor was set.
  if (FLastRow >= count)
    FLastRow = row;
  if (mods & Qt::ControlModifier) {
    FLastRow = row;
    int32_t selected = 0;
    for (int32_t i = 0; i < count; ++i)
      selected += Scan(i)->Selected() ? 1 : 0;
    // The only selected scan stays selected.
    if (!(Scan(row)->Selected() && selected == 1))
      Scan(row)->SetSelected(!Scan(row)->Selected());
    FDumpSelection.assign(size_t(count), false);
    for (int32_t i = 0; i < count; ++i)
      FDumpSelection[size_t(i)] = Scan(i)->Selected();
  } else if (mods & Qt::ShiftModifier) {
    const int first = std::min(FLastRow, row), last = std::max(FLastRow, row);
    for (int i = first; i <= last && i < count; ++i)
      Scan(i)->SetSelected(true);
  } else if (DataColumn(col)) {
    DeselectAll();
    Scan(row)->SetSelected(true);
    FLastRow = row;
    strgrdScans->setCurrentCell(row, col);
    FMouseMove = true;
    FMousePoint = aEvent->position().toPoint();
  } else if (col == 1) {
    if (Scan(row)->Selected()) {
      for (int32_t i = 0; i < count; ++i)
        if (Scan(i)->Selected())
          Scan(i)->SetVisible(!Scan(i)->Visible());
    } else {
      Scan(row)->SetVisible(!Scan(row)->Visible());
    }
  } else if (col == 2) {
    ChooseColor(row);
  }
  Repaint();
}

void TQsScansFrame::ChooseColor(int32_t aNumber) {
  const int32_t count = ScanCount();
  std::vector<int32_t> targets;
  if (Scan(aNumber)->Selected()) {
    for (int32_t i = 0; i < count; ++i)
      if (Scan(i)->Selected())
        targets.push_back(i);
  } else {
    targets.push_back(aNumber);
  }
  TColor color = Scan(targets.front())->Color();
  if (!ExecuteColorDialog(this, color))
    return;
  for (int32_t i : targets)
    Scan(i)->SetColor(color);
}

void TQsScansFrame::GridMouseMove(QMouseEvent *aEvent) {
  const int32_t count = ScanCount();
  if (!FMouseMove || count == 0 || !(aEvent->buttons() & Qt::LeftButton))
    return;
  const QPoint p = aEvent->position().toPoint();
  if (std::abs(p.x() - FMousePoint.x()) < kDragDistance && std::abs(p.y() - FMousePoint.y()) < kDragDistance)
    return;
  const QModelIndex index = strgrdScans->indexAt(p);
  if (!index.isValid() || index.row() >= count || !DataColumn(index.column()))
    return;
  const int row = index.row();
  const bool ctrl = aEvent->modifiers() & Qt::ControlModifier;
  if (FLastRow >= count)
    FLastRow = row;
  DeselectAll();
  Scan(FLastRow)->SetSelected(true);
  if (ctrl && FDumpSelection.size() == size_t(count))
    for (int32_t i = 0; i < count; ++i)
      Scan(i)->SetSelected(FDumpSelection[size_t(i)]);
  const int step = row >= FLastRow ? 1 : -1;
  for (int r = FLastRow + step; r != row + step; r += step) {
    if (ctrl)
      Scan(r)->SetSelected(!Scan(r)->Selected());
    else
      Scan(r)->SetSelected(true);
  }
  Repaint();
}

// --- progress ------------------------------------------------------------------

void TQsScansFrame::ShowScanProgress() {
  TScanPointsCatalogKeeper *keeper = FRoot->PointsCatalogs();
  ShowStoppableProcForm(
      Owner(), [keeper] { keeper->StopProc(); }, [keeper](bool aPause) { keeper->SetPause(aPause); });
}

void TQsScansFrame::ShowProjectProgress() {
  TQsProject *project = FRoot->Project();
  ShowStoppableProcForm(
      Owner(), [project] { project->StopProc(); }, [project](bool aPause) { project->SetPause(aPause); });
}

// --- project commands ------------------------------------------------------------

void TQsScansFrame::acnNewProject() { SaveProjectAs(); }

bool TQsScansFrame::SaveProjectAs(bool aDoorAsked) {
  RFileDialogRequest request;
  request.Filter = kProjectFilter;
  request.Save = true;
  request.DefaultExt = "qip";
  const QStringList chosen = RunFileDialog(this, request);
  if (chosen.isEmpty())
    return false;
  TQsProject *project = FRoot->Project();
  const std::string before = project->FileName();
  edtFileName->setText(chosen.first());
  project->SetFileName(chosen.first().toStdString());
  ShowProjectInfo();
  // A save that wrote no file: the name of the project that was open stays.
  if (!SaveProject(aDoorAsked)) {
    project->SetFileName(before);
    edtFileName->setText(QString::fromStdString(before));
    ShowProjectInfo();
    return false;
  }
  return true;
}

void TQsScansFrame::acnOpenProject() {
  TQsPSettings *settings = FRoot->Settings();
  RFileDialogRequest request;
  request.Filter = kProjectFilter;
  if (FolderExists(settings->PathLastOpenProject()))
    request.Folder = QString::fromStdString(settings->PathLastOpenProject());
  const QStringList chosen = RunFileDialog(this, request);
  if (chosen.isEmpty())
    return;
  const std::string file = chosen.first().toStdString();
  TQsProject *project = FRoot->Project();
  // A file that is no project is refused (with its line) before anything
  // is asked or closed: the scans and the project stay as they are.
  if (!project->CheckProjectFile(file))
    return;
  // The project replaces the open scans: their edits must not vanish unasked.
  if (!SaveBeforeClose(AllScans(), true))
    return;
  settings->SetPathLastOpenProject(AddBackslash(fs::path(file).parent_path().string()));
  ShowProjectProgress();
  if (ProcForm)
    ProcForm->SetProcName("Reading files...");
  project->OpenProject(file);
  // Refused when read again (changed in between): nothing was closed.
  const bool refused = project->ErrorCode() == kErrProjectRead && !project->ReadFault().empty();
  if (!refused) {
    // The project closed every open scan: their planar views go with them,
    // as on Delete all, before a new scan can take a closed one's place.
    Fire(FOnCloseAllScans);
  }
  // Each scan's marks come with it, as when it is added: the project does
  // not list them, and a scan that has not read them would later write over
  // them.
  QStringList unread;
  if (project->ErrorCode() == 0)
    for (int32_t i = 0; i < ScanCount(); ++i)
      if (const QString line = ReadScanMarks(i); !line.isEmpty())
        unread << line;
  // A file that could not be read is not the session's project: Save Project
  // then asks for a name instead of writing over what the file still holds.
  edtFileName->setText(QString::fromStdString(project->FileName()));
  if (project->FileName().empty())
    memInfo->clear();
  else
    ShowProjectInfo();
  ShowScans();
  CloseProcForm(Owner());
  QStringList parts;
  if (project->ErrorCode() == 0 && !project->OpenNote().empty())
    parts << QString::fromStdString(project->OpenNote());
  if (project->ErrorCode() == 0 && !project->OpenLeftOut().empty()) {
    QStringList leftOut;
    for (const std::string &l : project->OpenLeftOut())
      leftOut << QString::fromStdString(l);
    parts << (leftOut.size() == 1 ? QStringLiteral("1 of the project's %2 scans was not opened:\n")
                                  : QStringLiteral("%1 of the project's %2 scans were not opened:\n").arg(leftOut.size()))
                     .arg(leftOut.size() + ScanCount()) +
                 leftOut.join(QLatin1Char('\n'));
  }
  if (!unread.isEmpty())
    parts << QStringLiteral("Mark catalogs not read whole:\n") + unread.join(QLatin1Char('\n'));
  if (!parts.isEmpty())
    ShowDlg(parts.join(QLatin1Char('\n')), dkWarning, kOk);
}

void TQsScansFrame::acnSaveProject() {
  if (FRoot->Project()->FileName().empty()) {
    acnNewProject();
    return; // a chosen name has been saved by the new-project command
  }
  SaveProject();
}

bool TQsScansFrame::SaveProject(bool aDoorAsked) {
  TQsProject *project = FRoot->Project();
  // A clipboard scan is in memory only: the project can list it only as the
  // catalog it is saved to. Cancel ends the save before anything is written.
  // A door that closes the scans has asked about each of them already.
  std::vector<int32_t> modified;
  for (int32_t n : AllScans())
    if (!QsClipboardScan(*Scan(n)) && Scan(n)->Modified())
      modified.push_back(n);
  if (!aDoorAsked && !OfferClipboardScans(AllScans(), QStringLiteral("the project can list it only once it is saved")))
    return false;
  ShowProjectProgress();
  if (ProcForm)
    ProcForm->SetProcName("Project saving..");
  const bool written = project->SaveProject();
  bool failed = !written;
  if (!failed && !aDoorAsked && !modified.empty() &&
      ShowDlg("Modified scans are present!\nSave modified scans?", dkConfirmation, kYesNo) == mrYes) {
    if (ProcForm)
      ProcForm->SetProcName("Saving scans...");
    failed = !SaveScans(modified, false);
  }
  // A failure has its own message (through the module's error event): it is
  // never followed by a success text, nor is a project that left a scan out
  // the user was not asked about at this door.
  const std::vector<std::string> leftOut = aDoorAsked ? std::vector<std::string>{} : project->LeftOut();
  if (!failed && ProcForm && leftOut.empty()) {
    ProcForm->SetWaitStatus(false);
    ProcForm->SetProcName("Project is successfully saved!");
    while (ProcForm && !ProcForm->ProcDone() && !ProcForm->ProcCancel())
      HandleMessage();
  }
  CloseProcForm(Owner());
  if (!failed && !leftOut.empty()) {
    QStringList names;
    for (const std::string &name : leftOut)
      names << QLatin1Char('"') + QString::fromStdString(name) + QLatin1Char('"');
    const QString text =
        names.size() == 1
            ? QStringLiteral("The project is saved without the clipboard scan %1: it was not saved as a point "
                             "catalog, and its points are kept only in memory.")
                  .arg(names.first())
            : QStringLiteral("The project is saved without %1 clipboard scans: they were not saved as point "
                             "catalogs, and their points are kept only in memory:\n%2")
                  .arg(names.size())
                  .arg(names.join(QLatin1Char('\n')));
    ShowDlg(text, dkWarning, kOk);
  }
  ShowProjectInfo();
  ShowScans();
  return written;
}

// --- scan commands ----------------------------------------------------------------

bool TQsScansFrame::SaveScans(const std::vector<int32_t> &aScans, bool aStepPerScan) {
  bool ok = true;
  for (int32_t n : aScans) {
    TScanPointsCatalog *scan = Scan(n);
    if (!aStepPerScan && !scan->Modified())
      continue;
    if (aStepPerScan && ProcForm)
      ProcForm->SetProcName("Saving... " + FileNameOnly(scan->FileName()));
    if (scan->FileReplaced() || scan->FileWrittenElsewhere()) {
      // Nothing of an unchanged scan can be lost; a changed one asks.
      if (scan->Modified() && !SaveReplacedScan(*scan))
        ok = false;
      continue;
    }
    if (!SaveScanFile(*scan))
      ok = false;
  }
  ShowSaveNotices();
  return ok;
}

void TQsScansFrame::NoteSaveNotice(const TScanPointsCatalog &aScan) {
  if (const QString notice = QString::fromStdString(aScan.SaveNotice());
      !notice.isEmpty() && !FSaveNotices.contains(notice))
    FSaveNotices << notice;
}

void TQsScansFrame::ShowSaveNotices() {
  if (FSaveNotices.isEmpty())
    return;
  const QString text = FSaveNotices.join(QLatin1Char('\n'));
  FSaveNotices.clear();
  ShowDlg(text, dkInformation, kOk);
}

bool TQsScansFrame::SaveScanFile(TScanPointsCatalog &aScan) {
  RunScanSave(aScan);
  // Another program wrote the file between the question and the save: the
  // edits can still go under another name.
  if (aScan.ErrorCode() == kErrFileReplaced)
    return SaveReplacedScan(aScan);
  if (aScan.ErrorCode() != kErrAskSaveInPlace)
    return aScan.ErrorCode() == 0;
  // Asked once for each opening of the scan, before anything is written.
  const int32_t answer = AskSaveInPlace(QString::fromStdString(aScan.FileName()), TInPlaceSubject::ipScan);
  if (answer == mrNo)
    return SaveScanUnderAnotherName(aScan);
  if (answer != mrYes)
    return false;
  aScan.SetSaveInPlaceAllowed(true);
  RunScanSave(aScan);
  return aScan.ErrorCode() == 0;
}

void TQsScansFrame::RunScanSave(TScanPointsCatalog &aScan) {
  // Stopped half-way, a save into the file itself would leave it neither
  // the old scan nor the edited one: Cancel is not offered (the scan refuses
  // a stop there anyway).
  QPushButton *cancel = ProcForm ? ProcForm->GetButton(TProcButton::pbtnCancel) : nullptr;
  const bool inPlace = aScan.SavesInPlace() && aScan.SaveInPlaceAllowed() && cancel && cancel->isEnabled();
  if (inPlace) {
    cancel->setEnabled(false);
    ProcForm->SetProcName("Saving... " + FileNameOnly(aScan.FileName()) +
                          " (into the file itself: it cannot be cancelled)");
  }
  aScan.Save();
  NoteSaveNotice(aScan);
  if (inPlace && ProcForm && ProcForm->GetButton(TProcButton::pbtnCancel) == cancel)
    cancel->setEnabled(true);
}

bool TQsScansFrame::SaveReplacedScan(TScanPointsCatalog &aScan) {
  // Saving under the old name would write into the file that was replaced
  // (it lives on only while the scan is open): the edits would be lost.
  // Written into by another program instead, the file holds that program's
  // points: saved over, they would be lost, or mixed with the scan's.
  const QString name = QString::fromStdString(aScan.FileName());
  QString what;
  switch (aScan.FileChange()) {
  case TScanPointsCatalog::TFileChange::fcCutShort:
    // The scan's points are no longer all in the file: no copy can take
    // them, under any name.
    ShowDlg("The file of the scan\n" + name +
                QStringLiteral("\nwas cut short by another program since it was opened: the scan's points are no "
                               "longer all there, so its edits cannot be saved, under this name or another."),
            dkWarning, kOk);
    return false;
  case TScanPointsCatalog::TFileChange::fcWrittenInto:
  case TScanPointsCatalog::TFileChange::fcTouched:
    // Still the user's only way to keep the edits: a copy, told for what it
    // is (a write that kept the size and header shows only as a new time).
    what = QStringLiteral("\nwas written by another program since it was opened, into the file itself.\nSaving it "
                          "there would put the scan's edits over that program's. A copy under another name keeps "
                          "the scan's edits, but the parts of the scan not edited here may hold that program's "
                          "writes.");
    break;
  case TScanPointsCatalog::TFileChange::fcAppended:
    what = QStringLiteral("\nwas made longer by another program since it was opened; the scan's own part is still "
                          "there.\nSaving it there would put the scan's edits over that program's.");
    break;
  case TScanPointsCatalog::TFileChange::fcReplaced:
  case TScanPointsCatalog::TFileChange::fcRenamedOver:
    what = QStringLiteral("\nwas replaced on disk since it was opened (by a conversion or another "
                          "program).\nSaving it there would lose the scan's edits.");
    break;
  default:
    what = QStringLiteral("\nwas written by another program since it was opened.\nSaving it there "
                          "would put the scan's edits over that program's.");
    break;
  }
  if (ShowDlg("The file of the scan\n" + name + what + QStringLiteral("\nSave the scan under another name?"),
              dkConfirmation, kYesNo) != mrYes)
    return false;
  return SaveScanUnderAnotherName(aScan);
}

bool TQsScansFrame::SaveScanUnderAnotherName(TScanPointsCatalog &aScan) {
  RFileDialogRequest request;
  request.Filter = kScanFilter;
  request.Save = true;
  request.DefaultExt = "qpf";
  request.Folder = QString::fromStdString(fs::path(aScan.FileName()).parent_path().string());
  for (;;) {
    const QStringList chosen = RunFileDialog(this, request);
    if (chosen.isEmpty())
      return false;
    const std::string file = chosen.first().toStdString();
    // Neither the replaced name nor another open scan's file: either would be
    // pulled from under a scan in turn.
    if (FRoot->PointsCatalogs()->FileOfOpenScan(file)) {
      ShowDlg("The file\n" + chosen.first() + "\nis open as a scan: choose another name.", dkWarning, kOk);
      continue;
    }
    aScan.SaveAs(file);
    NoteSaveNotice(aScan);
    if (aScan.ErrorCode() != 0)
      return false;
    // The marks go with the scan, unsaved until written beside its new
    // file: beside the file that replaced the old one they would be another
    // scan's, and the saved scan would open with none.
    TQsMarkCatalogKeeper *keeper = FRoot->MarksCatalogs();
    for (int32_t i = 0; keeper && i < keeper->Count(); ++i)
      if (TQsMarkCatalog *marks = keeper->MarkCatalog(i); marks->PointsCatalog() == &aScan) {
        // Marks are unsaved under the new name; no edit for that, so a
        // registration's IDs among them are still told as such.
        marks->SetFileName(fs::path(file).replace_extension(".qpm").string());
        // A mark file already there would lend the scan its marks: a door
        // asks before it is replaced.
        std::error_code ec;
        if (marks->Count() == 0)
          marks->SetModified(fs::exists(marks->FileName(), ec));
      }
    return true;
  }
}

bool TQsScansFrame::SaveBeforeClose(const std::vector<int32_t> &aScans, bool aWithProject) {
  // A door stopped by a later Cancel or a failed write still shows what its
  // earlier answers wrote: the list must not call saved files unsaved.
  const auto showWritten = qScopeGuard([this] { ShowScans(); });
  // A clipboard scan saved whole, unchanged since, has nothing to lose.
  std::vector<int32_t> modified;
  for (int32_t n : aScans)
    if (!QsClipboardScan(*Scan(n)) && Scan(n)->Modified())
      modified.push_back(n);
  if (!modified.empty()) {
    const int32_t answer =
        ShowDlg("Modified scans are present!\nSave modified scans?", dkConfirmation, kYesNoCancel);
    if (answer == mrYes) {
      ShowScanProgress();
      const bool ok = SaveScans(modified, true);
      CloseProcForm(Owner());
      if (!ok)
        return false;
    } else if (answer != mrNo) {
      return false;
    }
  }
  // The marks of an unsaved clipboard scan have no file of their own: they
  // go with it, and its question names them.
  std::vector<TQsMarkCatalog *> marks;
  for (int32_t n : aScans)
    if (n < FRoot->MarksCatalogs()->Count() && FRoot->MarksCatalogs()->MarkCatalog(n)->HasFile())
      marks.push_back(FRoot->MarksCatalogs()->MarkCatalog(n));
  if (!SaveModifiedMarks(marks))
    return false;
  if (!OfferClipboardScans(aScans, QStringLiteral("closing it loses its points")))
    return false;
  return !aWithProject || SaveModifiedProject();
}

QStringList TQsScansFrame::UnsavedWork() const {
  // The same conditions as SaveBeforeClose's questions, in their order.
  QStringList work;
  for (int32_t n : AllScans())
    if (!QsClipboardScan(*Scan(n)) && Scan(n)->Modified())
      work << QStringLiteral("modified scan \"%1\"").arg(FileNameOnly(Scan(n)->FileName()));
  TQsMarkCatalogKeeper *keeper = FRoot->MarksCatalogs();
  for (int32_t n : AllScans())
    if (keeper && n < keeper->Count() && keeper->MarkCatalog(n)->HasFile() && keeper->MarkCatalog(n)->Modified())
      work << QStringLiteral("modified mark catalog \"%1\"")
                  .arg(FileNameOnly(keeper->MarkCatalog(n)->FileName()));
  for (int32_t n : FRoot->Project()->UnsavedClipboardScans())
    work << QStringLiteral("clipboard scan \"%1\"").arg(QString::fromStdString(Scan(n)->Name()));
  if (const TQsMarkCatalog *geo = FRoot->GeoCatalog(); geo && geo->Modified())
    work << QStringLiteral("the project's control marks");
  if (FRoot->Project()->ScanListModified())
    work << QStringLiteral("the project's list of scans");
  return work;
}

bool TQsScansFrame::OfferClipboardScans(const std::vector<int32_t> &aScans, const QString &aWhy) {
  // Asked until none among aScans is unsaved but those the user gave up: a
  // save over the catalog of one asked earlier makes that one unsaved again.
  std::vector<double> givenUp;
  for (;;) {
    int32_t next = -1;
    for (int32_t n : FRoot->Project()->UnsavedClipboardScans())
      if (std::find(aScans.begin(), aScans.end(), n) != aScans.end() &&
          std::find(givenUp.begin(), givenUp.end(), Scan(n)->ID()) == givenUp.end()) {
        next = n;
        break;
      }
    if (next < 0)
      return true;
    if (!SaveClipboardScan(next, aWhy))
      return false;
    if (FRoot->Project()->ClipboardSavedAs(*Scan(next)).empty())
      givenUp.push_back(Scan(next)->ID());
  }
}

bool TQsScansFrame::SaveModifiedProject() {
  TQsProject *project = FRoot->Project();
  TQsMarkCatalog *geo = FRoot->GeoCatalog();
  const bool marks = geo && geo->Modified();
  std::vector<std::string> added, removed;
  const bool list = project->ScanListModified(&added, &removed);
  if (!marks && !list)
    return true;
  QStringList lines;
  if (marks)
    lines << QStringLiteral("The project's control marks were changed (%1).").arg(MarkCountText(geo->Count()));
  if (list) {
    const auto names = [](const std::vector<std::string> &aPaths) {
      QStringList n;
      for (const std::string &p : aPaths)
        n << FileNameOnly(p);
      return n.join(QStringLiteral(", "));
    };
    QStringList changes;
    if (!added.empty())
      changes << QStringLiteral("added %1").arg(names(added));
    if (!removed.empty())
      changes << QStringLiteral("closed %1").arg(names(removed));
    lines << QStringLiteral("The project's list of scans was changed (%1); the project file \"%2\" does not list "
                            "them so.")
                 .arg(changes.join(QStringLiteral("; ")), FileNameOnly(project->FileName()));
  }
  const int32_t answer = ShowDlg(lines.join(QLatin1Char('\n')) + QStringLiteral("\nSave the project?"),
                                 dkConfirmation, kYesNoCancel);
  if (answer == mrNo)
    return true;
  if (answer != mrYes)
    return false;
  // The scans and clipboard scans were offered by the door already.
  const bool saved = project->FileName().empty() ? SaveProjectAs(true) : SaveProject(true);
  return saved && !(geo && geo->Modified()) && !project->ScanListModified();
}

bool TQsScansFrame::SaveClipboardScan(int32_t aNumber, const QString &aWhy) {
  TScanPointsCatalog &scan = *Scan(aNumber);
  if (!aWhy.isEmpty()) {
    const TQsMarkCatalog *marks = MarksOf(aNumber);
    const QString withMarks = marks && marks->Count() > 0 && !marks->HasFile()
                                  ? QStringLiteral(" and its ") + MarkCountText(marks->Count())
                                  : QString();
    const int32_t answer = ShowDlg(QStringLiteral("The clipboard scan \"%1\" (%2 points%4) is kept only in memory: "
                                                  "%3.\nSave them as a point catalog?")
                                       .arg(QString::fromStdString(scan.Name()),
                                            QLocale(QLocale::English).toString(qlonglong(QsClipboardPointCount(scan))),
                                            aWhy, withMarks),
                                   dkConfirmation, kYesNoCancel);
    if (answer == mrNo)
      return true;
    if (answer != mrYes)
      return false;
  }
  // A catalog needs a point: a scan whose every point was removed is told so
  // before a name is asked, and is kept as it is.
  if (QsClipboardPointCount(scan) == 0) {
    ShowDlg(QStringLiteral("The clipboard scan \"%1\" holds no point to write: all its points were removed. No "
                           "catalog was written; the scan is kept in memory.")
                .arg(QString::fromStdString(scan.Name())),
            dkWarning, kOk);
    return false;
  }
  RFileDialogRequest request;
  request.Filter = kScanFilter;
  request.Save = true;
  request.DefaultExt = "qpf";
  for (;;) {
    const QStringList chosen = RunFileDialog(this, request);
    if (chosen.isEmpty())
      return false;
    const std::string file = chosen.first().toStdString();
    if (FRoot->PointsCatalogs()->FileOfOpenScan(file)) {
      ShowDlg("The file\n" + chosen.first() + "\nis open as a scan: choose another name.", dkWarning, kOk);
      continue;
    }
    if (!AskWriteOverClipboardScan(*FRoot->Project(), file, &scan))
      continue;
    return WriteClipboardScan(aNumber, file);
  }
}

bool TQsScansFrame::WriteClipboardScan(int32_t aNumber, const std::string &aFile) {
  TScanPointsCatalog &scan = *Scan(aNumber);
  const QString name = QString::fromStdString(scan.Name());
  const int64_t held = QsClipboardPointCount(scan);
  const uint64_t digest = QsClipboardDigest(scan);
  TQsScanPointsProcessor *processor = FRoot->ScanPointsProcessor();
  ShowStoppableProcForm(
      Owner(), [processor] { processor->StopProc(); }, [processor](bool aPause) { processor->SetPause(aPause); });
  if (ProcForm)
    ProcForm->SetProcName("Saving... " + name);
  // Every point of the scan, whatever the view shows: the export takes the
  // visible scans, within the whole space rather than the limit box.
  const bool visible = scan.Visible();
  if (!visible)
    scan.SetVisible(true);
  const double inf = std::numeric_limits<double>::infinity();
  TQsPointsCatalogConverter &converter = FRoot->Tools()->PointsCatalogConverter();
  converter.SetExportRange(RBox3DDbl{-inf, inf, -inf, inf, -inf, inf});
  converter.SetStep(1);
  converter.SetUnitFactor(1);
  converter.SetViewScanNumber(aNumber);
  converter.ExportPoints(aFile, kCatalogVersion20);
  if (!visible)
    scan.SetVisible(false);
  CloseProcForm(Owner());
  // A failed export has shown its code's text.
  if (converter.ErrorCode() != 0)
    return false;
  const RConvertFileReport report = converter.ConvertReport().empty() ? RConvertFileReport{}
                                                                      : converter.ConvertReport().back();
  if (report.PointCount != held) {
    // A catalog that lacks points must not pass for the scan.
    std::error_code ec;
    fs::remove(aFile, ec);
    const std::string why = ConvertReportCounts(report, converter.MaxGran());
    const QLocale en(QLocale::English);
    ShowDlg(QStringLiteral("The clipboard scan \"%1\" was not saved: only %2 of its %3 points reached the catalog\n%4")
                    .arg(name, en.toString(qlonglong(report.PointCount)), en.toString(qlonglong(held)),
                         QString::fromStdString(aFile)) +
                (why.empty() ? QString() : QStringLiteral("\n(%1)").arg(QString::fromStdString(why))) +
                QStringLiteral("\nThe catalog was removed; the scan is kept in memory."),
            dkError, kOk);
    return false;
  }
  FRoot->Project()->NoteClipboardSave(scan, aFile, digest);
  // Its marks take their file beside the saved catalog, and are written in
  // the same step: after it, the doors offer them as any scan's.
  TQsMarkCatalog *marks = MarksOf(aNumber);
  if (!marks)
    return true;
  marks->SetFileName(fs::path(aFile).replace_extension(".qpm").string());
  if (marks->Count() == 0) {
    // A mark file left by the catalog this one replaced would lend the scan
    // another scan's marks when it is next opened: asked before it is
    // emptied, and kept on No as the user chose.
    std::error_code ec;
    if (!fs::exists(marks->FileName(), ec))
      return true;
    marks->SetModified(true);
    const TQsMarkCatalog::TSaveResult emptied = SaveMarkCatalogAsking(*marks);
    marks->SetModified(false);
    if (emptied != TQsMarkCatalog::TSaveResult::srFailed)
      return true;
    ShowDlg(QStringLiteral("Writing file error! The clipboard scan \"%1\" was saved, but the mark file beside it "
                           "could not be emptied: %2\n%3It still holds the marks of the catalog replaced.")
                .arg(name, QString::fromStdString(marks->FileName()), FaultLine(*marks)),
            dkError, kOk);
    return true;
  }
  // A registration's IDs go over the user's only on a Yes, as at every door.
  const TRegistrationIDs ids = AskRegistrationIDs(
      {marks}, QStringLiteral("The clipboard scan \"%1\" was saved; its marks go beside it.").arg(name));
  if (ids == TRegistrationIDs::riCancel)
    return false;
  marks->SetModified(true);
  const TQsMarkCatalog::TSaveResult written =
      SaveMarkCatalogAsking(*marks, ids == TRegistrationIDs::riKeepFileIDs);
  if (written == TQsMarkCatalog::TSaveResult::srWritten || written == TQsMarkCatalog::TSaveResult::srUnchanged)
    return true;
  const QString file = QString::fromStdString(marks->FileName());
  if (written == TQsMarkCatalog::TSaveResult::srFailed)
    ShowDlg(QStringLiteral("Writing file error! The clipboard scan \"%1\" was saved, its %2 not: %3\n%4Nothing was "
                           "closed: the marks are still open.")
                .arg(name, MarkCountText(marks->Count()), file, FaultLine(*marks)),
            dkError, kOk);
  else
    ShowDlg(QStringLiteral("The clipboard scan \"%1\" was saved, its %2 not: %3 (%4)\nNothing was closed: the "
                           "marks are still open.")
                .arg(name, MarkCountText(marks->Count()), file, KeptMarksReason(*marks)),
            dkWarning, kOk);
  return false;
}

TQsMarkCatalog *TQsScansFrame::MarksOf(int32_t aNumber) const {
  TQsMarkCatalogKeeper *keeper = FRoot->MarksCatalogs();
  return keeper && aNumber >= 0 && aNumber < keeper->Count() ? keeper->MarkCatalog(aNumber) : nullptr;
}

QStringList TQsScansFrame::OpenFiles(const std::vector<std::string> &aFiles, QStringList *aLeftOut) {
  QStringList unread;
  TScanPointsCatalogKeeper *keeper = FRoot->PointsCatalogs();
  // The name each scan file goes under: two names of one file would be two
  // scans whose saves overwrite each other. An open scan's name first, then
  // a name that is no link, then a link.
  struct RNamed {
    platform::TFileIdentity Id;
    std::string Name;
  };
  std::vector<RNamed> names;
  auto nameOf = [&names](const platform::TFileIdentity &aId) -> const std::string * {
    for (const RNamed &n : names)
      if (n.Id == aId)
        return &n.Name;
    return nullptr;
  };
  auto note = [&names, &nameOf](const std::string &aFile) {
    if (const platform::TFileIdentity id = platform::FileIdentityOf(aFile); id.Valid && !nameOf(id))
      names.push_back({id, aFile});
  };
  for (int32_t i = 0; i < keeper->Count(); ++i)
    note(keeper->GetCatalog(i)->FileName());
  for (const bool links : {false, true})
    for (const std::string &file : aFiles) {
      std::error_code ec;
      if (fs::is_symlink(file, ec) == links && !keeper->CatalogAdded(file))
        note(file);
    }
  for (const std::string &file : aFiles) {
    if (keeper->CatalogAdded(file))
      continue;
    if (const std::string *kept = nameOf(platform::FileIdentityOf(file)); kept && *kept != file) {
      if (aLeftOut)
        *aLeftOut << QString::fromStdString(file) + QStringLiteral(": the same scan as ") +
                         QString::fromStdString(*kept);
      continue;
    }
    const int32_t n = keeper->AddCatalog(file, true);
    if (n < 0)
      continue;
    TScanPointsCatalog *scan = keeper->ActiveCatalog();
    scan->Open(false);
    // The scan's own code: the keeper's may still hold an earlier file's refusal.
    if (scan->ErrorCode() != 0) {
      keeper->DeleteCatalog(n);
      break;
    }
    if (const QString line = ReadScanMarks(n); !line.isEmpty())
      unread << line;
  }
  return unread;
}

QString TQsScansFrame::ReadScanMarks(int32_t aScan) {
  if (aScan < 0 || aScan >= FRoot->MarksCatalogs()->Count())
    return {};
  TQsMarkCatalog &marks = *FRoot->MarksCatalogs()->MarkCatalog(aScan);
  marks.ReadFromFile();
  if (marks.ErrorCode() == 0)
    return {};
  // The marks before a damaged line are kept; the user learns what was left out.
  const QString name = QString::fromStdString(std::filesystem::path(marks.FileName()).filename().string());
  if (marks.ErrorLine() > 0)
    return QStringLiteral("%1: line %2 is not \"ID X Y Z\"; %3 marks were read, the lines from %2 on were not.")
        .arg(name)
        .arg(marks.ErrorLine())
        .arg(marks.Count());
  return QStringLiteral("%1: the file cannot be read; the scan has no marks.").arg(name);
}

void TQsScansFrame::OpenChosenFiles(const std::vector<std::string> &aFiles,
                                    const std::vector<std::string> &aOutsideLinks) {
  ShowScanProgress();
  if (ProcForm)
    ProcForm->SetProcName("Opening file... ");
  QStringList leftOut;
  const QStringList unread = OpenFiles(aFiles, &leftOut);
  ShowScans();
  CloseProcForm(Owner());
  QStringList parts;
  if (!leftOut.isEmpty())
    parts << QStringLiteral("%1 of %2 files were not opened:\n").arg(leftOut.size()).arg(aFiles.size()) +
                 leftOut.join(QLatin1Char('\n'));
  if (!aOutsideLinks.empty()) {
    QStringList links;
    for (const std::string &l : aOutsideLinks)
      links << QString::fromStdString(l);
    parts << QStringLiteral("Links leading out of the chosen folder were not followed:\n") +
                 links.join(QLatin1Char('\n'));
  }
  if (!unread.isEmpty())
    parts << QStringLiteral("Mark catalogs not read whole:\n") + unread.join(QLatin1Char('\n'));
  if (!parts.isEmpty())
    ShowDlg(parts.join(QLatin1Char('\n')), dkWarning, kOk);
  if (strgrdScans->isEnabled())
    strgrdScans->setFocus();
}

void TQsScansFrame::acnOpenScan() {
  platform::ProcessMessages();
  TQsPSettings *settings = FRoot->Settings();
  RFileDialogRequest request;
  request.Filter = kScanFilter;
  request.Multi = true;
  if (FolderExists(settings->PathLastOpenScan()))
    request.Folder = QString::fromStdString(settings->PathLastOpenScan());
  const QStringList chosen = RunFileDialog(this, request);
  if (chosen.isEmpty())
    return;
  settings->SetPathLastOpenScan(AddBackslash(fs::path(chosen.first().toStdString()).parent_path().string()));
  std::vector<std::string> files;
  for (const QString &f : chosen)
    files.push_back(f.toStdString());
  OpenChosenFiles(files);
}

void TQsScansFrame::acnOpenScanFolder() {
  platform::ProcessMessages();
  TQsPSettings *settings = FRoot->Settings();
  const QString start =
      FolderExists(settings->PathLastSaveScan()) ? QString::fromStdString(settings->PathLastSaveScan()) : QString();
  const QString folder = ChooseFolder(this, QString(), start);
  if (folder.isEmpty())
    return;
  const std::string path = AddBackslash(folder.toStdString());
  settings->SetPathLastSaveScan(path);
  std::vector<std::string> outside;
  const std::vector<std::string> files = platform::ListFolderTree(path, "*.qpf", &outside);
  OpenChosenFiles(files, outside);
}

void TQsScansFrame::acnSaveScan() {
  const int row = strgrdScans->currentRow();
  if (row < 0 || row >= ScanCount())
    return;
  // A clipboard scan has no file of its own to save into: it gets one.
  if (QsClipboardScan(*Scan(row))) {
    SaveClipboardScan(row, QString());
    ShowProjectInfo();
    ShowScans();
    return;
  }
  ShowScanProgress();
  SaveScans({row}, true);
  CloseProcForm(Owner());
  ShowScans();
}

void TQsScansFrame::acnSaveAllScans() {
  if (ScanCount() == 0)
    return;
  std::vector<int32_t> files;
  for (int32_t n : AllScans())
    if (!QsClipboardScan(*Scan(n)))
      files.push_back(n);
  for (int32_t n : FRoot->Project()->UnsavedClipboardScans())
    if (!SaveClipboardScan(n, QString()))
      return;
  ShowProjectInfo();
  ShowScanProgress();
  SaveScans(files, true);
  CloseProcForm(Owner());
  ShowScans();
}

void TQsScansFrame::acnCloseScan() {
  std::vector<int32_t> selected;
  QString list;
  for (int32_t i = 0; i < ScanCount(); ++i) {
    if (!Scan(i)->Selected())
      continue;
    selected.push_back(i);
    if (int(selected.size()) <= kListedNames)
      list += "\n" + QuestionName(*Scan(i));
    else if (int(selected.size()) == kListedNames + 1)
      list += "\n... ";
  }
  if (selected.empty())
    return;
  if (ShowDlg("Delete selected scan?\n" + list + "?" + "\n", dkConfirmation, kYesNo) != mrYes)
    return;
  if (!SaveBeforeClose(selected))
    return;
  TScanPointsCatalogKeeper *keeper = FRoot->PointsCatalogs();
  TQsPSettings *settings = FRoot->Settings();
  const TEvent onChange = keeper->OnChange();
  keeper->SetOnChange(nullptr);
  strgrdScans->setRowCount(1);
  // The viewed scan keeps being viewed when scans listed above it go.
  int32_t view = settings->ViewScan();
  for (auto it = selected.rbegin(); it != selected.rend(); ++it) {
    const int32_t n = *it;
    if (n == settings->ViewScan()) {
      settings->SetUpdateViewClear(true);
      Scan(n)->SetVisible(false);
      settings->SetViewScan(-1);
      settings->SetUpdateViewClear(false);
      view = -1;
    } else if (n < view) {
      --view;
    }
    int32_t code = 0;
    if (FOnCloseScan)
      FOnCloseScan(n, code);
    keeper->DeleteCatalog(n);
  }
  if (view != settings->ViewScan())
    settings->SetViewScan(view);
  keeper->SetOnChange(onChange);
  if (onChange)
    onChange();
  ShowScans();
  // The project's account lists the scans it holds: the closed ones go from it too.
  ShowProjectInfo();
}

void TQsScansFrame::acnCloseAllScans() {
  if (ShowDlg("Delete all scans?", dkConfirmation, kYesNo) != mrYes)
    return;
  if (!SaveBeforeClose(AllScans()))
    return;
  Fire(FOnCloseAllScans);
  TScanPointsCatalogKeeper *keeper = FRoot->PointsCatalogs();
  keeper->VisibleScans(false);
  FRoot->Settings()->SetViewScan(-1);
  keeper->DeleteAll();
  ShowScans();
  ShowProjectInfo();
}

void TQsScansFrame::acnResetReg() {
  int32_t selected = 0;
  QString list;
  for (int32_t i = 0; i < ScanCount(); ++i) {
    if (!Scan(i)->Selected())
      continue;
    ++selected;
    if (selected <= kListedResetNames)
      list += "\n" + QuestionName(*Scan(i));
    else if (selected == kListedResetNames + 1)
      list += "\n... ";
  }
  if (selected == 0)
    return;
  const QString question = selected == ScanCount() ? QString("Delete register info from all scans?")
                                                   : "Reset scan registration \n" + list + "?" + "\n";
  if (ShowDlg(question, dkConfirmation, kYesNo) != mrYes)
    return;
  for (int32_t i = 0; i < ScanCount(); ++i)
    if (Scan(i)->Selected())
      Scan(i)->ClearTransformMatrix();
  for (int32_t i = 0; i < ScanCount() && i < strgrdScans->rowCount(); ++i)
    SetRowState(i);
  Repaint();
}

void TQsScansFrame::acnOpenLoft() {
  if (!strgrdScans->isEnabled() || !FOnCreateLoft)
    return;
  for (int32_t i = 0; i < ScanCount(); ++i) {
    // A scan whose view cannot be built (no loft width among them) is told
    // by the loft page, which says why; the command ends there.
    if (!Scan(i)->Selected())
      continue;
    int32_t code = 0;
    FOnCreateLoft(i, code);
    if (code != 0)
      break;
  }
}
