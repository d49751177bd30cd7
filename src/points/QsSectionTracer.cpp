#include "points/QsSectionTracer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include "drawing/DWTypes.h"
#include "drawing/vrxATContourToDXF.h"
#include "drawing/vrxAutoCAD.h"
#include "foundation/vrxBMP.h"
#include "foundation/vrxRound.h"
#include "platform/MessagePump.h"
#include "platform/System.h"
#include "points/QsObjectsTypes.h"
#include "points/QsPointExporter.h"
#include "foundation/vrxProgress.h"
#include "points/QsScanPointsProcessorTypes.h"
#include "scans/CatalogFile.h"
#include "scans/QsOrtho.h"
#include "scans/ScanPointsCatalogKeeper.h"

namespace fs = std::filesystem;

namespace {

constexpr uint8_t kMaskFree = 0;
constexpr uint8_t kMaskTracing = 100;
constexpr uint8_t kMaskDone = 255;
// Cell values of the neighbour pass: 100 + 10 x (non-zero cells of the 3 x 3
// block). A cell with at most one neighbour ends a line.
constexpr uint8_t kNeighbourBase = 100;
constexpr uint8_t kLineEnd = kNeighbourBase + 10 * 2;

// Bytes the machine keeps for itself beyond a raster: the program, the
// scans' mappings and the other programs need room too.
constexpr double kMemoryReserve = 64.0 * 1024 * 1024;
constexpr double kDiskReserve = 64.0 * 1024 * 1024;
// The largest image file: sizes and offsets of a BMP file are 32-bit words.
constexpr double kImageFileLimit = 4294967295.0;
constexpr double kImageHeaderBytes = 54 + 4 * 256;

std::string Bytes(double aBytes) {
  char text[32];
  const char *const units[] = {"bytes", "KB", "MB", "GB", "TB", "PB"};
  int u = 0;
  while (aBytes >= 1024 && u < 5) {
    aBytes /= 1024;
    ++u;
  }
  std::snprintf(text, sizeof text, u == 0 ? "%.0f %s" : "%.1f %s", aBytes, units[u]);
  return text;
}

std::string Grouped(double aValue) {
  std::string digits = std::to_string(int64_t(aValue));
  for (int i = int(digits.size()) - 3; i > 0; i -= 3)
    digits.insert(size_t(i), ",");
  return digits;
}

} // namespace

RTracerRasterNeed TracerRasterNeed(const RBox3DDbl &aBox, double aResolution, double aMemoryFree,
                                   double aDiskFree) {
  RTracerRasterNeed n;
  const double dx = aBox.X2 - aBox.X1, dy = aBox.Y2 - aBox.Y1;
  if (!(aResolution > 0) || !std::isfinite(aResolution) || !std::isfinite(dx) || !std::isfinite(dy) || dx < 0 ||
      dy < 0) {
    n.Refusal = "The resolution or the limit box is not valid.";
    return n;
  }
  n.Width = RoundHalfEven(dx / aResolution) + 1;
  n.Height = RoundHalfEven(dy / aResolution) + 1;
  n.Cells = n.Width * n.Height;
  n.ImageBytes = std::ceil(n.Width / 4) * 4 * n.Height + kImageHeaderBytes;
  const bool mapped = n.Cells >= double(kTracerMemCells);
  n.MemoryBytes = mapped ? 0 : 2 * n.Cells;
  n.DiskBytes = (mapped ? 2 * n.Cells : 0) + n.ImageBytes;
  char res[32];
  std::snprintf(res, sizeof res, "%g mm", aResolution * 1000);
  char box[64];
  std::snprintf(box, sizeof box, "%.1f x %.1f m", dx, dy);
  // Lines short enough for a message box.
  const std::string what = "The raster of " + Grouped(std::min(n.Width, 9e18)) + " x " +
                           Grouped(std::min(n.Height, 9e18)) + " cells (" + res + " over the limit box of " + box +
                           ")\n";
  const std::string advice = "\nChoose a coarser resolution or a smaller limit box.";
  if (n.Width > 2147483647.0 || n.Height > 2147483647.0 || n.ImageBytes > kImageFileLimit)
    n.Refusal = what + "would make an image of " + Bytes(n.ImageBytes) + "; an image file holds at most " +
                Bytes(kImageFileLimit) + "." + advice;
  else if (n.MemoryBytes + kMemoryReserve > aMemoryFree && n.MemoryBytes > 0)
    n.Refusal = what + "needs " + Bytes(n.MemoryBytes) + " of memory; " + Bytes(std::max(aMemoryFree, 0.0)) +
                " is free." + advice;
  else if (n.DiskBytes + kDiskReserve > aDiskFree)
    n.Refusal = what + "needs " + Bytes(n.DiskBytes) + " on the disk of the temporary folder; " +
                Bytes(std::max(aDiskFree, 0.0)) + " is free." + advice;
  else
    n.Fits = true;
  n.DiskText = Bytes(n.DiskBytes);
  if (n.Fits && n.DiskBytes > kTracerAskDiskBytes) {
    n.Ask = true;
    n.Question = what + "will write " + n.DiskText + " to the disk of the temporary folder; " +
                 Bytes(std::max(aDiskFree, 0.0)) + " is free.\n\nRasterize?";
  }
  return n;
}

