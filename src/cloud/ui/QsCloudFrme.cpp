/*
 * Drives the photo-cloud library from the user interface. InitFrame connects the library
 * interface's error, progress, step-name and texture events to the progress window and dialogs,
 * and installs the shared-context texture hooks on the feature catalogs. Each acn* action runs one
 * stage as BeginStage, then a chain of RunStep calls, then EndStage. RunStep halts the chain after
 * the first step that fails or is stopped and records the outcome in FStageEnd. EndStage closes
 * the progress window, builds the result text with the elapsed time and the library texts gathered
 * by DllText, and shows it.
 */
#include "cloud/ui/QsCloudFrme.h"

#include <QFileInfo>
#include <QTime>

#include <algorithm>
#include <filesystem>

#include "cloud/QsClTypes.h"
#include "cloud/QsITypes.h"
#include "cloud/SIFTThread.h"
#include "cloud/ui/CloudTexturesGL.h"
#include "foundation/ui/ProcFrm.h"
#include "foundation/ui/vrxDialogs.h"
#include "foundation/vrxRound.h"
#include "platform/MessagePump.h"
#include "platform/SharedLibrary.h"
#include "scans/QsConvertTypes.h"
#include "scans/QsPointsCatalogConverter.h"
#include "scans/ui/QsFileDialogs.h"

namespace fs = std::filesystem;

TQsCloudFrame *QsCloudFrame = nullptr;

namespace {

constexpr uint16_t kOk = 4;

// Null when QsClInterface is unset.
TQsCloud *Cloud() { return QsClInterface ? QsClInterface->Cloud() : nullptr; }

// The file name without folder or extension; for example, "/p/IMG_1.jpg" gives "IMG_1".
QString PhotoName(const std::string &aPath) { return QString::fromStdString(fs::path(aPath).stem().string()); }

} // namespace

// Codes 0 and 1 give an empty text, which callers take as nothing to show. Any code not listed is
// shown as "Error: <code>!".
QString QsCloudErrorText(int32_t aCode) {
  switch (aCode) {
  case 0:
  case 1: return QString();
  case 10001: return QStringLiteral("Memory error!");
  case 10002: return QStringLiteral("Load SIFT dll error!");
  case 10003: return QStringLiteral("SIFT dll process error!");
  case 10004: return QStringLiteral("SIFTGPU not supported error!");
  case 10005: return QStringLiteral("Run SIFT Error!");
  case kCloudErrLoad: return QStringLiteral("The photo-cloud library cannot be loaded!");
  case kCloudErrExport: return QStringLiteral("The photo-cloud library lacks a function this step needs!");
  case kCloudErrCall: return QStringLiteral("The photo-cloud library could not complete this step!");
  case kErrPoseRead: return QStringLiteral("The camera poses could not be read!");
  case kErrKeyWrite: return QStringLiteral("The feature key files could not be written!");
  case kErrImageListWrite: return QStringLiteral("The image lists could not be written!");
  case kErrScanListRead: return QStringLiteral("The list of dense-cloud point files could not be read!");
  case kErrTargetOpen: return QStringLiteral("The catalog is open as a scan: close the scan first, this file is not converted!");
  default: return QStringLiteral("Error: %1!").arg(aCode);
  }
}

QString QsCloudErrorMessage(int32_t aCode, const QString &aPhoto) {
  QString text = QsCloudErrorText(aCode);
  std::string where;
  // Only load failures of the two libraries get the platform's last load-error detail, and an
  // empty detail adds no line.
  if (aCode == srd::ecLoadLibrary)
    where = platform::LastLoadError(kSiftLibraryName);
  else if (aCode == kCloudErrLoad)
    where = platform::LastLoadError(kCloudLibraryName);
  if (!where.empty())
    text += "\n" + QString::fromStdString(where);
  // The photo name is added only for a failed SIFT run, and only when the caller found an active
  // photo.
  if (aCode == srd::ecRunSift && !aPhoto.isEmpty())
    text += "\n" + aPhoto + QStringLiteral(": not a readable, complete photograph");
  return text;
}

