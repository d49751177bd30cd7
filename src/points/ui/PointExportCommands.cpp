/*
 * Runs the points page's export commands. Each shows its dialogs, opens the shared progress window
 * (ProcForm) over the owner, drives a tool from the hub and closes the window before returning a
 * TExportCommandResult. The point export runs ActionExportPoints, then SaveDialog, then
 * RunPointExport. RunPointExport settles the format, asks before writing over a clipboard scan's
 * catalog, shows the parameters dialog, and then sends format 0 to the catalog converter and the
 * other formats to the point exporter. The progress helpers assume one window at a time, and each
 * path that opens it closes it with CloseProcForm.
 */
#include "points/ui/PointExportCommands.h"

#include <QFileDialog>
#include <QLocale>
#include <QPlainTextEdit>
#include <QWidget>

#include <filesystem>
#include <system_error>

#include "foundation/QsPSettings.h"
#include "foundation/ui/ProcFrm.h"
#include "foundation/ui/vrxDialogs.h"
#include "platform/MessagePump.h"
#include "points/QsMarkCatalog.h"
#include "points/QsMarkCatalogKeeper.h"
#include "points/QsObjectsTypes.h"
#include "points/QsPointExporter.h"
#include "points/QsScanPointsProcessorTypes.h"
#include "points/QsSectionTracer.h"
#include "points/QsTools.h"
#include "points/QsTypes.h"
#include "points/ui/ExportParamsFrm.h"
#include "points/ui/QsMarkSave.h"
#include "points/ui/QsPointsMessages.h"
#include "points/ui/SectionTracerFrm.h"
#include "scans/QsConvertTypes.h"
#include "scans/QsOrtho.h"
#include "scans/ScanPointsCatalog.h"
#include "scans/ScanPointsCatalogKeeper.h"
#include "scans/ui/QsFileDialogs.h"

namespace fs = std::filesystem;

// Each description and its pattern are separated by "|". The order of the first four matches the
// 1-based filter index, the suffix tables below and the stored export format plus one.
const char *const kPointExportFilter =
    "Corvanexis Points Format (*.qpf)|*.qpf|AutoCAD DXF file (*.dxf)|*.dxf|Cyclone Point Cloud file "
    "(*.pts)|*.pts|Text File (*.txt)|*.txt|All Files (*.*)|*.*";

namespace {

constexpr uint16_t kYesNo = 3;
constexpr uint16_t kOk = 4;
constexpr int32_t kCatalogVersion = 20000;

// The save dialog: the chosen file and its filter (1-based), or an empty name.
QString SaveDialog(QWidget *aOwner, const QString &aFilter, int &aFilterIndex, const QString &aSuffix,
                   const QString &aFolder) {
  // aFilterIndex goes in as the filter to preselect and comes back as the one chosen. An
  // out-of-range index preselects nothing, and a chosen filter not found in the list comes back as
  // 0.
  const QStringList filters = QtFilters(aFilter);
  QFileDialog dialog(aOwner);
  dialog.setNameFilters(filters);
  if (aFilterIndex >= 1 && aFilterIndex <= filters.size())
    dialog.selectNameFilter(filters[aFilterIndex - 1]);
  if (!aFolder.isEmpty())
    dialog.setDirectory(aFolder);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setFileMode(QFileDialog::AnyFile);
  dialog.setDefaultSuffix(aSuffix);
  // A name typed without extension takes the chosen filter's (none for "*.*").
  QObject::connect(&dialog, &QFileDialog::filterSelected, &dialog, [&dialog](const QString &aFilter) {
    // For "Text File (*.txt)" the text between "(*." and ")" is "txt"; for "All Files (*.*)" it is
    // "*", which clears the suffix.
    const int open = int(aFilter.lastIndexOf("(*.")), close = int(aFilter.lastIndexOf(')'));
    const QString ext = open >= 0 && close > open + 3 ? aFilter.mid(open + 3, close - open - 3) : QString();
    dialog.setDefaultSuffix(ext == "*" ? QString() : ext);
  });
  // A cancelled dialog returns an empty name and leaves aFilterIndex unchanged; callers treat the
  // empty name as cancellation.
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
    return {};
  aFilterIndex = int(filters.indexOf(dialog.selectedNameFilter())) + 1;
  return dialog.selectedFiles().first();
}

// The progress window with OK disabled and Cancel as default; Cancel and the
// advanced button act through aStop and aPause (null: the plain style).
template <class TStop, class TPause> void OpenProgress(QWidget *aOwner, TStop aStop, TPause aPause, bool aActive) {
  // With aActive false the click handler stays empty, so the buttons never reach aStop or aPause.
  TBtnClickEvent click;
  if (aActive)
    click = StoppableBtnClick(aOwner, aStop, aPause);
  ShowProcForm(aOwner, 1, {TProcButton::pbtnOk, TProcButton::pbtnCancel, TProcButton::pbtnAdvanced},
               std::move(click), {TProcButton::pbtnOk}, TProcButton::pbtnCancel, "Pause", false);
}

void OpenExporterProgress(QWidget *aOwner, TQsPointExporter &aExporter) {
  OpenProgress(
      aOwner, [&aExporter] { aExporter.StopProc(); }, [&aExporter](bool p) { aExporter.SetPause(p); }, true);
}

// The processor may be null; Stop and Pause then do nothing.
void OpenProcessorProgress(QWidget *aOwner, TQsScanPointsProcessor *aProcessor) {
  OpenProgress(
      aOwner,
      [aProcessor] {
        if (aProcessor)
          aProcessor->StopProc();
      },
      [aProcessor](bool p) {
        if (aProcessor)
          aProcessor->SetPause(p);
      },
      true);
}

// Does nothing when no progress window is open.
void StepText(const QString &aText) {
  if (ProcForm)
    ProcForm->SetProcName(aText);
}

// "Done!" (or aText), OK enabled, and a wait until the user closes the window.
void WaitForUser(const QString &aText = QStringLiteral("Done!")) {
  // Without an open window there is nothing to wait for; otherwise this blocks until the user
  // closes it.
  if (!ProcForm)
    return;
  ProcForm->SetWaitStatus(false);
  ProcForm->SetProcName(aText);
  WaitForProcAnswer();
}

} // namespace