TQsSectionTracer::TQsSectionTracer() = default;

TQsSectionTracer::~TQsSectionTracer() { ClearData(); }

void TQsSectionTracer::DoError(int32_t aCode) {
  FErrorCode = aCode;
  Fire(FOnError, aCode);
}

void TQsSectionTracer::SetPause(bool v) {
  FPause = v;
  if (FScanPointsProcessor)
    FScanPointsProcessor->SetPause(v);
}

void TQsSectionTracer::StopProc() {
  FPause = false;
  FStopProc = true;
  if (FScanPointsProcessor)
    FScanPointsProcessor->StopProc();
}

void TQsSectionTracer::ClearData() {
  for (auto *a : {&FRaster, &FMask}) {
    if (!*a)
      continue;
    const fs::path file = (*a)->MemArray() ? fs::path() : (*a)->FileName();
    (*a)->Close();
    a->reset();
    std::error_code ec;
    if (!file.empty())
      fs::remove(file, ec);
  }
  FWidth = FHeight = 0;
}

bool TQsSectionTracer::RowDone(int32_t aRow) {
  // The shown percentage changes at most a hundred times a pass: only then
  // is it reported and are messages handled (a repaint of the progress
  // window per row would cost more than the row). Stop is looked at on
  // every row.
  const int32_t last = std::max(FHeight - 1, 1);
  const int32_t percent = int32_t(int64_t(aRow) * 100 / last);
  if (aRow == 0 || percent != int32_t(int64_t(aRow - 1) * 100 / last)) {
    Fire(FOnProcChange, percent);
    platform::ProcessMessages();
  }
  if (WaitWhilePaused(FPause, FStopProc) || FStopProc) {
    DoError(kErrStopped);
    return false;
  }
  return true;
}

// ---------------------------------------------------------------- RunPlane

void TQsSectionTracer::RunPlane() {
  DoError(0);
  FPause = FStopProc = false;
  FNoiseCells = 0;
  FRasterPoints = FColorPoints = FFilledCells = 0;
  FThinningPass = 0;
  TScanPointsCatalogKeeper *keeper = FScanPointsProcessor ? FScanPointsProcessor->PointsCatalogs() : nullptr;
  FScanCount = keeper ? keeper->Count() : 0;
  FStamp = UniqueTempStamp();
  FImageFileName = (fs::path(FTempDir) / ("Image" + FStamp + ".bmp")).string();
  ClearData();
  MakeRaster();
  // A raster that failed or was stopped half way is not traced.
  if (FErrorCode != 0)
    ClearData();
}

