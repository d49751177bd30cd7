#pragma once
// The point visitor: the one way in which any tool visits or changes the
// points of the open scans. The caller names a scan (or -1 for all), an
// option set, a number of passes per cube, a per-point method and up to five
// notification events; the visitor asks its cube selector which cubes can
// hold points of interest, walks their points level by level in world
// coordinates and hands every point of interest to the method. In modify
// mode the method may change colour words: the changes land in the scan's
// working copy, never in the catalog file, and the undo history is told of
// every scan and cube before it changes so that it can dump their colours.
//
// Tools call Visit with a visitor object, whose call the compiler inlines
// into the point loop (no function-object call and no allocation per point);
// ProcessPoints with a TQsScanPointsProcessorMethod is the same visit for
// callers that hold a plain method.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "foundation/vrx3DTypes.h"
#include "foundation/vrxSystem.h"
#include "points/QsCubeDumper.h"
#include "scans/ScanPointsCatalogKeeper.h"
#include "points/QsCubesSelector.h"
#include "points/QsPointProcessorOptions.h"
#include "foundation/vrxProgress.h"
#include "scans/QsScanPointsProcessorMethod.h"
#include "scans/ScanPointsCatalog.h"

class TScanPointsCatalogKeeper;
class TQsLimitBox;
class TQsSelectRange;

inline constexpr int32_t kErrProcessPoints = 30455;

using TQsHistoryAddScanEvent = std::function<void(int32_t aScanNumber)>;
using TQsHistoryAddScanCubeEvent = std::function<void(int32_t aCubeNumber, TQsPointCatalogFlag aDataFlag)>;

class TQsScanPointsProcessor {
public:
  TQsScanPointsProcessor();
  ~TQsScanPointsProcessor();
  TQsScanPointsProcessor(const TQsScanPointsProcessor &) = delete;
  TQsScanPointsProcessor &operator=(const TQsScanPointsProcessor &) = delete;

  // The visit with a plain method; returns ErrorCode (0, 1 when stopped, or
  // a code of the visitor or its selector).
  int32_t ProcessPoints(int32_t aScanNumber, int32_t aItrCount, TPointProcessorOptions aOptions,
                        const TQsScanPointsProcessorMethod &aMethod, const RPointProcessorEvents &aEvents = {});
  // The same visit with a visitor object called as aVisitor(aScanNumber,
  // aCubeNumber, aPoint, aLayer, aNumber, aColorIn, aColorOut, aFlag).
  template <class TVisitor>
  int32_t Visit(int32_t aScanNumber, int32_t aItrCount, TPointProcessorOptions aOptions, TVisitor &aVisitor,
                const RPointProcessorEvents &aEvents = {});

  // Clears Pause and asks the running visit to stop (ErrorCode 1).
  void StopProc() {
    FPause = false;
    FStopProc = true;
  }
  // Ends the running visit early without an error (the current cube ends).
  void BreakProcess() { FBreakProcess = true; }
  // A limit box and a selection polygon of its own, for a visitor used
  // outside the module root; SelfFree releases them.
  void SelfInit();
  void SelfFree();

  TQsCubesSelector &CubesSelector() { return *FCubesSelector; }
  TQsCubeDumper *CubesDumper() const { return FCubesDumper; }
  void SetCubesDumper(TQsCubeDumper *v) { FCubesDumper = v; }
  TScanPointsCatalogKeeper *PointsCatalogs() const { return FPointsCatalogs; }
  void SetPointsCatalogs(TScanPointsCatalogKeeper *v) { FPointsCatalogs = v; }
  int32_t ErrorCode() const { return FErrorCode; }
  bool Pause() const { return FPause; }
  void SetPause(bool v) { FPause = v; }
  TQsLimitBox *OwnLimitBox() const { return FOwnLimitBox.get(); }
  TQsSelectRange *OwnSelectRegion() const { return FOwnSelectRegion.get(); }

