// The photo-cloud driver and the module's facade.
#include "cloud/QsClTypes.h"

#include <charconv>
#include <cmath>
#include <filesystem>

#include "cloud/QsClFiles.h"
#include "platform/MessagePump.h"
#include "scans/QsConvertTypes.h"

namespace fs = std::filesystem;

TQsClInterface *QsClInterface = nullptr;

namespace {

// The parameters the driver extracts every photo's features with.
constexpr int32_t kFirstOctave = -1;
constexpr int32_t kOctaveCount = -1;
constexpr uint32_t kMaxDimension = 3200;
// Point files of the dense cloud become catalogs of this format version.
constexpr int32_t kCatalogVersion = 20000;

} // namespace

// Rounds to 10 significant digits, then writes 5 decimals, and a non-finite focus is written as 0.
// Example: 3456.123456789 becomes 3456.123457 and is written as 3456.12346.
std::string QsFocusText(double aFocus) {
  double v = std::isfinite(aFocus) ? aFocus : 0.0;
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, 10);
  std::from_chars(buf, r.ptr, v);
  r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 5);
  return std::string(buf, r.ptr);
}

TQsCloud::TQsCloud()
    : FConverter(std::make_unique<TQsPointsCatalogConverter>()),
      FFeatureCatalogs(std::make_unique<TQsCLFeatureCatalogKeeper>()),
      FCloudThreadWrapper(std::make_unique<TCloudThreadWrapper>()),
      FSRDThreadWrapper(std::make_unique<TSRDThreadWrapper>()) {
  // Every error from the keeper, the feature worker, the cloud worker and the converter goes
  // through DoError, so FStepError sees failures from all of them.
  FFeatureCatalogs->SetOnProcChange([this](int32_t p) { ProcChange(p); });
  FFeatureCatalogs->SetOnProcStart([this](int32_t c) { ProcStart(c); });
  FFeatureCatalogs->SetOnTextureChange([this] {
    if (FOnTextureChange)
      FOnTextureChange();
  });
  // Pose and key-file failures reach the user like every other error.
  FFeatureCatalogs->SetOnError([this](int32_t c) { DoError(c); });

  FSRDThreadWrapper->SetOnFeaturesFound(
      [this](bool aResult, const std::string &aImage, const TPicPointArray &aPoints) {
        FeaturesFound(aResult, aImage, aPoints);
      });
  FSRDThreadWrapper->SetOnProcChange([this](int32_t p) { ProcChange(p); });
  // FindSIFTFeatures and WaitForWorkers spin the event pump until this flag is set again.
  FSRDThreadWrapper->SetOnThreadEnd([this] { FSIFTThreadEnd = true; });
  FSRDThreadWrapper->SetOnError([this](int32_t c) { DoError(c); });

  TCloudThreadWrapper &w = *FCloudThreadWrapper;
  // A made sparse cloud only raises the event. The step advances to cs_SparseMade later, when
  // radial undistortion succeeds.
  w.SetOnSparseCloudMade([this](bool r) {
    if (r && FOnSparseCloudChange)
      FOnSparseCloudChange();
  });
  w.SetOnKeysMatched([this](bool r) {
    if (r)
      Advance(TCloudStep::cs_KeysMatched);
  });
  // This result is not used. BundleToPMVS is judged by RunCloudStep's error and stop checks.
  w.SetOnBundleToPMVS([](bool) {});
  w.SetOnRadialUndistortion([this](bool r) {
    if (r)
      Advance(TCloudStep::cs_SparseMade);
  });
  // NoClusterDenseCloud resets FDenseMade before it runs, so this callback is the only thing that
  // can set it for that run.
  w.SetOnDenseCloud([this](bool r) {
    FDenseMade = r;
    if (!r)
      return;
    Advance(TCloudStep::cs_DenseMade);
    if (FOnDenseCloudChange)
      FOnDenseCloudChange();
  });
  w.SetOnThreadEnd([this] { FSCThreadEnd = true; });
  w.SetOnError([this](int32_t c) { DoError(c); });
  w.SetOnProcChange([this](int32_t p) { ProcChange(p); });

  FConverter->SetOnError([this](int32_t c) { DoError(c); });
  FConverter->SetOnProcChange([this](int32_t p) { ProcChange(p); });
  FConverter->SetOnProcStart([this](int32_t c) { ProcStart(c); });
}