void TQsSectionTracer::MakeRaster() {
  Fire(FOnProcStart, kProcTracerRaster);
  try {
    if (!Rasterize())
      return;
  } catch (...) {
    DoError(kErrTracerRun);
    return;
  }
  if (FRasterPoints == 0) {
    DoError(kErrTracerNoIntensity);
    return;
  }
  // The intensity image as the user will see it under the drawing.
  {
    TBMPHardLine bmp;
    bmp.CreateBMP(FImageFileName, FWidth, FHeight, 0, 8);
    bool ok = bmp.ErrorCode() == 0;
    for (int32_t r = 0; ok && r < FHeight; ++r) {
      uint8_t *dst = bmp.GetScanLine(FHeight - 1 - r);
      const uint8_t *src = FRaster->GetScanLine(r);
      ok = dst && src;
      if (ok)
        std::memcpy(dst, src, size_t(FWidth));
    }
    bmp.Close();
    if (!ok || bmp.ErrorCode() != 0) {
      DoError(kErrTracerImage);
      return;
    }
  }
  try {
    Fire(FOnProcStart, kProcTracerNoise);
    if (!NoiseFilter())
      return;
    // Stray points only (or a box that caught a few of them): a raster with
    // nothing left is not a tracing.
    if (FNoiseCells >= FFilledCells) {
      DoError(kErrTracerEmpty);
      return;
    }
    if (!Thinning())
      return;
  } catch (...) {
    DoError(kErrTracerFilter);
  }
}

bool TQsSectionTracer::TracedBox(RBox3DDbl &aBox) const {
  TQsLimitBox *box = FScanPointsProcessor ? FScanPointsProcessor->CubesSelector().LimitBox() : nullptr;
  TScanPointsCatalogKeeper *keeper = FScanPointsProcessor ? FScanPointsProcessor->PointsCatalogs() : nullptr;
  if (box && box->Visible()) {
    aBox = box->Range();
    return true;
  }
  // A hidden box may still hold whatever range it was last given (all zero
  // on a fresh start), while the visit takes every point of the scans.
  if (!keeper || keeper->Count() == 0)
    return false;
  aBox = keeper->Range();
  return true;
}

RTracerRasterNeed TQsSectionTracer::RasterNeed() const {
  RBox3DDbl box;
  if (!TracedBox(box))
    return {};
  std::error_code ec;
  const fs::path dir = FTempDir.empty() ? fs::temp_directory_path(ec) : fs::path(FTempDir);
  return TracerRasterNeed(box, FResolution, double(platform::AvailableMemoryBytes()),
                          double(platform::MappableBytes(dir)));
}