// Grouping follows the English locale whatever the system's is. 1234567 gives "Done! 1,234,567
// points written.", 1 gives "Done! 1 point written.", and zero or a negative count gives the
// no-point text.
QString ExportWrittenText(int64_t aCount) {
  // A file without a point must not pass for an export that took the scans.
  if (aCount <= 0)
    return QStringLiteral("Done, but no point was written: the exported scans hold no point to take (all removed, "
                          "hidden or outside the limit box). The file holds none.");
  return QStringLiteral("Done! %1 %2 written.")
      .arg(QLocale(QLocale::English).toString(qlonglong(aCount)), aCount == 1 ? "point" : "points");
}

namespace {

// Uses English grouping, as ExportWrittenText does; only Yes continues.
bool AskCount(int64_t aCount) {
  const QString text = QString("Number of points on export is: %1!\nContinue export?")
                           .arg(QLocale(QLocale::English).toString(qlonglong(aCount)));
  return ShowDlg(text, dkConfirmation, kYesNo) == mrYes;
}

// Copies the stored export settings into the hub's exporter before a run. The temporary folder is
// set only when the exporter has none, so one set earlier is kept.
void SetupExporter(const RPointExportTools &t) {
  TQsPointExporter &e = t.Tools->PointExporter();
  const TQsExportSettings &x = *t.Settings->ExportSettings();
  if (e.TempDir().empty())
    e.SetTempDir(t.Settings->TempDir().string());
  e.SetViewScanNumber(t.Settings->ViewScan());
  e.SetViewerUnitsFactor(t.Settings->ViewerUnitsFactor());
  e.SetAccuracy(x.Accuracy());
  e.SetStep(x.Step());
  e.SetExportColored(x.TXTColored());
  e.SetIntensiveRange(x.TXTIntRange());
  e.SetUseResolution(x.UseResolution());
  e.SetResolution(x.Resolution());
  e.SetAverageData(x.Average());
}

} // namespace

bool AskWriteOverClipboardScan(const TQsProject &aProject, const std::string &aFile, const TScanPointsCatalog *aWriter) {
  // A negative index means no other clipboard scan was saved to aFile. Without a catalog keeper
  // there is no scan to name, so the write goes on without a question.
  const int32_t other = aProject.ClipboardScanSavedAt(aFile, aWriter);
  if (other < 0 || !aProject.PointsCatalog())
    return true;
  const TScanPointsCatalog &scan = *aProject.PointsCatalog()->GetCatalog(other);
  return ShowDlg(QStringLiteral("The file\n%1\nholds the clipboard scan \"%2\" (%3 points), saved there earlier. "
                                "Written over, that scan is kept only in memory again.\nWrite over it?")
                     .arg(QString::fromStdString(aFile), QString::fromStdString(scan.Name()),
                          QLocale(QLocale::English).toString(qlonglong(QsClipboardPointCount(scan)))),
                 dkConfirmation, kYesNo) == mrYes;
}

