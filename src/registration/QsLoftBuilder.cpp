/*
 * Builds the loft of one scan, either as a single panorama raster or as tiles, by visiting its
 * points through the scan processor and projecting them on worker threads. CreateOrthoScan sizes
 * the loft from the scan's loft width and calls CreateInto. CreateInto starts cWorkers threads
 * (Begin), has the visitor fill fixed-size batches (Append), and queues each full batch under
 * FLock for the workers. End then queues the last batch, marks the visit over and waits for the
 * workers to empty the queue. Build and its two public wrappers make a processor and a builder of
 * their own for a single build.
 */
#include "registration/QsLoftBuilder.h"

#include <chrono>
#include <climits>
#include <cmath>
#include <numbers>

#include "foundation/vrxRound.h"
#include "platform/MessagePump.h"
#include "points/QsObjectsTypes.h"
#include "points/QsScanPointsProcessorTypes.h"
#include "scans/CatalogGeometry.h"
#include "scans/ScanPointsCatalog.h"
#include "scans/ScanPointsCatalogKeeper.h"

TQsOrthoLoftCreator::TQsOrthoLoftCreator() = default;

TQsOrthoLoftCreator::~TQsOrthoLoftCreator() {
  // A build always ends its workers; this only guards a build cut short.
  {
    std::lock_guard<std::mutex> l(FLock);
    // The flag is set under the lock so that the workers' wait predicate sees it; they finish what
    // is queued, then leave.
    FVisitOver = true;
  }
  FWake.notify_all();
  for (std::thread &t : FThreads)
    if (t.joinable())
      t.join();
}

// Without a processor the build is never paused, and SetPause and StopProc do nothing.
bool TQsOrthoLoftCreator::Pause() const { return FScanPointsProcessor && FScanPointsProcessor->Pause(); }

void TQsOrthoLoftCreator::SetPause(bool aValue) {
  if (FScanPointsProcessor)
    FScanPointsProcessor->SetPause(aValue);
}

void TQsOrthoLoftCreator::StopProc() {
  if (FScanPointsProcessor)
    FScanPointsProcessor->StopProc();
}

// The scale is the width over 2π, rounded. For example, a width of 6283 gives s = 1000, w =
// round(6283.19) + 1 = 6284 and h = round(3141.59) + 1 = 3143, so 19,750,612 cells, which must not
// exceed aMaxCells.
bool TQsOrthoLoftCreator::LoftSize(int32_t aLoftWidth, int32_t &aScale, int32_t &aWidth, int32_t &aHeight,
                                   int64_t aMaxCells) {
  int64_t s = 0;
  // A width of 3 gives 0.48, which rounds to a scale of 0 and so fails.
  if (aLoftWidth <= 0 || !TryRound64(aLoftWidth / (2 * std::numbers::pi), s) || s <= 0)
    return false;
  const int64_t w = Round64(2 * std::numbers::pi * double(s)) + 1;
  const int64_t h = Round64(std::numbers::pi * double(s)) + 1;
  if (w > INT32_MAX || h > INT32_MAX || w * h > aMaxCells)
    return false;
  aScale = int32_t(s);
  aWidth = int32_t(w);
  aHeight = int32_t(h);
  return true;
}

bool TQsOrthoLoftCreator::RasterLoftSize(int32_t aLoftWidth, int64_t aMaxCells, int32_t &aScale, int32_t &aWidth,
                                         int32_t &aHeight) {
  // The full-scale size is used when it fits; otherwise the scale shrinks.
  if (LoftSize(aLoftWidth, aScale, aWidth, aHeight, aMaxCells))
    return true;
  int32_t s = 0, w = 0, h = 0;
  // The unlimited call only yields the full scale s, which the loop must stay below.
  if (!LoftSize(aLoftWidth, s, w, h, INT64_MAX) || aMaxCells <= 0)
    return false;
  // (2 pi s + 1)(pi s + 1) cells: the largest s within the limit, then down
  // to the first whose rounded size fits.
  for (int64_t t = int64_t(std::sqrt(double(aMaxCells) / (2 * std::numbers::pi * std::numbers::pi))) + 1; t > 0;
       --t) {
    const int64_t tw = Round64(2 * std::numbers::pi * double(t)) + 1, th = Round64(std::numbers::pi * double(t)) + 1;
    if (t < s && tw * th <= aMaxCells) {
      aScale = int32_t(t);
      aWidth = int32_t(tw);
      aHeight = int32_t(th);
      return true;
    }
  }
  return false;
}