bool TQsSectionTracer::Rasterize() {
  TScanPointsCatalogKeeper *keeper = FScanPointsProcessor ? FScanPointsProcessor->PointsCatalogs() : nullptr;
  RBox3DDbl traced;
  if (!keeper || !TracedBox(traced) || !(FResolution > 0) || !std::isfinite(FResolution)) {
    DoError(kErrTracerRun);
    return false;
  }
  // Sized before anything is made: a raster the machine cannot hold would
  // fill the disk and then fail.
  if (!RasterNeed().Fits) {
    DoError(kErrTracerTooLarge);
    return false;
  }
  FBox = traced;
  const double w = RoundHalfEven((FBox.X2 - FBox.X1) / FResolution) + 1;
  const double h = RoundHalfEven((FBox.Y2 - FBox.Y1) / FResolution) + 1;
  if (!(w >= 1 && h >= 1 && w <= 2147483647.0 && h <= 2147483647.0)) {
    DoError(kErrTracerRun);
    return false;
  }
  FWidth = int32_t(w);
  FHeight = int32_t(h);
  const bool inMemory = int64_t(FWidth) * FHeight < kTracerMemCells;
  for (auto *a : {&FRaster, &FMask}) {
    if (inMemory)
      *a = std::make_unique<TArrayMem>();
    else
      *a = std::make_unique<TArrayHardLine>();
  }
  FRaster->CreateArray(fs::path(FTempDir) / ("~SectionI_" + FStamp + ".tmp"), FWidth, FHeight, 1);
  FMask->CreateArray(fs::path(FTempDir) / ("~SectionM_" + FStamp + ".tmp"), FWidth, FHeight, 1);
  if (FRaster->ErrorCode() != 0 || FMask->ErrorCode() != 0) {
    DoError(kErrTracerRun);
    return false;
  }
  FIntMin = keeper->MinI();
  FIntMax = keeper->MaxI();
  FIntK = double(FIntMax) - FIntMin;
  const double x1 = FBox.X1, y1 = FBox.Y1, res = FResolution, k = FIntK, lo = FIntMin;
  const int32_t W = FWidth, H = FHeight;
  int32_t row = -1;
  uint8_t *cells = nullptr;
  auto visit = [&](int32_t, int32_t, const RPoint3DDbl &p, int32_t, uint32_t, uint32_t clr, uint32_t *,
                   TQsPointCatalogFlag f) {
    if (f != TQsPointCatalogFlag::qspmfPoint)
      return;
    const double c = RoundHalfEven((p.X - x1) / res), r = RoundHalfEven((p.Y - y1) / res);
    if (!(c >= 0 && c < W && r >= 0 && r < H))
      return;
    // Only intensities are drawn; colour points are counted for the user.
    if ((clr >> 24) != 0) {
      ++FColorPoints;
      return;
    }
    ++FRasterPoints;
    // Every point marks its cell: the lowest intensity still gives 1, and
    // scans of one intensity give full cells.
    const double v = k > 0 ? RoundHalfEven((double(clr) - lo) / k * 255.0) : 255.0;
    const uint8_t value = uint8_t(std::clamp(v, 1.0, 255.0));
    if (int32_t(r) != row) {
      row = int32_t(r);
      cells = FRaster->GetScanLine(row);
    }
    if (!cells)
      throw std::runtime_error("raster row");
    const int32_t col = int32_t(c);
    FFilledCells += cells[col] == 0;
    cells[col] = std::max(cells[col], value);
  };
  const int32_t code = FScanPointsProcessor->Visit(-1, 1, {TPointProcessorOption::ppoParsePoints}, visit);
  if (code == kErrStopped) {
    DoError(kErrStopped);
    return false;
  }
  if (code != 0) {
    DoError(kErrTracerRun);
    return false;
  }
  return true;
}

bool TQsSectionTracer::NoiseFilter() {
  // A cell is noise when no other cell of its window holds a point of any
  // scan. Scans that overlap on the same walls fill neighbouring cells and
  // so keep each other; a stray point in free space stands alone.
  const double radius = RoundHalfEven(FNoiseRes / FResolution);
  if (!(radius >= 1))
    return true;
  const int32_t W = FWidth, H = FHeight;
  const int32_t r = int32_t(std::min(radius, double(std::max(W, H))));
  auto rowOf = [&](int32_t y) {
    uint8_t *p = FRaster->GetScanLine(y);
    if (!p)
      throw std::runtime_error("raster row");
    return p;
  };
  // Occupied cells per column over the rows of the current window, and the
  // lonely cells found per row: a row is cleared only once it has left every
  // window, so each cell is judged on the raster as it was rasterised.
  std::vector<int32_t> column(size_t(W), 0);
  std::vector<std::vector<int32_t>> lonely(size_t(r) + 1);
  auto count = [&](int32_t y, int32_t aSign) {
    const uint8_t *cells = rowOf(y);
    for (int32_t x = 0; x < W; ++x)
      column[size_t(x)] += aSign * (cells[x] != 0);
  };
  auto clear = [&](int32_t y) {
    std::vector<int32_t> &cells = lonely[size_t(y % (r + 1))];
    uint8_t *row = rowOf(y);
    for (int32_t x : cells)
      row[x] = 0;
    FNoiseCells += int64_t(cells.size());
    cells.clear();
  };
  for (int32_t y = 0; y < std::min(r, H); ++y)
    count(y, 1);
  for (int32_t y = 0; y < H; ++y) {
    if (y + r < H)
      count(y + r, 1);
    if (y - r - 1 >= 0) {
      count(y - r - 1, -1);
      clear(y - r - 1);
    }
    // The window's count at each occupied cell of the row: the columns
    // lo..hi are summed, moved along from cell to cell, and summed afresh
    // after a gap wider than the window.
    const uint8_t *cells = rowOf(y);
    std::vector<int32_t> &found = lonely[size_t(y % (r + 1))];
    int64_t window = 0;
    int32_t lo = 0, hi = -1;
    for (int32_t x = 0; x < W; ++x) {
      if (cells[x] == 0)
        continue;
      const int32_t a = std::max(0, x - r), b = std::min(W - 1, x + r);
      if (a > hi) {
        window = 0;
        for (int32_t j = a; j <= b; ++j)
          window += column[size_t(j)];
      } else {
        for (int32_t j = hi + 1; j <= b; ++j)
          window += column[size_t(j)];
        for (int32_t j = lo; j < a; ++j)
          window -= column[size_t(j)];
      }
      lo = a;
      hi = b;
      if (window == 1)
        found.push_back(x);
    }
    if (!RowDone(y))
      return false;
  }
  for (int32_t y = std::max(0, H - r - 1); y < H; ++y)
    clear(y);
  return true;
}