TQsCloud::~TQsCloud() { Clear(); }

// The pointer checks let Clear run again from the destructor after an earlier call. The keeper
// releases each catalog's texture before dropping it.
void TQsCloud::Clear() {
  if (FFeatureCatalogs)
    FFeatureCatalogs->Clear();
  if (FSRDThreadWrapper)
    TSRDThreadWrapper::FreeAndNil(FSRDThreadWrapper);
  if (FCloudThreadWrapper)
    FCloudThreadWrapper->_FreeAndNil();
}

void TQsCloud::SetTempDir(const std::string &v) {
  FTempDir = v;
  // The trailing '/' is added for the workers that receive this folder. An empty folder stays
  // empty.
  if (!FTempDir.empty() && FTempDir.back() != '/')
    FTempDir += '/';
  FFeatureCatalogs->SetTempDir(FTempDir);
  FCloudThreadWrapper->SetTempDir(FTempDir);
}

void TQsCloud::DoError(int32_t aCode) {
  FErrorCode = aCode;
  // Codes 0 and 1 are passed on but do not mark the step as failed. FStepError is what
  // RunCloudStep and FindSIFTFeatures test.
  if (aCode != 0 && aCode != 1)
    FStepError = aCode;
  if (FOnError)
    FOnError(aCode);
}

void TQsCloud::ProcChange(int32_t aPos) {
  if (FOnProcChange)
    FOnProcChange(aPos);
}

void TQsCloud::ProcStart(int32_t aCode) {
  if (FOnProcStart)
    FOnProcStart(aCode);
}

void TQsCloud::Advance(TCloudStep aStep) {
  // The step only moves forward, so a late callback from an earlier stage cannot lower it.
  if (int(aStep) > int(FCloudStep))
    FCloudStep = aStep;
}

// Poses are cleared, but matched keys stay valid, so the step falls back to cs_KeysMatched and no
// further.
void TQsCloud::ForgetSparse() {
  FFeatureCatalogs->ClearPoses();
  if (int(FCloudStep) > int(TCloudStep::cs_KeysMatched))
    FCloudStep = TCloudStep::cs_KeysMatched;
}

// FStopRequested stays set once a stop comes. Only this call and a completed NoClusterDenseCloud
// clear it.
void TQsCloud::BeginStage() {
  FErrorCode = 0;
  FStepError = 0;
  FStopRequested = false;
}

namespace {
// What the sparse result's files hold now, in short: a file rewritten with
// the same content is the same result.
std::string SparseStamp(const std::string &aTempDir) {
  // Gives "size:hash;" for each readable file and "-;" for each missing one. Example: a 120-byte
  // bundle.out and no list.rd.txt give "120:<hash>;-;".
  std::string stamp;
  for (const char *name : {"bundle.out", "list.rd.txt"}) {
    std::string text;
    if (QsReadTextFile((QsCloudFolder(aTempDir) / "sparse" / name).string(), text))
      stamp += std::to_string(text.size()) + ":" + std::to_string(std::hash<std::string>{}(text)) + ";";
    else
      stamp += "-;";
  }
  return stamp;
}
} // namespace

void TQsCloud::BeginSparse() {
  FSparseStamp = SparseStamp(FTempDir);
  FSparseMade = false;
}

void TQsCloud::EndSparse(bool aComplete) {
  // An unfinished stage that made a sparse cloud, or changed its files, leaves earlier poses in
  // the wrong frame, so they are dropped. An unchanged, unmade result keeps them.
  if (!aComplete && (FSparseMade || SparseStamp(FTempDir) != FSparseStamp))
    ForgetSparse();
}

void TQsCloud::SetStopProc(bool v) {
  // Setting FStopProc back to false does not clear FStopRequested, so the current stage still ends
  // as stopped.
  FStopProc = v;
  if (v)
    FStopRequested = true;
  if (!FSIFTThreadEnd && FSRDThreadWrapper)
    FSRDThreadWrapper->StopFeatureSearching();
  if (!FSCThreadEnd)
    FCloudThreadWrapper->StopCloud();
}