// Example: 3 of 8 steps gives 37.5, which rounds half to even to 38, while 1 of 8 gives 12.5,
// which rounds to 12. Ratios that are not positive (NaN included) give 0, and ratios of 100 or
// more are capped at 100.
int32_t QsCloudMessagePos(int64_t aWParam, int64_t aLParam) {
  if (aLParam == 0)
    return -1;
  // In floating point: steps times 100 may exceed 32 bits.
  const double pos = double(aWParam) * 100.0 / double(aLParam);
  if (!(pos > 0))
    return 0;
  return pos >= 100 ? 100 : int32_t(RoundHalfEven(pos));
}

// The record gives the library this object as its context together with the two static relays,
// which reach FPost and FText through it.
TQsCloudMessageWindow::TQsCloudMessageWindow(TPost aPost, TText aText)
    : FWindow{this, &TQsCloudMessageWindow::PostMessage, &TQsCloudMessageWindow::PostText}, FPost(std::move(aPost)),
      FText(std::move(aText)) {}

// Clears the targets under the same lock the relays take, so a relay on the library's thread
// either finishes before this returns or finds the targets empty.
void TQsCloudMessageWindow::Release() {
  std::lock_guard<std::mutex> lock(FLock);
  FPost = nullptr;
  FText = nullptr;
}

void TQsCloudMessageWindow::PostMessage(void *aContext, intptr_t aWParam, intptr_t aLParam) {
  auto *self = static_cast<TQsCloudMessageWindow *>(aContext);
  std::lock_guard<std::mutex> lock(self->FLock);
  if (self->FPost)
    self->FPost(int64_t(aWParam), int64_t(aLParam));
}

void TQsCloudMessageWindow::PostText(void *aContext, const char *aText) {
  auto *self = static_cast<TQsCloudMessageWindow *>(aContext);
  std::lock_guard<std::mutex> lock(self->FLock);
  // Null texts are dropped.
  if (self->FText && aText)
    self->FText(aText);
}

TQsCloudFrame::TQsCloudFrame(QWidget *aParent) : QWidget(aParent) {}

// Without the library interface nothing is connected, and the texture hooks stay unset.
void TQsCloudFrame::InitFrame() {
  if (!QsClInterface)
    return;
  QsClInterface->SetOnError([](int32_t aCode) {
    // A photograph's failure arrives while it is the active one.
    QString photo;
    // The active index is range-checked before ActiveImage is used. With no valid active photo,
    // the message carries no name.
    if (TQsCloud *c = Cloud(); c && c->ImageCatalog() && c->ImageCatalog()->ActiveNumber() >= 0 &&
                               c->ImageCatalog()->ActiveNumber() < c->ImageCatalog()->Count())
      photo = QFileInfo(QString::fromStdString(c->ImageCatalog()->ActiveImage()->FileName())).fileName();
    const QString text = QsCloudErrorMessage(aCode, photo);
    // A code whose message is empty, such as 0 or 1, shows no dialog.
    if (!text.isEmpty())
      ShowDlg(text, dkError, kOk);
  });
  QsClInterface->SetOnProcChange([](int32_t aPos) {
    if (ProcForm)
      ProcForm->SetProcPos(aPos);
  });
  QsClInterface->SetOnProcStart([](int32_t aCode) {
    if (!ProcForm)
      return;
    TQsCloud *c = Cloud();
    QString text;
    // Only feature finding and key saving name a file; any other start code sets an empty step
    // name.
    if (aCode == kProcFindFeatures && c && c->ImageCatalog() && c->ImageCatalog()->ActiveNumber() >= 0 &&
        c->ImageCatalog()->ActiveNumber() < c->ImageCatalog()->Count())
      text = QStringLiteral("Finding features...") + PhotoName(c->ImageCatalog()->ActiveImage()->FileName());
    else if (aCode == kProcSaveKeys && c && c->FeatureCatalogs()->ActiveNumber() < c->FeatureCatalogs()->Count())
      text = QStringLiteral("Saving... ") + PhotoName(c->FeatureCatalogs()->ActiveCatalog()->FileName());
    ProcForm->SetProcName(text);
  });
  QsClInterface->SetOnTextureChange([this] {
    if (FOnTextureChange)
      FOnTextureChange();
  });
  // Installed on the feature catalogs, so their textures are made and freed in the private context
  // that shares with the views.
  if (TQsCloud *c = Cloud()) {
    c->FeatureCatalogs()->SetTextureLoader(SharedTextureLoader());
    c->FeatureCatalogs()->SetTextureRelease(SharedTextureRelease());
  }
}

