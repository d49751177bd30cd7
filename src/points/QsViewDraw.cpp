/*
 * Turns scan points into GL-ready batches without touching GL. Kept buffers, the keeper's combined
 * overview and one scan's overview are each drawn in a single call. A full drawing is read in
 * steps by TQsFullDrawJob. Next sets the output cursors FOutV/FOutC and calls OpenNextCube
 * whenever a cube is used up. It then calls MapSession for the block of records it reads and Emit
 * for each point. Emit writes through those cursors and may also push the point into the shared
 * full and view buffers.
 */
#include "points/QsViewDraw.h"

#include <algorithm>
#include <new>

#include "foundation/vrxRound.h"
#include "points/QsViewerTypes.h"
#include "scans/CatalogFile.h"
#include "scans/ScanPointsCatalogKeeper.h"

namespace {
// Intensities 0..100,000 (the scale) have a table entry.
constexpr int32_t kQsGreyTableSize = 100001;
} // namespace

// Release runs first, so a failed call leaves an empty buffer of capacity 0. A negative count
// fails, and zero succeeds with no storage.
bool TQsPointBuffer::Allocate(int64_t aRecords) {
  Release();
  if (aRecords <= 0)
    return aRecords == 0;
  // Stops size_t(aRecords) * sizeof from wrapping around to a small allocation that Push would
  // then overrun.
  if (uint64_t(aRecords) > SIZE_MAX / sizeof(RScanPointDblRGB))
    return false;
  // malloc leaves the records uninitialised; they are freed through TFree because they came from
  // malloc.
  auto *p = static_cast<RScanPointDblRGB *>(std::malloc(size_t(aRecords) * sizeof(RScanPointDblRGB)));
  if (!p)
    return false;
  FData.reset(p);
  FCapacity = aRecords;
  return true;
}

void TQsPointBuffer::Release() {
  FData.reset();
  FCapacity = 0;
  FLength = 0;
}

// Colour rules come from the scan. Only a kCatalogVersion20 scan counts as an intensity scan.
TQsScanColors TQsScanColors::Of(const TScanPointsCatalog &aScan) {
  TQsScanColors c;
  c.Color = aScan.Color();
  c.IntensityScan = aScan.CatalogVersion() == kCatalogVersion20;
  c.MinI = aScan.MinI();
  c.MaxI = aScan.MaxI();
  // The grey table is built only when Resolve would consult it: with an own colour, Resolve never
  // reaches the intensity branch.
  if (c.IntensityScan && c.Color == 0)
    c.MakeGreys();
  return c;
}

// Index i holds the grey of intensity i for the current MinI/MaxI. Being held by shared_ptr,
// copies of these colours share one table. Resolve falls back to QsIntensityGrey for words past
// the table's end.
void TQsScanColors::MakeGreys() {
  auto t = std::make_shared<std::vector<uint8_t>>(size_t(kQsGreyTableSize));
  for (uint32_t i = 0; i < t->size(); ++i)
    (*t)[i] = QsIntensityGrey(i, MinI, MaxI);
  Greys = std::move(t);
}

namespace {

// A record counts as deleted by either its number marker or the kind bits of its colour word.
bool Deleted(uint32_t aNumber, uint32_t aWord) {
  return aNumber == kDeletedNumber || (aWord & kClrKindMask) == kClrDeleted;
}

} // namespace

// Stored points already carry their final colour, so only deletion and the box decide whether a
// record is drawn.
void QsPlanBuffer(const RScanPointDblRGB *aRecords, int64_t aCount, const TQsLimitFilter &aFilter,
                  const RPoint3DDbl &aCenter, TQsDrawBatch &aBatch) {
  // Reserves three slots per record up front; a negative count reserves nothing and the loop below
  // does not run.
  aBatch.Vertices.reserve(aBatch.Vertices.size() + 3 * size_t(std::max<int64_t>(aCount, 0)));
  aBatch.Colors.reserve(aBatch.Colors.size() + 3 * size_t(std::max<int64_t>(aCount, 0)));
  for (int64_t i = 0; i < aCount; ++i) {
    const RScanPointDblRGB &r = aRecords[i];
    if (r.Number == kDeletedNumber || r.A == 255 || !aFilter.Pass(r.X, r.Y, r.Z))
      continue;
    aBatch.AddWorld(RPoint3DDbl{r.X, r.Y, r.Z}, aCenter);
    aBatch.AddColor(r.R, r.G, r.B);
  }
}

