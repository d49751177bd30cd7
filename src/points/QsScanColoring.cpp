#include "points/QsScanColoring.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_map>
#include <cerrno>
#include <new>
#include <system_error>

#include "foundation/vrxBMP.h"
#include "foundation/vrxGraphics.h"
#include "foundation/vrxProgress.h"
#include "platform/Parallel.h"
#include "points/QsScanPointsProcessorTypes.h"
#include "scans/ScanPointsCatalog.h"
#include "scans/ScanPointsCatalogKeeper.h"
#include "scans/CatalogFile.h"
#include "scans/ScanTimeStamp.h"

namespace fs = std::filesystem;

static_assert(sizeof(TQsScanMergeFile::RRow) == 12, "rows are three 32-bit words");

// ---------------------------------------------------------------- entries

RImageProjectEntry SplitImageEntry(const std::string &aEntry) {
  const size_t eq = aEntry.rfind('=');
  if (eq == std::string::npos)
    return {aEntry, {}};
  return {aEntry.substr(0, eq), aEntry.substr(eq + 1)};
}

bool ImageProjectEntry(const fs::path &aFolder, std::string &aEntry) {
  std::error_code ec;
  const fs::path image = aFolder / "Image", calibr = aFolder / "Calibr";
  if (!fs::is_directory(image, ec) || !fs::is_directory(calibr, ec) ||
      !fs::is_regular_file(calibr / "OEI.txt", ec))
    return false;
  const bool bmp = fs::is_regular_file(image / "Image0.bmp", ec);
  const bool jpg = fs::is_regular_file(image / "Image0.jpg", ec);
  if (!bmp && !jpg)
    return false;
  std::string folder = aFolder.string();
  if (folder.empty() || folder.back() != '/')
    folder += '/';
  aEntry = folder + "=" + (bmp ? "Image0.bmp" : "Image0.jpg");
  return true;
}

// ---------------------------------------------------------------- photo choice

int32_t ChooseBestPhoto(const RPhotoSight *aSights, int32_t aCount) {
  int32_t best = -1;
  for (int32_t i = aCount - 1; i >= 0 && best < 0; --i)
    if (aSights[i].Scale > 0)
      best = i;
  if (best < 0)
    return -1;
  for (int32_t i = 0; i < aCount; ++i) {
    const RPhotoSight &s = aSights[i];
    if (s.Scale <= 0)
      continue;
    const RPhotoSight &b = aSights[best];
    if ((std::abs(s.Scale - b.Scale) < kSameScale && s.CentreDist < b.CentreDist) || s.Scale > b.Scale)
      best = i;
  }
  return best;
}

// ---------------------------------------------------------------- colour

uint32_t PaintedColorWord(uint8_t R, uint8_t G, uint8_t B, uint32_t aColorIn, bool aUseScanChannel) {
  if (aUseScanChannel) {
    uint8_t y = 0, cb = 0, cr = 0;
    RGBToYCbCr(R, G, B, y, cb, cr);
    uint8_t own = 0;
    if ((aColorIn & kClrKindMask) == 0) {
      const uint32_t i = std::min<uint32_t>(aColorIn, uint32_t(kIntensityScale));
      own = uint8_t(std::min(255.0, std::nearbyint(double(i) / kColorFactor)));
    } else {
      own = RGBToGray(uint8_t(aColorIn >> 16), uint8_t(aColorIn >> 8), uint8_t(aColorIn));
    }
    YCbCrToRGB(own, cb, cr, R, G, B);
  }
  return kClrKindColor | (uint32_t(R) << 16) | (uint32_t(G) << 8) | uint32_t(B);
}

// ---------------------------------------------------------------- spacing

