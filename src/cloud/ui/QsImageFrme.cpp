/*
 * Lists the image catalog's photographs in a table and manages adding and removing them. InitFrame
 * connects the image interface's error, progress and step-name events, then fills the table
 * through ShowImages. SelectionFromGrid copies the table's row selection into each image's
 * Selected flag, which the delete and preview actions read. AddFiles adds a list of files behind
 * the progress window: it skips files that are not regular, or that are a second name of a
 * photograph already chosen, and it collects library errors while FAdding is set. It ends with one
 * warning that lists what was left out. The folder action gathers *.jpg files with
 * QsFindImageFiles before calling AddFiles.
 */
#include "cloud/ui/QsImageFrme.h"

#include <QApplication>
#include <QFileInfo>
#include <QFrame>
#include <QGroupBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QPixmap>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>

#include <sys/stat.h>

#include "foundation/ui/ProcFrm.h"
#include "foundation/ui/vrxDialogs.h"
#include "foundation/vrxImageParser.h"
#include "foundation/vrxRound.h"
#include "foundation/vrxSystem.h"
#include "platform/MessagePump.h"
#include "platform/System.h"
#include "scans/ui/QsFileDialogs.h"

namespace fs = std::filesystem;

TQsImageFrame *QsImageFrame = nullptr;

