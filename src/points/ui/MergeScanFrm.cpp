/*
 * Lets the user edit the caller's list of image projects that colour a scan and set the colouring
 * options. The list is held by reference and edited in place. Every change (Add, Clear, Delete in
 * the grid) first alters FImageList and then calls FillGrid, which rebuilds the whole table from
 * it, so the grid keeps no state of its own. Add goes through the replaceable FChooseProjects
 * chooser and then AddProjects, which stores the chosen folder in the settings for the next Add.
 * Run checks the indent and accepts only with a non-empty list; the caller then reads the options
 * and Border.
 */
#include "points/ui/MergeScanFrm.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QStandardPaths>
#include <QTableWidget>
#include <QVBoxLayout>

#include <system_error>

#include "foundation/QsPSettings.h"
#include "foundation/ui/vrxDialogs.h"
#include "points/QsScanColoring.h"
#include "points/ui/AddImageProjectFrm.h"

namespace fs = std::filesystem;

namespace {
constexpr uint16_t kOk = 4;
constexpr uint16_t kBtnYesNo = 3;
} // namespace

TMergeScanForm::TMergeScanForm(std::vector<std::string> &aImageList, TQsPSettings &aSettings, QWidget *aParent)
    : QDialog(aParent), FImageList(aImageList), FSettings(aSettings) {
  setWindowTitle(QStringLiteral("Create Coloured Scan"));
  setMinimumSize(640, 400);
  setSizeGripEnabled(true);

  auto *images = new QGroupBox(QStringLiteral("Images:"), this);
  FsgImages = new QTableWidget(0, 4, images);
  FsgImages->setObjectName(QStringLiteral("sgImages"));
  // Four columns: row number, project folder, photograph name and the elements file, matching the
  // cells FillGrid writes.
  FsgImages->setHorizontalHeaderLabels({QStringLiteral(" \u2116"), QStringLiteral(" Path to project"),
                                        QStringLiteral(" Photo"), QStringLiteral(" Elements")});
  FsgImages->verticalHeader()->hide();
  FsgImages->setEditTriggers(QAbstractItemView::NoEditTriggers);
  FsgImages->setSelectionBehavior(QAbstractItemView::SelectRows);
  FsgImages->setSelectionMode(QAbstractItemView::SingleSelection);
  // Only the path column stretches when the dialog is resized; the others keep their widths.
  FsgImages->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Stretch);
  FsgImages->setColumnWidth(0, 40);
  FbtnAdd = new QPushButton(QStringLiteral("Add..."), images);
  FbtnClear = new QPushButton(QStringLiteral("Clear"), images);
  auto *iv = new QVBoxLayout(images);
  iv->addWidget(FsgImages, 1);
  auto *ib = new QHBoxLayout;
  ib->addWidget(FbtnAdd);
  ib->addWidget(FbtnClear);
  ib->addStretch(1);
  iv->addLayout(ib);

  auto *params = new QGroupBox(QStringLiteral("Parameters:"), this);
  FchkbxStayGray = new QCheckBox(QStringLiteral("Keep Grayscale Points"), params);
  // Unticked, a run deletes the points no photograph sees: only on request.
  FchkbxStayGray->setChecked(true);
  FchkbxScanChannel = new QCheckBox(QStringLiteral("Use Scanner Optical Density Chanel"), params);
  FchkbxUseBorder = new QCheckBox(QStringLiteral("Use defined indent:"), params);
  FedtBorder = new QLineEdit(QStringLiteral("0"), params);
  FedtBorder->setObjectName(QStringLiteral("edtBorder"));
  // The indent edit starts disabled and follows the "Use defined indent:" box through the toggled
  // connection below.
  FedtBorder->setEnabled(false);
  FedtBorder->setMaximumWidth(80);
  auto *pv = new QVBoxLayout(params);
  pv->addWidget(FchkbxStayGray);
  pv->addWidget(FchkbxScanChannel);
  auto *pb = new QHBoxLayout;
  pb->addWidget(FchkbxUseBorder);
  pb->addWidget(FedtBorder);
  pb->addStretch(1);
  pv->addLayout(pb);

  FbtnRun = new QPushButton(QStringLiteral("Run"), this);
  FbtnRun->setDefault(true);
  FbtnCancel = new QPushButton(QStringLiteral("Cancel"), this);
  auto *buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(FbtnRun);
  buttons->addWidget(FbtnCancel);
  auto *v = new QVBoxLayout(this);
  v->addWidget(images, 1);
  v->addWidget(params);
  v->addLayout(buttons);

  // The filter lets eventFilter see the grid's key presses before the table handles them.
  FsgImages->installEventFilter(this);
  connect(FchkbxUseBorder, &QCheckBox::toggled, FedtBorder, &QWidget::setEnabled);
  connect(FbtnAdd, &QPushButton::clicked, this, [this] { Add(); });
  connect(FbtnClear, &QPushButton::clicked, this, [this] { Clear(); });
  connect(FbtnRun, &QPushButton::clicked, this, [this] { Run(); });
  connect(FbtnCancel, &QPushButton::clicked, this, &QDialog::reject);

  // The default chooser opens the project picker at aStart. On Cancel it returns false and leaves
  // aFrom and aFolders untouched, and Add then does nothing. SetChooseProjects can replace it.
  FChooseProjects = [this](const fs::path &aStart, fs::path &aFrom, std::vector<fs::path> &aFolders) {
    TAddImageProjectForm form(aStart, this);
    if (form.exec() != QDialog::Accepted)
      return false;
    aFrom = form.Folder();
    aFolders = form.SelectedProjects();
    return true;
  };
  FillGrid();
  resize(720, 460);
}