double SurfaceSpacing(const RPoint3DDbl *aPoints, size_t aCount) {
  if (aCount < kSpacingMinPoints)
    return 0;
  for (size_t k = 0; k < aCount; ++k)
    if (!std::isfinite(aPoints[k].X) || !std::isfinite(aPoints[k].Y) || !std::isfinite(aPoints[k].Z))
      return 0;
  // A few points (a cube cut off a surface's edge) are measured directly:
  // the median distance from each to its nearest neighbour. Counting cells
  // of a sliver would take its outline for area.
  constexpr size_t kDirect = 512;
  if (aCount <= kDirect) {
    std::vector<double> nearest(aCount, std::numeric_limits<double>::infinity());
    for (size_t a = 0; a < aCount; ++a)
      for (size_t b = a + 1; b < aCount; ++b) {
        const double dx = aPoints[a].X - aPoints[b].X, dy = aPoints[a].Y - aPoints[b].Y,
                     dz = aPoints[a].Z - aPoints[b].Z;
        const double d2 = dx * dx + dy * dy + dz * dz;
        nearest[a] = std::min(nearest[a], d2);
        nearest[b] = std::min(nearest[b], d2);
      }
    std::nth_element(nearest.begin(), nearest.begin() + ptrdiff_t(aCount / 2), nearest.end());
    return std::min(std::sqrt(nearest[aCount / 2]), kMaxSurfaceSpacing);
  }
  // An even share of the points (the stored order of a cube interleaves its
  // levels of detail, each spread over the whole cube) measures the area.
  constexpr size_t kSample = 1024;
  const size_t m = std::min(aCount, kSample);
  std::vector<RPoint3DDbl> sample(m);
  for (size_t k = 0; k < m; ++k)
    sample[k] = aPoints[size_t(double(k) * double(aCount) / double(m))];
  RPoint3DDbl lo = sample[0], hi = sample[0];
  for (const RPoint3DDbl &p : sample) {
    lo = {std::min(lo.X, p.X), std::min(lo.Y, p.Y), std::min(lo.Z, p.Z)};
    hi = {std::max(hi.X, p.X), std::max(hi.Y, p.Y), std::max(hi.Z, p.Z)};
  }
  const double extent = std::max({hi.X - lo.X, hi.Y - lo.Y, hi.Z - lo.Z});
  if (!(extent > 0))
    return 0;
  // Cells about twice the sample's spacing on one surface across the box;
  // coarser while most cells hold a single point (then the cells count
  // points, not area), finer while they hold many (then they count volume).
  double cell = 2 * extent / std::sqrt(double(m));
  std::vector<uint64_t> keys(m);
  size_t occupied = m;
  bool grown = false;
  for (int round = 0; round < 16; ++round) {
    const double inv = 1.0 / cell;
    for (size_t k = 0; k < m; ++k) {
      const uint64_t x = uint64_t((sample[k].X - lo.X) * inv), y = uint64_t((sample[k].Y - lo.Y) * inv),
                     z = uint64_t((sample[k].Z - lo.Z) * inv);
      keys[k] = (x & 0x1FFFFF) | (y & 0x1FFFFF) << 21 | (z & 0x1FFFFF) << 42;
    }
    std::sort(keys.begin(), keys.end());
    occupied = size_t(std::unique(keys.begin(), keys.end()) - keys.begin());
    const double perCell = double(m) / double(occupied);
    if (perCell < 2.5 && cell < extent) {
      cell *= 2;
      grown = true;
    } else if (perCell > 16 && !grown && cell * 2048 > extent) {
      cell /= 2;
    } else {
      break;
    }
  }
  const double spacing = cell * std::sqrt(double(occupied) / double(aCount));
  return std::min(spacing, kMaxSurfaceSpacing);
}

// ---------------------------------------------------------------- work file

TQsScanMergeFile::~TQsScanMergeFile() {
  Close();
  if (!FFileName.empty()) {
    std::error_code ec;
    fs::remove(FFileName, ec);
  }
}

void TQsScanMergeFile::Close() {
  if (FFd >= 0)
    ::close(FFd);
  FFd = -1;
}

bool TQsScanMergeFile::Create(const fs::path &aDir, int32_t aScan) {
  const std::string base = "~scanmerge_" + std::to_string(aScan) + "_";
  for (int attempt = 0; attempt < 100; ++attempt) {
    const fs::path name = aDir / (base + TimeStampText(UniqueTimeStamp()) + ".tmp");
    // O_EXCL: a file of another run or program with this name is never
    // taken over.
    const int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
      FFd = fd;
      FFileName = name;
      FRows = 0;
      FBuffer.clear();
      FMem.clear();
      FInMemory = true;
      FFailed = false;
      return true;
    }
    if (errno != EEXIST)
      return false;
  }
  return false;
}

bool TQsScanMergeFile::FlushBuffer() {
  if (FBuffer.empty())
    return true;
  const bool ok = WriteBlock(FRows - int64_t(FBuffer.size()), FBuffer);
  FBuffer.clear();
  return ok;
}

bool TQsScanMergeFile::Append(int32_t aPhoto, int32_t aX, int32_t aY) {
  if (FFd < 0)
    return false;
  if (FInMemory) {
    if (FRows < FMemoryRows) {
      try {
        if (FMem.empty() || FMem.back().size() == kBlockRows) {
          FMem.emplace_back();
          FMem.back().reserve(kBlockRows);
        }
        FMem.back().push_back(RRow{aPhoto, aX, aY});
        ++FRows;
        return true;
      } catch (const std::bad_alloc &) {
      }
    }
    // More rows than memory takes: the file holds them all from here on.
    for (size_t k = 0; k < FMem.size(); ++k)
      if (!WriteBlock(int64_t(k * kBlockRows), FMem[k]))
        return false;
    FInMemory = false;
    std::vector<std::vector<RRow>>().swap(FMem);
    FBuffer.reserve(kBlockRows);
  }
  FBuffer.push_back(RRow{aPhoto, aX, aY});
  ++FRows;
  if (FBuffer.size() >= kBlockRows)
    return FlushBuffer();
  return true;
}