namespace {

constexpr uint16_t kOk = 4;
constexpr uint16_t kYesNo = 3;
constexpr int kColumns = 7;
// At most this many names are listed in the removal question.
constexpr int kListedNames = 11;

// The file name with its extension; for example, "/p/a.jpg" gives "a.jpg".
QString Name(const std::string &aPath) { return QString::fromStdString(fs::path(aPath).filename().string()); }

// A regular file, after following links; a FIFO, device or socket would make
// its reader wait or read nothing a photograph holds.
bool IsRegularFile(const std::string &aPath) {
  struct stat st {};
  return ::stat(aPath.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Folders are told apart here so that QsFindImageFiles neither returns them nor reports them as
// irregular files.
bool IsFolder(const std::string &aPath) {
  struct stat st {};
  return ::stat(aPath.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

const QString kNotRegular = QStringLiteral("not a regular file");

// Why the catalogue could not read a photograph, from its error code.
QString ReadFailure(int32_t aCode) {
  if (aCode == IMG_ERR_FORMAT)
    return QStringLiteral("invalid file format");
  if (aCode == IMG_ERR_READ)
    return QStringLiteral("cannot be read (damaged, cut short or no photograph)");
  return QStringLiteral("error %1").arg(aCode);
}

} // namespace

namespace {

// Identifies a file by device and inode, so two paths to the same file compare equal. The ordering
// makes it usable as a map key.
struct RFileId {
  dev_t Dev;
  ino_t Ino;
  bool operator<(const RFileId &o) const { return Dev != o.Dev ? Dev < o.Dev : Ino < o.Ino; }
};

} // namespace

// Lists *.jpg files under aFolder through platform::ListFolderTree, which may fill aOutsideLinks.
// Regular files are returned; other entries that are not folders go to aNotRegular when it is
// given; folders are dropped.
std::vector<std::string> QsFindImageFiles(const std::string &aFolder, std::vector<std::string> *aNotRegular,
                                          std::vector<std::string> *aOutsideLinks) {
  std::vector<std::string> out;
  for (std::string &f : platform::ListFolderTree(AddBackslash(aFolder), "*.jpg", aOutsideLinks))
    if (IsRegularFile(f))
      out.push_back(std::move(f));
    else if (!IsFolder(f) && aNotRegular)
      aNotRegular->push_back(std::move(f));
  return out;
}

TQsImageFrame::TQsImageFrame(QWidget *aParent) : QWidget(aParent) {
  auto *layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  FGroup = new QGroupBox(this);
  layout->addWidget(FGroup);
  auto *inner = new QVBoxLayout(FGroup);
  // Starts with two rows; ShowImages sets the real row count.
  FstrgrdCloudImages = new QTableWidget(2, kColumns, FGroup);
  FstrgrdCloudImages->setObjectName(QStringLiteral("strgrdCloudImages"));
  FstrgrdCloudImages->verticalHeader()->setVisible(false);
  FstrgrdCloudImages->verticalHeader()->setDefaultSectionSize(16);
  FstrgrdCloudImages->horizontalHeader()->setDefaultSectionSize(30);
  FstrgrdCloudImages->setSelectionBehavior(QAbstractItemView::SelectRows);
  FstrgrdCloudImages->setSelectionMode(QAbstractItemView::ExtendedSelection);
  FstrgrdCloudImages->setEditTriggers(QAbstractItemView::NoEditTriggers);
  inner->addWidget(FstrgrdCloudImages, 1);
  auto *bevel = new QFrame(FGroup);
  bevel->setFrameShape(QFrame::HLine);
  inner->addWidget(bevel);
  FlblImage = new QLabel(FGroup);
  FlblImage->setObjectName(QStringLiteral("lblImage"));
  inner->addWidget(FlblImage, 0, Qt::AlignHCenter);
  FimgImage = new QLabel(FGroup);
  FimgImage->setObjectName(QStringLiteral("imgImage"));
  FimgImage->setAlignment(Qt::AlignCenter);
  FimgImage->setMinimumHeight(160);
  inner->addWidget(FimgImage);
  connect(FstrgrdCloudImages, &QTableWidget::itemSelectionChanged, this, [this] { SelectionFromGrid(); });
  connect(FstrgrdCloudImages, &QTableWidget::cellDoubleClicked, this, [this] { strgrdCloudImagesDblClick(); });
}

TQsIImageCatalog *TQsImageFrame::Catalog() const { return QsIInterface ? QsIInterface->ImageCatalog() : nullptr; }

void TQsImageFrame::InitFrame() {
  if (QsIInterface) {
    // While FAdding is set, every code, 0 and 1 included, is collected for AddFiles to judge.
    // Otherwise 0 and 1 show nothing.
    QsIInterface->SetOnError([this](int32_t aCode) {
      // While photos are added their failures are gathered into one message.
      if (FAdding) {
        FAddErrors.push_back(aCode);
        return;
      }
      if (aCode == 0 || aCode == 1)
        return;
      ShowDlg(aCode == 1701 ? QStringLiteral("Invalid file format!")
                            : QStringLiteral("Error: %1!").arg(aCode),
              dkError, kOk);
    });
    QsIInterface->SetOnProcChange([](int32_t aPos) {
      if (ProcForm)
        ProcForm->SetProcPos(aPos);
    });
    QsIInterface->SetOnProcStart([this](int32_t aCode) {
      if (!ProcForm)
        return;
      TQsIImageCatalog *c = Catalog();
      // The active index is checked before ActiveImage is used. Any other code, or no valid active
      // photo, clears the step name.
      if (aCode == kProcOpenImage && c && c->ActiveNumber() >= 0 && c->ActiveNumber() < c->Count())
        ProcForm->SetProcName(QStringLiteral("Opening image...") + Name(c->ActiveImage()->FileName()));
      else
        ProcForm->SetProcName(QString());
    });
  }
  FGroup->setTitle(QStringLiteral("Images"));
  FlblImage->setText(QStringLiteral("Image"));
  FstrgrdCloudImages->setHorizontalHeaderLabels({QStringLiteral("№"), QStringLiteral("Name"),
                                                 QStringLiteral("File Name"), QStringLiteral("Special Points"),
                                                 QStringLiteral("Width"), QStringLiteral("Height"),
                                                 QStringLiteral("Scan")});
  ShowImages();
}

// Refills the whole table: one row per photo, or a single empty disabled row when there are none.
// FFilling is held so that the selection signals raised by the refill leave the flags alone.
void TQsImageFrame::ShowImages() {
  TQsIImageCatalog *c = Catalog();
  FFilling = true;
  FstrgrdCloudImages->clearSelection();
  const int n = c ? c->Count() : 0;
  if (n > 0) {
    FstrgrdCloudImages->setRowCount(n);
    for (int i = 0; i < n; ++i) {
      const TQsCLImage &im = *c->GetImage(i);
      const QString cells[kColumns] = {QStringLiteral(" %1").arg(i + 1),
                                       QString::fromStdString(c->GetImageName(i)),
                                       QString::fromStdString(im.FileName()),
                                       QString(),
                                       QString::number(im.Width()),
                                       QString::number(im.Height()),
                                       QString()};
      for (int k = 0; k < kColumns; ++k)
        FstrgrdCloudImages->setItem(i, k, new QTableWidgetItem(cells[k]));
    }
    FstrgrdCloudImages->setEnabled(true);
  } else {
    FstrgrdCloudImages->setRowCount(1);
    for (int k = 0; k < kColumns; ++k)
      FstrgrdCloudImages->setItem(0, k, new QTableWidgetItem(QString()));
    FstrgrdCloudImages->setEnabled(false);
  }
  // All flags are cleared here. The later selectRow(0) runs with FFilling already false, so
  // SelectionFromGrid then flags photo 1 as selected.
  for (int i = 0; i < n; ++i)
    c->GetImage(i)->SetSelected(false);
  FFilling = false;
  if (n > 0) {
    FstrgrdCloudImages->selectRow(0);
    FLastRow = 0;
  }
  FrameResize();
  if (FOnImagesChange)
    FOnImagesChange();
}

// Ignored while the table is being refilled, and when there are no photos.
void TQsImageFrame::SelectionFromGrid() {
  TQsIImageCatalog *c = Catalog();
  if (FFilling || !c || c->Count() == 0)
    return;
  // Rows outside the catalog's range are ignored.
  std::vector<bool> selected(size_t(c->Count()), false);
  for (const QModelIndex &i : FstrgrdCloudImages->selectionModel()->selectedRows())
    if (i.row() >= 0 && i.row() < c->Count())
      selected[size_t(i.row())] = true;
  // The only selected photo stays selected when a Ctrl-click would clear it.
  if (std::none_of(selected.begin(), selected.end(), [](bool b) { return b; })) {
    for (int i = 0; i < c->Count(); ++i)
      if (c->GetImage(i)->Selected()) {
        FFilling = true;
        FstrgrdCloudImages->selectRow(i);
        FFilling = false;
        return;
      }
  }
  for (int i = 0; i < c->Count(); ++i)
    c->GetImage(i)->SetSelected(selected[size_t(i)]);
  if (FstrgrdCloudImages->currentRow() >= 0)
    FLastRow = FstrgrdCloudImages->currentRow();
  FDumpSelection = selected;
}

void TQsImageFrame::AddFiles(const QStringList &aFiles, bool aAdvancedEnabled, const QString &aStep,
                             QStringList aLeftOut, const QString &aNotes) {
  TQsIImageCatalog *c = Catalog();
  if (!c)
    return;
  // Which name each photograph file goes under: a link beside its photograph,
  // or a second name of one already listed, would otherwise be added and used
  // as a second photograph. The listed name first, then a name that is no
  // link, then a link.
  std::map<RFileId, std::string> nameOf;
  // Only regular files, after following links, get an id; anything stat cannot read, or that is
  // not regular, gets none.
  auto idOf = [](const std::string &aPath, RFileId &aId) {
    struct stat st {};
    if (::stat(aPath.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
      return false;
    aId = RFileId{st.st_dev, st.st_ino};
    return true;
  };
  // Photos already in the catalog claim their ids first. emplace never replaces an entry, so the
  // first name stored for an id wins.
  for (int i = 0; i < c->Count(); ++i)
    if (RFileId id; idOf(c->GetImage(i)->FileName(), id))
      nameOf.emplace(id, c->GetImage(i)->FileName());
  // Two passes: plain names first, links second, so a link names a photograph only when no plain
  // name for the same file was offered. Files already added are skipped.
  for (const bool links : {false, true})
    for (const QString &name : aFiles) {
      const std::string file = name.toStdString();
      std::error_code ec;
      if (RFileId id; fs::is_symlink(file, ec) == links && !c->GetImageAdded(file) && idOf(file, id))
        nameOf.emplace(id, file);
    }
  QWidget *owner = FMainForm ? FMainForm : window();
  // Ok is always disabled; Advanced is disabled unless the caller enables it.
  const TProcButtons disabled =
      aAdvancedEnabled ? TProcButtons{TProcButton::pbtnOk} : TProcButtons{TProcButton::pbtnOk, TProcButton::pbtnAdvanced};
  ShowProcForm(owner, 1, {TProcButton::pbtnOk, TProcButton::pbtnCancel, TProcButton::pbtnAdvanced},
               StoppableBtnClick(owner, [c] { c->SetStopProc(true); }, [c](bool p) { c->SetPause(p); }), disabled,
               TProcButton::pbtnCancel, QStringLiteral("Pause"), false);
  if (ProcForm)
    ProcForm->SetProcName(aStep);
  // Clears any earlier stop before adding begins.
  c->ClearStop();
  // Counts the files offered plus those the caller has already left out, for the "N of M" line.
  const int offered = int(aFiles.size() + aLeftOut.size());
  double pos = 0;
  bool stopped = false;
  FAdding = true;
  for (const QString &name : aFiles) {
    const std::string file = name.toStdString();
    RFileId id{};
    // Files already in the catalog are passed over without a message.
    if (!c->GetImageAdded(file)) {
      if (!IsRegularFile(file)) {
        aLeftOut << name + QStringLiteral(": ") + kNotRegular;
      } else if (idOf(file, id) && nameOf.count(id) && nameOf[id] != file) {
        aLeftOut << name + QStringLiteral(": the same photograph as ") + QString::fromStdString(nameOf[id]);
      } else {
        // Errors are cleared for each file, so each AddImage is judged only on its own codes: code
        // 1 marks a stop, and any code other than 0 and 1 marks a read failure.
        FAddErrors.clear();
        c->AddImage(file);
        stopped = std::find(FAddErrors.begin(), FAddErrors.end(), 1) != FAddErrors.end();
        const auto failure =
            std::find_if(FAddErrors.begin(), FAddErrors.end(), [](int32_t e) { return e != 0 && e != 1; });
        // A photo that could not be read, or was being read when the user
        // stopped, goes again; a bad one does not end the others' turn.
        if (stopped || failure != FAddErrors.end()) {
          // The photo is removed again by its number, but only if the catalog holds it.
          const int32_t n = c->GetImageNumberByFileName(file);
          if (n >= 0)
            c->DeleteImage(n);
        }
        // A stop ends the loop at once, before the position is updated.
        if (stopped)
          break;
        if (failure != FAddErrors.end())
          aLeftOut << name + QStringLiteral(": ") + ReadFailure(*failure);
      }
    }
    // Each file moves the position by 100 divided by the file count; with 3 files this gives
    // 33.33, 66.67 and 100, shown as 33, 67 and 100.
    pos += 100.0 / double(aFiles.size());
    if (ProcForm)
      ProcForm->SetProcPos(int32_t(RoundHalfEven(pos)));
  }
  FAdding = false;
  FAddErrors.clear();
  ShowImages();
  CloseProcForm(owner);
  // After a stop the files not reached are not counted as left out.
  QString text;
  // The warning joins the left-out lines and aNotes; no dialog opens when both are empty.
  if (!aLeftOut.isEmpty())
    text = (stopped ? QStringLiteral("Adding stopped. Of the files read these were not added:\n")
                    : QStringLiteral("%1 of %2 files were not added:\n").arg(aLeftOut.size()).arg(offered)) +
           aLeftOut.join("\n");
  if (!aNotes.isEmpty())
    text += (text.isEmpty() ? QString() : QStringLiteral("\n")) + aNotes;
  if (!text.isEmpty())
    ShowDlg(text, dkWarning, kOk);
}

// The chosen files' folder is stored as the next starting folder before they are added.
void TQsImageFrame::acnOpenImages() {
  TQsISettings *s = QsIInterface ? QsIInterface->Settings() : nullptr;
  RFileDialogRequest request;
  request.Filter = QStringLiteral("JPEG Files(*.jpg) |*.jpg|All Files (*.*)|*.*");
  request.Multi = true;
  std::error_code ec;
  if (s && fs::is_directory(s->PathLastOpenImage(), ec))
    request.Folder = QString::fromStdString(s->PathLastOpenImage());
  const QStringList files = RunFileDialog(this, request);
  if (!files.isEmpty()) {
    if (s)
      s->SetPathLastOpenImage(AddBackslash(QFileInfo(files.first()).absolutePath().toStdString()));
    AddFiles(files, false, QStringLiteral("Opening image..."));
  }
  if (FstrgrdCloudImages->isEnabled())
    FstrgrdCloudImages->setFocus();
}

void TQsImageFrame::acnOpenImagesFolder() {
  // Pending events run before the folder dialog opens, and again before adding starts.
  platform::ProcessMessages();
  TQsISettings *s = QsIInterface ? QsIInterface->Settings() : nullptr;
  std::error_code ec;
  const QString start = s && fs::is_directory(s->PathLastOpenImage(), ec)
                            ? QString::fromStdString(s->PathLastOpenImage())
                            : QString();
  const QString folder = ChooseFolder(this, QString(), start);
  if (!folder.isEmpty()) {
    const std::string dir = AddBackslash(folder.toStdString());
    if (s)
      s->SetPathLastOpenImage(dir);
    QStringList files, leftOut, outside;
    std::vector<std::string> notRegular, outsideLinks;
    // Irregular entries reach AddFiles as already left out, and links leading out of the folder go
    // in only as a note, so both appear in the final warning.
    for (const std::string &f : QsFindImageFiles(dir, &notRegular, &outsideLinks))
      files << QString::fromStdString(f);
    for (const std::string &f : notRegular)
      leftOut << QString::fromStdString(f) + QStringLiteral(": ") + kNotRegular;
    for (const std::string &f : outsideLinks)
      outside << QString::fromStdString(f);
    const QString notes =
        outside.isEmpty() ? QString()
                          : QStringLiteral("Links leading out of the chosen folder were not followed:\n") +
                                outside.join("\n");
    platform::ProcessMessages();
    AddFiles(files, true, QStringLiteral("Opening file... "), leftOut, notes);
  }
  if (FstrgrdCloudImages->isEnabled())
    FstrgrdCloudImages->setFocus();
}

void TQsImageFrame::acnDeleteImage() {
  TQsIImageCatalog *c = Catalog();
  if (!c)
    return;
  // Lists at most kListedNames names, then one "..." line for the rest; with 13 selected, 11 names
  // and "..." are shown.
  QString list;
  int selected = 0;
  for (int i = 0; i < c->Count(); ++i) {
    if (!c->GetImage(i)->Selected())
      continue;
    if (selected == kListedNames)
      list += QStringLiteral("\n... ");
    else if (selected < kListedNames)
      list += "\n" + Name(c->GetImage(i)->FileName());
    ++selected;
  }
  const QString question =
      selected == 1 ? QStringLiteral("Delete selected image?\n") : QStringLiteral("Delete selected images?\n");
  // On yes, photos are deleted from the last index down, so removing one does not shift the
  // indices still to visit.
  if (ShowDlg(question + list + "?" + "\n", dkConfirmation, kYesNo) == mrYes)
    for (int i = c->Count() - 1; i >= 0; --i)
      if (c->GetImage(i)->Selected())
        c->DeleteImage(i);
  // The preview is cleared and the table refilled whether or not the user confirmed.
  FimgImage->clear();
  ShowImages();
}

void TQsImageFrame::acnDeleteAllImages() {
  TQsIImageCatalog *c = Catalog();
  if (!c)
    return;
  if (ShowDlg(QStringLiteral("Delete all images?"), dkConfirmation, kYesNo) == mrYes) {
    c->DeleteAll();
    FimgImage->clear();
  }
  // Refills the table even when the user declined.
  ShowImages();
}

// Loads every selected photo in turn into the same label, so the last one shown stays. A file
// QPixmap cannot read clears the label.
void TQsImageFrame::strgrdCloudImagesDblClick() {
  TQsIImageCatalog *c = Catalog();
  if (!c)
    return;
  for (int i = 0; i < c->Count(); ++i)
    if (c->GetImage(i)->Selected()) {
      QPixmap p(QString::fromStdString(c->GetImage(i)->FileName()));
      FimgImage->setPixmap(p.isNull() ? QPixmap()
                                      : p.scaled(FimgImage->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation));
    }
}

// Returns true when the key was handled. Delete removes the selection, and Ctrl+A with no other
// modifier selects all rows; both act only while the table has focus.
bool TQsImageFrame::FrameKeyDown(QKeyEvent *aEvent) {
  if (aEvent->key() == Qt::Key_Delete && FstrgrdCloudImages->hasFocus()) {
    acnDeleteImage();
    return true;
  }
  if (aEvent->key() == Qt::Key_A && aEvent->modifiers() == Qt::ControlModifier && FstrgrdCloudImages->hasFocus()) {
    FstrgrdCloudImages->selectAll();
    return true;
  }
  return false;
}

// Writes the interface's settings, if there are any.
void TQsImageFrame::WMClose() {
  if (QsIInterface && QsIInterface->Settings())
    QsIInterface->Settings()->WriteSettings();
}

// Columns 1 and 3 to 6 get 100 pixels each, and column 2 takes what remains of the viewport after
// them, column 0 and kColumns pixels, with a minimum of 100. For example, a 1000-pixel viewport
// with column 0 at 30 gives 1000 - 530 - 7 = 463.
void TQsImageFrame::FrameResize() {
  const int others = 5 * 100 + FstrgrdCloudImages->columnWidth(0);
  for (int k : {1, 3, 4, 5, 6})
    FstrgrdCloudImages->setColumnWidth(k, 100);
  FstrgrdCloudImages->setColumnWidth(2, std::max(100, FstrgrdCloudImages->viewport()->width() - others - kColumns));
}

void TQsImageFrame::resizeEvent(QResizeEvent *aEvent) {
  QWidget::resizeEvent(aEvent);
  FrameResize();
}
