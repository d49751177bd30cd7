/*
 * Implements the visitor's fixed steps, which the walks call in order for each visit. Begin resets
 * the flags before the selector chooses cubes. StartScan makes a scan's working copy before any
 * cube of it changes. MapCube maps each level-0 session of a cube and, in modify mode, the copy
 * and dump. CarryRest fills whatever an early end leaves unwalked, and FinishCube marks the cube
 * modified. Errors of the visitor and of its selector all land in FErrorCode through SetError,
 * which also fires OnError.
 */
#include "points/QsScanPointsProcessorTypes.h"

#include "foundation/vrxRound.h"
#include "points/QsObjectsTypes.h"
#include "scans/ScanPointsCatalogKeeper.h"

TQsScanPointsProcessor::TQsScanPointsProcessor() : FCubesSelector(std::make_unique<TQsCubesSelector>()) {
  // The selector's errors land in this visitor's ErrorCode, so the code a visit returns covers
  // them too.
  FCubesSelector->SetOnError([this](int32_t aCode) { SetError(aCode); });
}

// The selector's callback captures this, so it is cleared before the members are destroyed.
TQsScanPointsProcessor::~TQsScanPointsProcessor() { FCubesSelector->SetOnError(nullptr); }

void TQsScanPointsProcessor::SetError(int32_t aCode) {
  FErrorCode = aCode;
  Fire(FOnError, aCode);
}

void TQsScanPointsProcessor::SelfInit() {
  FOwnLimitBox = std::make_unique<TQsLimitBox>();
  FOwnSelectRegion = std::make_unique<TQsSelectRange>();
  FCubesSelector->SetLimitBox(FOwnLimitBox.get());
  FCubesSelector->SetSelectRegion(FOwnSelectRegion.get());
}

void TQsScanPointsProcessor::SelfFree() {
  // Only the owned objects are detached; a box or region set on the selector in their place stays
  // where it is.
  if (FCubesSelector->LimitBox() == FOwnLimitBox.get())
    FCubesSelector->SetLimitBox(nullptr);
  if (FCubesSelector->SelectRegion() == FOwnSelectRegion.get())
    FCubesSelector->SetSelectRegion(nullptr);
  FOwnLimitBox.reset();
  FOwnSelectRegion.reset();
}

int32_t TQsScanPointsProcessor::ProcessPoints(int32_t aScanNumber, int32_t aItrCount, TPointProcessorOptions aOptions,
                                              const TQsScanPointsProcessorMethod &aMethod,
                                              const RPointProcessorEvents &aEvents) {
  auto call = [&aMethod](int32_t aScan, int32_t aCube, const RPoint3DDbl &aPoint, int32_t aLayer, uint32_t aNumber,
                         uint32_t aColorIn, uint32_t *aColorOut, TQsPointCatalogFlag aFlag) {
    // An empty method still lets the walk run, so events, history and progress fire as in any
    // other visit.
    if (aMethod)
      aMethod(aScan, aCube, aPoint, aLayer, aNumber, aColorIn, aColorOut, aFlag);
  };
  return Visit(aScanNumber, aItrCount, aOptions, call, aEvents);
}

void TQsScanPointsProcessor::Begin(TPointProcessorOptions aOptions, const RPointProcessorEvents &aEvents) {
  // Clearing the code also fires OnError with 0.
  SetError(0);
  FPause = false;
  FStopProc = false;
  FBreakProcess = false;
  FOptions = aOptions;
  FEvents = aEvents;
  // FModify decides whether StartScan makes the copy, whether MapCube maps copy and dump, and
  // whether the walks hand out a colour pointer.
  FModify = aOptions.Has(TPointProcessorOption::ppoModify);
}

TScanPointsCube *TQsScanPointsProcessor::CubeToVisit(const TScanPointsCatalog &aCatalog, int32_t aCube) {
  if (aCube < 0 || aCube >= aCatalog.CubeCount())
    return nullptr;
  TScanPointsCube *cube = aCatalog.GetCube(aCube);
  // A cube with no layers or no visible level-0 point is left out of both the progress base and
  // the walks.
  return cube->LayerCount() > 0 && cube->GetLayer(0)->CountVisible() > 0 ? cube : nullptr;
}

int64_t TQsScanPointsProcessor::ChosenPoints(int32_t aFirst, int32_t aLast) const {
  int64_t total = 0;
  for (int32_t s = aFirst; s <= aLast; ++s) {
    // A scan with no chosen cube is never looked up in the keeper.
    if (FCubesSelector->Count(s) == 0)
      continue;
    const TScanPointsCatalog &scan = *FPointsCatalogs->Catalog(s);
    for (const int32_t c : FCubesSelector->Cubes(s))
      if (const TScanPointsCube *cube = CubeToVisit(scan, c))
        total += cube->GetLayer(0)->CountPoints();
  }
  return total;
}