bool TQsScanMergeFile::AppendRows(const RRow *aRows, size_t aCount) {
  size_t k = 0;
  // Whole runs of rows go into the memory blocks at once.
  while (FFd >= 0 && FInMemory && k < aCount && FRows < FMemoryRows) {
    if (FMem.empty() || FMem.back().size() == kBlockRows) {
      try {
        FMem.emplace_back();
        FMem.back().reserve(kBlockRows);
      } catch (const std::bad_alloc &) {
        break;
      }
    }
    std::vector<RRow> &block = FMem.back();
    const size_t take = std::min({aCount - k, kBlockRows - block.size(), size_t(FMemoryRows - FRows)});
    block.insert(block.end(), aRows + k, aRows + k + take);
    FRows += int64_t(take);
    k += take;
  }
  for (; k < aCount; ++k)
    if (!Append(aRows[k].Photo, aRows[k].X, aRows[k].Y))
      return false;
  return true;
}

bool TQsScanMergeFile::Finish() { return FInMemory || FlushBuffer(); }

bool TQsScanMergeFile::WriteBlock(int64_t aFirst, const std::vector<RRow> &aRows) {
  if (FFd < 0)
    return false;
  const char *p = reinterpret_cast<const char *>(aRows.data());
  size_t left = aRows.size() * sizeof(RRow);
  off_t at = off_t(aFirst) * off_t(sizeof(RRow));
  while (left > 0) {
    const ssize_t n = ::pwrite(FFd, p, left, at);
    if (n <= 0) {
      if (n < 0 && errno == EINTR)
        continue;
      return false;
    }
    p += n;
    at += n;
    left -= size_t(n);
  }
  return true;
}

bool TQsScanMergeFile::ReadBlock(int64_t aFirst, std::vector<RRow> &aRows) {
  if (FFd < 0)
    return false;
  const size_t count = size_t(std::min<int64_t>(int64_t(kBlockRows), FRows - aFirst));
  aRows.resize(count);
  char *p = reinterpret_cast<char *>(aRows.data());
  size_t left = count * sizeof(RRow);
  off_t at = off_t(aFirst) * off_t(sizeof(RRow));
  while (left > 0) {
    const ssize_t n = ::pread(FFd, p, left, at);
    if (n <= 0) {
      if (n < 0 && errno == EINTR)
        continue;
      return false;
    }
    p += n;
    at += n;
    left -= size_t(n);
  }
  return true;
}

bool TQsScanMergeFile::StartReading() {
  if (!FInMemory)
    FBuffer.clear();
  FPos = 0;
  FReadFirst = 0;
  FFailed = false;
  return FFd >= 0;
}

bool TQsScanMergeFile::NextFromFile(RRow &aRow) {
  if (FPos >= FBuffer.size()) {
    FReadFirst += int64_t(FBuffer.size());
    FPos = 0;
    if (FReadFirst >= FRows)
      return false;
    if (!ReadBlock(FReadFirst, FBuffer)) {
      FFailed = true;
      FBuffer.clear();
      return false;
    }
  }
  aRow = FBuffer[FPos++];
  return true;
}

// ---------------------------------------------------------------- colourer