  void SetOnError(TErrorEvent e) { FOnError = std::move(e); }
  void SetOnProcChange(TProcChangeEvent e) { FOnProcChange = std::move(e); }
  void SetOnProcStart(TProcStartEvent e) { FOnProcStart = std::move(e); }
  void SetOnHistoryAddScan(TQsHistoryAddScanEvent e) { FOnHistoryAddScan = std::move(e); }
  void SetOnHistoryAddScanCube(TQsHistoryAddScanCubeEvent e) { FOnHistoryAddScanCube = std::move(e); }
  const TErrorEvent &OnError() const { return FOnError; }
  const TProcChangeEvent &OnProcChange() const { return FOnProcChange; }

private:
  // What stays the same over one cube's points.
  struct RCubeWalk {
    TScanPointsCatalog *Scan = nullptr;
    TScanPointsCube *Cube = nullptr;
    int32_t ScanNumber = 0, CubeNumber = 0;
    double Inv = 0;     // 1 / CubeAccuracy
    RPoint3DDbl Min;    // the cube's minimum corner
    bool UseCopy = false; // colours come from the working copy
    uint32_t *Copy = nullptr;
    uint32_t *Dump = nullptr;
  };

  void SetError(int32_t aCode);
  // Cube aCube of the list when it exists and has visible points on level 0.
  static TScanPointsCube *CubeToVisit(const TScanPointsCatalog &aCatalog, int32_t aCube);
  void Begin(TPointProcessorOptions aOptions, const RPointProcessorEvents &aEvents);
  // Level-0 points of the chosen cubes (the progress base).
  int64_t ChosenPoints(int32_t aFirst, int32_t aLast) const;
  // Fires OnStartScan, tells the history and creates the working copy; false
  // when the copy cannot be made.
  bool StartScan(int32_t aScan, TScanPointsCatalog &aCatalog);
  // OnStartCube and the history for a cube about to be visited.
  void StartCube(int32_t aScan, int32_t aCube, TQsPointCatalogFlag aFlag);
  // Marks the cube modified, closes the dump and fires OnFinishCube.
  void FinishCube(int32_t aScan, TScanPointsCube &aCube, int32_t aCubeNumber);
  // Maps session aSession of the cube's level 0 (and, when wanted, the working
  // copy and the dump); false on failure.
  bool MapCube(RCubeWalk &aWalk, int32_t aSession, bool aFirstPass);
  // A modifying walk that ends before the cube's last point (stop, break or
  // a failed session) carries the colours of the points from aFrom on into
  // the copy and the dump unchanged: the cube is marked modified and undone
  // as a whole, so no point of it may be left without its colour.
  void CarryRest(RCubeWalk &aWalk, uint32_t aFrom);
  // Progress, pause and stop; false when the user stopped the visit.
  bool CheckPoint();
  void SelectTransform(const TScanPointsCatalog &aScan);
  RPoint3DDbl World(double x, double y, double z) const {
    if (!FUseTransform)
      return RPoint3DDbl{x, y, z};
    const double *m = FMatrix.M;
    return RPoint3DDbl{m[0] * x + m[1] * y + m[2] * z + m[3], m[4] * x + m[5] * y + m[6] * z + m[7],
                       m[8] * x + m[9] * y + m[10] * z + m[11]};
  }

  template <class TVisitor> void RunVisit(int32_t aScanNumber, int32_t aItrCount, TVisitor &aVisitor);
  template <class TVisitor> void CubePass(int32_t aScan, TScanPointsCatalog &aCatalog, int32_t aItrCount,
                                          TVisitor &aVisitor);
  template <class TVisitor> bool WalkCube(RCubeWalk &aWalk, int32_t aPass, TVisitor &aVisitor);
  // The older layouts: 20-byte records with absolute coordinates and the
  // point's number, which gives its level; they are never modified.
  template <class TVisitor> bool WalkOldCube(RCubeWalk &aWalk, TVisitor &aVisitor);
  template <class TVisitor> void WholeCubePass(int32_t aScan, TScanPointsCatalog &aCatalog, TVisitor &aVisitor);
  template <class TVisitor> void UpLayerPass(int32_t aScan, TScanPointsCatalog &aCatalog, TVisitor &aVisitor);
  template <class TVisitor> void MemoryPass(int32_t aScan, TScanPointsCatalog &aCatalog, TVisitor &aVisitor);

