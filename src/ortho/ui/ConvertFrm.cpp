/*
 * Batch-converts orthophotoplan files through a TQsOrthoConverter. The user lists .qpo files, and
 * Run passes the names to the converter, then blocks in ConvertOrtho behind a stoppable progress
 * form. The converter's start, error and finish callbacks add one line per file to the results
 * list and count converted and refused files. These callbacks are installed at creation and
 * removed at destruction. A message box then sums up the run. FVerdictShown, reset at each start,
 * keeps an error and the following finish from both writing a verdict onto one line.
 */
#include "ortho/ui/ConvertFrm.h"

#include <QDateTime>
#include <QEvent>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTime>
#include <QVBoxLayout>

#include <filesystem>
#include <vector>

#include "foundation/ui/ProcFrm.h"
#include "foundation/ui/vrxDialogs.h"
#include "ortho/QsOrthoConverter.h"
#include "scans/ui/QsFileDialogs.h"

namespace {
// Passed to ShowDlg as its button argument.
constexpr uint16_t kOk = 4;
}

TConvertForm::TConvertForm(TQsOrthoConverter &aConverter, QWidget *aParent)
    : QDialog(aParent), FConverter(aConverter) {
  FormCreate();
}

TConvertForm::~TConvertForm() { FormDestroy(); }

// Code 0 is success and 1 is interruption, and the two converter error codes have their own text.
// Any other code yields an empty string, which OrthoError treats as nothing to show.
QString TConvertForm::ResultText(int32_t aCode) {
  switch (aCode) {
  case 0:
    return "OK";
  case 1:
    return "Interrupted!";
  case kErrConvertFile:
    return "Converting error!";
  case kErrConvertMissing:
    return "File is not found!";
  default:
    return QString();
  }
}

void TConvertForm::FormCreate() {
  setWindowTitle(" Orthophotoplan Converting");
  setMinimumSize(441, 554);
  resize(441, 554);
  setSizeGripEnabled(true);

  grpbxPackage = new QGroupBox("File batch:", this);
  lblFiles = new QLabel(" Orthophotoplan files:", grpbxPackage);
  lstbxFiles = new QListWidget(grpbxPackage);
  lstbxFiles->setObjectName("lstbxFiles");
  lstbxFiles->setSelectionMode(QAbstractItemView::ExtendedSelection);
  lstbxFiles->installEventFilter(this);
  btnAdd = new QPushButton("Add", grpbxPackage);
  btnRemove = new QPushButton("Remove", grpbxPackage);
  lblResults = new QLabel("Results:", grpbxPackage);
  lstbxResults = new QListWidget(grpbxPackage);
  lstbxResults->setObjectName("lstbxResults");
  btnRun = new QPushButton("Run", this);
  btnCancel = new QPushButton("Cancel", this);
  // No button is auto-default, so Enter does not press whichever button has focus.
  for (QPushButton *b : {btnAdd, btnRemove, btnRun, btnCancel})
    b->setAutoDefault(false);

  auto *fileButtons = new QHBoxLayout;
  fileButtons->addStretch();
  fileButtons->addWidget(btnAdd);
  fileButtons->addWidget(btnRemove);
  auto *group = new QVBoxLayout(grpbxPackage);
  group->addWidget(lblFiles);
  group->addWidget(lstbxFiles, 3);
  group->addLayout(fileButtons);
  group->addWidget(lblResults);
  group->addWidget(lstbxResults, 2);
  auto *buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(btnRun);
  buttons->addWidget(btnCancel);
  auto *main = new QVBoxLayout(this);
  main->addWidget(grpbxPackage);
  main->addLayout(buttons);

  connect(btnAdd, &QPushButton::clicked, this, [this] { btnAddClick(); });
  connect(btnRemove, &QPushButton::clicked, this, [this] { btnRemoveClick(); });
  connect(btnRun, &QPushButton::clicked, this, [this] { btnRunClick(); });
  connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);

  FConverter.SetOnError([this](int32_t aCode) { OrthoError(aCode); });
  FConverter.SetOnOrthoStart([this] { OrthoStart(); });
  FConverter.SetOnOrthoFinish([this] { OrthoFinish(); });
}

void TConvertForm::FormDestroy() {
  // Empty callbacks keep the converter from calling into this dialog after it is gone.
  FConverter.SetOnError({});
  FConverter.SetOnOrthoStart({});
  FConverter.SetOnOrthoFinish({});
}

bool TConvertForm::eventFilter(QObject *aWatched, QEvent *aEvent) {
  // Delete in the file list removes the selected files, like Remove does, and the key goes no
  // further.
  if (aWatched == lstbxFiles && aEvent->type() == QEvent::KeyPress &&
      static_cast<QKeyEvent *>(aEvent)->key() == Qt::Key_Delete) {
    btnRemoveClick();
    return true;
  }
  return QDialog::eventFilter(aWatched, aEvent);
}