void TQsCloud::WaitForWorkers() {
  // The end callbacks arrive through the event pump and set these flags, so waiting must keep
  // pumping.
  while (!FSIFTThreadEnd || !FSCThreadEnd)
    platform::WaitForEvents();
}

bool TQsCloud::FindSIFTFeatures() {
  if (!FImageCatalog)
    return false;
  // A worker that a stop left running ends before another starts.
  WaitForWorkers();
  // Set before the loop so that, when every photo already has features, no wait is left pending.
  FSIFTThreadEnd = true;
  FNotReached.clear();
  TQsCLFeatureCatalogKeeper &k = *FFeatureCatalogs;
  // Photos that already have a catalog with features are skipped. Only new photos and empty ones
  // are searched.
  for (int32_t i = 0; i < FImageCatalog->Count(); ++i) {
    // Catalog i belongs to photo i; one without features is tried again.
    if (i < k.Count() && k.GetFeatureCatalog(i)->Count() > 0)
      continue;
    FSIFTThreadEnd = false;
    FStepError = 0;
    FImageCatalog->SetActiveNumber(i);
    ProcStart(kProcFindFeatures);
    if (!FSRDThreadWrapper->FindFeatures(FImageCatalog->GetImage(i)->FileName(), kFirstOctave, kOctaveCount,
                                         kMaxDimension, true, true))
      FSIFTThreadEnd = true; // nothing started: nothing to wait for
    while (!FSIFTThreadEnd) {
      if (FStopProc) {
        // This photo and the later ones were never searched: they are not
        // to be counted as photos in which nothing was found.
        for (int32_t j = i; j < FImageCatalog->Count(); ++j)
          FNotReached.insert(FImageCatalog->GetImage(j)->FileName());
        return false;
      }
      platform::WaitForEvents();
    }
    // A photo whose extraction failed keeps an empty catalog, so the
    // catalogs after it still line up with their photos.
    while (k.Count() <= i) {
      k.AddFeatureCatalog();
      k.GetFeatureCatalog(k.Count() - 1)->SetFileName(FImageCatalog->GetImage(k.Count() - 1)->FileName());
    }
    // Every later photo would fail the same way: said once is enough.
    if (FStepError == srd::ecLoadLibrary || FStepError == srd::ecLibraryCall || FStepError == srd::ecNotSupported)
      return false;
  }
  // True when at least one photo has features. Example: 5 photos with nothing found in 2 gives 2 <
  // 5, which is true. All 5 empty gives false.
  return FeaturelessCount() < FImageCatalog->Count();
}

void TQsCloud::FeaturesFound(bool aResult, const std::string &aImage, const TPicPointArray &aPoints) {
  // Failed searches and images no longer in the image catalog add nothing.
  if (!aResult || !FImageCatalog)
    return;
  const int32_t n = FImageCatalog->GetImageNumberByFileName(aImage);
  if (n < 0)
    return;
  TQsCLFeatureCatalogKeeper &k = *FFeatureCatalogs;
  // Padding catalogs named after their photos keeps catalog n beside photo n even when results
  // come out of order.
  while (k.Count() <= n) {
    k.AddFeatureCatalog();
    k.GetFeatureCatalog(k.Count() - 1)->SetFileName(FImageCatalog->GetImage(k.Count() - 1)->FileName());
  }
  TQsClFeatureCatalog &c = *k.GetFeatureCatalog(n);
  c.Clear();
  c.SetFileName(aImage);
  // Marked unsaved so that SaveFeaturesToFiles writes the key file again.
  c.SetSaved(false);
  for (const RPicPointRec &p : aPoints)
    c.AddFeature(p);
  if (FOnSIFTChange)
    FOnSIFTChange();
}

bool TQsCloud::PhotoHasFeatures(int32_t aNumber) const {
  return aNumber >= 0 && aNumber < FFeatureCatalogs->Count() && FFeatureCatalogs->GetFeatureCatalog(aNumber)->Count() > 0;
}

int32_t TQsCloud::FeaturelessCount() const { return int32_t(FeaturelessNames().size()); }