  std::unique_ptr<TQsCubesSelector> FCubesSelector;
  TScanPointsCatalogKeeper *FPointsCatalogs = nullptr;
  TErrorEvent FOnError;
  int32_t FErrorCode = 0;
  TProcChangeEvent FOnProcChange;
  TProcStartEvent FOnProcStart;
  TQsHistoryAddScanCubeEvent FOnHistoryAddScanCube;
  TQsHistoryAddScanEvent FOnHistoryAddScan;
  TQsCubeDumper *FCubesDumper = nullptr;
  bool FPause = false;
  bool FStopProc = false;
  bool FBreakProcess = false;
  RPointProcessorEvents FEvents;
  TPointProcessorOptions FOptions;
  bool FModify = false;
  bool FScanModified = false;
  bool FUseTransform = false;
  TTransformMatrix FMatrix;
  TQsStepCounter FCounter{kProgressStepPoints};
  double FStep = 0;
  std::unique_ptr<TQsLimitBox> FOwnLimitBox;
  std::unique_ptr<TQsSelectRange> FOwnSelectRegion;
};

// ------------------------------------------------------------------ visit

template <class TVisitor>
int32_t TQsScanPointsProcessor::Visit(int32_t aScanNumber, int32_t aItrCount, TPointProcessorOptions aOptions,
                                      TVisitor &aVisitor, const RPointProcessorEvents &aEvents) {
  Begin(aOptions, aEvents);
  FCubesSelector->SelectCubes(aScanNumber, aOptions);
  if (FErrorCode == 0) {
    try {
      RunVisit(aScanNumber, std::max(aItrCount, 1), aVisitor);
    } catch (...) {
      SetError(kErrProcessPoints);
    }
  }
  if (FCubesDumper)
    FCubesDumper->Close();
  FCubesSelector->FreeData();
  return FErrorCode;
}

template <class TVisitor>
void TQsScanPointsProcessor::RunVisit(int32_t aScanNumber, int32_t aItrCount, TVisitor &aVisitor) {
  using O = TPointProcessorOption;
  if (!FPointsCatalogs)
    return;
  const int32_t n = FPointsCatalogs->Count();
  const int32_t first = aScanNumber == -1 ? 0 : aScanNumber;
  const int32_t last = aScanNumber == -1 ? n - 1 : std::min(aScanNumber, n - 1);
  if (first < 0)
    return;
  FCounter.Reset();
  FStep = 0;
  if (FOptions.Has(O::ppoParsePoints)) {
    const int64_t total = ChosenPoints(first, last);
    if (total != 0)
      FStep = 100.0 / (double(total) * aItrCount);
    // Points of a file another program wrote into since it was opened may
    // be that program's: refused before any scan is changed.
    for (int32_t s = first; s <= last; ++s)
      if (FCubesSelector->Count(s) != 0 && FPointsCatalogs->Catalog(s)->FileWrittenElsewhere()) {
        SetError(kErrFileReplaced);
        return;
      }
  }
  for (int32_t s = first; s <= last; ++s) {
    if (FCubesSelector->Count(s) == 0)
      continue;
    TScanPointsCatalog &scan = *FPointsCatalogs->Catalog(s);
    if (!StartScan(s, scan))
      return;
    if (scan.FileOnDisk()) {
      SelectTransform(scan);
      FScanModified = false;
      if (FOptions.Has(O::ppoParsePoints)) {
        CubePass(s, scan, aItrCount, aVisitor);
        if (FErrorCode != 0 && FErrorCode != kErrStopped)
          return;
        if (FOptions.Has(O::ppoCheckFullIntersection) && !FStopProc)
          WholeCubePass(s, scan, aVisitor);
      }
      if (FModify && FOptions.Has(O::ppoCreateNewUpLayer) && FScanModified)
        scan.CreateNewUpLayer(true);
      if (FBreakProcess)
        return;
      if (FOptions.Has(O::ppoParseUpLayer) && (!FModify || FScanModified))
        UpLayerPass(s, scan, aVisitor);
    } else {
      MemoryPass(s, scan, aVisitor);
    }
    Fire(FEvents.OnFinishScan, s);
    if (FStopProc || (FErrorCode != 0 && FErrorCode != kErrStopped))
      return;
  }
}