int64_t TQsSectionTracer::NeighbourPass(bool aThin) {
  // Each row is rewritten from the values the pass began with: the row above
  // and the row itself are kept as they were before this pass.
  const int32_t W = FWidth, H = FHeight;
  std::vector<uint8_t> above(size_t(W), 0), cur(size_t(W), 0), next(size_t(W), 0);
  int64_t changed = 0;
  const uint8_t *first = FRaster->GetScanLine(0);
  if (!first)
    throw std::runtime_error("raster row");
  std::memcpy(cur.data(), first, size_t(W));
  for (int32_t y = 0; y < H; ++y) {
    if (y + 1 < H) {
      const uint8_t *n = FRaster->GetScanLine(y + 1);
      if (!n)
        throw std::runtime_error("raster row");
      std::memcpy(next.data(), n, size_t(W));
    } else {
      std::fill(next.begin(), next.end(), 0);
    }
    uint8_t *row = FRaster->GetScanLine(y);
    const uint8_t *rows[3] = {above.data(), cur.data(), next.data()};
    for (int32_t x = 0; x < W; ++x) {
      const uint8_t v = cur[size_t(x)];
      if (v == 0)
        continue;
      const int32_t j0 = std::max(0, x - 1), j1 = std::min(W - 1, x + 1);
      if (!aThin) {
        int32_t k = 0;
        for (const uint8_t *rr : rows)
          for (int32_t j = j0; j <= j1; ++j)
            k += rr[j] != 0;
        row[x] = uint8_t(kNeighbourBase + 10 * k);
      } else if (v > kLineEnd) {
        // The end cell of a line is kept, so open lines do not wear away
        // pass after pass.
        bool greater = false;
        for (const uint8_t *rr : rows)
          for (int32_t j = j0; j <= j1; ++j)
            greater = greater || rr[j] > v;
        if (greater) {
          row[x] = 0;
          ++changed;
        }
      }
    }
    above.swap(cur);
    cur.swap(next);
    if (!RowDone(y))
      return -1;
  }
  return changed;
}

bool TQsSectionTracer::Thinning() {
  for (FThinningPass = 1;; ++FThinningPass) {
    Fire(FOnProcStart, kProcTracerNeighbours);
    if (NeighbourPass(false) < 0)
      return false;
    Fire(FOnProcStart, kProcTracerThin);
    const int64_t cleared = NeighbourPass(true);
    if (cleared < 0)
      return false;
    if (cleared == 0)
      return true;
  }
}

// ---------------------------------------------------------------- RunVectirize

