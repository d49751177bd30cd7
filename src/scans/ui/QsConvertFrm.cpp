/*
 * Drives the conversion page: the constructor lays out the task list, the active task's
 * description, the Run button and the report list, and InitFrame hooks the interface's error,
 * task, progress and target-search events so that the converter's work appears as report lines and
 * as steps and positions in the progress form. btnRunClick checks all tasks before anything runs
 * (scan positions, catalogs open as scans, catalogs already on disk), shows the progress form and
 * calls RunConvert once for the whole batch. The report, FCompleteCount and FFailures are reset
 * just before that call, are filled by the event handlers, and are summed up afterwards in one
 * closing message.
 */
#include "scans/ui/QsConvertFrm.h"

#include <QAction>
#include <QApplication>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QLocale>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <filesystem>

#include "foundation/ui/ProcFrm.h"
#include "foundation/ui/vrxDialogs.h"
#include "scans/QsCTypes.h"
#include "scans/QsConvertTypes.h"
#include "scans/QsMarkFounder.h"
#include "scans/ScanPointsCatalogKeeper.h"
#include "scans/ui/QsCSettingsFrm.h"
#include "scans/ui/TaskFrm.h"

namespace {

using Fmt = TScanPointsCatalogFormat;
constexpr uint16_t kOk = 4;
constexpr uint16_t kYesNo = 3;

// Formats the value with the current locale's digit grouping, e.g. 1234567 as "1,234,567" in an
// English locale.
QString Grouped(int64_t aValue) {
  QLocale l;
  l.setNumberOptions(QLocale::DefaultNumberOptions);
  return l.toString(qlonglong(aValue));
}

QString YesNo(bool aValue) { return aValue ? QStringLiteral("Yes") : QStringLiteral("No"); }

} // namespace

TQsConvertFrame::TQsConvertFrame(QWidget *aParent) : QWidget(aParent) {
  setObjectName("QsConvertFrame");
  auto *group = new QGroupBox("Control:", this);
  auto *g = new QVBoxLayout(group);
  FlstbxTask = new QListWidget(group);
  FmemTaskInfo = new QPlainTextEdit(group);
  FmemTaskInfo->setReadOnly(true);
  FbtnRun = new QPushButton("Run", group);
  FlstbxResults = new QListWidget(group);
  // Long lines (a failure's reason) wrap rather than run off to the right.
  FlstbxResults->setWordWrap(true);
  FlstbxResults->setTextElideMode(Qt::ElideNone);
  FlstbxResults->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  FlstbxResults->setResizeMode(QListView::Adjust);
  g->addWidget(new QLabel("Tasks:", group));
  g->addWidget(FlstbxTask, 2);
  g->addWidget(new QLabel("Task information:", group));
  g->addWidget(FmemTaskInfo, 2);
  auto *run = new QHBoxLayout;
  run->addStretch();
  run->addWidget(FbtnRun);
  run->addStretch(); // the button stays centred when the frame is resized
  g->addLayout(run);
  g->addWidget(new QLabel("Report:", group));
  g->addWidget(FlstbxResults, 3);
  auto *all = new QVBoxLayout(this);
  all->addWidget(group);

  FacnAddTask = new QAction("Add task", this);
  FacnDeleteTask = new QAction("Delete task", this);
  FacnClearTask = new QAction("Clear task list", this);
  FacnConvertSettings = new QAction("Settings", this);
  connect(FacnAddTask, &QAction::triggered, this, [this] { acnAddTask(); });
  connect(FacnDeleteTask, &QAction::triggered, this, [this] { acnDeleteTask(); });
  connect(FacnClearTask, &QAction::triggered, this, [this] { acnClearTask(); });
  connect(FacnConvertSettings, &QAction::triggered, this, [this] { acnConvertSettings(); });
  // A command by its name: the close box and the session's end say what
  // keeps the program open.
  connect(FbtnRun, &QPushButton::clicked, this, [this] {
    RunCommand([this] {
      NameRunningCommand(QStringLiteral("Conversion"));
      btnRunClick();
    });
  });
  // The row number is used as the task number because FillTasks adds one row per task, in list
  // order.
  connect(FlstbxTask, &QListWidget::itemClicked, this, [this](QListWidgetItem *it) {
    if (FInterface)
      FInterface->Tasks().SetActiveNumber(FlstbxTask->row(it));
  });
  connect(FlstbxTask, &QListWidget::itemDoubleClicked, this, [this] {
    if (!FInterface || !FInterface->Tasks().ActiveTask())
      return;
    TTaskForm form(*FInterface, this);
    // The form is opened for the active task rather than a new one; the description is rewritten
    // after it closes, since the task may have changed.
    form.SetNewTask(false);
    form.exec();
    WriteTaskInfo();
  });
}