bool TQsScanPointsProcessor::StartScan(int32_t aScan, TScanPointsCatalog &aCatalog) {
  Fire(FEvents.OnStartScan, aScan);
  if (!FModify)
    return true;
  Fire(FOnHistoryAddScan, aScan);
  // A scan kept only in memory is changed in its own buffer and needs no copy.
  if (!aCatalog.CopyCreated() && aCatalog.FileOnDisk())
    aCatalog.CreateCopyFile();
  // The copy is tested again after the attempt, because the outcome of CreateCopyFile is read only
  // through CopyCreated.
  if (aCatalog.FileOnDisk() && !aCatalog.CopyCreated()) {
    SetError(kErrProcessPoints);
    return false;
  }
  return true;
}

void TQsScanPointsProcessor::StartCube(int32_t aScan, int32_t aCube, TQsPointCatalogFlag aFlag) {
  Fire(FEvents.OnStartCube, aScan, aCube);
  if (FModify)
    Fire(FOnHistoryAddScanCube, aCube, aFlag);
}

void TQsScanPointsProcessor::FinishCube(int32_t aScan, TScanPointsCube &aCube, int32_t aCubeNumber) {
  if (FModify) {
    aCube.SetModified(true);
    FScanModified = true;
    // The dump stays mapped for the next cube; the visit's end releases it.
  }
  Fire(FEvents.OnFinishCube, aScan, aCubeNumber);
}

bool TQsScanPointsProcessor::MapCube(RCubeWalk &w, int32_t aSession, bool aFirstPass) {
  TScanPointsLayer &level0 = *w.Cube->GetLayer(0);
  w.Scan->InitLayerData(w.CubeNumber, 0, aSession, TDataMapType::dmtOriginal);
  // The mapping must cover the whole session: a session of 1000 points mapped with 900 fails.
  if (!level0.Points() || level0.MappedCount() < level0.GetCountPointsInSession(aSession)) {
    SetError(kErrProcessPoints);
    return false;
  }
  // Later sessions map only level 0, since copy and dump were mapped for the whole cube in session
  // 0 and are indexed by point number.
  if (aSession != 0)
    return true;
  const uint32_t count = level0.CountPoints();
  w.Copy = nullptr;
  if (FModify || w.UseCopy) {
    w.Scan->InitLayerData(w.CubeNumber, 0, 0, TDataMapType::dmtCopy);
    w.Copy = reinterpret_cast<uint32_t *>(level0.PointsCopy());
    // The copy holds one 4-byte colour word per point, so 1000 points need at least 4000 bytes.
    if (!w.Copy || w.Cube->SizeCopy() < 4 * uint64_t(count)) {
      SetError(kErrProcessPoints);
      return false;
    }
  }
  // The colours before the change are dumped once, in the first pass: a
  // later pass of a cube changed before this visit would read colours the
  // first pass may have changed.
  w.Dump = nullptr;
  if (FModify && aFirstPass && FCubesDumper && FCubesDumper->WriteData()) {
    w.Dump = FCubesDumper->InitData();
    if (!w.Dump || FCubesDumper->CountPoints() < count) {
      SetError(kErrProcessPoints);
      return false;
    }
  }
  return true;
}

void TQsScanPointsProcessor::CarryRest(RCubeWalk &w, uint32_t aFrom) {
  TScanPointsLayer &level0 = *w.Cube->GetLayer(0);
  const uint32_t total = level0.CountPoints();
  if (aFrom >= total || !w.Copy)
    return;
  if (w.UseCopy) {
    // The copy already holds the colours; only the dump lacks them.
    if (w.Dump)
      std::memcpy(w.Dump + aFrom, w.Copy + aFrom, 4 * size_t(total - aFrom));
    return;
  }
  for (uint32_t j = aFrom; j < total;) {
    // With S points per session, point S+5 lies in session 1 at record 5 of its mapping.
    const int32_t session = static_cast<int32_t>(j / uint32_t(kSessionPoints));
    const uint32_t first = uint32_t(session) * uint32_t(kSessionPoints);
    const uint32_t inSession = level0.GetCountPointsInSession(session);
    w.Scan->InitLayerData(w.CubeNumber, 0, session, TDataMapType::dmtOriginal);
    // A session that cannot be mapped leaves the rest as it is: the visit
    // fails then and the cube is not marked modified.
    if (!level0.Points() || level0.MappedCount() < inSession || inSession == 0)
      return;
    const uint8_t *r = level0.Points() + size_t(j - first) * kCubePointSize;
    for (const uint32_t end = first + inSession; j < end; ++j, r += kCubePointSize) {
      const uint32_t clr = LoadU32(r);
      w.Copy[j] = clr;
      if (w.Dump)
        w.Dump[j] = clr;
    }
  }
}

bool TQsScanPointsProcessor::CheckPoint() {
  // The percentage is the points counted times FStep, which RunVisit sets to 100 / (chosen points
  // × passes).
  Fire(FOnProcChange, Round32(double(FCounter.Done()) * FStep));
  // A true result from the wait means the user stopped the visit while it was waiting or running.
  if (!WaitWhilePaused(FPause, FStopProc))
    return true;
  SetError(kErrStopped);
  return false;
}

void TQsScanPointsProcessor::SelectTransform(const TScanPointsCatalog &aScan) {
  // The matrix is always stored, but World applies it only while FUseTransform is set.
  FUseTransform = aScan.UseMatrix() && !FOptions.Has(TPointProcessorOption::ppoIgnoreTransformMatrix);
  FMatrix = aScan.TransformMatrix();
}