// Each worker projects through its own TLoftThread. It takes a batch under the lock but projects
// outside it, so other workers can take batches meanwhile. It leaves only once the queue is empty
// and the visit is over.
void TQsOrthoLoftCreator::Work(int32_t aID) {
  TLoftThread &worker = FLoftThread[size_t(aID)];
  while (true) {
    std::unique_ptr<TBatch> batch;
    {
      std::unique_lock<std::mutex> l(FLock);
      FWake.wait(l, [&] { return !FWaiting.empty() || FVisitOver; });
      if (FWaiting.empty())
        break; // the visit is over and nothing is left
      batch = std::move(FWaiting.front());
      FWaiting.pop_front();
    }
    worker.Project(batch->Points.data(), batch->Colors.data(), batch->Count);
    // The batch is released here, as soon as it is projected.
  }
  // The count drops under the lock, so End's predicate sees a consistent value.
  std::lock_guard<std::mutex> l(FLock);
  --FRunning;
  FEnded.notify_all();
}

void TQsOrthoLoftCreator::Begin(const RLoftProjection &aProjection) {
  FWaiting.clear();
  FVisitOver = false;
  // FRunning starts at the full worker count before any thread exists, so End cannot see 0 too
  // early.
  FRunning = cWorkers;
  FFilling = std::make_unique<TBatch>();
  FFilling->Points.resize(cArrayLength);
  FFilling->Colors.resize(cArrayLength);
  for (int32_t i = 0; i < cWorkers; ++i) {
    FLoftThread[size_t(i)].SetID(i);
    FLoftThread[size_t(i)].SetLoft(FLoft);
    FLoftThread[size_t(i)].SetTiles(FTiles);
    FLoftThread[size_t(i)].SetProjection(aProjection);
    FThreads[size_t(i)] = std::thread([this, i] { Work(i); });
  }
}

// The queue takes ownership and FFilling becomes null; Append replaces it at once.
void TQsOrthoLoftCreator::HandOver() {
  {
    std::lock_guard<std::mutex> l(FLock);
    FWaiting.push_back(std::move(FFilling));
  }
  FWake.notify_one();
}

// Begin must have run first, so that FFilling exists. A batch that reaches cArrayLength points is
// queued and a fresh one is started.
void TQsOrthoLoftCreator::Append(const RPoint3DDbl &aPoint, uint32_t aColor) {
  TBatch &b = *FFilling;
  b.Points[size_t(b.Count)] = aPoint;
  b.Colors[size_t(b.Count)] = aColor;
  if (++b.Count == cArrayLength) {
    HandOver();
    FFilling = std::make_unique<TBatch>();
    FFilling->Points.resize(cArrayLength);
    FFilling->Colors.resize(cArrayLength);
  }
}

void TQsOrthoLoftCreator::End() {
  // The batch being filled, possibly only partly full, is queued before the visit is marked over.
  if (FFilling)
    HandOver();
  {
    std::lock_guard<std::mutex> l(FLock);
    FVisitOver = true;
  }
  FWake.notify_all();
  // Wait for the workers, keeping the interface alive.
  while (true) {
    // Pending messages are handled every 20 ms while the workers finish.
    platform::ProcessMessages();
    std::unique_lock<std::mutex> l(FLock);
    if (FEnded.wait_for(l, std::chrono::milliseconds(20), [&] { return FRunning == 0; }))
      break;
  }
  // The threads are joined only after all of them have reported that they ended.
  for (std::thread &t : FThreads)
    if (t.joinable())
      t.join();
}