// Record i belongs to run k when the earlier runs' counts sum to no more than i and adding
// aRunCounts[k] exceeds it. For example, counts {3, 0, 2}: records 0-2 take aRunColors[0], run 1
// is passed over, records 3-4 take aRunColors[2], and record 5 ends the loop.
void QsPlanOverview(const RScanPointDbl *aRecords, int64_t aCount, const std::vector<TQsScanColors> &aRunColors,
                    const std::vector<int64_t> &aRunCounts, const TQsLimitFilter &aFilter,
                    const RPoint3DDbl &aCenter, TQsDrawBatch &aBatch) {
  aBatch.Vertices.reserve(aBatch.Vertices.size() + 3 * size_t(std::max<int64_t>(aCount, 0)));
  aBatch.Colors.reserve(aBatch.Colors.size() + 3 * size_t(std::max<int64_t>(aCount, 0)));
  size_t run = 0;
  int64_t left = 0;
  const TQsScanColors *colors = nullptr;
  for (int64_t i = 0; i < aCount; ++i) {
    // The next scan with a non-empty run; records beyond all runs belong to
    // no scan and are not drawn.
    while (left == 0 && run < aRunCounts.size() && run < aRunColors.size()) {
      // Negative run counts are treated as empty runs.
      left = std::max<int64_t>(aRunCounts[run], 0);
      colors = &aRunColors[run];
      ++run;
    }
    if (left == 0)
      break;
    --left;
    const RScanPointDbl &r = aRecords[i];
    if (Deleted(r.Number, r.Clr) || !aFilter.Pass(r.X, r.Y, r.Z))
      continue;
    uint8_t R, G, B;
    // colors is never null here: left can only become positive right after colors is set.
    colors->Resolve(r.Clr, R, G, B);
    aBatch.AddWorld(RPoint3DDbl{r.X, r.Y, r.Z}, aCenter);
    aBatch.AddColor(R, G, B);
  }
}

void QsPlanKeeperOverview(TScanPointsCatalogKeeper &aKeeper, const TQsLimitFilter &aFilter,
                          const RPoint3DDbl &aCenter, TQsDrawBatch &aBatch) {
  const TScanPointsUpLayer &up = aKeeper.UpLayer();
  // The reported point count is clamped to the records actually held, so reading never goes past
  // Points().
  const int64_t count = std::min<int64_t>(std::max(up.PointCount(), 0), int64_t(up.Points().size()));
  if (count <= 0)
    return;
  std::vector<TQsScanColors> colors;
  std::vector<int64_t> counts;
  // One colour set and one run count per scan, in keeper order; this must match the order of the
  // scans' runs in the up layer.
  for (int32_t i = 0; i < aKeeper.Count(); ++i) {
    colors.push_back(TQsScanColors::Of(*aKeeper.GetCatalog(i)));
    counts.push_back(aKeeper.GetUpLayerScanPointCount(i));
  }
  QsPlanOverview(up.Points().data(), count, colors, counts, aFilter, aCenter, aBatch);
}

namespace {

// A scan's point in its own frame mapped to the world by its transform.
inline void Transform(const double *m, double &x, double &y, double &z) {
  // m is a row-major 3x4 matrix whose last column is the translation. Temporaries are needed
  // because each row reads the original x, y and z.
  const double tx = m[0] * x + m[1] * y + m[2] * z + m[3];
  const double ty = m[4] * x + m[5] * y + m[6] * z + m[7];
  const double tz = m[8] * x + m[9] * y + m[10] * z + m[11];
  x = tx, y = ty, z = tz;
}

} // namespace

