#include "cloud/ui/QsCloudFrme.h"

#include <QFileInfo>
#include <QTime>

#include <filesystem>

#include "cloud/QsClTypes.h"
#include "cloud/QsITypes.h"
#include "cloud/ui/CloudTexturesGL.h"
#include "foundation/ui/ProcFrm.h"
#include "foundation/ui/vrxDialogs.h"
#include "foundation/vrxRound.h"
#include "platform/MessagePump.h"
#include "scans/QsConvertTypes.h"
#include "scans/ui/QsFileDialogs.h"

namespace fs = std::filesystem;

TQsCloudFrame *QsCloudFrame = nullptr;

namespace {

constexpr uint16_t kOk = 4;

TQsCloud *Cloud() { return QsClInterface ? QsClInterface->Cloud() : nullptr; }

QString PhotoName(const std::string &aPath) { return QString::fromStdString(fs::path(aPath).stem().string()); }

} // namespace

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
  default: return QStringLiteral("Error: %1!").arg(aCode);
  }
}

int32_t QsCloudMessagePos(int64_t aWParam, int64_t aLParam) {
  if (aLParam == 0)
    return -1;
  // In floating point: steps times 100 may exceed 32 bits.
  const double pos = double(aWParam) * 100.0 / double(aLParam);
  if (!(pos > 0))
    return 0;
  return pos >= 100 ? 100 : int32_t(RoundHalfEven(pos));
}

TQsCloudMessageWindow::TQsCloudMessageWindow(TPost aPost, TText aText)
    : FWindow{this, &TQsCloudMessageWindow::PostMessage, &TQsCloudMessageWindow::PostText}, FPost(std::move(aPost)),
      FText(std::move(aText)) {}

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
  if (self->FText && aText)
    self->FText(aText);
}

TQsCloudFrame::TQsCloudFrame(QWidget *aParent) : QWidget(aParent) {}