void TQsSectionTracer::RunVectirize() {
  DoError(0);
  FPause = FStopProc = false;
  FTracedContours = FShortContours = FWrittenPolylines = 0;
  FDXFFileName.clear();
  try {
    if (!FRaster || !FMask || !(FResolution > 0)) {
      DoError(kErrTracerRun);
      return;
    }
    const double search = RoundHalfEven(FRegionSize / FResolution);
    const int32_t L = int32_t(std::clamp(search, 0.0, double(std::max(FWidth, FHeight))));
    Fire(FOnProcStart, kProcTracerTrace);
    if (!TraceContours(L))
      return;
    if (!ConvertContours())
      return;
    DropShortContours();

    FDXFFileName = (fs::path(FTempDir) / ("Points" + FStamp + ".dxf")).string();
    Fire(FOnProcStart, kProcTracerDrawing);
    {
      TATContourToDXF dxf;
      dxf.SetOnError([this](int32_t c) {
        if (c != 0)
          DoError(c);
      });
      dxf.SetDeltaArc(FDeltaArc);
      dxf.SetDeltaLine(FDeltaLine);
      dxf.SetContours(&FContours);
      dxf.SetMinRadius(FMinRadius);
      dxf.SetPointsInArc(FPointsInArc);
      dxf.SetUseWidth(false);
      dxf.SetOutputFileName(FDXFFileName);
      dxf.Convert();
      // Contours whose polylines draw nothing are as good as too short.
      FWrittenPolylines = int32_t(dxf.Polylines().size()) - dxf.SkippedPolylines();
      FShortContours += dxf.SkippedPolylines();
      if (dxf.ErrorCode() != 0)
        return;
      if ((FOriginX != 0 || FOriginY != 0) && FWrittenPolylines > 0 && !WriteShiftedDrawing(dxf))
        return;
    }

    Fire(FOnProcStart, kProcLaunchAcad);
    TAutoCAD acad;
    acad.Connect(true);
    if (acad.ErrorCode() != 0) {
      // No CAD program: the drawing and the image stay in the temporary
      // folder, and the user is told.
      DoError(acad.ErrorCode());
      return;
    }
    Fire(FOnProcStart, kProcExportToAcad);
    const double c = FResolution / 2, U = FUnitFactor;
    acad.AddRaster(FImageFileName, MakeAcadPoint((FBox.X1 - 1.5 * c) * U, (FBox.Y1 - c) * U, 0),
                   (FBox.X2 - FBox.X1 + 2.5 * c) * U, (FBox.Y2 - FBox.Y1 + 2.5 * c) * U, true);
    if (acad.ErrorCode() == 0 && FWrittenPolylines > 0)
      acad.Import(FDXFFileName);
    if (acad.ErrorCode() != 0)
      DoError(kErrTracerRun);
  } catch (...) {
    DoError(kErrTracerRun);
  }
}

bool TQsSectionTracer::TraceContours(int32_t aSearch) {
  FContours.Clear();
  FMask->Clear();
  const int32_t W = FWidth, H = FHeight;
  for (int32_t y = 0; y < H; ++y) {
    for (int32_t x = 0; x < W; ++x) {
      if (FRaster->GetScanLine(y)[x] == 0 || FMask->GetScanLine(y)[x] == kMaskDone)
        continue;
      FContours.AddContour();
      TATContour &a = FContours.LastContour();
      FMask->GetScanLine(y)[x] = kMaskDone;
      Follow(x, y, a, false, aSearch);
      FContours.AddContour();
      TATContour &b = FContours.LastContour();
      Follow(x, y, b, true, aSearch);
      if (b.Count() == 1)
        b.Clear();
      FContours.AddContour();
      TATContour &c = FContours.LastContour();
      for (int32_t i = b.Count() - 1; i >= 0; --i)
        c.AddPoint(b.GetPoint(i));
      for (const RATPoint &p : a.Points())
        c.AddPoint(p);
      a.Clear();
      b.Clear();
      for (const RATPoint &p : c.Points())
        FMask->GetScanLine(p.Y)[p.X] = kMaskDone;
      ++FTracedContours;
    }
    if (!RowDone(y))
      return false;
  }
  return true;
}