TExportCommandResult ActionExportPoints(const RPointExportTools &aTools, QWidget *aOwner) {
  // The stored format, counted from 0, becomes the 1-based filter to preselect. The suffix falls
  // back to "qpf" when the stored format is outside the four.
  int filter = aTools.Settings->ExportSettings()->Format() + 1;
  static const char *const kSuffixes[] = {"qpf", "dxf", "pts", "txt"};
  const QString file =
      SaveDialog(aOwner, kPointExportFilter, filter, filter >= 1 && filter <= 4 ? kSuffixes[filter - 1] : "qpf",
                 QString());
  if (file.isEmpty())
    return TExportCommandResult::ecrCancelled;
  return RunPointExport(aTools, aOwner, file, filter);
}

// Compares the extension after its dot, ignoring case: "plan.PTS" gives 3, while "plan" or
// "plan.las" gives 0.
int ExportFilterOfName(const QString &aFileName) {
  static const char *const kSuffixes[] = {"qpf", "dxf", "pts", "txt"};
  const QString ext = QString::fromStdString(fs::path(aFileName.toStdString()).extension().string()).mid(1);
  for (int i = 0; i < 4; ++i)
    if (ext.compare(QLatin1String(kSuffixes[i]), Qt::CaseInsensitive) == 0)
      return i + 1;
  return 0;
}

TExportCommandResult RunPointExport(const RPointExportTools &aTools, QWidget *aOwner, const QString &aFileName,
                                    int aFilterIndex) {
  if (aFileName.isEmpty())
    return TExportCommandResult::ecrCancelled;
  // A name with one of the four extensions gets that format whatever file
  // type was chosen (a catalog must not be written as "plan.pts"). Under
  // "All Files" a name without one is refused in words.
  if (const int byName = ExportFilterOfName(aFileName); byName != 0 || aFilterIndex < 1 || aFilterIndex > 4)
    aFilterIndex = byName;
  if (aFilterIndex == 0) {
    ShowDlg("The file type of\n" + aFileName +
                "\nis unknown: give the name the extension .qpf, .dxf, .pts or .txt, or choose its file type.",
            dkWarning, kOk);
    return TExportCommandResult::ecrCancelled;
  }
  if (aTools.Project && !AskWriteOverClipboardScan(*aTools.Project, aFileName.toStdString()))
    return TExportCommandResult::ecrCancelled;
  TQsExportSettings &settings = *aTools.Settings->ExportSettings();
  // Stored from 0, so 0 is the point catalog. The parameters dialog edits these settings, and the
  // branch below reads the format back from them.
  settings.SetFormat(aFilterIndex - 1);
  // The export takes what is shown: a shown limit box restricts it.
  const TQsLimitBox *box = aTools.Objects ? aTools.Objects->LimitBox() : nullptr;
  TExportParamsForm params(&settings, aOwner, aTools.Settings->ViewerUnitsFactor(), box && box->Visible());
  if (params.exec() != QDialog::Accepted)
    return TExportCommandResult::ecrCancelled;

  const std::string file = aFileName.toStdString();
  bool failed = false;
  int64_t written = 0;
  // Every format but the catalog goes through the point exporter. The progress window opens before
  // SetupExporter and the run, so its Cancel and Pause reach the exporter.
  if (settings.Format() != 0) {
    TQsPointExporter &e = aTools.Tools->PointExporter();
    OpenExporterProgress(aOwner, e);
    StepText("Points export...");
    e.SetFileName(file);
    SetupExporter(aTools);
    const auto format = TQsExportFormat(settings.Format());
    bool cancelled = false;
    if (format == TQsExportFormat::qsefDXF) {
      // The probe leaves no file behind, so a cancelled export leaves none.
      cancelled = !e.CheckCreateExportFile();
      if (!cancelled && ShowDlg("Calculate the number of points on export?", dkConfirmation, kYesNo) == mrYes) {
        e.CalculatePointCount();
        // An error while counting, a processor error or a No to the count all mark the run
        // cancelled. An exporter error still sets failed below, so it is not passed off as a
        // cancel.
        cancelled = e.ErrorCode() != 0 || (aTools.Processor && aTools.Processor->ErrorCode() != 0) ||
                    !AskCount(e.PointExportCount());
      }
      if (!cancelled) {
        StepText("Points export...");
        e.ExportToFormat(format);
      }
    } else {
      e.ExportToFormat(format);
    }
    failed = e.ErrorCode() != 0;
    written = e.PointCount();
    // A cancelled run without an error closes the window at once, skipping the "Done!" wait.
    if (cancelled && !failed) {
      CloseProcForm(aOwner);
      return TExportCommandResult::ecrCancelled;
    }
  } else {
    // The converter's stop and pause come through the processor's progress window.
    TQsPointsCatalogConverter &c = aTools.Tools->PointsCatalogConverter();
    OpenProcessorProgress(aOwner, aTools.Processor);
    // A visible limit box limits the catalog to its range; otherwise the keeper's range is used,
    // and with neither the converter keeps the range it already had.
    if (box && box->Visible())
      c.SetExportRange(box->Range());
    else if (aTools.Keeper)
      c.SetExportRange(aTools.Keeper->Range());
    c.SetStep(settings.Step());
    c.SetUnitFactor(1);
    c.SetViewScanNumber(aTools.Settings->ViewScan());
    c.ExportPoints(file, kCatalogVersion);
    failed = c.ErrorCode() != 0;
    // The written count is the last report entry's; an empty report counts as none written.
    written = c.ConvertReport().empty() ? 0 : c.ConvertReport().back().PointCount;
    // Points the catalog cannot hold (beyond its coordinate limit) are told
    // beside "Done!", so that a partial copy does not pass for a whole one.
    if (!failed && ProcForm && !c.ConvertReport().empty()) {
      const std::string counts = ConvertReportCounts(c.ConvertReport().back(), c.MaxGran());
      if (!counts.empty()) {
        ProcForm->ShowInfo();
        ProcForm->Info()->appendPlainText(QString::fromStdString(counts));
      }
    }
  }
  // A failed export has shown its error (through the tool hub): the window
  // must not go on to call it done.
  if (!failed)
    WaitForUser(ExportWrittenText(written));
  // Reached by every path that did not return early, failed or not.
  CloseProcForm(aOwner);
  return failed ? TExportCommandResult::ecrFailed : TExportCommandResult::ecrDone;
}