namespace {

// A run of visited points of one cube (-1: overview points) of one scan.
struct RVisitRun {
  int32_t Scan, Cube;
  int64_t Count;
};

// The row of a point whose pixel lay outside the photograph as read.
constexpr int32_t kOutsideMark = 1;

// The photographs that can see some point of a cube: the points of a cube
// lie within the reach of its 16-bit offsets from its corner, so a
// photograph that sees none of that box is not asked about its points.
struct TCubeSight {
  const RScanColorerPhotos &Photos;
  TQsScanPointsProcessor &Processor;
  std::vector<uint8_t> Active;
  void Start(int32_t aScan, int32_t aCube) {
    std::fill(Active.begin(), Active.end(), uint8_t(1));
    TScanPointsCatalogKeeper *keeper = Processor.PointsCatalogs();
    if (!Photos.MaySee || aCube < 0 || !keeper || aScan >= keeper->Count())
      return;
    const TScanPointsCatalog &scan = *keeper->Catalog(aScan);
    const TScanPointsCube *cube = const_cast<TScanPointsCatalog &>(scan).GetCube(aCube);
    if (!cube || !(scan.CubeAccuracy() > 0))
      return;
    const double inv = 1.0 / double(scan.CubeAccuracy());
    const double lo = -32768 * inv, hi = 32767 * inv;
    RPoint3DDbl c[8];
    for (int k = 0; k < 8; ++k) {
      RPoint3DDbl q{cube->MinX() + ((k & 1) ? hi : lo), cube->MinY() + ((k & 2) ? hi : lo),
                    cube->MinZ() + ((k & 4) ? hi : lo)};
      if (scan.UseMatrix()) {
        const auto &m = scan.TransformMatrix();
        q = RPoint3DDbl{m[0] * q.X + m[1] * q.Y + m[2] * q.Z + m[3], m[4] * q.X + m[5] * q.Y + m[6] * q.Z + m[7],
                        m[8] * q.X + m[9] * q.Y + m[10] * q.Z + m[11]};
      }
      c[k] = q;
    }
    for (size_t i = 0; i < Active.size(); ++i)
      Active[i] = Photos.MaySee(int32_t(i), c) ? 1 : 0;
  }
};

// The 1 m cell of a point of a scan without a file, whose points come in
// no spatial order: its spacing is told cell by cell.
uint64_t MetreCell(const RPoint3DDbl &p) {
  auto c = [](double v) { return uint64_t(int64_t(std::floor(v)) & 0x1FFFFF); };
  return c(p.X) | c(p.Y) << 21 | c(p.Z) << 42;
}

// The spacing of the points of every cube the depth pass saw, for the line
// of sight of the choosing pass.
struct TSpacings {
  std::vector<std::vector<float>> Cubes;                         // by scan, then cube
  std::vector<std::unordered_map<uint64_t, float>> Cells;        // by scan, then 1 m cell
  mutable int32_t LastScan = -1, LastCube = -2;
  mutable double Last = 0;
  double Of(int32_t aScan, int32_t aCube, const RPoint3DDbl &p) const {
    if (aScan < 0)
      return 0;
    if (aCube < 0) {
      if (size_t(aScan) >= Cells.size())
        return 0;
      const auto it = Cells[size_t(aScan)].find(MetreCell(p));
      return it == Cells[size_t(aScan)].end() ? 0 : it->second;
    }
    if (aScan != LastScan || aCube != LastCube) {
      LastScan = aScan;
      LastCube = aCube;
      Last = size_t(aScan) < Cubes.size() && size_t(aCube) < Cubes[size_t(aScan)].size()
                 ? Cubes[size_t(aScan)][size_t(aCube)]
                 : 0;
    }
    return Last;
  }
};

// The depth pass: the points of a cube are gathered, their spacing told,
// and handed on with those of the next cubes, some hundred thousand at a
// time.
struct TDepthPass {
  TCubeSight Cubes;
  TSpacings &Spacings;
  int32_t Scan = -1, Cube = -2;
  bool SpacingKnown = false;
  double Spacing = 0;
  // The points gathered, the cube being gathered from CubeFirst on, and the
  // runs of the cubes done (with their photographs from ActiveStore).
  std::vector<RPoint3DDbl> Points;
  size_t CubeFirst = 0;
  struct RRun {
    size_t First, Count;
    double Spacing;
    size_t Active;
    // A cube's first part, whose spacing the flush tells.
    bool Tell = false;
    int32_t Scan = -1, Cube = -1;
  };
  std::vector<RRun> Runs;
  std::vector<uint8_t> ActiveStore;
  std::vector<RPoint3DDbl> Sorted;
  // Points handed on together.
  static constexpr size_t kBatch = size_t(1) << 20;

  void operator()(int32_t aScan, int32_t aCube, const RPoint3DDbl &p, int32_t, uint32_t, uint32_t, uint32_t *,
                  TQsPointCatalogFlag aFlag) {
    if (aFlag != TQsPointCatalogFlag::qspmfPoint)
      return;
    if (aScan != Scan || aCube != Cube) {
      EndCube();
      Scan = aScan;
      Cube = aCube;
      SpacingKnown = false;
      Cubes.Start(aScan, aCube);
      if (Points.size() >= kBatch)
        Flush();
    }
    Points.push_back(p);
    // A cube larger than a batch is handed on in parts.
    if (Points.size() - CubeFirst >= kBatch) {
      EndCube();
      Flush();
    }
  }