// FeaturelessNames and NotSearchedNames split the photos without features: those searched with
// nothing found, and those a stop never reached.
std::vector<std::string> TQsCloud::FeaturelessNames() const {
  std::vector<std::string> names;
  if (FImageCatalog)
    for (int32_t i = 0; i < FImageCatalog->Count(); ++i)
      if (!PhotoHasFeatures(i) && !FNotReached.count(FImageCatalog->GetImage(i)->FileName()))
        names.push_back(fs::path(FImageCatalog->GetImage(i)->FileName()).filename().string());
  return names;
}

std::vector<std::string> TQsCloud::NotSearchedNames() const {
  std::vector<std::string> names;
  if (FImageCatalog)
    for (int32_t i = 0; i < FImageCatalog->Count(); ++i)
      if (!PhotoHasFeatures(i) && FNotReached.count(FImageCatalog->GetImage(i)->FileName()))
        names.push_back(fs::path(FImageCatalog->GetImage(i)->FileName()).filename().string());
  return names;
}

bool TQsCloud::SaveFeaturesToFile() {
  FStepError = 0;
  return FFeatureCatalogs->SaveFeaturesToFiles();
}

// Waits for any earlier worker before starting, so only this stage's callbacks set FSCThreadEnd
// and FStepError.
bool TQsCloud::RunCloudStep(const std::function<void()> &aStart) {
  WaitForWorkers();
  FStepError = 0;
  FSCThreadEnd = false;
  aStart();
  // Also after a stop: the library ends its operation early, and a worker
  // left running would carry its results and texts into the next stage.
  while (!FSCThreadEnd)
    platform::WaitForEvents();
  // A stop fails the step even when the worker reports no error.
  return FStepError == 0 && !FStopRequested;
}

bool TQsCloud::HasMatchTable() const {
  std::error_code ec;
  return fs::is_regular_file(QsCloudFolder(FTempDir) / "matches" / "matches.txt", ec);
}

bool TQsCloud::MatchKeys() {
  // The window handle must be set before the worker starts matching.
  FCloudThreadWrapper->SetDllWnd(FDllWnd);
  return RunCloudStep([this] { FCloudThreadWrapper->MatchKeys(); });
}

bool TQsCloud::MakeSparseCloud() {
  const bool made = RunCloudStep([this] { FCloudThreadWrapper->MakeSparseCloud(); });
  // This stays true across repeated runs in one sparse stage, until BeginSparse resets it.
  // EndSparse reads it.
  FSparseMade = FSparseMade || made;
  return made;
}

bool TQsCloud::BundleToPMVS() {
  return RunCloudStep([this] { FCloudThreadWrapper->BundleToPMVS(); });
}

bool TQsCloud::RadialUndistort() {
  return RunCloudStep([this] { FCloudThreadWrapper->RadialUndistortion(); });
}

bool TQsCloud::ReadPoses() {
  FStepError = 0;
  // A principal point the sparse stage freed is held to its photograph.
  TQsCLFeatureCatalogKeeper &k = *FFeatureCatalogs;
  // Photo sizes must be set before ReadTransFormMatrix, because ApplyCameras checks each principal
  // point against its catalog's width and height.
  for (int32_t i = 0; i < k.Count(); ++i) {
    TQsClFeatureCatalog &c = *k.GetFeatureCatalog(i);
    // Catalog i is photo i's, unless photos went since.
    const int32_t n = !FImageCatalog ? -1
                      : i < FImageCatalog->Count() && FImageCatalog->GetImage(i)->FileName() == c.FileName()
                          ? i
                          : FImageCatalog->GetImageNumberByFileName(c.FileName());
    if (n >= 0)
      c.SetPhotoSize(FImageCatalog->GetImage(n)->Width(), FImageCatalog->GetImage(n)->Height());
  }
  if (FFeatureCatalogs->ReadTransFormMatrix())
    return true;
  // The keeper has already cleared the poses and reported the error. ForgetSparse also lowers the
  // step.
  ForgetSparse();
  return false;
}

bool TQsCloud::ClusterDenseCloud() {
  return RunCloudStep([this] { FCloudThreadWrapper->ClusterDenseCloud(); });
}

bool TQsCloud::NoClusterDenseCloud() {
  FDenseMade = false;
  // The result of RunCloudStep is not used, so a stop alone does not fail a cloud that was made.
  RunCloudStep([this] { FCloudThreadWrapper->NoClusterDenseCloud(); });
  if (!FDenseMade || FStepError != 0)
    return false;
  // A cloud the library made in full is the user's: a stop that came too
  // late to end it does not throw it away.
  FStopRequested = false;
  FStopProc = false;
  return true;
}