TExportCommandResult RunCopyToAutoCAD(const RPointExportTools &aTools, QWidget *aOwner) {
  // "No" skips the count, as the export to DXF does; the copy goes on. The
  // copy takes what is shown: a shown limit box restricts it.
  const TQsLimitBox *box = aTools.Objects ? aTools.Objects->LimitBox() : nullptr;
  const QString scope = box && box->Visible() ? QsLimitBoxScopeText() + "\n" : QString();
  const bool count = ShowDlg(scope + "Calculate the number of points on export?", dkConfirmation, kYesNo) == mrYes;
  // Set up by hand rather than through SetupExporter: the copy uses fixed accuracy and step, no
  // resolution, and none of the stored colour or averaging options.
  TQsPointExporter &e = aTools.Tools->PointExporter();
  if (e.TempDir().empty())
    e.SetTempDir(aTools.Settings->TempDir().string());
  e.SetViewScanNumber(aTools.Settings->ViewScan());
  e.SetViewerUnitsFactor(aTools.Settings->ViewerUnitsFactor());
  e.SetAccuracy(4);
  e.SetStep(1);
  e.SetUseResolution(false);
  if (count) {
    // The count gets its own progress window, closed before the answer is acted on; the export
    // then opens a second one.
    OpenExporterProgress(aOwner, e);
    StepText("Calculating points on export...");
    e.CalculatePointCount();
    const bool go = e.ErrorCode() == 0 && AskCount(e.PointExportCount());
    CloseProcForm(aOwner);
    // An error during the count is reported as a failure, a No as a cancel.
    if (!go)
      return e.ErrorCode() != 0 ? TExportCommandResult::ecrFailed : TExportCommandResult::ecrCancelled;
  }

  // This window's Cancel and Pause act on the processor, not on the exporter.
  OpenProcessorProgress(aOwner, aTools.Processor);
  StepText("Points export...");
  // Each copy gets a fresh name in the temporary folder.
  e.SetFileName((fs::path(aTools.Settings->TempDir()) / (UniqueTempStamp() + ".dxf")).string());
  e.ExportToFormat(TQsExportFormat::qsefDXF);
  if (ProcForm)
    ProcForm->SetDisableStatus();
  // The CAD import runs only when the DXF was written without error.
  if (e.ErrorCode() == 0)
    e.ExportToAutoCAD();
  CloseProcForm(aOwner);
  return e.ErrorCode() == 0 ? TExportCommandResult::ecrDone : TExportCommandResult::ecrFailed;
}