  void AddRun(size_t aFirst, size_t aCount, double aSpacing, bool aTell = false) {
    Runs.push_back(RRun{aFirst, aCount, aSpacing, ActiveStore.size(), aTell, Scan, Cube});
    ActiveStore.insert(ActiveStore.end(), Cubes.Active.begin(), Cubes.Active.end());
  }

  // Tells the spacing of the cube's points gathered since CubeFirst.
  void EndCube() {
    const size_t count = Points.size() - CubeFirst;
    if (count == 0 || Scan < 0)
      return;
    if (Spacings.Cubes.size() <= size_t(Scan)) {
      Spacings.Cubes.resize(size_t(Scan) + 1);
      Spacings.Cells.resize(size_t(Scan) + 1);
    }
    if (Cube >= 0) {
      // The parts of a large cube share the spacing of its first part,
      // which the flush tells (cubes side by side).
      AddRun(CubeFirst, count, Spacing, !SpacingKnown);
    } else {
      // Points of a scan without a file: told 1 m cell by 1 m cell.
      std::vector<std::pair<uint64_t, uint32_t>> order(count);
      for (size_t k = 0; k < count; ++k)
        order[k] = {MetreCell(Points[CubeFirst + k]), uint32_t(k)};
      std::sort(order.begin(), order.end());
      Sorted.assign(Points.begin() + std::ptrdiff_t(CubeFirst), Points.end());
      auto &cells = Spacings.Cells[size_t(Scan)];
      for (size_t a = 0; a < order.size();) {
        size_t b = a;
        while (b < order.size() && order[b].first == order[a].first) {
          Points[CubeFirst + b] = Sorted[order[b].second];
          ++b;
        }
        auto known = cells.find(order[a].first);
        const double spacing = known != cells.end() ? double(known->second)
                                                    : SurfaceSpacing(Points.data() + CubeFirst + a, b - a);
        cells[order[a].first] = float(spacing);
        AddRun(CubeFirst + a, b - a, spacing);
        a = b;
      }
    }
    CubeFirst = Points.size();
  }

  void Flush() {
    std::vector<size_t> tell;
    for (size_t k = 0; k < Runs.size(); ++k)
      if (Runs[k].Tell)
        tell.push_back(k);
    platform::ParallelFor(int32_t(tell.size()), [&](int32_t k, int32_t) {
      RRun &r = Runs[tell[size_t(k)]];
      r.Spacing = SurfaceSpacing(Points.data() + r.First, r.Count);
    });
    for (const size_t k : tell) {
      const RRun &r = Runs[k];
      std::vector<float> &cubes = Spacings.Cubes[size_t(r.Scan)];
      if (cubes.size() <= size_t(r.Cube))
        cubes.resize(size_t(r.Cube) + 1, 0.0f);
      cubes[size_t(r.Cube)] = float(r.Spacing);
      if (r.Scan == Scan && r.Cube == Cube) {
        Spacing = r.Spacing;
        SpacingKnown = true;
      }
    }
    if (!Runs.empty()) {
      std::vector<RDepthRun> runs(Runs.size());
      for (size_t k = 0; k < Runs.size(); ++k)
        runs[k] = RDepthRun{Runs[k].First, Runs[k].Count, Runs[k].Spacing, ActiveStore.data() + Runs[k].Active};
      Cubes.Photos.Depth(Points.data(), runs.data(), runs.size());
    }
    // What is left belongs to the cube being gathered.
    Points.erase(Points.begin(), Points.begin() + std::ptrdiff_t(CubeFirst));
    CubeFirst = 0;
    Runs.clear();
    ActiveStore.clear();
  }

  void Finish() {
    EndCube();
    Flush();
  }
};

} // namespace

void TQsScanColorer::StopProc() {
  FPause = false;
  FStopProc = true;
  if (FProcessor)
    FProcessor->StopProc();
}

void TQsScanColorer::SetPause(bool aValue) {
  FPause = aValue;
  if (FProcessor)
    FProcessor->SetPause(aValue);
}

bool TQsScanColorer::Stopped() {
  platform::ProcessMessages();
  return WaitWhilePaused(FPause, FStopProc);
}