bool TQsCloudFrame::CanFindFeatures() const {
  TQsCloud *c = Cloud();
  return c && c->ImageCatalog() && c->ImageCatalog()->Count() > 0;
}

bool TQsCloudFrame::CanSparseCloud() const {
  TQsCloud *c = Cloud();
  return c && c->CloudStep() != TCloudStep::cs_None && c->HasMatchTable();
}

bool TQsCloudFrame::CanDenseCloud() const {
  TQsCloud *c = Cloud();
  // Dense cloud needs at least cs_SparseMade by the enum's numeric order. Sparse cloud needs any
  // step other than cs_None plus a match table.
  return c && int(c->CloudStep()) >= int(TCloudStep::cs_SparseMade);
}

void TQsCloudFrame::Step(const QString &aText) {
  if (ProcForm)
    ProcForm->SetProcName(aText);
}

// Returns false without running aStep once the stage has left seComplete, so a chain joined with
// && skips every later step. A stop that is already requested marks the stage aborted before the
// step runs. A step that returns false marks the stage aborted if a stop was requested meanwhile,
// and failed otherwise.
bool TQsCloudFrame::RunStep(const QString &aText, const std::function<bool()> &aStep) {
  if (FStageEnd != TStageEnd::seComplete)
    return false;
  TQsCloud *c = Cloud();
  if (c->StopRequested()) {
    FStageEnd = TStageEnd::seAborted;
    return false;
  }
  Step(aText);
  if (aStep())
    return true;
  FStageEnd = c->StopRequested() ? TStageEnd::seAborted : TStageEnd::seFailed;
  return false;
}

// When FClock is set it replaces the steady clock for both the start and the end of the elapsed
// time.
std::chrono::steady_clock::time_point TQsCloudFrame::Now() const {
  return FClock ? FClock() : std::chrono::steady_clock::now();
}

// Resets the per-stage state before the progress form opens: start time, waited time, gathered
// library texts and the outcome.
void TQsCloudFrame::BeginStage() {
  FStartTime = Now();
  FWaited = {};
  FLibraryTexts.clear();
  FStageEnd = TStageEnd::seComplete;
  Cloud()->BeginStage();
  // Lets pending events run before the progress form is shown.
  platform::ProcessMessages();
  QWidget *owner = FMainForm ? FMainForm : window();
  ShowProcForm(
      owner, 1, {TProcButton::pbtnOk, TProcButton::pbtnCancel, TProcButton::pbtnAdvanced},
      [owner](TProcButton aButton) {
        // Cancel only requests a stop. The running step sees it through StopRequested, and RunStep
        // then marks the stage aborted.
        if (aButton == TProcButton::pbtnCancel) {
          if (TQsCloud *c = Cloud())
            c->SetStopProc(true);
        } else if (aButton == TProcButton::pbtnMinimize && owner) {
          owner->window()->showMinimized();
        }
      },
      {TProcButton::pbtnOk, TProcButton::pbtnAdvanced}, TProcButton::pbtnCancel, QStringLiteral("Pause"), false);
}