template <class TVisitor>
void TQsScanPointsProcessor::CubePass(int32_t aScan, TScanPointsCatalog &aCatalog, int32_t aItrCount,
                                      TVisitor &aVisitor) {
  for (const int32_t c : FCubesSelector->Cubes(aScan)) {
    TScanPointsCube *const visit = CubeToVisit(aCatalog, c);
    if (!visit)
      continue;
    TScanPointsCube &cube = *visit;
    StartCube(aScan, c, TQsPointCatalogFlag::qspmfPoint);
    RCubeWalk walk;
    walk.Scan = &aCatalog;
    walk.Cube = &cube;
    walk.ScanNumber = aScan;
    walk.CubeNumber = c;
    walk.Inv = 1.0 / double(aCatalog.CubeAccuracy());
    walk.Min = RPoint3DDbl{cube.MinX(), cube.MinY(), cube.MinZ()};
    // Colours come from the copy only for a cube changed before this visit:
    // each pass over any other cube starts again from the stored colours.
    walk.UseCopy = cube.Modified();
    const bool old = aCatalog.CatalogVersion() != kCatalogVersion20;
    for (int32_t it = 0; it < aItrCount; ++it) {
      Fire(FEvents.OnIteration, it);
      if (!(old ? WalkOldCube(walk, aVisitor) : WalkCube(walk, it, aVisitor))) {
        if (FErrorCode != 0 && FErrorCode != kErrStopped)
          return;
      }
      if (FBreakProcess || FStopProc)
        break;
    }
    FinishCube(aScan, cube, c);
    if (FStopProc || FBreakProcess)
      return;
  }
}

template <class TVisitor>
bool TQsScanPointsProcessor::WalkCube(RCubeWalk &w, int32_t aPass, TVisitor &aVisitor) {
  TScanPointsCube &cube = *w.Cube;
  const uint32_t total = cube.GetLayer(0)->CountPoints();
  // The level of each point: levels are nested prefixes, so the point at j
  // belongs to every level whose count exceeds j.
  int32_t L = cube.LayerCount() - 1;
  while (L > 0 && cube.GetLayer(L)->CountPoints() == 0)
    --L;
  uint32_t levelEnd = cube.GetLayer(L)->CountPoints();
  uint32_t number = uint32_t(1) << L;
  if (!MapCube(w, 0, aPass == 0))
    return false;
  const uint8_t *rec = cube.GetLayer(0)->Points();
  const bool modify = FModify, useCopy = w.UseCopy;
  const bool dump = w.Dump != nullptr;
  const TQsCubesSelector &sel = *FCubesSelector;
  const double inv = w.Inv;
  uint32_t j = 0;
  int32_t session = 0;
  while (j < total) {
    if (j != 0 && j % uint32_t(kSessionPoints) == 0) {
      ++session;
      if (!MapCube(w, session, false)) {
        if (modify)
          CarryRest(w, j);
        return false;
      }
      rec = cube.GetLayer(0)->Points();
    }
    // A stretch in which level, session and progress stay the same.
    const uint32_t sessionEnd = uint32_t(std::min<int64_t>(total, (int64_t(session) + 1) * kSessionPoints));
    const uint32_t end = uint32_t(std::min<int64_t>({int64_t(sessionEnd), int64_t(levelEnd),
                                                      int64_t(j) + FCounter.Room()}));
    const uint32_t start = j;
    const uint8_t *r = rec + size_t(j - uint32_t(session) * uint32_t(kSessionPoints)) * kCubePointSize;
    for (; j < end; ++j, r += kCubePointSize) {
      uint32_t clr = useCopy ? w.Copy[j] : LoadU32(r);
      if (modify) {
        w.Copy[j] = clr;
        if (dump)
          w.Dump[j] = clr;
      }
      if ((clr & kClrKindMask) == kClrDeleted)
        continue;
      const RPoint3DDbl p = World(LoadI16(r + 4) * inv + w.Min.X, LoadI16(r + 6) * inv + w.Min.Y,
                                  LoadI16(r + 8) * inv + w.Min.Z);
      if (!sel.PointIntRange(p))
        continue;
      aVisitor(w.ScanNumber, w.CubeNumber, p, L, number, clr, modify ? w.Copy + j : nullptr,
               TQsPointCatalogFlag::qspmfPoint);
      if (FBreakProcess) {
        ++j;
        break;
      }
    }
    const bool due = FCounter.Add(int64_t(j - start));
    if (FBreakProcess) {
      if (modify)
        CarryRest(w, j);
      return true;
    }
    if (j == levelEnd && L > 0) {
      while (L > 0 && cube.GetLayer(L)->CountPoints() == levelEnd)
        --L;
      levelEnd = cube.GetLayer(L)->CountPoints();
      number = uint32_t(1) << L;
    }
    if (due && !CheckPoint()) {
      if (modify)
        CarryRest(w, j);
      return false;
    }
  }
  return true;
}

