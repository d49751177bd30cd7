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
#include <cctype>
#include <filesystem>

#include "foundation/ui/ProcFrm.h"
#include "foundation/ui/vrxDialogs.h"
#include "foundation/vrxRound.h"
#include "platform/MessagePump.h"
#include "scans/ui/QsFileDialogs.h"

namespace fs = std::filesystem;

TQsImageFrame *QsImageFrame = nullptr;

namespace {

constexpr uint16_t kOk = 4;
constexpr uint16_t kYesNo = 3;
constexpr int kColumns = 7;
// At most this many names are listed in the removal question.
constexpr int kListedNames = 11;

QString Name(const std::string &aPath) { return QString::fromStdString(fs::path(aPath).filename().string()); }

bool IsJpg(const fs::path &aPath) {
  std::string ext = aPath.extension().string();
  for (char &c : ext)
    c = char(std::tolower(static_cast<unsigned char>(c)));
  return ext == ".jpg";
}

void Collect(const fs::path &aFolder, std::vector<std::string> &aOut) {
  std::error_code ec;
  std::vector<fs::path> folders, files;
  for (fs::directory_iterator it(aFolder, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->is_directory(ec))
      folders.push_back(it->path());
    else if (IsJpg(it->path()))
      files.push_back(it->path());
  }
  std::sort(folders.begin(), folders.end());
  std::sort(files.begin(), files.end());
  for (const fs::path &f : folders)
    Collect(f, aOut);
  for (const fs::path &f : files)
    aOut.push_back(f.string());
}

} // namespace

std::vector<std::string> QsFindImageFiles(const std::string &aFolder) {
  std::vector<std::string> out;
  Collect(aFolder, out);
  return out;
}

TQsImageFrame::TQsImageFrame(QWidget *aParent) : QWidget(aParent) {
  auto *layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  FGroup = new QGroupBox(this);
  layout->addWidget(FGroup);
  auto *inner = new QVBoxLayout(FGroup);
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
    QsIInterface->SetOnError([](int32_t aCode) {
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

void TQsImageFrame::SelectionFromGrid() {
  TQsIImageCatalog *c = Catalog();
  if (FFilling || !c || c->Count() == 0)
    return;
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

void TQsImageFrame::AddFiles(const QStringList &aFiles, bool aAdvancedEnabled, const QString &aStep) {
  TQsIImageCatalog *c = Catalog();
  if (!c)
    return;
  QWidget *owner = FMainForm ? FMainForm : window();
  const TProcButtons disabled =
      aAdvancedEnabled ? TProcButtons{TProcButton::pbtnOk} : TProcButtons{TProcButton::pbtnOk, TProcButton::pbtnAdvanced};
  ShowProcForm(owner, 1, {TProcButton::pbtnOk, TProcButton::pbtnCancel, TProcButton::pbtnAdvanced},
               StoppableBtnClick(owner, [c] { c->SetStopProc(true); }, [c](bool p) { c->SetPause(p); }), disabled,
               TProcButton::pbtnCancel, QStringLiteral("Pause"), false);
  if (ProcForm)
    ProcForm->SetProcName(aStep);
  c->ClearStop();
  double pos = 0;
  int at = 0;
  for (; at < aFiles.size(); ++at) {
    const std::string file = aFiles[at].toStdString();
    if (!c->GetImageAdded(file)) {
      c->AddImage(file);
      if (c->ErrorCode() != 0)
        break;
    }
    pos += 100.0 / double(aFiles.size());
    if (ProcForm)
      ProcForm->SetProcPos(int32_t(RoundHalfEven(pos)));
  }
  if (c->ErrorCode() != 0 && at < aFiles.size()) {
    const int32_t n = c->GetImageNumberByFileName(aFiles[at].toStdString());
    if (n >= 0)
      c->DeleteImage(n);
  }
  ShowImages();
  CloseProcForm(owner);
}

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
    QStringList files;
    for (const std::string &f : QsFindImageFiles(dir))
      files << QString::fromStdString(f);
    platform::ProcessMessages();
    AddFiles(files, true, QStringLiteral("Opening file... "));
  }
  if (FstrgrdCloudImages->isEnabled())
    FstrgrdCloudImages->setFocus();
}

void TQsImageFrame::acnDeleteImage() {
  TQsIImageCatalog *c = Catalog();
  if (!c)
    return;
  QString list;
  int listed = 0;
  for (int i = 0; i < c->Count(); ++i) {
    if (!c->GetImage(i)->Selected())
      continue;
    if (listed == kListedNames) {
      list += QStringLiteral("\n... ");
      break;
    }
    list += "\n" + Name(c->GetImage(i)->FileName());
    ++listed;
  }
  if (ShowDlg(QStringLiteral("Delete selected scan?\n") + list + "?" + "\n", dkConfirmation, kYesNo) == mrYes)
    for (int i = c->Count() - 1; i >= 0; --i)
      if (c->GetImage(i)->Selected())
        c->DeleteImage(i);
  FimgImage->clear();
  ShowImages();
}

void TQsImageFrame::acnDeleteAllImages() {
  TQsIImageCatalog *c = Catalog();
  if (!c)
    return;
  if (ShowDlg(QStringLiteral("Delete all scans?"), dkConfirmation, kYesNo) == mrYes) {
    c->DeleteAll();
    FimgImage->clear();
  }
  ShowImages();
}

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

void TQsImageFrame::WMClose() {
  if (QsIInterface && QsIInterface->Settings())
    QsIInterface->Settings()->WriteSettings();
}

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