bool TMergeScanForm::KeepGrayScale() const { return FchkbxStayGray->isChecked(); }
bool TMergeScanForm::UseScanChannel() const { return FchkbxScanChannel->isChecked(); }
bool TMergeScanForm::UseBorder() const { return FchkbxUseBorder->isChecked(); }

// Rebuilds every row from FImageList, numbering rows from 1. An empty list shows one blank,
// disabled row and moves focus to Add, so there is nothing to select or delete.
void TMergeScanForm::FillGrid() {
  FsgImages->setRowCount(0);
  if (FImageList.empty()) {
    FsgImages->setRowCount(1);
    FsgImages->setEnabled(false);
    FbtnAdd->setFocus();
    return;
  }
  FsgImages->setEnabled(true);
  FsgImages->setRowCount(int(FImageList.size()));
  for (size_t r = 0; r < FImageList.size(); ++r) {
    // Each entry is split into its folder and photograph name; the Elements column always shows
    // the same file name.
    const RImageProjectEntry e = SplitImageEntry(FImageList[r]);
    const QString cells[4] = {QString::number(r + 1), QString::fromStdString(e.Folder),
                              QString::fromStdString(e.ImageName), QStringLiteral(" OEI.txt")};
    for (int c = 0; c < 4; ++c)
      FsgImages->setItem(int(r), c, new QTableWidgetItem(cells[c]));
  }
}

// Entries that ImageProjectEntry rejects are skipped here without a word; Add tells the user about
// them. The folder is saved even when none is taken. Nothing is checked against the entries
// already listed, so a project added twice shows twice. After the rebuild the last row is current.
int32_t TMergeScanForm::AddProjects(const fs::path &aFrom, const std::vector<fs::path> &aFolders) {
  FSettings.SetPathMergeScan(aFrom.string());
  int32_t taken = 0;
  for (const fs::path &folder : aFolders) {
    std::string entry;
    if (ImageProjectEntry(folder, entry)) {
      FImageList.push_back(entry);
      ++taken;
    }
  }
  FillGrid();
  if (!FImageList.empty())
    FsgImages->setCurrentCell(int(FImageList.size()) - 1, 0);
  return taken;
}

void TMergeScanForm::Add() {
  // Starts at the desktop unless the saved folder still exists. The error_code form stops a bad
  // path from throwing; such a path simply falls back to the desktop.
  fs::path start = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation).toStdString();
  std::error_code ec;
  if (!FSettings.PathMergeScan().empty() && fs::is_directory(FSettings.PathMergeScan(), ec))
    start = FSettings.PathMergeScan();
  fs::path from;
  std::vector<fs::path> folders;
  if (!FChooseProjects || !FChooseProjects(start, from, folders))
    return;
  const int32_t taken = AddProjects(from, folders);
  // Folders that are not image projects are not silently passed over.
  if (size_t(taken) < folders.size())
    ShowDlg(QStringLiteral("%1 of the %2 selected folders are not image projects (a folder \"Image\" with "
                           "Image0.jpg or Image0.bmp and \"Calibr\\OEI.txt\") and were not added.")
                .arg(folders.size() - size_t(taken))
                .arg(folders.size()),
            dkInformation, kOk);
}

void TMergeScanForm::Clear() {
  if (ShowDlg(QStringLiteral("Clear the list?"), dkConfirmation, kBtnYesNo) != mrYes)
    return;
  FImageList.clear();
  FillGrid();
}

// A missing current row, or one past the list's end (the blank row of an empty list), does
// nothing. The selection stays at the same index or moves to the new last row: with three entries,
// deleting index 2 leaves index 1 current.
void TMergeScanForm::DeleteCurrent() {
  const int r = FsgImages->currentRow();
  if (r < 0 || size_t(r) >= FImageList.size())
    return;
  FImageList.erase(FImageList.begin() + r);
  FillGrid();
  if (!FImageList.empty())
    FsgImages->setCurrentCell(std::min(r, int(FImageList.size()) - 1), 0);
}

bool TMergeScanForm::eventFilter(QObject *aWatched, QEvent *aEvent) {
  // Delete in the grid removes its current entry.
  if (aWatched == FsgImages && aEvent->type() == QEvent::KeyPress &&
      static_cast<QKeyEvent *>(aEvent)->key() == Qt::Key_Delete) {
    DeleteCurrent();
    // Returning true consumes the key, so the table does not handle it as well.
    return true;
  }
  return QDialog::eventFilter(aWatched, aEvent);
}

// FBorder changes only when the indent box is checked and its text is a whole number of zero or
// more. " 12 " is trimmed and read as 12, while "1.5" or "abc" shows the error and keeps the
// dialog open.
void TMergeScanForm::Run() {
  if (FchkbxUseBorder->isChecked()) {
    bool ok = false;
    const int v = FedtBorder->text().trimmed().toInt(&ok);
    // A negative indent would widen the photograph past its pixels.
    if (!ok || v < 0) {
      ShowDlg(QStringLiteral("Invalid value!"), dkError, kOk);
      FedtBorder->setFocus();
      return;
    }
    FBorder = v;
  }
  // With an empty list Run leaves the dialog open without a message.
  if (!FImageList.empty())
    accept();
}