// Dialogs and the progress form are owned by the main form when one was set, otherwise by this
// frame's top-level window.
QWidget *TQsConvertFrame::Owner() { return FMainForm ? FMainForm : window(); }

void TQsConvertFrame::InitFrame(TQsCInterface *aInterface) {
  FInterface = aInterface;
  if (!FInterface)
    return;
  // Each handler captures this and reads FInterface at the time it is called.
  try {
    FInterface->SetOnError([this](int32_t aCode) {
      bool adds = false;
      QString text = ErrorText(aCode, adds);
      // Codes 0 and 1 add nothing; any other code adds a report line and a failure entry, even a
      // code ErrorText has no text for.
      if (!adds)
        return;
      TQsPointsCatalogConverter &c = FInterface->Converter();
      // For these two codes the fixed text is replaced by one built from the current file's
      // report.
      if (aCode == kErrBeyondLimit)
        text = BeyondLimitText(c.CurrentReport(), c.MaxGran());
      if (aCode == kErrTextureMemory)
        text = TextureMemoryText(c.CurrentReport());
      AddReportLine(text);
      // The file it concerns is named again in the closing message.
      const auto &files = c.FileNames();
      const int i = c.ActiveNumber();
      // Only the bare file name is kept, and none when the active number lies outside the file
      // list, so the failure entry holds the reason alone.
      const QString name = i >= 0 && i < int(files.size())
                               ? QString::fromStdString(std::filesystem::path(files[size_t(i)]).filename().string())
                               : QString();
      FFailures << (name.isEmpty() ? text : name + ": " + text);
    });
    FInterface->SetOnStartFind([this] { SetStep("Searching targets..."); });
    FInterface->SetOnStartTask([this] {
      // With no active task the start line carries no name.
      const TQsCTask *t = FInterface->Tasks().ActiveTask();
      AddReportLine("Start task " + QString::fromStdString(t ? t->Name : std::string()));
    });
    TQsPointsCatalogConverter &c = FInterface->Converter();
    c.SetOnProcChange([this](int32_t p) { SetPos(p); });
    c.SetOnProcStart([this](int32_t p) { ProcStart(p); });
    c.SetOnScanChange([this](int32_t n) {
      TQsPointsCatalogConverter &d = FInterface->Converter();
      // E.g. n = 12345 on the second of five files reads "Scanning... (12,345)  (2/5)", with two
      // spaces coming from the joined pieces.
      SetStep(QStringLiteral("Scanning... (") + Grouped(n) + ") " + " (" +
              QString::number(d.ActiveNumber() + 1) + "/" + QString::number(d.FileNames().size()) + ")");
    });
    // Task-list changes rebuild the rows; an active change reselects the row and rewrites the
    // description.
    FInterface->Tasks().SetOnChange([this] { FillTasks(); });
    FInterface->Tasks().SetOnChangeActive([this] {
      const int n = FInterface->Tasks().ActiveNumber();
      if (n >= 0 && n < FlstbxTask->count())
        FlstbxTask->setCurrentRow(n);
      WriteTaskInfo();
    });
    // The mark search may be absent; both of its uses are guarded.
    if (TQsCMarkSearch *search = FInterface->MarkSearch())
      search->SetOnProcChange([this](int32_t p) { SetPos(p); });
    FInterface->FounderScans().SetOnActiveChange([this] {
      TScanPointsCatalogKeeper &k = FInterface->FounderScans();
      const int n = k.ActiveNumber();
      if (n < 0 || n >= k.Count())
        return;
      AddReportLine("Searching targets... " + QString::fromStdString(k.Catalog(n)->FileName()));
      SetStep(QStringLiteral("Searching targets... (%1/%2)").arg(n + 1).arg(k.Count()));
    });
    if (TQsCMarkSearch *search = FInterface->MarkSearch())
      search->LoadMarkFilters(
          (std::filesystem::path(QApplication::applicationDirPath().toStdString()) / "Marks").string() + "/");
  } catch (...) {
    // The panel works without what could not be wired.
  }
  // These run even when wiring failed partway, since FInterface is already set.
  FillTasks();
  WriteTaskInfo();
}