bool QsPlanScanOverview(TScanPointsCatalog &aScan, const TQsLimitFilter &aFilter, const RPoint3DDbl &aCenter,
                        TQsDrawBatch &aBatch) {
  const TQsScanColors colors = TQsScanColors::Of(aScan);
  const TScanPointsUpLayer &up = aScan.UpLayer();
  // A buffered overview is drawn as a single run covering all its records.
  if (up.Buffered()) {
    const int64_t count = std::min<int64_t>(std::max(up.PointCount(), 0), int64_t(up.Points().size()));
    QsPlanOverview(up.Points().data(), count, {colors}, {count}, aFilter, aCenter, aBatch);
    return true;
  }
  // A modified scan is read from its working copy, even when another program wrote into its file.
  // Only the original file is refused.
  const bool copy = aScan.UpLayerModified();
  if (!copy && aScan.ForeignWriteSeen())
    return false;
  aScan.InitUpLayer(copy ? TDataMapType::dmtCopy : TDataMapType::dmtOriginal);
  const uint8_t *p = copy ? aScan.UpLayerCopyData() : aScan.UpLayerData();
  // The count is capped at the overview area's slot count, kUpLayerSlots.
  const int64_t count = std::min<int64_t>(std::max(up.PointCount(), 0), kUpLayerSlots);
  // Without mapped data or a positive accuracy nothing is drawn. The data is still released, and
  // the call counts as read.
  if (!p || aScan.FileAccuracy() <= 0) {
    aScan.DeInitData();
    return true;
  }
  // File coordinates are integers in units of 1/accuracy: with accuracy 1000, X = 12345 becomes
  // 12.345.
  const double inv = 1.0 / aScan.FileAccuracy();
  const bool use = aScan.UseMatrix();
  const double *m = aScan.TransformMatrix().M;
  for (int64_t i = 0; i < count; ++i) {
    const RScanPoint sp = ReadScanPoint(p + kScanPointSize * i);
    if (Deleted(sp.Number, sp.Clr))
      continue;
    double x = sp.X * inv, y = sp.Y * inv, z = sp.Z * inv;
    if (use)
      Transform(m, x, y, z);
    if (!aFilter.Pass(x, y, z))
      continue;
    uint8_t R, G, B;
    colors.Resolve(sp.Clr, R, G, B);
    aBatch.AddWorld(RPoint3DDbl{x, y, z}, aCenter);
    aBatch.AddColor(R, G, B);
  }
  // Every path after InitUpLayer ends in DeInitData.
  aScan.DeInitData();
  return true;
}

// ---- TQsFullDrawJob ----

TQsFullDrawJob::TQsFullDrawJob(TScanPointsCatalogKeeper &aKeeper, const TQsPointCatalogSelection &aSelection,
                               const RPoint3DDbl &aCenter, const TQsLimitFilter &aFilter, TQsPointBuffer *aFull,
                               TQsPointBuffer *aView, int64_t aBufferCount)
    : FKeeper(aKeeper), FSelection(aSelection), FCenter(aCenter), FFilter(aFilter), FFull(aFull), FView(aView) {
  FLayer = aSelection.LayerNumber();
  FExpected = aSelection.PointsDraw();
  // The full buffer is filled only when the whole drawing fits in it: with PointsDraw 5,000,000
  // and aBufferCount 2,000,000 it is not filled.
  FStoreFull = aFull && FExpected < aBufferCount;
  // When the drawn level is the buffered one, the view keeps every drawn point; otherwise Emit
  // thins by FViewDivisor.
  FStoreAllInView = aSelection.LayerNumber() == aSelection.LayerNumberBuffered();
  // Clamped to 0..31 so that the shift below stays within 32 bits; level 3 gives a divisor of 8.
  const int32_t lb = std::clamp(aSelection.LayerNumberBuffered(), 0, 31);
  FViewDivisor = uint32_t(1) << lb;
  FScan = 0;
  FCubeInList = -1;
}

double TQsFullDrawJob::Progress() const {
  if (FExpected <= 0)
    return 0.0;
  // Capped at 100 because visited points can exceed the expected count.
  return std::min(100.0, double(FVisited) * 100.0 / double(FExpected));
}

// Clearing FCatalog makes OpenNextCube reload the per-scan state when it next runs.
void TQsFullDrawJob::CloseScan() {
  if (FCatalog)
    FCatalog->DeInitData();
  FCatalog = nullptr;
}