void TQsCloudFrame::EndStage(const QString &aAborted, const QString &aComplete, const QString &aFailed,
                             const QString &aExtra) {
  CloseProcForm(FMainForm ? FMainForm : window());
  TQsCloud *c = Cloud();
  if (c->StopProc())
    c->SetStopProc(false);
  QString text;
  if (FStageEnd == TStageEnd::seAborted) {
    text = aAborted;
  } else if (FStageEnd == TStageEnd::seFailed) {
    text = aFailed;
  } else {
    // Elapsed time excludes FWaited and is clamped to one day minus a millisecond so QTime can
    // show it; for example, 3723000 ms reads 01:02:03.
    const qint64 ms = std::chrono::duration_cast<std::chrono::milliseconds>(Now() - FStartTime - FWaited).count();
    text = aComplete + QTime(0, 0).addMSecs(int(std::clamp<qint64>(ms, 0, 86399999))).toString(QStringLiteral("HH:mm:ss"));
  }
  if (!aExtra.isEmpty())
    text += "\n" + aExtra;
  // Library texts follow the stage text in arrival order; DllText keeps each one only once.
  for (const QString &t : FLibraryTexts)
    text += "\n" + t;
  // Runs before the result dialog is shown.
  if (FOnStageEnd)
    FOnStageEnd();
  ShowDlg(text, FStageEnd == TStageEnd::seFailed ? dkError : dkInformation, kOk);
}

namespace {
// "Photos without features: 2 (a.jpg, b.jpg)", or nothing when no photo is named.
QString NamesLine(const std::vector<std::string> &aNames, const QString &aLead) {
  if (aNames.empty())
    return QString();
  QStringList list;
  for (const std::string &n : aNames)
    list << QString::fromStdString(n);
  return aLead.arg(aNames.size()) + " (" + list.join(", ") + ")";
}

// The photos without features: those searched in vain, and apart from them
// those a stopped search never reached.
QString FeaturelessLines(const TQsCloud &aCloud, const QString &aSearched, const QString &aNotSearched) {
  QStringList lines;
  for (const QString &l : {NamesLine(aCloud.FeaturelessNames(), aSearched),
                           NamesLine(aCloud.NotSearchedNames(), aNotSearched)})
    if (!l.isEmpty())
      lines << l;
  return lines.join("\n");
}
} // namespace

void TQsCloudFrame::acnFindFeatures() {
  TQsCloud *c = Cloud();
  if (!c || !c->ImageCatalog() || c->ImageCatalog()->Count() == 0)
    return;
  BeginStage();
  // Joined with &&: matching runs only after the features were found and written.
  if (RunStep(QStringLiteral("Finding features..."), [c] { return c->FindSIFTFeatures(); }) &&
      RunStep(QStringLiteral("Writing on disk..."), [c] { return c->SaveFeaturesToFile(); }))
    RunStep(QStringLiteral("Finding matches..."), [c] { return c->MatchKeys(); });
  EndStage(QStringLiteral("Finding features aborted!"), QStringLiteral("Finding features complete: \nTotal time: "),
           QStringLiteral("Finding features failed!"),
           FeaturelessLines(*c, QStringLiteral("Photos without features: %1"),
                            QStringLiteral("Photos not processed, as the search was stopped: %1")));
}

void TQsCloudFrame::acnSparseCloud() {
  TQsCloud *c = Cloud();
  if (!CanSparseCloud())
    return;
  BeginStage();
  // BeginSparse and EndSparse bracket the steps, and EndSparse is told whether every step
  // completed.
  c->BeginSparse();
  if (RunStep(QStringLiteral("Compute sparse cloud..."),
              [c] { return c->SaveImagesToFiles() && c->MakeSparseCloud(); }) &&
      RunStep(QStringLiteral("Preparing data for dense cloud..."), [c] { return c->BundleToPMVS(); }) &&
      RunStep(QStringLiteral("Distortion correction..."), [c] { return c->RadialUndistort(); }))
    RunStep(QStringLiteral("Writing..."), [c] {
        // Once the poses are read the result is the user's, whatever stop
        // arrives while the textures load.
        if (!c->ReadPoses())
          return false;
        c->LoadTextures();
        return true;
      });
  c->EndSparse(FStageEnd == TStageEnd::seComplete);
  QStringList extra;
  // Placement counts appear only for a completed stage, while the lines about photos left out are
  // added whatever the outcome.
  if (FStageEnd == TStageEnd::seComplete) {
    extra << QStringLiteral("Photos placed: %1 of %2")
                 .arg(c->FeatureCatalogs()->PosedCount())
                 .arg(c->ImageCatalog() ? c->ImageCatalog()->Count() : 0);
    if (!c->FeatureCatalogs()->PrincipalPointsNote().empty())
      extra << QString::fromStdString(c->FeatureCatalogs()->PrincipalPointsNote());
  }
  const QString leftOut =
      FeaturelessLines(*c, QStringLiteral("Photos left out without features: %1"),
                       QStringLiteral("Photos left out, not processed by the stopped \"Find features\": %1"));
  if (!leftOut.isEmpty())
    extra << leftOut;
  EndStage(QStringLiteral("Making sparse cloud aborted !"),
           QStringLiteral("Making sparse cloud complete!\nTotal time: "), QStringLiteral("Making sparse cloud failed!"),
           extra.join("\n"));
}