QString TQsConvertFrame::ErrorText(int32_t aCode, bool &aAddsLine) {
  aAddsLine = aCode != 0 && aCode != 1;
  switch (aCode) {
  case 2025:
    return "File creating error!";
  case 2026:
    return "File is not found!";
  case 2027:
    return "The catalog would replace its own input file!";
  case 2028:
    return "File opening error!";
  case 2029:
    return "This format cannot be read!";
  case 2030:
    return "Scan position file is not found!";
  case 2031:
    return "Scan position file reading error!";
  case 2032:
    return "Reading error!";
  case 2033:
    return "Creating array error!";
  case kErrDiskFull:
    return "Not enough free space on the disk: free some space and convert again!";
  case kErrTextureMemory:
    return "Not enough memory to read the model's texture!";
  case kErrBeyondLimit:
    return "All points lie beyond the catalog's coordinate limit (1000 m)! Reduce the data to the scanner's "
           "surroundings.";
  case kErrSameTarget:
    return "Another file of this task has the same name: its catalog is kept, this file is not converted!";
  case kErrTargetOpen:
    return "The catalog is open as a scan: close the scan first, this file is not converted!";
  case 2001:
    return "Loft creating error! The targets of this scan are not searched.";
  case 30405:
    return "Standard mark not found!";
  case 30406:
    return "Downloading standard mark error!";
  case 30407:
  case kErrMarkSearchUnavailable:
    return "Finding mark error!";
  // An unknown code gives an empty text, so the handler in InitFrame still adds a line holding
  // only the time and " -- ".
  default:
    return QString();
  }
}

void TQsConvertFrame::AddReportLine(const QString &aText) {
  FlstbxResults->addItem(QLocale().toString(QDateTime::currentDateTime(), QLocale::ShortFormat) + " -- " + aText);
  FlstbxResults->setCurrentRow(FlstbxResults->count() - 1);
}

void TQsConvertFrame::SetStep(const QString &aText) {
  // With no progress form the text is dropped.
  if (ProcForm)
    ProcForm->SetProcName(aText);
}

void TQsConvertFrame::SetPos(int32_t aPos) {
  if (ProcForm)
    ProcForm->SetProcPos(aPos);
}

void TQsConvertFrame::ProcStart(int32_t aCode) {
  TQsPointsCatalogConverter &c = FInterface->Converter();
  // Every phase text uses the converter's point count at the moment of the call.
  const QString n = Grouped(c.PointCount());
  switch (aCode) {
  case 2001:
    SetStep("Analysis " + n + " points...");
    break;
  case 2002:
    // Code 2002 appends to the last report line, which is the file's "name ... " line from code
    // 2007 unless another line came in between.
    if (QListWidgetItem *last = FlstbxResults->item(FlstbxResults->count() - 1)) {
      // What was dropped on the way stands beside the "OK", so that no
      // partial import passes for a whole one.
      const std::string counts = ConvertReportCounts(c.CurrentReport(), c.MaxGran());
      last->setText(last->text() + QString::fromUtf8("\xD0\x9E\xD0\x9A") +
                    (counts.empty() ? QString() : " (" + QString::fromStdString(counts) + ")"));
    }
    // Each 2002 counts one completed file for the first figure of the closing message.
    ++FCompleteCount;
    SetStep(QString());
    break;
  case 2003:
    SetStep("Saving " + n + " points...");
    break;
  case 2004:
    SetStep("Reading " + n + " points...");
    break;
  case 2005:
    SetStep("Read the file header...");
    break;
  case 2006:
    SetStep("Scanning... ");
    break;
  case 2007: {
    const auto &files = c.FileNames();
    const int i = c.ActiveNumber();
    // Here the full path is shown, unlike the bare name in a failure entry.
    const QString name = i >= 0 && i < int(files.size()) ? QString::fromStdString(files[size_t(i)]) : QString();
    AddReportLine(name + " ... ");
    break;
  }
  default:
    SetStep(QString());
  }
}

void TQsConvertFrame::FillTasks() {
  // The rows are rebuilt whole on each call, and the active row is then reselected.
  FlstbxTask->clear();
  if (!FInterface)
    return;
  for (int i = 0; i < FInterface->Tasks().Count(); ++i)
    FlstbxTask->addItem(QString::fromStdString(FInterface->Tasks().GetTask(i)->Name));
  const int n = FInterface->Tasks().ActiveNumber();
  if (n >= 0 && n < FlstbxTask->count())
    FlstbxTask->setCurrentRow(n);
}