void TQsSectionTracer::Follow(int32_t x, int32_t y, TATContour &aContour, bool aMarking, int32_t L) {
  const int32_t W = FWidth, H = FHeight;
  for (;;) {
    if (aMarking)
      FMask->GetScanLine(y)[x] = kMaskTracing;
    aContour.AddPoint(RATPoint{x, y, 0, 0});
    int64_t bestFree = INT64_MAX, bestDone = INT64_MAX;
    int32_t fx = 0, fy = 0, dx = 0, dy = 0;
    for (int32_t i = std::max(0, y - L); i <= std::min(H - 1, y + L); ++i) {
      const uint8_t *cells = FRaster->GetScanLine(i);
      const uint8_t *mask = FMask->GetScanLine(i);
      for (int32_t j = std::min(W - 1, x + L); j >= std::max(0, x - L); --j) {
        if (cells[j] == 0 || mask[j] == kMaskTracing)
          continue;
        const int64_t d = int64_t(x - j) * (x - j) + int64_t(y - i) * (y - i);
        if (mask[j] == kMaskFree) {
          if (d < bestFree) {
            bestFree = d;
            fx = j;
            fy = i;
          }
        } else if (mask[j] == kMaskDone && d < bestDone) {
          bestDone = d;
          dx = j;
          dy = i;
        }
      }
    }
    if (bestFree != INT64_MAX) {
      x = fx;
      y = fy;
      aMarking = true;
      continue;
    }
    if (bestDone != INT64_MAX)
      aContour.AddPoint(RATPoint{dx, dy, 0, 0});
    return;
  }
}

bool TQsSectionTracer::ConvertContours() {
  // Thousandths of a drawing unit in 32 bits reach about 2,147,483 drawing
  // units: a slice beyond that (geo-referenced coordinates) is traced
  // relative to a whole-unit origin near its corner, and the origin is added
  // back when the drawing is written.
  FOriginX = FOriginY = 0;
  const double reach = 2.0e6;
  if (std::fabs(FBox.X1 * FUnitFactor) > reach || std::fabs(FBox.X2 * FUnitFactor) > reach ||
      std::fabs(FBox.Y1 * FUnitFactor) > reach || std::fabs(FBox.Y2 * FUnitFactor) > reach) {
    FOriginX = RoundHalfEven(FBox.X1 * FUnitFactor);
    FOriginY = RoundHalfEven(FBox.Y1 * FUnitFactor);
  }
  for (int32_t i = 0; i < FContours.Count(); ++i) {
    for (RATPoint &p : FContours.GetContour(i).Points()) {
      int32_t x = 0, y = 0;
      if (!TryRound32(((p.X * FResolution + FBox.X1) * FUnitFactor - FOriginX) * 1000.0, x) ||
          !TryRound32(((p.Y * FResolution + FBox.Y1) * FUnitFactor - FOriginY) * 1000.0, y)) {
        DoError(kErrTracerRun);
        return false;
      }
      p.X = x;
      p.Y = y;
    }
  }
  return true;
}

bool TQsSectionTracer::WriteShiftedDrawing(const TATContourToDXF &aVectors) {
  TDXFWrite dxf;
  int32_t failed = 0;
  dxf.SetOnError([&](int32_t aCode) {
    if (aCode != 0)
      failed = aCode;
  });
  std::vector<const TPRecArray *> lines;
  for (const TPRecArray &poly : aVectors.Polylines())
    if (TATContourToDXF::DrawsSomething(poly))
      lines.push_back(&poly);
  for (size_t i = 0; i < lines.size() && failed == 0; ++i) {
    TPRecArray shifted = *lines[i];
    for (TPointRec &v : shifted) {
      v.X += FOriginX;
      v.Y += FOriginY;
    }
    dxf.SetBTimeWrite(i == 0);
    dxf.SetETimeWrite(i + 1 == lines.size());
    dxf.WriteDXF(false, 0.0, uint32_t(shifted.size()), {}, shifted, FDXFFileName);
  }
  if (failed == 0 && !lines.empty())
    dxf.WriteHandSEED(FDXFFileName);
  if (failed != 0)
    DoError(failed);
  return failed == 0;
}

void TQsSectionTracer::DropShortContours() {
  for (int32_t i = 0; i < FContours.Count(); ++i) {
    TATContour &c = FContours.GetContour(i);
    if (c.Count() == 0)
      continue;
    double length = 0;
    for (int32_t j = 1; j < c.Count(); ++j) {
      const RATPoint &a = c.GetPoint(j - 1), &b = c.GetPoint(j);
      length += std::hypot(double(b.X) - a.X, double(b.Y) - a.Y) / 1000.0;
    }
    if (length < FMinLength) {
      c.Clear();
      ++FShortContours;
    }
  }
}