void TQsCloudFrame::acnDenseCloud() {
  TQsCloud *c = Cloud();
  if (!c || int(c->CloudStep()) < int(TCloudStep::cs_SparseMade))
    return;
  BeginStage();
  if (RunStep(QStringLiteral("Clastering data..."), [c] { return c->ClusterDenseCloud(); }))
    RunStep(QStringLiteral("Compute dense cloud..."), [c] { return c->NoClusterDenseCloud(); });
  QString extra;
  // Only a dense cloud that was made is offered for conversion.
  if (FStageEnd == TStageEnd::seComplete && !c->StopRequested()) {
    Step(QStringLiteral("Open cloud..."));
    platform::ProcessMessages();
    TQsClSettings *s = QsClInterface->Settings();
    std::error_code ec;
    const QString start = s && fs::is_directory(s->PathLastOpenImage(), ec)
                              ? QString::fromStdString(s->PathLastOpenImage())
                              : QString();
    // The dialog's duration is added to FWaited, so waiting for the user is not counted in the
    // total time.
    const auto asked = Now();
    const QString folder = ChooseFolder(this, QString(), start);
    FWaited += Now() - asked;
    if (!folder.isEmpty()) {
      std::string dir = folder.toStdString();
      // Ensures a trailing slash; for example, "/data/out" becomes "/data/out/". The folder is
      // known to be non-empty here.
      if (dir.back() != '/')
        dir += '/';
      c->SetConvertResultDir(dir);
      RunStep(QStringLiteral("Conversion..."), [c] { return c->ConvertBinToQPF(); });
    }
    // A conversion that ran, to its end or to a stop, reports what it wrote.
    if (!folder.isEmpty() && FStageEnd != TStageEnd::seFailed) {
      int written = 0, failed = 0;
      QStringList drops;
      // Each report entry with ErrorCode 0 counts as written and any other as not converted. An
      // entry whose counts text is non-empty also gets a line naming its file.
      for (const RConvertFileReport &r : c->Converter()->ConvertReport()) {
        if (r.ErrorCode == 0)
          ++written;
        else
          ++failed;
        const std::string counts = ConvertReportCounts(r, c->Converter()->MaxGran());
        if (!counts.empty())
          drops << QFileInfo(QString::fromStdString(r.FileName)).fileName() + ": " + QString::fromStdString(counts);
      }
      extra = QStringLiteral("Point catalogs written: %1").arg(written);
      if (failed > 0)
        extra += QStringLiteral(", not converted: %1").arg(failed);
      // A conversion that wrote nothing it was given is no finished stage.
      if (written == 0 && failed > 0 && FStageEnd == TStageEnd::seComplete)
        FStageEnd = TStageEnd::seFailed;
      for (const QString &d : drops)
        extra += "\n" + d;
    }
  }
  EndStage(QStringLiteral("Making dense cloud aborted!"), QStringLiteral("Making dense cloud complete!\nTotal time: "),
           QStringLiteral("Making dense cloud failed!"), extra);
}

// A position of -1 (zero total) is ignored, as is any message while no progress form exists.
void TQsCloudFrame::DllProcessMessage(int64_t aWParam, int64_t aLParam) {
  const int32_t pos = QsCloudMessagePos(aWParam, aLParam);
  if (pos >= 0 && ProcForm)
    ProcForm->SetProcPos(pos);
}

// A repeated text is kept only once, so the result dialog lists each line a single time.
void TQsCloudFrame::DllText(const QString &aText) {
  if (!FLibraryTexts.contains(aText))
    FLibraryTexts << aText;
}