void TQsConvertFrame::WriteTaskInfo() {
  FmemTaskInfo->clear();
  // With no interface or no active task the description stays empty.
  const TQsCTask *t = FInterface ? FInterface->Tasks().ActiveTask() : nullptr;
  if (!t)
    return;
  QStringList lines;
  lines << QString::fromStdString(t->Name);
  lines << "Profile: " + QString::fromStdString(ScanPointsCatalogFormatName(t->CatalogFormat));
  lines << "Coefficient: " + QString::number(t->UnitFactor);
  lines << "Check scan position: " + YesNo(t->CheckScanPos);
  // The report file is listed only when scan positions are checked; an empty one shows as No.
  if (t->CheckScanPos)
    lines << "Report file:" << (t->ReportFile.empty() ? QStringLiteral("No") : QString::fromStdString(t->ReportFile));
  lines << "Find marks on the scan: " + YesNo(t->FindMark);
  // Only mark type 0 has a line of its own.
  if (t->FindMark && t->MarkType == 0)
    lines << "Mark type: \"Hourglasses \"Type";
  lines << "Points catalog files:";
  for (const std::string &f : t->Files)
    lines << QString::fromStdString(f);
  FmemTaskInfo->setPlainText(lines.join('\n'));
}

void TQsConvertFrame::acnAddTask() {
  if (!FInterface)
    return;
  TTaskForm form(*FInterface, this);
  form.SetNewTask(true);
  form.exec();
}

void TQsConvertFrame::acnDeleteTask() {
  if (!FInterface)
    return;
  TQsCTaskList &tasks = FInterface->Tasks();
  const TQsCTask *t = tasks.ActiveTask();
  // Nothing happens on an empty list or with no active task.
  if (tasks.Count() == 0 || !t)
    return;
  if (ShowDlg("Delete task " + QString::fromStdString(t->Name) + "?", dkConfirmation, kYesNo) == mrYes)
    tasks.DeleteTask(tasks.ActiveNumber());
}

void TQsConvertFrame::acnClearTask() {
  if (!FInterface || FInterface->Tasks().Count() == 0)
    return;
  // Only Yes clears the list; an empty list asks nothing.
  if (ShowDlg("Clear task list?", dkConfirmation, kYesNo) == mrYes)
    FInterface->Tasks().Clear();
}

void TQsConvertFrame::acnConvertSettings() {
  if (!FInterface || !FInterface->Settings())
    return;
  TQsCSettingsForm form(*FInterface->Settings(), this);
  // WriteSettings runs only when the dialog ends with OK, the only path that copies its slots back
  // into the settings.
  if (form.exec() == QDialog::Accepted)
    FInterface->Settings()->WriteSettings();
}

void TQsConvertFrame::WMClose() {
  if (FInterface && FInterface->Settings())
    FInterface->Settings()->WriteSettings();
}

void TQsConvertFrame::keyPressEvent(QKeyEvent *aEvent) {
  // Delete removes a task only when the task list has focus; every other key goes to QWidget's
  // handling.
  if (aEvent->key() == Qt::Key_Delete && FlstbxTask->hasFocus()) {
    acnDeleteTask();
    return;
  }
  QWidget::keyPressEvent(aEvent);
}