QString MarkExportFrame(const TQsMarkCatalog &aMarks) {
  // A mark catalog with no points catalog is the control marks catalogue.
  if (!aMarks.PointsCatalog())
    return QStringLiteral("control marks");
  return aMarks.PointsCatalog()->UseMatrix() ? QStringLiteral("registered frame")
                                             : QStringLiteral("the scan's own coordinates");
}

QString MarkExportTargetFault(const RPointExportTools &aTools, const std::string &aFile) {
  // Checks an open scan's point catalog first, then the open scans' mark files. An empty result
  // means the file may take the export.
  if (aTools.Keeper && aTools.Keeper->FileOfOpenScan(aFile))
    return QStringLiteral("The file\n%1\nis an open scan's point catalog: choose another name.")
        .arg(QString::fromStdString(aFile));
  if (aTools.Marks)
    if (const TQsMarkCatalog *owner = aTools.Marks->CatalogOfFile(aFile))
      return QStringLiteral("The file\n%1\nis the mark file of the open scan \"%2\": an export would write its "
                            "marks past the catalog's save (\"Save Catalog of Marks\" writes them there, in the "
                            "scan's own coordinates). Choose another name.")
          .arg(QString::fromStdString(aFile),
               QString::fromStdString(owner->PointsCatalog() ? owner->PointsCatalog()->Name() : std::string()));
  return {};
}

TExportCommandResult ActionExportMarkCatalogToACAD(const RPointExportTools &aTools, QWidget *aOwner,
                                                   TQsMarkCatalog &aMarkCatalog) {
  int filter = 1;
  // The last save folder is offered only while it still exists.
  const std::string last = aTools.Settings->PathLastSaveMarkCatalog();
  std::error_code ec;
  const QString folder = !last.empty() && fs::is_directory(last, ec) ? QString::fromStdString(last) : QString();
  const QString file = SaveDialog(aOwner, "AutoCAD DXF, " + MarkExportFrame(aMarkCatalog) + " (*.dxf)|*.dxf", filter,
                                  "dxf", folder);
  if (file.isEmpty())
    return TExportCommandResult::ecrCancelled;
  // Checked after the dialog, so the message names the chosen file and nothing is written to it.
  if (const QString fault = MarkExportTargetFault(aTools, file.toStdString()); !fault.isEmpty()) {
    ShowDlg(fault, dkWarning, kOk);
    return TExportCommandResult::ecrCancelled;
  }
  return RunExportMarkCatalogToACAD(aTools, aOwner, aMarkCatalog, file);
}

TExportCommandResult RunExportMarkCatalogToACAD(const RPointExportTools &aTools, QWidget *aOwner,
                                                TQsMarkCatalog &aMarkCatalog, const QString &aFileName) {
  const std::string file = aFileName.toStdString();
  // Stored before the write, so the next dialog opens at this folder even if the write fails.
  aTools.Settings->SetPathLastSaveMarkCatalog(fs::path(file).parent_path().string());
  OpenProgress(
      aOwner, [] {}, [](bool) {}, false);
  aMarkCatalog.ExportToFile(file);
  bool ok = aMarkCatalog.ErrorCode() == 0;
  bool cadFailed = false;
  // The CAD import reads the file just written, so it runs only after a clean write.
  if (ok) {
    TQsPointExporter &e = aTools.Tools->PointExporter();
    e.SetFileName(file);
    e.ExportToAutoCAD();
    cadFailed = e.ErrorCode() != 0;
  }
  CloseProcForm(aOwner);
  // A write failure shows its text here and a full success shows its box; a CAD failure shows
  // nothing here.
  if (!ok)
    ShowDlg(MarkWriteFailureText(aMarkCatalog, aFileName), dkError, kOk);
  else if (!cadFailed)
    ShowDlg("Complete success!", dkInformation, kOk);
  // A CAD failure is shown by the page from the tool hub's error event.
  return ok && !cadFailed ? TExportCommandResult::ecrDone : TExportCommandResult::ecrFailed;
}

void RunSectionTracer(const RPointExportTools &aTools, QWidget *aOwner) {
  // The tracer's temporary folder is set only when it has none. The form runs modally, and its
  // result is not used.
  TQsSectionTracer &tracer = aTools.Tools->SectionTracer();
  if (tracer.TempDir().empty())
    tracer.SetTempDir(aTools.Settings->TempDir().string());
  TSectionTracerForm form(aTools.Settings, &tracer, aOwner, aOwner);
  form.exec();
}
