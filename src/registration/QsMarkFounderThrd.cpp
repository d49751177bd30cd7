/*
 * Runs one band's tile search on a thread of its own. Start launches Execute, which calls Search,
 * fires OnEndProcess and then blocks until SetThreadClose(true), so the band's catalog stays
 * readable while the driver collects it. Search walks the band's tiles row by row, shifts each
 * tile's candidates by that tile's offset, reports progress after each row, and merges all
 * candidates into FMarks at the end.
 */
#include "registration/QsMarkFounderThrd.h"

#include <algorithm>

#include "foundation/vrxRound.h"

TQsRMarkFounderThread::TQsRMarkFounderThread() : FMarks(std::make_unique<TQsMarkCatalog>()) {}

TQsRMarkFounderThread::~TQsRMarkFounderThread() {
  // The close flag must be set first: Execute is waiting for it, so joining before setting it
  // would block forever.
  SetThreadClose(true);
  WaitFor();
}

void TQsRMarkFounderThread::Start() {
  {
    std::lock_guard<std::mutex> l(FLock);
    FThreadClose = false;
  }
  FThread = std::thread([this] { Execute(); });
}

void TQsRMarkFounderThread::SetThreadClose(bool aValue) {
  {
    std::lock_guard<std::mutex> l(FLock);
    FThreadClose = aValue;
  }
  FCloseWake.notify_all();
}

void TQsRMarkFounderThread::WaitFor() {
  if (FThread.joinable())
    FThread.join();
}

void TQsRMarkFounderThread::Search() {
  FErrorCode = 0;
  FMarks->Clear();
  const int32_t rows = FRange.Bottom - FRange.Top;
  if (rows <= 0 || !FRaster)
    return;
  TQsScanLoftMarkParserByTiles p;
  p.SetMarkFilters(FMarkFilters);
  p.SetStopFlag(FStopFlag);
  p.SetLoft(FRaster, FLoft, FLevel);
  // The candidates of every tile in the level's cells, merged once over the
  // band: a target across two tiles is one mark.
  std::vector<TQsMarkCandidate> all;
  int32_t size = 0;
  for (int32_t ty = FRange.Top; ty < FRange.Bottom; ++ty) {
    for (int32_t tx = FRange.Left; tx < FRange.Right; ++tx) {
      if (!p.SetTile(tx, ty))
        continue;
      p.FoundMarks();
      // An error in any tile drops every mark of the band, including those from tiles already
      // searched.
      if (p.ErrorCode() != 0) {
        FErrorCode = p.ErrorCode();
        FMarks->Clear();
        return;
      }
      for (const TQsMarkCandidate &c : p.Candidates())
        all.push_back(TQsMarkCandidate{c.X + p.OffsetX(), c.Z, c.Y + p.OffsetY()});
      // The merge gets the largest set size of all searched tiles.
      size = std::max(size, p.LastSetSize());
    }
    // Progress in percent after each finished row; for example, with 4 rows the first row reports
    // 25 and the last reports 100.
    Fire(FOnProcChange, FThreadNumber, Round32(100.0 * (ty - FRange.Top + 1) / rows));
  }
  try {
    for (const TQsMarkCandidate &c : MergeMarkCandidates(all, size, p.LevelPeriod()))
      FMarks->AddMark(p.LevelCellToGeo(c.X, c.Y, c.Z));
  } catch (...) {
    FErrorCode = kErrFindMark;
    FMarks->Clear();
  }
}

void TQsRMarkFounderThread::Execute() {
  // Every end is reported the same way: found, failed, stopped or no rows.
  Search();
  Fire(FOnEndProcess, FThreadNumber);
  std::unique_lock<std::mutex> l(FLock);
  // The predicate is read under the lock, so a close set before this wait, or a spurious wakeup,
  // cannot leave the thread stuck or end it early.
  FCloseWake.wait(l, [this] { return FThreadClose; });
}