void TQsConvertFrame::btnRunClick() {
  if (!FInterface)
    return;
  TQsCTaskList &tasks = FInterface->Tasks();
  if (tasks.Count() == 0) {
    ShowDlg("Task for converting is not found!", dkWarning, kOk);
    return;
  }
  TQsPointsCatalogConverter &c = FInterface->Converter();
  QStringList fails;
  int64_t fileCount = 0;
  for (int i = 0; i < tasks.Count(); ++i) {
    const TQsCTask &t = *tasks.GetTask(i);
    // fileCount counts every file of every task, including those later skipped or failed, and is
    // the second figure of the closing message.
    fileCount += int64_t(t.Files.size());
    // Each task configures the converter before CheckScanPos, so the check runs with that task's
    // files and report file.
    c.SetCatalogFormat(t.CatalogFormat);
    // Skip lines and parameter count are set only for the specific format; other tasks leave the
    // converter's previous values.
    if (t.CatalogFormat == Fmt::pcfSpecific) {
      c.SetSkipLinesCount(t.ScipLinesCount);
      c.SetParametersNumber(t.ParametersNumber);
    }
    c.SetCheckScanerPos(t.CheckScanPos);
    c.SetFileNames(t.Files);
    c.ReportParser().SetFileName(t.ReportFile);
    c.CheckScanPos();
    for (const std::string &name : c.FailScans())
      fails << QString::fromStdString(name);
  }
  // A scan without coordinates in any task stops the whole batch before anything is converted.
  if (!fails.isEmpty()) {
    QString text = "There are no scan coordinates for the following scans:\n";
    for (const QString &f : fails)
      text += f + "\n";
    ShowDlg(text, dkWarning, kOk);
    return;
  }
  // A catalog open as a scan would be replaced under it, and the scan's edits
  // saved into a file that is gone: nothing runs until those scans are closed.
  QStringList open;
  for (int i = 0; i < tasks.Count(); ++i) {
    // Catalog names are asked for with each task's own format set on the converter, as in the
    // first pass.
    c.SetCatalogFormat(tasks.GetTask(i)->CatalogFormat);
    for (const std::string &file : tasks.GetTask(i)->Files) {
      const std::string target = c.CatalogNameOf(file);
      // A target shared by several files is named only once.
      if (c.CatalogOpen(target) && !open.contains(QString::fromStdString(target)))
        open << QString::fromStdString(target);
    }
  }
  if (!open.isEmpty()) {
    ShowDlg("These catalogs are open as scans and would be replaced by the conversion:\n" + open.join("\n") +
                "\nClose the scans first (\"Data control\" page), then run the conversion.",
            dkWarning, kOk);
    return;
  }
  // A catalog on disk may be registered or hold saved edits: it is replaced
  // only when the user says so, in one question for the whole batch. "No"
  // leaves those catalogs and converts the rest.
  std::vector<std::string> kept;
  // Each entry pairs a catalog with its input files, and those input files are what kept holds.
  if (const auto existing = FInterface->ExistingCatalogs(); !existing.empty()) {
    // A long batch names the first ones and counts the rest, so the box
    // still fits the screen.
    constexpr size_t kNamed = 20;
    QStringList names;
    // E.g. 25 existing catalogs give 20 names and "... and 5 more".
    for (size_t i = 0; i < existing.size() && i < kNamed; ++i)
      names << QString::fromStdString(existing[i].Catalog);
    if (existing.size() > kNamed)
      names << QStringLiteral("... and %1 more").arg(existing.size() - kNamed);
    const bool one = existing.size() == 1;
    const QString question = (one ? QStringLiteral("This catalog exists already:\n")
                                  : QStringLiteral("These %1 catalogs exist already:\n").arg(existing.size())) +
                             names.join("\n") +
                             (one ? QStringLiteral("\nReplace it with the new conversion?")
                                  : QStringLiteral("\nReplace them with the new conversion?"));
    // Any answer other than Yes collects the input files of every existing catalog into kept; Yes
    // leaves kept empty.
    if (ShowDlg(question, dkConfirmation, kYesNo) != mrYes)
      for (const auto &e : existing)
        kept.insert(kept.end(), e.Inputs.begin(), e.Inputs.end());
  }
  // This is called on every run, an empty list included, so each run passes its own answer.
  FInterface->SetKeptCatalogs(kept);

  QWidget *owner = Owner();
  // Each run starts unpaused; the advanced button toggles the pause and switches its caption
  // between Pause and Continue.
  FPaused = false;
  ShowProcForm(
      owner, 1, {TProcButton::pbtnOk, TProcButton::pbtnCancel, TProcButton::pbtnAdvanced},
      [this, owner](TProcButton aButton) {
        TQsPointsCatalogConverter &d = FInterface->Converter();
        switch (aButton) {
        case TProcButton::pbtnCancel:
          d.SetStopProc(true);
          break;
        case TProcButton::pbtnAdvanced:
          FPaused = !FPaused;
          d.SetPause(FPaused);
          if (ProcForm)
            ProcForm->SetAdvBtnCaption(FPaused ? "Continue" : "Pause");
          break;
        case TProcButton::pbtnMinimize:
          owner->window()->showMinimized();
          break;
        default:
          break;
        }
      },
      {TProcButton::pbtnOk}, TProcButton::pbtnCancel, "Pause", false);
  SetStep("Conversion...");
  FStartTime = QDateTime::currentDateTime();
  // The counters, failures and report are reset before RunConvert, and the event handlers then
  // fill them.
  FCompleteCount = 0;
  FFailures.clear();
  FlstbxResults->clear();

  FInterface->RunConvert();
  FEndTime = QDateTime::currentDateTime();
  CloseProcForm(owner);

  // Error code 1 ends with the abort message and an empty report, with no summary.
  if (c.ErrorCode() == 1) {
    ShowDlg("Conversion is aborted!", dkInformation, kOk);
    FlstbxResults->clear();
    return;
  }
  const qint64 ms = FStartTime.msecsTo(FEndTime);
  // The duration is taken within one day so that it fits QTime, e.g. 3,725,000 ms gives 01:02:05.
  const QString duration = QTime(0, 0).addMSecs(int(ms % 86400000)).toString("hh:mm:ss");
  QString text = QStringLiteral("Conversion is completed (%1 from %2)!\nTotal time: %3")
                     .arg(FCompleteCount)
                     .arg(fileCount)
                     .arg(duration);
  // A batch with a failure does not end as plain news: the files and their
  // reasons stand in the message, not only far right in the report.
  if (!FFailures.isEmpty())
    text += QStringLiteral("\n\nNot done:\n") + FFailures.join(QLatin1Char('\n'));
  // What the target search did with marks the files held, and the mark files
  // it left as they were.
  QStringList notes;
  // Each mark note goes both into the report and into the message.
  for (const std::string &note : FInterface->MarkNotes()) {
    notes << QString::fromStdString(note);
    AddReportLine(notes.back());
  }
  if (!notes.isEmpty())
    text += QStringLiteral("\n\nTarget search:\n") + notes.join(QLatin1Char('\n'));
  // The wording switches between one file and several; zero adds nothing.
  if (const int32_t skipped = FInterface->SkippedCount(); skipped > 0)
    text += skipped == 1 ? QStringLiteral("\n\nSkipped: 1 file, whose existing catalog was kept.")
                         : QStringLiteral("\n\nSkipped: %1 files, whose existing catalogs were kept.").arg(skipped);
  // Any failure turns the summary into a warning.
  ShowDlg(text, FFailures.isEmpty() ? dkInformation : dkWarning, kOk);
}