void TQsOrthoLoftCreator::CreateOrthoScan(int32_t aScanNumber) {
  // The code is reset at the start, so a failure from an earlier build does not carry over.
  FErrorCode = 0;
  if (!FPointsCatalogs || !FScanPointsProcessor || (!FLoft && !FTiles) || aScanNumber < 0 ||
      aScanNumber >= FPointsCatalogs->Count()) {
    FErrorCode = kErrLoftCreate;
    return;
  }
  TScanPointsCatalog &scan = *FPointsCatalogs->Catalog(aScanNumber);
  const bool useMatrix = scan.UseMatrix();
  // Matrix use is off for the build; every exit below, or CreateInto itself, sets it back to its
  // saved value.
  scan.SetUseMatrix(false);
  int32_t s = 0, w = 0, h = 0;
  if (FTiles) {
    // The tiles hold only what the points fill; their budget limits them.
    if (!LoftSize(scan.LoftWidth(), s, w, h, INT64_MAX)) {
      scan.SetUseMatrix(useMatrix);
      FTiles->Clear();
      FErrorCode = kErrLoftCreate;
      return;
    }
    if (!FTiles->Create(w, h, s, scan.FileAccuracy(), scan.ScanerPos(), FTilesBudget)) {
      scan.SetUseMatrix(useMatrix);
      // The tiles' own code is preferred over the generic one.
      FErrorCode = FTiles->ErrorCode() != 0 ? FTiles->ErrorCode() : kErrLoftCreate;
      FTiles->Clear();
      return;
    }
    CreateInto(scan, aScanNumber, useMatrix,
               RLoftProjection{FTiles->ScanerPos(), s, scan.FileAccuracy(), scan.MinI(), scan.MaxI()});
    // A tile beyond the memory left: the loft is incomplete, the build failed
    // (and the visit was stopped for it).
    if (FTiles->ErrorCode() != 0)
      FErrorCode = FTiles->ErrorCode();
    if (FErrorCode != 0)
      FTiles->Clear();
    return;
  }
  FLoft->SetName(scan.Name());
  // The raster may be built at a smaller scale, so that it fits within FMaxCells.
  if (!RasterLoftSize(scan.LoftWidth(), FMaxCells, s, w, h)) {
    scan.SetUseMatrix(useMatrix);
    FLoft->Clear();
    FErrorCode = kErrLoftCreate;
    return;
  }
  RQsOrthoHeader hd;
  hd.Width = uint32_t(w);
  hd.Height = uint32_t(h);
  hd.Scale = s;
  hd.FileAccuracy = scan.FileAccuracy();
  hd.ScanerPos = scan.ScanerPos();
  // For s = 1000 the range is {0, 3142, 6283, 0}.
  hd.Range = TRect{0, Round32(std::numbers::pi * s), Round32(2 * std::numbers::pi * s), 0};
  ClearViewerTransformMatrix(hd.Matrix);
  FLoft->CreateOrtho(hd, false);
  // A width other than the one asked for counts as a failed build.
  if (FLoft->ErrorCode() != 0 || FLoft->Width() != w) {
    scan.SetUseMatrix(useMatrix);
    FLoft->Clear();
    FErrorCode = kErrLoftCreate;
    return;
  }
  CreateInto(scan, aScanNumber, useMatrix,
             RLoftProjection{FLoft->ScanerPos(), FLoft->Scale(), scan.FileAccuracy(), scan.MinI(), scan.MaxI()});
  if (FErrorCode != 0)
    FLoft->Clear();
}