bool TQsFullDrawJob::OpenNextCube() {
  // Each turn either returns a cube ready to read or moves on to the next cube or scan. The pass
  // ends when either the selection or the keeper runs out of scans.
  for (;;) {
    if (FScan >= FSelection.CatalogCount() || FScan >= FKeeper.Count()) {
      CloseScan();
      return false;
    }
    if (!FCatalog) {
      // Asked once per scan and drawing with cubes to read; the scan looks
      // at its file at most once a second, by its name.
      if (TScanPointsCatalog *scan = FKeeper.GetCatalog(FScan);
          FSelection.GetCount(FScan) > 0 && scan->ForeignWriteSeen()) {
        // The refused scan's file name is recorded and all of that scan's cubes are skipped.
        FRefusedScans.push_back(scan->FileName());
        ++FScan;
        continue;
      }
      FCatalog = FKeeper.GetCatalog(FScan);
      FColors = TQsScanColors::Of(*FCatalog);
      FUseMatrix = FCatalog->UseMatrix();
      // Copies the 12 matrix values so that Emit does not query the catalog for each point.
      std::copy(FCatalog->TransformMatrix().M, FCatalog->TransformMatrix().M + 12, FM);
      FV20 = FCatalog->CatalogVersion() == kCatalogVersion20;
      FIndexed = FCatalog->CatalogVersion() == kCatalogVersion10 || FCatalog->CatalogVersion() == kCatalogVersion11;
      // Starting at -1 means the increment below yields the first list entry.
      FCubeInList = -1;
    }
    ++FCubeInList;
    if (FCubeInList >= FSelection.GetCount(FScan)) {
      CloseScan();
      ++FScan;
      continue;
    }
    const int32_t cubeNumber = FSelection.GetCubes(FScan)[FCubeInList];
    // Cube numbers outside the catalog, levels a cube lacks, and levels with no visible points are
    // all passed over silently, not counted as skipped.
    if (cubeNumber < 0 || cubeNumber >= FCatalog->CubeCount())
      continue;
    const TScanPointsCube &cube = *FCatalog->GetCube(cubeNumber);
    if (FLayer < 0 || FLayer >= cube.LayerCount() || FLayer >= FCatalog->LayerCount())
      continue;
    const TScanPointsLayer &layer = *cube.GetLayer(FLayer);
    if (layer.CountVisible() <= 0)
      continue;
    FCube = cubeNumber;
    FModified = cube.Modified();
    FCount = layer.CountPoints();
    FIndex = 0;
    // Setting FSession to -1 forces MapSession to map afresh for the new cube.
    FSession = -1;
    FPoints = nullptr;
    FMapped = 0;
    FCopy = nullptr;
    FCopySize = 0;
    FNumbers = nullptr;
    if (FV20) {
      if (FCatalog->CubeAccuracy() <= 0) {
        ++FSkippedCubes;
        continue;
      }
      FAccuracy = FCatalog->CubeAccuracy();
      FCubeMin[0] = cube.MinX(), FCubeMin[1] = cube.MinY(), FCubeMin[2] = cube.MinZ();
      // FLevelCounts holds 32 entries, so at most 32 levels are read. FPointLevel ends at the
      // highest level that has points, which is the level of the cube's first record.
      const int32_t levels = std::min(cube.LayerCount(), 32);
      FPointLevel = 0;
      for (int32_t L = 0; L < levels; ++L) {
        FLevelCounts[L] = cube.GetLayer(L)->CountPoints();
        if (FLevelCounts[L] > 0)
          FPointLevel = L;
      }
    } else {
      if (FCatalog->FileAccuracy() <= 0) {
        ++FSkippedCubes;
        continue;
      }
      FAccuracy = FCatalog->FileAccuracy();
      // For these versions, levels from 1 up list record numbers into level 0. The list is mapped
      // here, and the records themselves are mapped session by session in MapSession.
      if (FIndexed && FLayer >= 1) {
        FCatalog->InitLayerData(FCube, FLayer, 0, TDataMapType::dmtOriginal);
        FNumbers = cube.GetLayer(FLayer)->Numbers();
        if (!FNumbers) {
          ++FSkippedCubes;
          continue;
        }
      }
    }
    return true;
  }
}