template <class TVisitor> bool TQsScanPointsProcessor::WalkOldCube(RCubeWalk &w, TVisitor &aVisitor) {
  TScanPointsCube &cube = *w.Cube;
  TScanPointsLayer &level0 = *cube.GetLayer(0);
  const uint32_t total = level0.CountPoints();
  const int32_t top = cube.LayerCount() - 1;
  const double inv = 1.0 / double(w.Scan->FileAccuracy());
  const TQsCubesSelector &sel = *FCubesSelector;
  uint32_t j = 0;
  for (int32_t session = 0; j < total; ++session) {
    w.Scan->InitLayerData(w.CubeNumber, 0, session, TDataMapType::dmtOriginal);
    const uint32_t inSession = level0.GetCountPointsInSession(session);
    if (!level0.Points() || level0.MappedCount() < inSession || inSession == 0) {
      SetError(kErrProcessPoints);
      return false;
    }
    const uint8_t *rec = level0.Points();
    const uint32_t sessionEnd = j + inSession;
    while (j < sessionEnd) {
      const uint32_t end = uint32_t(std::min<int64_t>(sessionEnd, int64_t(j) + FCounter.Room()));
      const uint32_t start = j;
      for (; j < end; ++j, rec += kScanPointSize) {
        const uint32_t clr = LoadU32(rec + 16);
        if ((clr & kClrKindMask) == kClrDeleted)
          continue;
        const RPoint3DDbl p = World(LoadI32(rec + 4) * inv, LoadI32(rec + 8) * inv, LoadI32(rec + 12) * inv);
        if (!sel.PointIntRange(p))
          continue;
        const uint32_t number = LoadU32(rec);
        const int32_t L = number == 0 ? top : std::min<int32_t>(top, __builtin_ctz(number));
        aVisitor(w.ScanNumber, w.CubeNumber, p, L, uint32_t(1) << L, clr, nullptr, TQsPointCatalogFlag::qspmfPoint);
        if (FBreakProcess) {
          FCounter.Add(int64_t(j + 1 - start));
          return true;
        }
      }
      if (FCounter.Add(int64_t(j - start)) && !CheckPoint())
        return false;
    }
  }
  return true;
}