void TQsCloud::LoadTextures() { FFeatureCatalogs->LoadTextures(); }

bool TQsCloud::SaveImagesToFiles() {
  FStepError = 0;
  std::string images, sparse;
  // A photo without features cannot be placed: it is left out (and named by
  // the stage) rather than failing the others.
  if (FImageCatalog)
    for (int32_t i = 0; i < FImageCatalog->Count(); ++i) {
      if (!PhotoHasFeatures(i))
        continue;
      const TQsCLImage &im = *FImageCatalog->GetImage(i);
      images += im.FileName() + "\r\n";
      // Both lists hold the same photos in the same order. Each line of the sparse list is
      // "file=0=focus", using QsFocusText.
      sparse += im.FileName() + "=0=" + QsFocusText(im.FocusInPixel()) + "\r\n";
    }
  const fs::path options = QsCloudFolder(FTempDir) / "options";
  std::error_code ec;
  // A folder that cannot be made shows up as a failed write below.
  fs::create_directories(options, ec);
  // The second list is written only when the first one was written.
  const bool ok = QsWriteTextFile((options / "ImagesList.txt").string(), images) &&
                  QsWriteTextFile((options / "SparseImagesList.txt").string(), sparse);
  if (!ok)
    DoError(kErrImageListWrite);
  return ok;
}

bool TQsCloud::ConvertBinToQPF() {
  FStepError = 0;
  std::string text;
  if (!QsReadTextFile((QsCloudFolder(FTempDir) / "options" / "scans.txt").string(), text)) {
    DoError(kErrScanListRead);
    return false;
  }
  std::vector<std::string> files;
  for (const std::string &line : QsSplitLines(text))
    if (!QsTrim(line).empty())
      files.push_back(QsTrimLineEnd(line));
  TQsPointsCatalogConverter &c = *FConverter;
  c.SetCatalogFormat(TScanPointsCatalogFormat::pcfBIN);
  c.SetTempDir(FTempDir);
  c.SetConvertResultDir(FConvertResultDir);
  c.SetUnitFactor(1);
  c.SetMaxGran(1000);
  c.SetFileNames(files);
  // The result is not checked here. Only a stop fails this step.
  c.ConvertPoints(kCatalogVersion);
  // Files that could not be converted are counted in the stage's report.
  return !FStopRequested;
}

void TQsCloud::ImageCatalogDelete(int32_t aNumber) {
  // When a photo is deleted, its catalog is deleted too, so the catalogs after it stay lined up
  // with their photos. A photo whose catalog was never made has nothing to delete.
  if (FFeatureCatalogs->Count() > aNumber)
    FFeatureCatalogs->DeleteFeatureCatalog(aNumber);
}

TQsClInterface::TQsClInterface(TQsClSettings *aSettings)
    : FCloud(std::make_unique<TQsCloud>()), FSettings(aSettings) {
  // Without settings, no temporary folder is set, and the stages' paths lead off an empty folder
  // name.
  if (FSettings)
    FCloud->SetTempDir(FSettings->TempDir().string());
  TQsCloud &c = *FCloud;
  c.SetOnSparseCloudChange([this] {
    if (FOnSparseCloudChange)
      FOnSparseCloudChange();
  });
  c.SetOnDenseCloudChange([this] {
    if (FOnDenseCloudChange)
      FOnDenseCloudChange();
  });
  c.SetOnProcChange([this](int32_t p) {
    if (FOnProcChange)
      FOnProcChange(p);
  });
  c.SetOnProcStart([this](int32_t p) {
    if (FOnProcStart)
      FOnProcStart(p);
  });
  c.SetOnSIFTChange([this] {
    if (FOnSIFTChange)
      FOnSIFTChange();
  });
  // The last error code is kept here as well as being passed on, so it can be read after the
  // event.
  c.SetOnError([this](int32_t e) {
    FErrorCode = e;
    if (FOnError)
      FOnError(e);
  });
  c.SetOnTextureChange([this] {
    if (FOnTextureChange)
      FOnTextureChange();
  });
}

TQsClInterface::~TQsClInterface() = default;