bool TQsFullDrawJob::MapSession(int32_t aSession) {
  // A repeat request for the mapped session costs nothing; a failed mapping stays failed until
  // another session is asked for.
  if (aSession == FSession)
    return FPoints != nullptr;
  FSession = aSession;
  const TScanPointsCube &cube = *FCatalog->GetCube(FCube);
  // The indexed levels point into level 0; every other pass reads the
  // level it draws (which for 20000 is a prefix of level 0).
  const int32_t layer = (FV20 || FIndexed) ? 0 : FLayer;
  const TScanPointsLayer &l = *cube.GetLayer(layer);
  // For version 20000, level 0 is mapped from the original, plus its copy when the cube is
  // modified. The copy holds only 4-byte colour words, which Next reads instead of the original's.
  if (FV20) {
    FCatalog->InitLayerData(FCube, 0, aSession, FModified ? TDataMapType::dmtBoth : TDataMapType::dmtOriginal);
    FPoints = l.Points();
    FMapped = FPoints ? l.MappedCount() : 0;
    FCopy = FModified ? l.PointsCopy() : nullptr;
    FCopySize = FCopy ? cube.SizeCopy() : 0;
  } else {
    FCatalog->InitLayerData(FCube, layer, aSession, FModified ? TDataMapType::dmtCopy : TDataMapType::dmtOriginal);
    FPoints = FModified ? l.PointsCopy() : l.Points();
    // FMapped is the number of records of this session that may be read at FPoints.
    FMapped = FPoints ? l.GetCountPointsInSession(aSession) : 0;
  }
  return FPoints != nullptr;
}

// There is no capacity check here: Next reserved one slot triple per budget unit, and each visited
// point uses at most one.
inline void TQsFullDrawJob::Emit(double x, double y, double z, uint32_t aWord, uint32_t aNumber) {
  if (FUseMatrix)
    Transform(FM, x, y, z);
  if (!FFilter.Pass(x, y, z))
    return;
  uint8_t R, G, B;
  FColors.Resolve(aWord, R, G, B);
  // Writes in GL axes, exactly as TQsDrawBatch::AddWorld does: x, then z, then y, each relative to
  // the centre.
  FOutV[0] = float(x - FCenter.X);
  FOutV[1] = float(z - FCenter.Z);
  FOutV[2] = float(y - FCenter.Y);
  FOutV += 3;
  FOutC[0] = R, FOutC[1] = G, FOutC[2] = B;
  FOutC += 3;
  if (!FStoreFull && !FView)
    return;
  RScanPointDblRGB rec;
  rec.Number = aNumber;
  rec.X = x, rec.Y = y, rec.Z = z;
  rec.R = R, rec.G = G, rec.B = B, rec.A = kQsStoredAlpha;
  // Push refuses records beyond capacity, so a full buffer keeps drawing while storing nothing.
  if (FStoreFull)
    FFull->Push(rec);
  // For version 20000, aNumber is 1 << point level. It is divisible by 2^lb only when the point's
  // level is at least lb, so the view keeps the points of the buffered level and above.
  if (FView && (FStoreAllInView || aNumber % FViewDivisor == 0))
    FView->Push(rec);
}