int32_t TQsScanColorer::Run(TQsScanPointsProcessor &aProcessor, int32_t aScanNumber, const fs::path &aTempDir,
                            const RScanColorerPhotos &aPhotos, bool aUseScanChannel, bool aKeepUnseen) {
  using O = TPointProcessorOption;
  FProcessor = &aProcessor;
  FStopProc = false;
  FColoured = FUnseen = FOutsideImage = FDeleted = 0;
  FPhotoNumber = 0;
  const int32_t n = aPhotos.Count;
  if (n <= 0 || n >= kNoPhoto || !aPhotos.Sight || !aPhotos.Load)
    return kErrMergeImage;

  TQsScanMergeFile file;
  if (!file.Create(aTempDir, aScanNumber))
    return kErrMergeArray;
  file.SetMemoryRows(FWorkMemoryRows);

  // Every point of the scans in the whole space: the same selection in the
  // reading and the writing visit, so that rows and points pair up in order.
  const double inf = std::numeric_limits<double>::infinity();
  const RBox3DDbl everywhere{-inf, inf, -inf, inf, -inf, inf};

  // 0. What each photograph sees nearest, so that points hidden behind
  // others in a photograph are not coloured from it. Whatever any open
  // scan measured hides what lies behind it, whichever scans are coloured.
  TSpacings spacings;
  if (aPhotos.Depth) {
    Fire(FOnProcStart, kProcMergeDepth);
    TDepthPass depth{TCubeSight{aPhotos, aProcessor, std::vector<uint8_t>(size_t(n), 1)}, spacings};
    aProcessor.CubesSelector().SetRange(everywhere);
    const int32_t code =
        aProcessor.Visit(-1, 1, {O::ppoUseSpecRange, O::ppoParsePoints, O::ppoIncludeHidden}, depth);
    if (code != 0)
      return code;
    depth.Finish();
    if (FStopProc)
      return kErrStopped;
    if (aPhotos.DepthDone && !aPhotos.DepthDone())
      return kErrMergeArray;
  }

  // 1. Each point's best photograph and pixel.
  Fire(FOnProcStart, kProcMergeRange);
  std::vector<RVisitRun> runs;
  std::vector<int64_t> perPhoto(size_t(n), 0);
  constexpr size_t kAssignBatch = size_t(1) << 20, kAssignChunk = size_t(1) << 12;
  // The points are gathered some ten thousand at a time; their sights are
  // taken side by side on worker threads when the photographs allow it,
  // and the rows written in visit order.
  struct TAssign {
    TQsScanMergeFile &File;
    TCubeSight Cubes;
    const TSpacings &Spacings;
    std::vector<RVisitRun> &Runs;
    std::vector<int64_t> &PerPhoto;
    bool Failed = false;
    struct RPending {
      RPoint3DDbl P;
      double Spacing;
      size_t Active;
    };
    std::vector<RPending> Pending;
    std::vector<uint8_t> ActiveStore;
    std::vector<TQsScanMergeFile::RRow> Rows;
    std::vector<std::vector<RPhotoSight>> Scratch;

    void operator()(int32_t aScan, int32_t aCube, const RPoint3DDbl &p, int32_t, uint32_t, uint32_t, uint32_t *,
                    TQsPointCatalogFlag aFlag) {
      if (aFlag != TQsPointCatalogFlag::qspmfPoint || Failed)
        return;
      if (Runs.empty() || Runs.back().Scan != aScan || Runs.back().Cube != aCube) {
        Runs.push_back(RVisitRun{aScan, aCube, 0});
        Cubes.Start(aScan, aCube);
        ActiveStore.insert(ActiveStore.end(), Cubes.Active.begin(), Cubes.Active.end());
      }
      ++Runs.back().Count;
      Pending.push_back(RPending{p, Spacings.Of(aScan, aCube, p), ActiveStore.size() - Cubes.Active.size()});
      if (Pending.size() >= kAssignBatch)
        Flush();
    }

    void SightOf(size_t k, std::vector<RPhotoSight> &aSights) {
      const RPending &q = Pending[k];
      Cubes.Photos.Sight(q.P, q.Spacing, ActiveStore.data() + q.Active, aSights.data());
      const int32_t best = ChooseBestPhoto(aSights.data(), int32_t(aSights.size()));
      Rows[k] = best < 0 ? TQsScanMergeFile::RRow{kNoPhoto, 0, 0}
                         : TQsScanMergeFile::RRow{best, aSights[size_t(best)].X, aSights[size_t(best)].Y};
    }

    void Flush() {
      const size_t n = Pending.size();
      Rows.resize(n);
      const size_t photos = Cubes.Active.size();
      if (Cubes.Photos.SightInParallel && n > kAssignChunk) {
        Scratch.resize(size_t(platform::ParallelThreads()), std::vector<RPhotoSight>(photos));
        platform::ParallelFor(int32_t((n + kAssignChunk - 1) / kAssignChunk), [&](int32_t aChunk, int32_t aThread) {
          std::vector<RPhotoSight> &sights = Scratch[size_t(aThread)];
          const size_t end = std::min(n, size_t(aChunk + 1) * kAssignChunk);
          for (size_t k = size_t(aChunk) * kAssignChunk; k < end; ++k)
            SightOf(k, sights);
        });
      } else {
        Scratch.resize(1, std::vector<RPhotoSight>(photos));
        for (size_t k = 0; k < n; ++k)
          SightOf(k, Scratch[0]);
      }
      for (const TQsScanMergeFile::RRow &r : Rows)
        if (r.Photo != kNoPhoto)
          ++PerPhoto[size_t(r.Photo)];
      if (!File.AppendRows(Rows.data(), Rows.size())) {
        Failed = true;
        Cubes.Processor.BreakProcess();
      }
      Pending.clear();
      // The photographs of the cube being gathered stay for its next points.
      if (ActiveStore.size() > photos)
        ActiveStore.erase(ActiveStore.begin(), ActiveStore.end() - std::ptrdiff_t(photos));
    }
  } assign{file, TCubeSight{aPhotos, aProcessor, std::vector<uint8_t>(size_t(n), 1)}, spacings, runs, perPhoto};
  aProcessor.CubesSelector().SetRange(everywhere);
  int32_t code = aProcessor.Visit(aScanNumber, 1, {O::ppoUseSpecRange, O::ppoParsePoints}, assign);
  if (code != 0)
    return code;
  if (!assign.Failed)
    assign.Flush();
  if (assign.Failed || !file.Finish())
    return kErrMergeArray;
  if (FStopProc)
    return kErrStopped;

  // 2. The pixels of every photograph used, in one pass over the file.
  struct RImage {
    TBMP *Image = nullptr;
    int32_t W = 0, H = 0, Bytes = 0;
  };
  std::vector<RImage> images(static_cast<size_t>(n));
  for (int32_t p = 0; p < n; ++p) {
    // A photograph that is best for no point is not asked for at all.
    if (perPhoto[size_t(p)] == 0)
      continue;
    FPhotoNumber = p;
    Fire(FOnProcStart, kProcMergeImage);
    TBMP *const image = aPhotos.Load(p);
    if (!image)
      return kErrMergeImage;
    RImage &im = images[size_t(p)];
    im = RImage{image, image->Width(), image->Height(), image->ColorSize()};
    if (im.W <= 0 || im.H <= 0 || (im.Bytes != 1 && im.Bytes != 3 && im.Bytes != 4))
      return kErrMergeImage;
    if (Stopped())
      return kErrStopped;
  }
  Fire(FOnProcChange, 0);
  {
    // Each photograph's rows are fetched once, so that the pixels can be
    // taken side by side.
    std::vector<std::vector<const uint8_t *>> lines(static_cast<size_t>(n));
    for (int32_t p = 0; p < n; ++p) {
      const RImage &im = images[size_t(p)];
      if (!im.Image)
        continue;
      lines[size_t(p)].resize(size_t(im.H));
      for (int32_t y = 0; y < im.H; ++y)
        if (!(lines[size_t(p)][size_t(y)] = im.Image->GetScanLine(y)))
          return kErrMergeFill;
    }
    auto sample = [&](TQsScanMergeFile::RRow &r) {
      if (r.Photo < 0 || r.Photo >= n)
        return;
      const RImage &im = images[size_t(r.Photo)];
      if (r.X < 0 || r.Y < 0 || r.X >= im.W || r.Y >= im.H) {
        r = TQsScanMergeFile::RRow{kNoPhoto, 0, kOutsideMark};
        return;
      }
      const uint8_t *px = lines[size_t(r.Photo)][size_t(r.Y)] + size_t(r.X) * size_t(im.Bytes);
      const uint8_t b = px[0], g = im.Bytes == 1 ? px[0] : px[1], red = im.Bytes == 1 ? px[0] : px[2];
      r = TQsScanMergeFile::RRow{TQsScanMergeFile::kPainted,
                                 int32_t(uint32_t(red) | uint32_t(g) << 8 | uint32_t(b) << 16), 0};
    };
    if (std::vector<std::vector<TQsScanMergeFile::RRow>> *blocks = file.MemoryBlocks()) {
      // Some blocks at a time side by side; progress, pause and stop between.
      constexpr size_t kGroup = 16;
      for (size_t first = 0; first < blocks->size(); first += kGroup) {
        const size_t count = std::min(kGroup, blocks->size() - first);
        platform::ParallelFor(int32_t(count), [&](int32_t k, int32_t) {
          for (TQsScanMergeFile::RRow &r : (*blocks)[first + size_t(k)])
            sample(r);
        });
        Fire(FOnProcChange, int32_t(100 * (first + count) / blocks->size()));
        if (Stopped())
          return kErrStopped;
      }
    } else {
      TQsStepCounter counter;
      bool stopped = false;
      int64_t done = 0;
      const bool ok = file.Rewrite([&](TQsScanMergeFile::RRow &r) {
        if (counter.Add()) {
          Fire(FOnProcChange, int32_t(100 * done / std::max<int64_t>(file.Rows(), 1)));
          if (Stopped()) {
            stopped = true;
            return false;
          }
        }
        ++done;
        sample(r);
        return true;
      });
      if (stopped)
        return kErrStopped;
      if (!ok)
        return kErrMergeFill;
    }
    Fire(FOnProcChange, 100);
  }

  // 3. The one modifying visit: seen points take their colour, the others
  // keep their word. A row that does not pair with its point (the scans
  // changed in between) leaves the rest of the points as they are.
  struct TPaint {
    TQsScanMergeFile &File;
    const std::vector<RVisitRun> &Runs;
    bool UseScanChannel;
    bool KeepUnseen;
    TScanPointsCatalogKeeper *Keeper;
    size_t Run = 0;
    int64_t InRun = 0;
    bool OutOfStep = false;
    int64_t Coloured = 0, Unseen = 0, Outside = 0, Deleted = 0;
    // The cube of the points being deleted, looked up once per cube.
    int32_t CubeScan = -1, CubeNumber = -1;
    TScanPointsCube *Cube = nullptr;
    void Delete(int32_t aScan, int32_t aCube, int32_t aNumber, uint32_t aColorIn, uint32_t *aColorOut) {
      *aColorOut = aColorIn | kClrDeleted;
      ++Deleted;
      // Overview points belong to no cube's levels.
      if (aCube < 0 || !Keeper || aNumber < 0)
        return;
      if (aScan != CubeScan || aCube != CubeNumber) {
        CubeScan = aScan;
        CubeNumber = aCube;
        Cube = aScan < Keeper->Count() ? Keeper->Catalog(aScan)->GetCube(aCube) : nullptr;
      }
      if (Cube)
        Cube->DeletePoint(uint32_t(aNumber));
    }
    void operator()(int32_t aScan, int32_t aCube, const RPoint3DDbl &, int32_t aNumber, uint32_t, uint32_t aColorIn,
                    uint32_t *aColorOut, TQsPointCatalogFlag aFlag) {
      if (aFlag != TQsPointCatalogFlag::qspmfPoint || OutOfStep || !aColorOut)
        return;
      while (Run < Runs.size() && InRun == Runs[Run].Count) {
        ++Run;
        InRun = 0;
      }
      TQsScanMergeFile::RRow r{};
      if (Run >= Runs.size() || Runs[Run].Scan != aScan || Runs[Run].Cube != aCube || !File.Next(r)) {
        OutOfStep = true;
        return;
      }
      ++InRun;
      if (r.Photo == TQsScanMergeFile::kPainted) {
        const uint32_t rgb = uint32_t(r.X);
        // The pixel's own colour is taken as it stands, without a call.
        *aColorOut = UseScanChannel ? PaintedColorWord(uint8_t(rgb), uint8_t(rgb >> 8), uint8_t(rgb >> 16), aColorIn, true)
                                    : kClrKindColor | (rgb & 0xFFu) << 16 | (rgb & 0xFF00u) | (rgb >> 16 & 0xFFu);
        ++Coloured;
      } else if (r.Photo == kNoPhoto && r.Y == kOutsideMark) {
        ++Outside;
      } else {
        ++Unseen;
        if (!KeepUnseen)
          Delete(aScan, aCube, aNumber, aColorIn, aColorOut);
      }
    }
  } paint{file, runs, aUseScanChannel, aKeepUnseen, aProcessor.PointsCatalogs()};
  if (!file.StartReading())
    return kErrMergeFill;
  Fire(FOnProcStart, kProcMergeColouring);
  // The visit starts with its own flags cleared: a stop asked for before it
  // must end the run here.
  if (Stopped())
    return kErrStopped;
  aProcessor.CubesSelector().SetRange(everywhere);
  code = aProcessor.Visit(aScanNumber, 1, {O::ppoUseSpecRange, O::ppoModify, O::ppoParsePoints, O::ppoCreateNewUpLayer},
                          paint);
  FColoured = paint.Coloured;
  FUnseen = paint.Unseen;
  FDeleted = paint.Deleted;
  FOutsideImage = paint.Outside;
  if (code != 0)
    return code;
  if (paint.OutOfStep || file.Failed())
    return kErrMergeFill;
  // A stop that came after the visit last looked at its flag is still the
  // user's Cancel: the run ends stopped, and its step is taken back whole.
  if (FStopProc)
    return kErrStopped;
  return 0;
}