QString TQsConvertFrame::BeyondLimitText(const RConvertFileReport &aReport, int32_t aMaxGran) {
  // aMaxGran is the limit, in metres, that the text names.
  QString text = QStringLiteral("All points lie beyond the catalog's coordinate limit (%1 m)!").arg(aMaxGran);
  // Without a recorded first out-of-range point only the general advice follows.
  if (!aReport.HasFirstOutOfRange)
    return text + QStringLiteral(" Reduce the data to the scanner's surroundings.");
  auto num = [](double v, int aDecimals) { return QString::number(v, 'f', aDecimals); };
  const double x = aReport.FirstOutOfRangeX, y = aReport.FirstOutOfRangeY, z = aReport.FirstOutOfRangeZ;
  return text + QStringLiteral(" The first point lies at X %1, Y %2, Z %3. Subtract an origin near the data from "
                               "every point (such as X %4, Y %5, Z %6) before converting the file, and add it back "
                               "when the scan is registered.")
                    .arg(num(x, 3), num(y, 3), num(z, 3))
                    .arg(num(ConvertOriginNear(x, aMaxGran), 0), num(ConvertOriginNear(y, aMaxGran), 0),
                         num(ConvertOriginNear(z, aMaxGran), 0));
}

QString TQsConvertFrame::TextureMemoryText(const RConvertFileReport &aReport) {
  // Bytes are rounded up to whole millions and negatives are taken as 0: 1,500,001 bytes show as 2
  // MB and 1,000,000 as 1.
  auto mb = [](int64_t aBytes) { return QLocale().toString(qlonglong((std::max<int64_t>(aBytes, 0) + 999999) / 1000000)); };
  return QStringLiteral("The texture %1 (%2 x %3 pixels) needs %4 MB of memory to be read; %5 MB are free. Close "
                        "other programs, or save the texture with fewer pixels, and convert again!")
      .arg(QString::fromStdString(std::filesystem::path(aReport.TextureName).filename().string()))
      .arg(aReport.TextureWidth)
      .arg(aReport.TextureHeight)
      .arg(mb(aReport.TextureNeedBytes), mb(aReport.TextureFreeBytes));
}