void TQsOrthoLoftCreator::CreateInto(TScanPointsCatalog &aScan, int32_t aScanNumber, bool aUseMatrix,
                                     const RLoftProjection &aProjection) {
  // The limit box is hidden during the visit, and its earlier visibility is put back afterwards.
  TQsLimitBox *box = FScanPointsProcessor->CubesSelector().LimitBox();
  const bool boxVisible = box && box->Visible();
  if (box)
    box->SetVisible(false);

  // The flag is reset for each build; once it is set, the visitor ignores every point that
  // follows.
  FOutOfMemory = false;
  Begin(aProjection);
  struct TVisitor {
    TQsOrthoLoftCreator &Builder;
    void operator()(int32_t, int32_t, const RPoint3DDbl &aPoint, int32_t, uint32_t, uint32_t aColorIn, uint32_t *,
                    TQsPointCatalogFlag aFlag) {
      // Only entries flagged as points are projected.
      if (aFlag != TQsPointCatalogFlag::qspmfPoint || Builder.FOutOfMemory)
        return;
      // Tiles beyond the memory left: the rest of the visit is of no use.
      if (Builder.FTiles && Builder.FTiles->ErrorCode() != 0) {
        Builder.FOutOfMemory = true;
        Builder.FScanPointsProcessor->StopProc();
        return;
      }
      Builder.Append(aPoint, aColorIn);
    }
  } visitor{*this};
  using O = TPointProcessorOption;
  // Whatever Visit throws, End still runs, so the workers are always joined.
  try {
    FScanPointsProcessor->Visit(aScanNumber, 1, {O::ppoParsePoints}, visitor);
  } catch (...) {
    // The points are lost; the processor's code tells the caller.
  }
  End();
  // The processor's code replaces FErrorCode; CreateOrthoScan checks the tiles' code after this.
  FErrorCode = FScanPointsProcessor->ErrorCode();
  if (box)
    box->SetVisible(boxVisible);
  aScan.SetUseMatrix(aUseMatrix);
}

namespace {
// The processor and the builder live only for this call. *aRunning points at the builder only
// while it builds, and is nulled before the builder is destroyed.
int32_t Build(TScanPointsCatalogKeeper *aScans, int32_t aScanNumber, TQsLoft *aLoft, TQsLoftTiles *aTiles,
              int64_t aBudget, const TProcChangeEvent &aOnProcChange, TQsOrthoLoftCreator **aRunning) {
  TQsScanPointsProcessor processor;
  processor.SetPointsCatalogs(aScans);
  processor.CubesSelector().SetPointsCatalogs(aScans);
  processor.SelfInit();
  processor.SetOnProcChange(aOnProcChange);
  TQsOrthoLoftCreator builder;
  builder.SetPointsCatalogs(aScans);
  builder.SetScanPointsProcessor(&processor);
  builder.SetLoft(aLoft);
  builder.SetTiles(aTiles, aBudget);
  if (aRunning)
    *aRunning = &builder;
  builder.CreateOrthoScan(aScanNumber);
  if (aRunning)
    *aRunning = nullptr;
  processor.SelfFree();
  return builder.ErrorCode();
}
} // namespace

int32_t BuildScanLoft(TScanPointsCatalogKeeper *aScans, int32_t aScanNumber, TQsLoft &aLoft,
                      const TProcChangeEvent &aOnProcChange, TQsOrthoLoftCreator **aRunning) {
  // A raster build takes no budget, so it passes 0 and no tiles.
  return Build(aScans, aScanNumber, &aLoft, nullptr, 0, aOnProcChange, aRunning);
}

int32_t BuildScanLoftTiles(TScanPointsCatalogKeeper *aScans, int32_t aScanNumber, TQsLoftTiles &aTiles,
                           int64_t aBudget, const TProcChangeEvent &aOnProcChange, TQsOrthoLoftCreator **aRunning) {
  // A tile build takes the caller's memory budget and no raster.
  return Build(aScans, aScanNumber, nullptr, &aTiles, aBudget, aOnProcChange, aRunning);
}