bool TQsFullDrawJob::Next(TQsDrawBatch &aBatch, int64_t aMaxPoints) {
  // With no budget nothing is visited, and the return value reports whether work remains.
  if (FDone || aMaxPoints <= 0)
    return !FDone;
  // Room for every point of the step; what is not drawn is given back.
  const size_t baseV = aBatch.Vertices.size(), baseC = aBatch.Colors.size();
  float *const startV = aBatch.Vertices.Extend(3 * size_t(aMaxPoints));
  uint8_t *const startC = aBatch.Colors.Extend(3 * size_t(aMaxPoints));
  FOutV = startV;
  FOutC = startC;
  struct TGiveBack {
    TQsFullDrawJob &job;
    TQsDrawBatch &batch;
    size_t baseV, baseC;
    const float *startV;
    const uint8_t *startC;
    // Runs on every exit, including exceptions. It shrinks both arrays back to the slots the
    // cursors actually filled.
    ~TGiveBack() {
      batch.Vertices.Truncate(baseV + size_t(job.FOutV - startV));
      batch.Colors.Truncate(baseC + size_t(job.FOutC - startC));
    }
  } giveBack{*this, aBatch, baseV, baseC, startV, startC};
  // The budget counts visited points, deleted and filtered ones included, so the number of Emit
  // calls never exceeds the slots reserved.
  int64_t budget = aMaxPoints;
  while (budget > 0) {
    if (FCube < 0 || FIndex >= FCount) {
      FCube = -1;
      if (!OpenNextCube()) {
        FDone = true;
        return false;
      }
    }
    if (FNumbers) {
      // An indexed level: each entry names a record of level 0.
      while (budget > 0 && FIndex < FCount) {
        // Entry n is a level-0 record number: session n / kSessionPoints, offset n %
        // kSessionPoints. Entries that cannot be reached are skipped but still count as visited.
        const uint32_t n = uint32_t(LoadI32(FNumbers + 4 * size_t(FIndex)));
        ++FIndex, --budget, ++FVisited;
        if (!MapSession(int32_t(n / kSessionPoints)))
          continue;
        const uint32_t k = uint32_t(n % kSessionPoints);
        if (k >= FMapped)
          continue;
        const RScanPoint sp = ReadScanPoint(FPoints + kScanPointSize * k);
        if (Deleted(sp.Number, sp.Clr))
          continue;
        Emit(sp.X / FAccuracy, sp.Y / FAccuracy, sp.Z / FAccuracy, sp.Clr, sp.Number);
      }
      continue;
    }
    const int32_t session = int32_t(FIndex / kSessionPoints);
    if (!MapSession(session)) {
      // The cube's data cannot be reached: leave the rest of the cube out.
      ++FSkippedCubes;
      // The rest of the cube is counted as visited so that the pass and progress move on. This can
      // drive budget below zero, which ends the loop.
      FVisited += FCount - FIndex;
      budget -= FCount - FIndex;
      FIndex = FCount;
      continue;
    }
    const uint32_t sessionStart = uint32_t(session) * uint32_t(kSessionPoints);
    // Records of this session run from sessionStart up to the smaller of the level's count and the
    // number of records mapped.
    const uint32_t sessionEnd = std::min<uint32_t>(FCount, sessionStart + FMapped);
    if (FIndex >= sessionEnd) {
      // Fewer records mapped than the level counts.
      ++FSkippedCubes;
      FVisited += FCount - FIndex;
      budget -= FCount - FIndex;
      FIndex = FCount;
      continue;
    }
    const uint32_t start = FIndex;
    // Reads to the end of the session or until the budget runs out, whichever comes first.
    const uint32_t end = uint32_t(std::min<int64_t>(sessionEnd, int64_t(FIndex) + budget));
    if (FV20) {
      const double inv = 1.0 / FAccuracy;
      for (; FIndex < end; ++FIndex) {
        // Each version 20000 record is a 32-bit colour word followed by three 16-bit offsets from
        // the cube's minimum, scaled by 1/accuracy.
        const uint8_t *p = FPoints + kCubePointSize * (FIndex - sessionStart);
        // Levels are prefixes of level 0, so a record's level is the highest L with FIndex <
        // FLevelCounts[L]. With counts {1000, 100, 10}, index 5 is level 2, index 50 is level 1,
        // and index 500 is level 0. Since FIndex only grows, the level only falls.
        while (FPointLevel > 0 && FIndex >= FLevelCounts[FPointLevel])
          --FPointLevel;
        uint32_t word = LoadU32(p);
        // The copy's word replaces the original only where the copy is long enough to hold this
        // record.
        if (FCopy && 4 * uint64_t(FIndex) + 4 <= FCopySize)
          word = LoadU32(FCopy + 4 * size_t(FIndex));
        if ((word & kClrKindMask) == kClrDeleted)
          continue;
        Emit(LoadI16(p + 4) * inv + FCubeMin[0], LoadI16(p + 6) * inv + FCubeMin[1], LoadI16(p + 8) * inv + FCubeMin[2],
             word, uint32_t(1) << FPointLevel);
      }
    } else {
      for (; FIndex < end; ++FIndex) {
        const RScanPoint sp = ReadScanPoint(FPoints + kScanPointSize * (FIndex - sessionStart));
        if (Deleted(sp.Number, sp.Clr))
          continue;
        Emit(sp.X / FAccuracy, sp.Y / FAccuracy, sp.Z / FAccuracy, sp.Clr, sp.Number);
      }
    }
    // Accounts for the whole block at once, drawn or not.
    budget -= end - start;
    FVisited += end - start;
  }
  return true;
}