template <class TVisitor>
void TQsScanPointsProcessor::WholeCubePass(int32_t aScan, TScanPointsCatalog &aCatalog, TVisitor &aVisitor) {
  for (const int32_t c : FCubesSelector->CubesFull(aScan)) {
    TScanPointsCube *const visit = CubeToVisit(aCatalog, c);
    if (!visit)
      continue;
    TScanPointsCube &cube = *visit;
    StartCube(aScan, c, TQsPointCatalogFlag::qspmfCube);
    aVisitor(aScan, c, RPoint3DDbl{}, 0, 0, 0, nullptr, TQsPointCatalogFlag::qspmfCube);
    FinishCube(aScan, cube, c);
    if (FStopProc || FBreakProcess)
      return;
  }
}

template <class TVisitor>
void TQsScanPointsProcessor::UpLayerPass(int32_t aScan, TScanPointsCatalog &aCatalog, TVisitor &aVisitor) {
  const uint8_t *src = nullptr;
  uint8_t *dst = nullptr;
  if (aCatalog.UpLayerModified()) {
    aCatalog.InitUpLayer(TDataMapType::dmtCopy);
    src = dst = aCatalog.UpLayerCopyData();
  } else {
    aCatalog.InitUpLayer(TDataMapType::dmtOriginal);
    src = aCatalog.UpLayerData();
    if (FModify) {
      aCatalog.InitUpLayer(TDataMapType::dmtCopy);
      dst = aCatalog.UpLayerCopyData();
    }
  }
  if (!src || (FModify && !dst))
    throw std::runtime_error("overview not mapped");
  const int64_t n = std::clamp<int64_t>(aCatalog.UpLayer().PointCount(), 0, kUpLayerSlots);
  const double inv = 1.0 / double(aCatalog.FileAccuracy());
  const TQsCubesSelector &sel = *FCubesSelector;
  for (int64_t i = 0; i < n; ++i) {
    const uint8_t *r = src + i * kScanPointSize;
    uint8_t *t = FModify ? dst + i * kScanPointSize : nullptr;
    if (t && t != r)
      std::memcpy(t, r, size_t(kScanPointSize));
    const uint32_t clr = LoadU32(r + 16);
    if (LoadU32(r) == kDeletedNumber || (clr & kClrKindMask) == kClrDeleted)
      continue;
    const RPoint3DDbl p = World(LoadI32(r + 4) * inv, LoadI32(r + 8) * inv, LoadI32(r + 12) * inv);
    if (!sel.PointIntRange(p))
      continue;
    aVisitor(aScan, -1, p, 0, 0, clr, t ? reinterpret_cast<uint32_t *>(t + 16) : nullptr,
             TQsPointCatalogFlag::qspmfPoint);
  }
  if (FModify)
    aCatalog.SetUpLayerModified(true);
}

template <class TVisitor>
void TQsScanPointsProcessor::MemoryPass(int32_t aScan, TScanPointsCatalog &aCatalog, TVisitor &aVisitor) {
  auto &pts = aCatalog.UpLayer().Points();
  const size_t n = std::min(size_t(std::max(aCatalog.UpLayer().PointCount(), 0)), pts.size());
  uint32_t *dump = nullptr;
  if (FModify) {
    Fire(FOnHistoryAddScanCube, -1, TQsPointCatalogFlag::qspmfPoint);
    if (FCubesDumper && FCubesDumper->WriteData() && n > 0) {
      dump = FCubesDumper->InitData();
      if (!dump || FCubesDumper->CountPoints() < n)
        throw std::runtime_error("dump not mapped");
    }
  }
  const TQsCubesSelector &sel = *FCubesSelector;
  for (size_t i = 0; i < n; ++i) {
    RScanPointDbl &rec = pts[i];
    if (dump)
      dump[i] = rec.Clr;
    if ((rec.Clr & kClrKindMask) == kClrDeleted)
      continue;
    const RPoint3DDbl p{rec.X, rec.Y, rec.Z};
    if (!sel.PointIntRange(p))
      continue;
    aVisitor(aScan, -1, p, 0, 0, rec.Clr, FModify ? &rec.Clr : nullptr, TQsPointCatalogFlag::qspmfPoint);
  }
}