void TQsCloudFrame::InitFrame() {
  if (!QsClInterface)
    return;
  QsClInterface->SetOnError([](int32_t aCode) {
    const QString text = QsCloudErrorText(aCode);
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
  return c && c->CloudStep() != TCloudStep::cs_None;
}

bool TQsCloudFrame::CanDenseCloud() const {
  TQsCloud *c = Cloud();
  return c && int(c->CloudStep()) >= int(TCloudStep::cs_SparseMade);
}

void TQsCloudFrame::Step(const QString &aText) {
  if (ProcForm)
    ProcForm->SetProcName(aText);
}

void TQsCloudFrame::BeginStage() {
  FStartTime = QDateTime::currentDateTime();
  FLibraryTexts.clear();
  Cloud()->BeginStage();
  platform::ProcessMessages();
  QWidget *owner = FMainForm ? FMainForm : window();
  ShowProcForm(
      owner, 1, {TProcButton::pbtnOk, TProcButton::pbtnCancel, TProcButton::pbtnAdvanced},
      [owner](TProcButton aButton) {
        if (aButton == TProcButton::pbtnCancel) {
          if (TQsCloud *c = Cloud())
            c->SetStopProc(true);
        } else if (aButton == TProcButton::pbtnMinimize && owner) {
          owner->window()->showMinimized();
        }
      },
      {TProcButton::pbtnOk, TProcButton::pbtnAdvanced}, TProcButton::pbtnCancel, QStringLiteral("Pause"), false);
}

void TQsCloudFrame::EndStage(const QString &aAborted, const QString &aComplete, const QString &aExtra) {
  CloseProcForm(FMainForm ? FMainForm : window());
  FEndTime = QDateTime::currentDateTime();
  TQsCloud *c = Cloud();
  // A stage the user stopped is reported as aborted even where its step
  // reported no error of its own.
  const bool aborted = c->ErrorCode() == 1 || c->StopRequested();
  if (c->StopProc())
    c->SetStopProc(false);
  QString text;
  if (aborted) {
    text = aAborted;
  } else {
    const qint64 ms = FStartTime.msecsTo(FEndTime);
    text = aComplete + QTime(0, 0).addMSecs(int(std::min<qint64>(ms, 86399999))).toString(QStringLiteral("HH:mm:ss"));
  }
  if (!aExtra.isEmpty())
    text += "\n" + aExtra;
  for (const QString &t : FLibraryTexts)
    text += "\n" + t;
  if (FOnStageEnd)
    FOnStageEnd();
  ShowDlg(text, dkInformation, kOk);
}

void TQsCloudFrame::acnFindFeatures() {
  TQsCloud *c = Cloud();
  if (!c || !c->ImageCatalog() || c->ImageCatalog()->Count() == 0)
    return;
  BeginStage();
  Step(QStringLiteral("Finding features..."));
  c->FindSIFTFeatures();
  if (!c->StopProc()) {
    Step(QStringLiteral("Writing on disk..."));
    c->SaveFeaturesToFile();
  }
  if (!c->StopProc()) {
    Step(QStringLiteral("Finding matches..."));
    c->MatchKeys();
  }
  const int32_t featureless = c->FeaturelessCount();
  EndStage(QStringLiteral("Finding features aborted!"), QStringLiteral("Finding features complete: \nTotal time: "),
           featureless > 0 ? QStringLiteral("Photos without features: %1").arg(featureless) : QString());
}

void TQsCloudFrame::acnSparseCloud() {
  TQsCloud *c = Cloud();
  if (!c || c->CloudStep() == TCloudStep::cs_None)
    return;
  // A failure to write the lists is shown by itself as it happens.
  c->SaveImagesToFiles();
  BeginStage();
  Step(QStringLiteral("Compute sparse cloud..."));
  c->MakeSparseCloud();
  Step(QStringLiteral("Preparing data for dense cloud..."));
  c->BundleToPMVS();
  Step(QStringLiteral("Distortion correction..."));
  c->RadialUndistort();
  Step(QStringLiteral("Writing..."));
  c->FeatureCatalogs()->ReadTransFormMatrix();
  c->LoadTextures();
  int32_t posed = 0;
  for (int32_t i = 0; i < c->FeatureCatalogs()->Count(); ++i)
    posed += c->FeatureCatalogs()->GetFeatureCatalog(i)->UseMatrix() ? 1 : 0;
  const int32_t photos = c->ImageCatalog() ? c->ImageCatalog()->Count() : 0;
  EndStage(QStringLiteral("Making sparse cloud aborted !"),
           QStringLiteral("Making sparse cloud complete!\nTotal time: "),
           QStringLiteral("Photos placed: %1 of %2").arg(posed).arg(photos));
}

void TQsCloudFrame::acnDenseCloud() {
  TQsCloud *c = Cloud();
  if (!c || int(c->CloudStep()) < int(TCloudStep::cs_SparseMade))
    return;
  BeginStage();
  Step(QStringLiteral("Clastering data..."));
  c->ClusterDenseCloud();
  Step(QStringLiteral("Compute dense cloud..."));
  c->NoClusterDenseCloud();
  Step(QStringLiteral("Open cloud..."));
  platform::ProcessMessages();
  QString extra;
  if (!c->StopRequested()) {
    TQsClSettings *s = QsClInterface->Settings();
    std::error_code ec;
    const QString start = s && fs::is_directory(s->PathLastOpenImage(), ec)
                              ? QString::fromStdString(s->PathLastOpenImage())
                              : QString();
    const QString folder = ChooseFolder(this, QString(), start);
    if (!folder.isEmpty()) {
      Step(QStringLiteral("Conversion..."));
      std::string dir = folder.toStdString();
      if (dir.back() != '/')
        dir += '/';
      c->SetConvertResultDir(dir);
      c->ConvertBinToQPF();
      int written = 0, failed = 0;
      QStringList drops;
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
      for (const QString &d : drops)
        extra += "\n" + d;
    }
  }
  EndStage(QStringLiteral("Making dense cloud aborted!"), QStringLiteral("Making dense cloud complete!\nTotal time: "),
           extra);
}

void TQsCloudFrame::DllProcessMessage(int64_t aWParam, int64_t aLParam) {
  const int32_t pos = QsCloudMessagePos(aWParam, aLParam);
  if (pos >= 0 && ProcForm)
    ProcForm->SetProcPos(pos);
}

void TQsCloudFrame::DllText(const QString &aText) {
  if (!FLibraryTexts.contains(aText))
    FLibraryTexts << aText;
}