void TConvertForm::btnAddClick() {
  RFileDialogRequest request;
  request.Filter = "Orthophotoplans (*.qpo)|*.qpo|All files (*.*)|*.*";
  request.Multi = true;
  const QStringList names = RunFileDialog(this, request);
  if (names.isEmpty())
    return;
  lstbxFiles->addItems(names);
  lstbxFiles->clearSelection();
  // Selection moves to the last added file.
  lstbxFiles->setCurrentRow(lstbxFiles->count() - 1);
}

void TConvertForm::btnRemoveClick() {
  // Deleting a QListWidgetItem takes it out of the list; with nothing selected, nothing changes.
  for (QListWidgetItem *item : lstbxFiles->selectedItems())
    delete item;
}

void TConvertForm::btnRunClick() {
  QWidget *owner = this;
  // Restores multi-selection and closes the progress form. It runs at the end of the body and is
  // also given to RunCommand as its second argument.
  const auto restore = [this, owner] {
    lstbxFiles->setSelectionMode(QAbstractItemView::ExtendedSelection);
    if (ProcForm)
      CloseProcForm(owner);
  };
  int fileCount = 0;
  QDateTime start;
  QDateTime end;
  const bool ran = RunCommand(
      [&] {
        ShowStoppableProcForm(
            owner, [this] { FConverter.StopProc(); }, [this](bool aPause) { FConverter.SetPause(aPause); });
        if (ProcForm)
          ProcForm->SetProcName("Conversion...");
        start = QDateTime::currentDateTime();
        // Counters and results are reset before conversion, so the callbacks count this run only.
        FCompleteCount = 0;
        FRefusedCount = 0;
        lstbxResults->clear();
        // While converting, the file list allows a single selection only.
        lstbxFiles->setSelectionMode(QAbstractItemView::SingleSelection);
        std::vector<std::filesystem::path> names;
        for (int i = 0; i < lstbxFiles->count(); ++i)
          names.emplace_back(lstbxFiles->item(i)->text().toStdString());
        fileCount = int(names.size());
        FConverter.SetFileNames(std::move(names));
        FConverter.ConvertOrtho();
        end = QDateTime::currentDateTime();
        restore();
      },
      restore);
  // When RunCommand reports false, no summary is shown.
  if (!ran)
    return;

  // Files refused before a stop or alongside the converted ones are counted
  // in the box, so none of them passes unnoticed.
  const QString refused = FRefusedCount > 0 ? QString("\nNot converted: %1").arg(FRefusedCount) : QString();
  // Code 1 is the interruption: the partial results are cleared and only the refused count is
  // reported.
  if (FConverter.ErrorCode() == 1) {
    ShowDlg("Conversion is aborted!" + refused, dkInformation, kOk);
    lstbxResults->clear();
    return;
  }
  const qint64 ms = start.msecsTo(end);
  // The elapsed time is taken modulo one day and shown as hh:mm:ss; for example, 3,725,000 ms
  // gives 01:02:05.
  const QString duration = QTime(0, 0).addMSecs(int(ms % 86400000)).toString("hh:mm:ss");
  ShowDlg(QString("Conversion is completed (%1 from %2)!\nTotal time: %3")
                  .arg(FCompleteCount)
                  .arg(fileCount)
                  .arg(duration) +
              refused,
          dkInformation, kOk);
}

void TConvertForm::OrthoStart() {
  FVerdictShown = false;
  const auto &files = FConverter.FileNames();
  const int i = FConverter.ActiveNumber();
  // An index outside the file list gives an empty name, so the line reads just "...".
  const QString name = i >= 0 && i < int(files.size()) ? QString::fromStdString(files[size_t(i)].string()) : QString();
  lstbxResults->addItem(name + "...");
  lstbxResults->setCurrentRow(lstbxResults->count() - 1);
}

void TConvertForm::OrthoFinish() {
  const int32_t code = FConverter.ErrorCode();
  // Code 0 counts as converted, 1 (interrupted) counts as neither, and every other code counts as
  // refused.
  if (code == 0)
    ++FCompleteCount;
  else if (code != 1)
    ++FRefusedCount;
  // Unless OrthoError already wrote a verdict, the finish code's text goes onto the line numbered
  // by the converter's active file; for example, "a.qpo..." becomes "a.qpo...OK".
  if (!FVerdictShown)
    AppendToLine(FConverter.ActiveNumber(), ResultText(code));
}

void TConvertForm::OrthoError(int32_t aCode) {
  // Success and interruption are left to OrthoFinish. Codes without text are ignored and leave
  // FVerdictShown unset, so the finish event still writes its own verdict.
  if (aCode == 0 || aCode == 1)
    return;
  const QString text = ResultText(aCode);
  if (text.isEmpty())
    return;
  // The last line is the one OrthoStart added for the current file.
  AppendToLine(lstbxResults->count() - 1, text);
  // The finish event repeats the same code; the line shows it once.
  FVerdictShown = true;
}

void TConvertForm::AppendToLine(int aLine, const QString &aText) {
  // item returns null for a row outside the list, so an out-of-range line is skipped.
  if (QListWidgetItem *item = lstbxResults->item(aLine))
    item->setText(item->text() + aText);
}
