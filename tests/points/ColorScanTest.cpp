// Colouring a scan from photographs: the project entries, the choice of the
// photograph that sees a point best, the colour a pixel gives a point, the
// work file, and whole runs on a scanned and photographed scene.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <set>
#include <memory>
#include <random>
#include <tuple>

#include "PhotoProjectWriter.h"
#include "PhotoScene.h"
#include "PointsScene.h"
#include "ortho/ColourScene.h"
#include "foundation/vrxBMP.h"
#include "platform/Parallel.h"
#include "points/QsColorScanCreator.h"
#include "points/QsScanColoring.h"
#include "scans/CatalogFile.h"

using namespace pointstest;
using namespace scanphoto;
namespace fs = std::filesystem;

namespace {

void Touch(const fs::path &p) {
  fs::create_directories(p.parent_path());
  cvxtest::WriteFileBytes(p, "x");
}

} // namespace

TEST(ColorScanEntries, OnlyCompleteProjectsAreTakenAndBmpWinsOverJpeg) {
  cvxtest::TempDir dir;
  struct {
    const char *Name;
    std::vector<const char *> Files;
    const char *Entry;  // null: refused
  } cases[] = {
      {"jpg", {"Image/Image0.jpg", "Calibr/OEI.txt"}, "=Image0.jpg"},
      {"bmp", {"Image/Image0.bmp", "Calibr/OEI.txt"}, "=Image0.bmp"},
      {"both", {"Image/Image0.jpg", "Image/Image0.bmp", "Calibr/OEI.txt"}, "=Image0.bmp"},
      {"noOEI", {"Image/Image0.jpg", "Calibr/other.txt"}, nullptr},
      {"noImage", {"Image/Image1.jpg", "Calibr/OEI.txt"}, nullptr},
      {"noCalibr", {"Image/Image0.jpg"}, nullptr},
  };
  for (const auto &c : cases) {
    const fs::path folder = dir / c.Name;
    for (const char *f : c.Files)
      Touch(folder / f);
    std::string entry;
    const bool taken = ImageProjectEntry(folder, entry);
    EXPECT_EQ(taken, c.Entry != nullptr) << c.Name;
    if (c.Entry) {
      EXPECT_EQ(entry, folder.string() + "/" + c.Entry) << c.Name;
      const RImageProjectEntry e = SplitImageEntry(entry);
      EXPECT_EQ(e.Folder, folder.string() + "/");
      EXPECT_EQ(e.ImageName, std::string(c.Entry + 1));
    }
  }
}

TEST(ColorScanChoice, NearerPhotoWinsAndSimilarScalesPreferTheCentre) {
  auto S = [](double s, double d) { return RPhotoSight{s, d, 0, 0}; };
  struct {
    const char *What;
    std::vector<RPhotoSight> Sights;
    int32_t Best;
  } cases[] = {
      {"larger scale wins", {S(0.3, 10), S(0.5, 900)}, 1},
      {"larger scale wins, either order", {S(0.5, 900), S(0.3, 10)}, 0},
      {"similar scales: the walk ends on the centre", {S(0.55, 100), S(0.50, 50)}, 1},
      {"none sees it", {S(0, 0), S(-1, 0)}, -1},
      // A photograph the point is behind (scale 0) or whose pixel falls
      // outside its border (-1) is never chosen, however small the scales
      // of those that see the point.
      {"behind the camera never wins", {S(0, 0), S(0.05, 400)}, 1},
      {"outside the border never wins", {S(0.04, 9), S(-1, 0), S(0, 0)}, 0},
      {"a nan scale is not a sighting", {S(std::nan(""), 0), S(0.2, 1)}, 1},
  };
  for (const auto &c : cases)
    EXPECT_EQ(ChooseBestPhoto(c.Sights.data(), int32_t(c.Sights.size())), c.Best) << c.What;
}

TEST(ColorScanChoice, PaintedWordIsAColourAndScanChannelKeepsThePointsBrightness) {
  EXPECT_EQ(PaintedColorWord(10, 20, 30, 5000, false), kClrKindColor | (10u << 16) | (20u << 8) | 30u);
  // A bright intensity point painted from a dark pixel keeps its brightness.
  const uint32_t w = PaintedColorWord(40, 20, 20, 100000, true);
  EXPECT_EQ(w & kClrKindMask, kClrKindColor);
  const int r = int((w >> 16) & 255), g = int((w >> 8) & 255), b = int(w & 255);
  EXPECT_NEAR(0.299 * r + 0.587 * g + 0.114 * b, 255, 25);
  EXPECT_GT(r, g);  // the hue stays
  // A colour point gives the luminance of its colour.
  const uint32_t dark = PaintedColorWord(250, 250, 250, kClrKindColor | 0x101010u, true);
  EXPECT_LT((dark >> 16) & 255, 40u);
}

// The spacing a cube's points are sampled at, from the points alone, in
// whatever order and orientation they come: a regular grid's step within a
// quarter (a tilted plane's cells count a little more area than it has).
TEST(ColorScanSpacing, SurfacesTellTheirSamplingStep) {
  std::mt19937 rng(5);
  auto plane = [&](double aStep, double aW, double aH, double aTilt, RPoint3DDbl aAt) {
    std::vector<RPoint3DDbl> v;
    for (double a = 0; a < aW; a += aStep)
      for (double b = 0; b < aH; b += aStep)
        v.push_back({aAt.X + a * std::cos(aTilt), aAt.Y + a * std::sin(aTilt), aAt.Z + b});
    std::shuffle(v.begin(), v.end(), rng);
    return v;
  };
  const struct {
    const char *What;
    std::vector<RPoint3DDbl> Points;
    double Want;
  } cases[] = {
      {"1 m square at 1 cm", plane(0.01, 1, 1, 0, {-0.5, 3.2, -0.4}), 0.01},
      {"square at 3 mm, tilted 45 degrees", plane(0.003, 0.7, 0.7, M_PI / 4, {12.0, -7.5, 0.3}), 0.003},
      {"a 1 m strip 4 cm wide at 1 cm", plane(0.01, 1, 0.04, 0.3, {0.1, 0.2, 0.3}), 0.01},
      {"a corner sliver of 60 points at 2 cm", plane(0.02, 0.2, 0.12, 1.0, {5, 5, 5}), 0.02},
      {"2 x 2 points at 5 m", plane(5, 10, 10, 0, {0, 0, 0}), 0.0},
  };
  for (const auto &c : cases) {
    const double got = SurfaceSpacing(c.Points.data(), c.Points.size());
    if (c.Want == 0)
      EXPECT_EQ(got, 0.0) << c.What;
    else
      EXPECT_NEAR(got, c.Want, 0.25 * c.Want) << c.What << " (" << c.Points.size() << " points)";
  }
  // Coarse sampling is taken for a bounded footprint.
  const std::vector<RPoint3DDbl> sparse = plane(0.5, 5, 5, 0, {0, 0, 0});
  EXPECT_EQ(SurfaceSpacing(sparse.data(), sparse.size()), kMaxSurfaceSpacing);
}

TEST(ColorScanFile, NamesAreUniqueAndTheFileGoesOnEveryExit) {
  cvxtest::TempDir dir;
  // Rows kept in memory, and rows that outgrow memory and go on in the file.
  for (const int64_t memoryRows : {TQsScanMergeFile::kMemoryRows, int64_t(50000), int64_t(120000)}) {
    fs::path a, b;
    {
      TQsScanMergeFile f1, f2;
      ASSERT_TRUE(f1.Create(dir.Path(), 3));
      ASSERT_TRUE(f2.Create(dir.Path(), 3));
      f1.SetMemoryRows(memoryRows);
      a = f1.FileName();
      b = f2.FileName();
      EXPECT_NE(a, b);
      EXPECT_EQ(a.filename().string().rfind("~scanmerge_3_", 0), 0u);
      EXPECT_EQ(a.extension(), ".tmp");
      // Rows survive the block boundaries when rewritten and read back.
      // Row by row, then in runs that cross blocks and the memory's end.
      const int32_t n = 200000;
      for (int32_t i = 0; i < n / 2; ++i)
        ASSERT_TRUE(f1.Append(i % 7, i, -i));
      std::vector<TQsScanMergeFile::RRow> run;
      for (int32_t i = n / 2; i < n; ++i) {
        run.push_back({i % 7, i, -i});
        if (run.size() == 30011 || i == n - 1) {
          ASSERT_TRUE(f1.AppendRows(run.data(), run.size()));
          run.clear();
        }
      }
      ASSERT_TRUE(f1.Finish());
      EXPECT_EQ(f1.Rows(), n);
      ASSERT_TRUE(f1.Rewrite([](TQsScanMergeFile::RRow &r) {
        if (r.Photo == 3)
          r.Y = 1;
        return true;
      }));
      ASSERT_TRUE(f1.StartReading());
      TQsScanMergeFile::RRow r{};
      int32_t i = 0;
      while (f1.Next(r)) {
        ASSERT_EQ(r.Photo, i % 7);
        ASSERT_EQ(r.X, i);
        ASSERT_EQ(r.Y, i % 7 == 3 ? 1 : -i);
        ++i;
      }
      EXPECT_EQ(i, n);
      EXPECT_FALSE(f1.Failed());
      // Rows that went to the file are all there.
      std::error_code ec;
      EXPECT_EQ(fs::file_size(a, ec), memoryRows < n ? uintmax_t(n) * 12 : 0u);
    }
    EXPECT_FALSE(fs::exists(a));
    EXPECT_FALSE(fs::exists(b));
  }
  // A folder that cannot take the file is a failure, not a crash.
  TQsScanMergeFile bad;
  EXPECT_FALSE(bad.Create(dir / "missing", 0));
}

// ---------------------------------------------------------------- whole runs

namespace {

constexpr int32_t kBorder = 10;

// Two cameras looking at the wall from different places, one tilted down.
std::vector<TCamera> Cameras() {
  TCamera a;
  a.X = -1.0, a.Y = 2.0, a.Z = 1.5, a.Alpha = 10, a.Omega = 0, a.Xo = 4, a.Yo = -3;
  TCamera b;
  b.X = 2.5, b.Y = 4.0, b.Z = 2.0, b.Alpha = -15, b.Omega = -8, b.Focus = 650;
  return {a, b};
}

// What the test itself says about a point: the camera that sees it best
// under the program's rule, from the test's own projection.
void TestSights(const std::vector<TCamera> &aCams, const RPoint3DDbl &p, RPhotoSight *aSights) {
  for (size_t i = 0; i < aCams.size(); ++i) {
    const TCamera &c = aCams[i];
    RPhotoSight s;
    double col = 0, row = 0;
    if (c.Project(p.X, p.Y, p.Z, col, row)) {
      s.Scale = -1;
      const int32_t x = int32_t(std::floor(col)), y = int32_t(std::floor(row));
      if (x >= kBorder && y >= kBorder && x < c.Width - kBorder && y < c.Height - kBorder) {
        const double dx = p.X - c.X, dy = p.Y - c.Y, dz = p.Z - c.Z;
        s.Scale = c.Focus / 1000 / std::sqrt(dx * dx + dy * dy + dz * dz);
        s.CentreDist = double(x - c.Width / 2) * (x - c.Width / 2) + double(c.Height / 2 - y) * (c.Height / 2 - y);
        s.X = x;
        s.Y = y;
      }
    }
    aSights[i] = s;
  }
}

std::unique_ptr<TBMP> ToBmp(const TCamera &c) {
  auto bmp = std::make_unique<TBMPMem>();
  bmp->CreateBMP("", c.Width, c.Height, 0, 24);
  const std::vector<uint8_t> rgb = c.Render();
  for (int32_t y = 0; y < c.Height; ++y) {
    uint8_t *line = bmp->GetScanLine(y);
    for (int32_t x = 0; x < c.Width; ++x) {
      const uint8_t *p = &rgb[(size_t(y) * size_t(c.Width) + size_t(x)) * 3];
      line[x * 3] = p[2];
      line[x * 3 + 1] = p[1];
      line[x * 3 + 2] = p[0];
    }
  }
  return bmp;
}

// Photographs rendered as the colourer asks for them; the rasters live as
// long as the returned description.
RScanColorerPhotos TestPhotos(const std::vector<TCamera> &aCams, int *aLoads = nullptr,
                              std::function<TCamera(int32_t)> aFile = nullptr) {
  RScanColorerPhotos ph;
  ph.Count = int32_t(aCams.size());
  ph.Sight = [aCams](const RPoint3DDbl &p, double, const uint8_t *, RPhotoSight *s) { TestSights(aCams, p, s); };
  auto held = std::make_shared<std::vector<std::unique_ptr<TBMP>>>();
  ph.Load = [aCams, aLoads, held, aFile](int32_t i) {
    if (aLoads)
      ++*aLoads;
    held->push_back(ToBmp(aFile ? aFile(i) : aCams[size_t(i)]));
    return held->back().get();
  };
  return ph;
}

std::vector<uint32_t> Words(TScene &s) {
  std::vector<uint32_t> w;
  for (const auto &p : s.Collect(-1, {TPointProcessorOption::ppoParsePoints}))
    w.push_back(p.Clr);
  return w;
}

uint32_t Word(RGB c) { return kClrKindColor | uint32_t(c.R) << 16 | uint32_t(c.G) << 8 | c.B; }

std::vector<TPointIn> WallScan() { return ScanScene(0.3, 0.2, 1.6, -45, 45, -35, 25, 0.4, 0.003); }

} // namespace

TEST(ColorScanRun, SeenPointsTakeTheTextureUnseenKeepTheirWordAndUndoRestoresAll) {
  TScene s;
  s.Open("wall", WallScan());
  const std::vector<TCamera> cams = Cameras();
  const auto before = s.Collect(-1, {TPointProcessorOption::ppoParsePoints});
  ASSERT_GT(before.size(), 10000u);

  s.History.AddAction(TQsHistoryActionCode::hacMergePoints);
  TQsScanColorer colorer;
  int loads = 0;
  ASSERT_EQ(colorer.Run(s.Processor, -1, s.Dir.Path(), TestPhotos(cams, &loads), false), 0);
  s.History.EndAction();
  EXPECT_EQ(loads, 2);  // each photograph decoded once

  const auto after = s.Collect(-1, {TPointProcessorOption::ppoParsePoints});
  ASSERT_EQ(after.size(), before.size());
  int64_t seen = 0, checked = 0;
  std::vector<RPhotoSight> sights(cams.size());
  for (size_t i = 0; i < after.size(); ++i) {
    const RPoint3DDbl &p = after[i].P;
    TestSights(cams, p, sights.data());
    const bool any = std::any_of(sights.begin(), sights.end(), [](const RPhotoSight &x) { return x.Scale > 0; });
    if (!any) {
      ASSERT_EQ(after[i].Clr, before[i].Clr) << "an unseen point changed";
      continue;
    }
    ++seen;
    ASSERT_EQ(after[i].Clr & kClrKindMask, kClrKindColor);
    if (EdgeDistance(p.X, p.Y, p.Z) > 0.05) {
      ++checked;
      ASSERT_EQ(after[i].Clr, Word(SceneColor(p.X, p.Y, p.Z))) << p.X << " " << p.Y << " " << p.Z;
    }
  }
  EXPECT_EQ(colorer.Coloured(), seen);
  EXPECT_EQ(colorer.Unseen(), int64_t(after.size()) - seen);
  EXPECT_GT(seen, 5000);
  EXPECT_GT(colorer.Unseen(), 1000);
  EXPECT_GT(checked, seen / 2);

  // The whole run is one undo step, and undoing it gives every word back.
  ASSERT_EQ(s.History.ActionCount(), 1);
  s.History.ApplyAction(0);
  EXPECT_EQ(s.History.ErrorCode(), 0);
  const auto undone = s.Collect(-1, {TPointProcessorOption::ppoParsePoints});
  ASSERT_EQ(undone.size(), before.size());
  for (size_t i = 0; i < undone.size(); ++i)
    ASSERT_EQ(undone[i].Clr, before[i].Clr);
  // Nothing of the run is left in the temporary folder.
  for (const auto &e : fs::directory_iterator(s.Dir.Path()))
    EXPECT_EQ(e.path().filename().string().find("~scanmerge_"), std::string::npos);
}

TEST(ColorScanRun, EditedCubesAreColouredFromTheirCopyAndDeletedPointsStayDeleted) {
  TScene s;
  s.Open("wall", WallScan());
  // Delete every fifth point first: the cubes are then read from the scan's
  // working copy.
  s.History.AddAction(TQsHistoryActionCode::hacDeletePoints);
  int64_t k = 0;
  auto del = [&](int32_t, int32_t, const RPoint3DDbl &, int32_t, uint32_t, uint32_t aIn, uint32_t *aOut,
                 TQsPointCatalogFlag f) {
    if (f == TQsPointCatalogFlag::qspmfPoint && aOut && k++ % 5 == 0)
      *aOut = aIn | kClrDeleted;
  };
  using O = TPointProcessorOption;
  ASSERT_EQ(s.Processor.Visit(-1, 1, {O::ppoModify, O::ppoParsePoints, O::ppoCreateNewUpLayer}, del), 0);
  s.History.EndAction();
  const size_t kept = s.Collect(-1, {O::ppoParsePoints}).size();

  s.History.AddAction(TQsHistoryActionCode::hacMergePoints);
  TQsScanColorer colorer;
  // More rows than memory takes here: the work file holds them.
  colorer.SetWorkMemoryRows(5000);
  ASSERT_EQ(colorer.Run(s.Processor, 0, s.Dir.Path(), TestPhotos(Cameras()), false), 0);
  s.History.EndAction();
  const auto after = s.Collect(-1, {O::ppoParsePoints});
  EXPECT_EQ(after.size(), kept);
  EXPECT_EQ(colorer.Coloured() + colorer.Unseen(), int64_t(kept));
  int64_t wrong = 0;
  for (const auto &p : after)
    if ((p.Clr & kClrKindMask) == kClrKindColor && EdgeDistance(p.P.X, p.P.Y, p.P.Z) > 0.05 &&
        p.Clr != Word(SceneColor(p.P.X, p.P.Y, p.P.Z)))
      ++wrong;
  EXPECT_EQ(wrong, 0);
}

TEST(ColorScanRun, StopsAndBadPhotographsLeaveEveryPointAsItWas) {
  TScene s;
  s.Open("wall", WallScan());
  const std::vector<uint32_t> before = Words(s);
  const std::vector<TCamera> cams = Cameras();
  struct {
    const char *What;
    int StopAfterSights;  // 0: no stop
    bool BadPhoto, SmallPhoto;
    int32_t Code;
  } cases[] = {
      {"stop while choosing photographs", 2000, false, false, 1},
      {"a photograph that cannot be read", 0, true, false, kErrMergeImage},
  };
  for (const auto &c : cases) {
    TQsScanColorer colorer;
    RScanColorerPhotos ph = TestPhotos(cams);
    int sights = 0;
    auto sight = ph.Sight;
    ph.Sight = [&, sight](const RPoint3DDbl &p, double sp, const uint8_t *a, RPhotoSight *x) {
      if (c.StopAfterSights && ++sights == c.StopAfterSights)
        colorer.StopProc();
      sight(p, sp, a, x);
    };
    if (c.BadPhoto)
      ph.Load = [](int32_t) { return static_cast<TBMP *>(nullptr); };
    s.History.AddAction(TQsHistoryActionCode::hacMergePoints);
    EXPECT_EQ(colorer.Run(s.Processor, -1, s.Dir.Path(), ph, false), c.Code) << c.What;
    s.History.EndAction();
    EXPECT_EQ(Words(s), before) << c.What;
  }
}

TEST(ColorScanRun, AStopWhileColouringEndsTheStepAndUndoRestoresEveryPoint) {
  TScene s;
  // Enough points for the visit to look at its stop flag while it colours.
  s.Open("wall", ScanScene(0.3, 0.2, 1.6, -45, 45, -35, 25, 0.2, 0.003));
  const std::vector<uint32_t> before = Words(s);
  ASSERT_GT(before.size(), 120000u);
  TQsScanColorer colorer;
  bool colouring = false;
  colorer.SetOnProcStart([&](int32_t c) { colouring = c == kProcMergeColouring; });
  s.Processor.SetOnProcChange([&](int32_t) {
    if (colouring)
      colorer.StopProc();
  });
  s.History.AddAction(TQsHistoryActionCode::hacMergePoints);
  EXPECT_EQ(colorer.Run(s.Processor, -1, s.Dir.Path(), TestPhotos(Cameras()), false), kErrStopped);
  s.History.EndAction();
  s.Processor.SetOnProcChange(nullptr);
  // Part of the points were coloured before the stop...
  const std::vector<uint32_t> stopped = Words(s);
  EXPECT_NE(stopped, before);
  EXPECT_GT(colorer.Coloured(), 0);
  EXPECT_LT(colorer.Coloured() + colorer.Unseen(), int64_t(before.size()));
  // ...and the one undo step takes them all back.
  ASSERT_EQ(s.History.ActionCount(), 1);
  s.History.ApplyAction(0);
  EXPECT_EQ(Words(s), before);
}

TEST(ColorScanRun, APhotographSmallerThanItsOrientationSaysLeavesThosePointsAndCountsThem) {
  TScene s;
  s.Open("wall", WallScan());
  const std::vector<TCamera> cams = Cameras();
  // The file of the first photograph holds only its top half.
  RScanColorerPhotos ph = TestPhotos(cams, nullptr, [cams](int32_t i) {
    TCamera c = cams[size_t(i)];
    if (i == 0)
      c.Height /= 2;
    return c;
  });
  TQsScanColorer colorer;
  s.History.AddAction(TQsHistoryActionCode::hacMergePoints);
  ASSERT_EQ(colorer.Run(s.Processor, -1, s.Dir.Path(), ph, false), 0);
  s.History.EndAction();
  EXPECT_GT(colorer.OutsideImage(), 100);
  EXPECT_GT(colorer.Coloured(), 1000);
}

// ---------------------------------------------------------------- the tool

namespace {

// Whether the test's own projection says camera c sees p inside the usable
// border (10 pixels: the photographs have no black edge); -1 when the pixel
// lies too near the border to say.
int SeesInside(const TCamera &c, const RPoint3DDbl &p, int32_t aBorder = 10) {
  double col = 0, row = 0;
  if (!c.Project(p.X, p.Y, p.Z, col, row))
    return 0;
  const double lo = aBorder, hiX = c.Width - aBorder, hiY = c.Height - aBorder;
  const double m = 1.5;
  if (col > lo + m && row > lo + m && col < hiX - m && row < hiY - m)
    return 1;
  if (col < lo - m || row < lo - m || col > hiX + m || row > hiY + m)
    return 0;
  return -1;
}

} // namespace

TEST(ColorScanCreator, ColoursFromImageProjectsOnDiskAndUndoRestoresEveryPoint) {
  TScene s;
  s.Open("wall", WallScan());
  std::vector<TCamera> cams = Cameras();
  // A third camera looks away from the wall: every wall point is behind it,
  // and it must never colour one, though the others see the wall at scales
  // below 0.1.
  TCamera away;
  away.X = 0, away.Y = 6, away.Z = 1.5, away.Alpha = 180, away.Omega = -20;
  cams.push_back(away);
  TQsColorScanCreator &creator = s.Tools.ColorScanCreator();
  creator.ImageList().clear();
  for (size_t i = 0; i < cams.size(); ++i) {
    const fs::path folder = WriteImageProject(s.Dir / "photos" / ("st" + std::to_string(i)), cams[i]);
    std::string entry;
    ASSERT_TRUE(ImageProjectEntry(folder, entry));
    creator.ImageList().push_back(entry);
  }
  std::vector<int32_t> errors;
  s.Tools.SetOnError([&](int32_t c) { errors.push_back(c); });
  const auto before = s.Collect(-1, {TPointProcessorOption::ppoParsePoints});

  creator.SetPhotoFromScaner(true);
  creator.SetViewScanNumber(-1);
  s.History.AddAction(TQsHistoryActionCode::hacMergePoints);
  creator.Run();
  EXPECT_TRUE(errors.empty()) << errors.front();
  EXPECT_EQ(creator.ErrorCode(), 0);
  EXPECT_EQ(creator.PhotoCount(), 3);
  ASSERT_EQ(s.History.ActionCount(), 1);

  const auto after = s.Collect(-1, {TPointProcessorOption::ppoParsePoints});
  ASSERT_EQ(after.size(), before.size());
  int64_t seen = 0, unseen = 0, checked = 0, worst = 0;
  int64_t near8 = 0;
  for (size_t i = 0; i < after.size(); ++i) {
    const RPoint3DDbl &p = after[i].P;
    int any = 0;
    for (const TCamera &c : cams) {
      const int v = SeesInside(c, p);
      if (v == 1 || (v == -1 && any == 0))
        any = v;
    }
    if (any == -1)
      continue;
    if (any == 0) {
      ++unseen;
      ASSERT_EQ(after[i].Clr, before[i].Clr) << "an unseen point changed";
      continue;
    }
    ++seen;
    ASSERT_EQ(after[i].Clr & kClrKindMask, kClrKindColor);
    if (EdgeDistance(p.X, p.Y, p.Z) < 0.06)
      continue;
    ++checked;
    const RGB want = SceneColor(p.X, p.Y, p.Z);
    const int dr = std::abs(int((after[i].Clr >> 16) & 255) - want.R);
    const int dg = std::abs(int((after[i].Clr >> 8) & 255) - want.G);
    const int db = std::abs(int(after[i].Clr & 255) - want.B);
    worst = std::max<int64_t>(worst, std::max({dr, dg, db}));
    near8 += std::max({dr, dg, db}) > 8;
  }
  // Within JPEG loss of the texture: nearly all within a few levels, the
  // few left near an edge of a square within the ringing of its block
  // (each pixel taken where its centre lies, as the orientation measures).
  EXPECT_LE(worst, 32);
  EXPECT_LT(near8, checked / 100);
  EXPECT_GT(checked, seen / 2);
  EXPECT_GT(unseen, 1000);
  EXPECT_NEAR(double(creator.Coloured()), double(seen), 0.02 * double(seen));

  s.History.ApplyAction(0);
  const auto undone = s.Collect(-1, {TPointProcessorOption::ppoParsePoints});
  ASSERT_EQ(undone.size(), before.size());
  for (size_t i = 0; i < undone.size(); ++i)
    ASSERT_EQ(undone[i].Clr, before[i].Clr);
  // The run's work files are gone.
  for (const auto &e : fs::recursive_directory_iterator(s.Dir.Path()))
    EXPECT_EQ(e.path().filename().string().find("~scanmerge_"), std::string::npos) << e.path();
}

// Image projects are files from outside: a broken one ends the run with its
// code, every point as it was, no undo step and no work file left.
// Cancel pressed as the colouring ends (the window pumps its messages while
// the step is closed, after the last look at the stop flag) is still the
// user's Cancel: the run ends stopped, so the page takes the step back,
// rather than keeping every point coloured under "Canceled!".
TEST(ColorScanCreator, ACancelAsTheColouringEndsEndsItStopped) {
  TScene s;
  s.Open("wall", WallScan());
  TQsColorScanCreator &creator = s.Tools.ColorScanCreator();
  creator.ImageList().clear();
  const std::vector<TCamera> cams = Cameras();
  for (size_t i = 0; i < cams.size(); ++i) {
    const fs::path folder = WriteImageProject(s.Dir / "photos" / ("st" + std::to_string(i)), cams[i]);
    std::string entry;
    ASSERT_TRUE(ImageProjectEntry(folder, entry));
    creator.ImageList().push_back(entry);
  }
  const auto before = s.Collect(-1, {TPointProcessorOption::ppoParsePoints});
  creator.SetPhotoFromScaner(true);
  creator.SetViewScanNumber(-1);
  creator.SetOnHistoryActionEnd([&] {
    s.History.EndAction();
    creator.StopProc();
  });
  s.History.AddAction(TQsHistoryActionCode::hacMergePoints);
  creator.Run();
  EXPECT_EQ(creator.ErrorCode(), kErrStopped);
  ASSERT_EQ(s.History.ActionCount(), 1);
  s.History.ApplyAction(0);
  const auto after = s.Collect(-1, {TPointProcessorOption::ppoParsePoints});
  ASSERT_EQ(after.size(), before.size());
  for (size_t i = 0; i < after.size(); ++i)
    ASSERT_EQ(after[i].Clr, before[i].Clr) << i;
}

TEST(ColorScanCreator, BrokenProjectsEndWithAnErrorAndChangeNothing) {
  struct {
    const char *What;
    std::function<void(const fs::path &)> Break;
  } cases[] = {
      {"truncated photograph",
       [](const fs::path &f) { fs::resize_file(f / "Image" / "Image0.jpg", 300); }},
      {"photograph that is no JPEG", [](const fs::path &f) { cvxtest::WriteFileBytes(f / "Image" / "Image0.jpg", "GIF89a"); }},
      {"orientation file of garbage",
       [](const fs::path &f) { cvxtest::WriteFileBytes(f / "Calibr" / "OEI.txt", std::string(5000, '\xff')); }},
      {"project folder gone", [](const fs::path &f) { fs::remove_all(f); }},
  };
  for (const auto &c : cases) {
    TScene s;
    s.Open("wall", WallScan());
    const std::vector<uint32_t> before = Words(s);
    TQsColorScanCreator &creator = s.Tools.ColorScanCreator();
    creator.ImageList().clear();
    const std::vector<TCamera> cams = Cameras();
    for (size_t i = 0; i < cams.size(); ++i) {
      const fs::path folder = WriteImageProject(s.Dir / "photos" / ("st" + std::to_string(i)), cams[i]);
      creator.ImageList().push_back(folder.string() + "/=Image0.jpg");
    }
    c.Break(s.Dir / "photos" / "st1");
    std::set<std::string> files;
    for (const auto &e : fs::directory_iterator(s.Dir.Path()))
      files.insert(e.path().filename().string());
    s.History.AddAction(TQsHistoryActionCode::hacMergePoints);
    creator.Run();
    EXPECT_NE(creator.ErrorCode(), 0) << c.What;
    EXPECT_EQ(Words(s), before) << c.What;
    EXPECT_EQ(s.History.ActionCount(), 0) << c.What;
    for (const auto &e : fs::directory_iterator(s.Dir.Path()))
      EXPECT_TRUE(files.count(e.path().filename().string())) << c.What << ": " << e.path();
  }
}

// A project never oriented (all six exterior elements 0, as a new project
// is written, or its focus 0) is refused naming it, every point as it was;
// an oriented one whose elements happen to sum to 0 colours as any other.
TEST(ColorScanCreator, AProjectNeverOrientedIsRefusedNamingIt) {
  TCamera zeroSum = Cameras()[0];
  zeroSum.Alpha = -2.5; // -1 + 2 + 1.5 - 2.5 + 0 + 0
  const struct {
    const char *What;
    std::function<void(const fs::path &)> Write;
    int32_t Code;
  } cases[] = {
      {"all six elements 0, focus set",
       [](const fs::path &f) { phototest::WriteOEI(f / "Calibr" / "OEI.txt", 640, 480, 0, 0, 0, 0, 0, 0, 500, 0, 0); },
       kErrPhotoNotOriented},
      {"placed, focus 0",
       [](const fs::path &f) {
         phototest::WriteOEI(f / "Calibr" / "OEI.txt", 640, 480, -1.0, 2.0, 1.5, 10, 0, 0, 0, 0, 0);
       },
       kErrPhotoNotOriented},
      {"oriented, elements summing to 0", [zeroSum](const fs::path &f) { WriteImageProject(f, zeroSum); }, 0},
  };
  for (const auto &c : cases) {
    TScene s;
    s.Open("wall", WallScan());
    const std::vector<uint32_t> before = Words(s);
    TQsColorScanCreator &creator = s.Tools.ColorScanCreator();
    creator.ImageList().clear();
    const fs::path good = WriteImageProject(s.Dir / "photos" / "st0", Cameras()[1]);
    const fs::path tried = WriteImageProject(s.Dir / "photos" / "st1", Cameras()[0]);
    c.Write(tried);
    for (const fs::path &f : {good, tried})
      creator.ImageList().push_back(f.string() + "/=Image0.jpg");
    creator.SetPhotoFromScaner(true);
    creator.SetViewScanNumber(-1);
    s.History.AddAction(TQsHistoryActionCode::hacMergePoints);
    creator.Run();
    EXPECT_EQ(creator.ErrorCode(), c.Code) << c.What;
    if (c.Code != 0) {
      EXPECT_EQ(creator.NotOrientedProject(), tried.string() + "/") << c.What;
      EXPECT_EQ(Words(s), before) << c.What;
      EXPECT_EQ(s.History.ActionCount(), 0) << c.What;
    } else {
      EXPECT_TRUE(creator.NotOrientedProject().empty()) << c.What;
      EXPECT_GT(creator.Coloured(), 5000) << c.What;
    }
  }
}

// ---------------------------------------------------------------- line of sight

namespace {

// A room (floor, back wall) with a box standing on the floor, at local-grid
// coordinates, scanned from the box's right and photographed from the left
// and the right, high up and converging, as a hand-held series is taken. The
// left photograph sees part of the floor and wall behind the box hidden by
// it; the scanner, standing elsewhere, measured those points all the same.
struct TRoomRun {
  TScene Scene;
  std::vector<phototest::Camera> Cams;
  std::vector<std::string> Folders;

  TRoomRun() {
    using colourscene::V3;
    const V3 o{colourscene::X0, colourscene::Y0, colourscene::Z0};
    // The scanner: rays on an angle grid all round, range noise,
    // intensities over the whole scale.
    const V3 s = o + V3{7.2, 6.8, 1.7};
    std::mt19937 rng(37);
    std::normal_distribution<double> noise(0.0, 0.003);
    std::uniform_int_distribution<uint32_t> intensity(0, 100000);
    std::vector<TPointIn> pts;
    const double deg = M_PI / 180;
    for (double h = 0; h < 360; h += 0.3)
      for (double v = -70; v <= 30; v += 0.3) {
        const V3 dir{std::cos(v * deg) * std::sin(h * deg), std::cos(v * deg) * std::cos(h * deg), std::sin(v * deg)};
        double t = 0;
        int obj = 0;
        if (!colourscene::Hit(s, dir, t, obj))
          continue;
        // In the scanner's own frame; the scan's transform puts it on the
        // local grid.
        const V3 p = (t + noise(rng)) * dir;
        pts.push_back(TPointIn{p.x, p.y, p.z, intensity(rng)});
      }
    const int32_t scan = Scene.Open("room", pts);
    TTransformMatrix m{};
    for (int k = 0; k < 16; ++k)
      m[size_t(k)] = k % 5 == 0 ? 1.0 : 0.0;
    m[3] = s.x, m[7] = s.y, m[11] = s.z;
    Scene.Scan(scan).SetTransformMatrix(m);
    // The left photograph is aimed at the floor the box hides from it, so
    // of two photographs at like scales its pixel lies nearer its centre.
    const std::pair<V3, V3> views[] = {{{1.5, -1.07, 8.57}, {5.0, 6.2, 0}}, {{6.5, -1.07, 8.57}, {6.5, 4, 0.5}}};
    for (const auto &[at, target] : views) {
      const phototest::Camera c(o + at, o + target, 800, 960, 840);
      Cams.push_back(c);
      Folders.push_back(phototest::WriteProject(
          Scene.Dir / "photos" / ("cam" + std::to_string(Cams.size())), c,
          phototest::Render(c, [](V3 a, V3 u) { return colourscene::Shade(a, u); }), true));
    }
  }
  // The object a scan point lies on (by where it is), and how far it lies
  // from the edge of its face: points near an outline may fairly take
  // either side's colour.
  static int Object(const RPoint3DDbl &p, double &aEdge) {
    const double x = p.X - colourscene::X0, y = p.Y - colourscene::Y0, z = p.Z - colourscene::Z0;
    const double e = 0.02;
    if (x > 3.5 - e && x < 4.5 + e && y > 4 - e && y < 5 + e && z > -e && z < 1.5 + e) {
      // On the face nearest: the distance to that face's border lines.
      const double f[3] = {std::min(std::fabs(x - 3.5), std::fabs(4.5 - x)),
                           std::min(std::fabs(y - 4), std::fabs(5 - y)), std::min(std::fabs(z), std::fabs(1.5 - z))};
      const int face = int(std::min_element(f, f + 3) - f);
      aEdge = std::min(f[(face + 1) % 3], f[(face + 2) % 3]);
      return colourscene::Box;
    }
    if (std::fabs(y - 10) < 0.05) {
      aEdge = std::min({z, 4 - z, x, 8 - x});
      return colourscene::Wall;
    }
    aEdge = std::min({std::hypot(std::max({3.5 - x, x - 4.5, 0.0}), std::max({4 - y, y - 5, 0.0})), 10 - y, x, 8 - x, y});
    return colourscene::Floor;
  }
  struct RStats {
    int64_t Checked = 0, Wrong = 0, Worst = 0;
    double Mean = 0;
    int64_t HiddenFromLeft = 0; // checked points inside the left photograph behind the box
    int64_t WrongHidden = 0;    // of those, coloured far from their texture
  };
  // Every coloured point well inside its face against the scene's texture.
  RStats Check(const std::vector<TScene::TSeen> &aPoints) const {
    RStats st;
    double sum = 0;
    for (const auto &p : aPoints) {
      if ((p.Clr & kClrKindMask) != kClrKindColor)
        continue;
      double edge = 0;
      const int obj = Object(p.P, edge);
      if (edge < 0.08)
        continue;
      const colourscene::V3 v{p.P.X, p.P.Y, p.P.Z};
      const phototest::RGB t = colourscene::Texture(obj, v);
      const int d = std::max({std::abs(int((p.Clr >> 16) & 255) - t.r), std::abs(int((p.Clr >> 8) & 255) - t.g),
                              std::abs(int(p.Clr & 255) - t.b)});
      ++st.Checked;
      sum += d;
      st.Worst = std::max<int64_t>(st.Worst, d);
      st.Wrong += d > 40;
      // Hidden from the left photograph: inside its frame, and something
      // stands clearly (5 cm) nearer on the ray to it.
      double px = 0, py = 0;
      const phototest::Camera &left = Cams[0];
      if (left.Project(v, px, py) && px > 12 && py > 12 && px < left.W - 13 && py < left.H - 13) {
        const colourscene::V3 ray = v - left.Centre;
        const double len = std::sqrt(phototest::Dot(ray, ray));
        double hit = 0;
        int what = 0;
        colourscene::Hit(left.Centre, (1.0 / len) * ray, hit, what);
        if (hit < len - 0.05) {
          ++st.HiddenFromLeft;
          st.WrongHidden += d > 40;
        }
      }
    }
    st.Mean = st.Checked ? sum / double(st.Checked) : 0;
    return st;
  }
};

} // namespace

// Points the left photograph sees only as the box standing in front of them
// are coloured from the right one, which sees them: no point takes the
// colour of what hides it.
TEST(ColorScanCreator, PointsHiddenInAPhotographTakeTheirColourFromOneThatSeesThem) {
  TRoomRun room;
  TQsColorScanCreator &creator = room.Scene.Tools.ColorScanCreator();
  creator.ImageList().clear();
  for (const std::string &f : room.Folders)
    creator.ImageList().push_back(f + "=Image0.jpg");
  creator.SetPhotoFromScaner(true);
  creator.SetStayGrayScalePoints(true);
  creator.SetViewScanNumber(-1);
  room.Scene.History.AddAction(TQsHistoryActionCode::hacMergePoints);
  creator.Run();
  room.Scene.History.EndAction();
  ASSERT_EQ(creator.ErrorCode(), 0);
  const auto after = room.Scene.Collect(-1, {TPointProcessorOption::ppoParsePoints});
  const TRoomRun::RStats st = room.Check(after);
  std::printf("[ scan colour vs texture ] checked %lld, wrong (>40) %lld, mean %.2f, worst %lld; hidden from the "
              "left photograph %lld, of them wrong %lld\n",
              (long long)st.Checked, (long long)st.Wrong, st.Mean, (long long)st.Worst, (long long)st.HiddenFromLeft,
              (long long)st.WrongHidden);
  ASSERT_GT(st.Checked, 100000);
  // The fixture shows the fault: thousands of checked points lie where the
  // box hides them from the left photograph, which is aimed at them (of
  // them, 12 % took the box's colour before points could be hidden). Those
  // that remain lie where the box meets the floor behind it: from the
  // scanner's side the box's faces that hide them were never measured.
  EXPECT_GT(st.HiddenFromLeft, 5000);
  EXPECT_LT(st.WrongHidden, st.HiddenFromLeft / 25);
  EXPECT_LT(st.Wrong, st.Checked / 1000);
  EXPECT_LT(st.Mean, 1.5);
}

// ---------------------------------------------------------------- occluders

namespace {

// A textured wall with a box held in front of it, at local-grid
// coordinates. One photograph stands 1.5 m before the box, so the box hides
// a large part of the wall from it; a second one, further off to the side,
// sees that part of the wall. The box is magenta in the photographs.
namespace occl {

using phototest::V3;
inline const V3 O{1000, 2000, 100};
constexpr double kWallY = 6;
// The box, and the same box grown or shrunk by aGrow on every side.
inline bool HitBox(V3 o, V3 u, double &t, double aGrow = 0) {
  const V3 l = o - O;
  const double lo[3] = {2.5 - aGrow, 3.5 - aGrow, 0.6 - aGrow}, hi[3] = {3.5 + aGrow, 4.5 + aGrow, 1.6 + aGrow};
  const double oo[3] = {l.x, l.y, l.z}, uu[3] = {u.x, u.y, u.z};
  double t0 = -1e300, t1 = 1e300;
  for (int k = 0; k < 3; ++k) {
    if (uu[k] == 0) {
      if (oo[k] < lo[k] || oo[k] > hi[k])
        return false;
      continue;
    }
    double a = (lo[k] - oo[k]) / uu[k], b = (hi[k] - oo[k]) / uu[k];
    if (a > b)
      std::swap(a, b);
    t0 = std::max(t0, a);
    t1 = std::min(t1, b);
  }
  if (t0 > t1 || t0 <= 1e-9)
    return false;
  t = t0;
  return true;
}
inline bool HitWall(V3 o, V3 u, double &t) {
  const V3 l = o - O;
  if (u.y == 0)
    return false;
  const double s = (kWallY - l.y) / u.y;
  const V3 q = l + s * u;
  if (!(s > 1e-9) || q.x < 0 || q.x > 6 || q.z < 0 || q.z > 3)
    return false;
  t = s;
  return true;
}
inline phototest::RGB WallTexture(V3 p) {
  const double x = p.x - O.x, z = p.z - O.z;
  return {colourscene::B8(60 + 40 * std::cos(0.9 * x)), colourscene::B8(150 + 50 * std::sin(1.1 * z)),
          colourscene::B8(170 + 40 * std::sin(0.5 * x + 0.3 * z))};
}
constexpr phototest::RGB kMagenta{230, 30, 230};

// What a photograph sees along a ray.
inline phototest::RGB Shade(V3 o, V3 u) {
  double tb = 0, tw = 0;
  const bool b = HitBox(o, u, tb), w = HitWall(o, u, tw);
  if (b && (!w || tb < tw))
    return kMagenta;
  if (w)
    return WallTexture(o + tw * u);
  return {20, 20, 20};
}

// A scanner at aAt sweeping an angle grid of aStep radians over the corners
// of the box [aLo, aHi] (local coordinates), with 2 mm range noise and a
// beam of 3 mm + 0.25 mrad x range whose returns are averaged over the
// surfaces it meets (so points at an outline lie between the surfaces).
// aHit is the nearest surface the scanner measures. Points come in the
// scanner's own frame.
template <class THit>
std::vector<TPointIn> Sweep(V3 aAt, double aStep, V3 aLo, V3 aHi, THit aHit, uint32_t aSeed, V3 aOrigin = O) {
  const V3 at = aOrigin + aAt;
  double h0 = 1e9, h1 = -1e9, v0 = 1e9, v1 = -1e9;
  for (int k = 0; k < 8; ++k) {
    const V3 c{(k & 1) ? aHi.x : aLo.x, (k & 2) ? aHi.y : aLo.y, (k & 4) ? aHi.z : aLo.z};
    const V3 d = c - aAt;
    const double h = std::atan2(d.x, d.y), v = std::atan2(d.z, std::hypot(d.x, d.y));
    h0 = std::min(h0, h), h1 = std::max(h1, h), v0 = std::min(v0, v), v1 = std::max(v1, v);
  }
  std::mt19937 rng(aSeed);
  std::normal_distribution<double> noise(0.0, 0.002);
  std::uniform_int_distribution<uint32_t> intensity(0, 100000);
  std::vector<TPointIn> pts;
  for (double h = h0 - 0.02; h <= h1 + 0.02; h += aStep)
    for (double v = v0 - 0.02; v <= v1 + 0.02; v += aStep) {
      const V3 dir{std::cos(v) * std::sin(h), std::cos(v) * std::cos(h), std::sin(v)};
      double t = 0;
      if (!aHit(at, dir, t))
        continue;
      // The beam's footprint: four rays at its rim beside the centre one.
      const V3 right = phototest::Unit(phototest::Cross(dir, V3{0, 0, 1}));
      const V3 up = phototest::Cross(right, dir);
      const double r = (0.003 + 0.00025 * t) / 2;
      double sum = t;
      int n = 1;
      for (const V3 off : {r * right, -1.0 * r * right, r * up, -1.0 * r * up}) {
        double ts = 0;
        if (aHit(at + off, dir, ts)) {
          sum += ts;
          ++n;
        }
      }
      const V3 p = (sum / n + noise(rng)) * dir;
      pts.push_back(TPointIn{p.x, p.y, p.z, intensity(rng)});
    }
  return pts;
}

} // namespace occl

struct TOccluderRun {
  TScene Scene;
  std::vector<phototest::Camera> Cams;
  int32_t WallScan = -1;

  // aBoxStep: the box scanner's angle step; aBoxOwnScan: the box is held
  // in a second open scan (hidden from the views with aHidden), else both
  // stations' points make one scan.
  TOccluderRun(double aBoxStep, bool aBoxOwnScan, bool aHidden = false) {
    using occl::V3;
    // The wall's scanner, 5 m from the wall (about a centimetre between
    // points there), and a second station 1.6 m from the box, its scan cut
    // to the box.
    const V3 station{4.5, 1.0, 1.5}, boxStation{2.3, 2.3, 1.9};
    auto wallOnly = [](V3 o, V3 u, double &t) { return occl::HitWall(o, u, t); };
    auto boxOnly = [](V3 o, V3 u, double &t) { return occl::HitBox(o, u, t); };
    std::vector<TPointIn> wall = occl::Sweep(station, 0.002, V3{0, 6, 0}, V3{6, 6, 3}, wallOnly, 11);
    std::vector<TPointIn> box = occl::Sweep(boxStation, aBoxStep, V3{2.5, 3.5, 0.6}, V3{3.5, 4.5, 1.6}, boxOnly, 12);
    // Each scan in its first scanner's own frame, placed on the grid by its
    // transform.
    auto place = [this](int32_t aScan, V3 aStation) {
      TTransformMatrix m{};
      for (int k = 0; k < 16; ++k)
        m[size_t(k)] = k % 5 == 0 ? 1.0 : 0.0;
      const V3 s = occl::O + aStation;
      m[3] = s.x, m[7] = s.y, m[11] = s.z;
      Scene.Scan(aScan).SetTransformMatrix(m);
    };
    if (!aBoxOwnScan) {
      const V3 d = boxStation - station;
      for (TPointIn p : box)
        wall.push_back(TPointIn{p.X + d.x, p.Y + d.y, p.Z + d.z, p.Clr});
    }
    WallScan = Scene.Open("wall", wall);
    place(WallScan, station);
    if (aBoxOwnScan) {
      const int32_t n = Scene.Open("box", box);
      place(n, boxStation);
      Scene.Scan(n).SetVisible(!aHidden);
    }
    const std::pair<V3, V3> views[] = {{{3.0, 2.0, 1.3}, {3.0, 6.0, 1.2}}, {{-2.0, 1.0, 1.4}, {2.8, 6.0, 1.1}}};
    // The photographs are the same in every case: rendered once.
    static std::vector<std::vector<uint8_t>> rendered;
    for (const auto &[at, target] : views) {
      const phototest::Camera c(occl::O + at, occl::O + target, 2000, 2400, 1800);
      Cams.push_back(c);
      if (rendered.size() < Cams.size())
        rendered.push_back(phototest::Render(c, occl::Shade));
      std::string folder = phototest::WriteProject(Scene.Dir / "photos" / ("p" + std::to_string(Cams.size())), c,
                                                   rendered[Cams.size() - 1], true);
      Scene.Tools.ColorScanCreator().ImageList().push_back(folder + "=Image0.jpg");
    }
  }

  struct RStats {
    int64_t Behind = 0, WrongBehind = 0, ColouredBehind = 0;
    int64_t Clear = 0, WrongClear = 0, ColouredClear = 0;
    // Outside the near photograph, hidden from the far one by the box's
    // side, which its scanner saw at a glancing angle (points about 1 cm
    // apart one way, near 10 cm the other).
    int64_t BehindSide = 0, WrongBehindSide = 0;
  };
  // The wall points against the wall's texture: those the box clearly hides
  // from the near photograph (its ray meets the box shrunk by 3 cm), and
  // those clearly in its sight (the ray misses the box grown by 3 cm).
  RStats Check() {
    RStats st;
    const phototest::Camera &near = Cams[0];
    for (const auto &p : Scene.Collect(WallScan, {TPointProcessorOption::ppoParsePoints})) {
      const occl::V3 v{p.P.X, p.P.Y, p.P.Z};
      const double wx = v.x - occl::O.x, wz = v.z - occl::O.z;
      if (std::fabs(v.y - occl::O.y - occl::kWallY) > 0.03 || wx < 0.03 || wx > 5.97 || wz < 0.03 || wz > 2.97)
        continue;
      const bool coloured = (p.Clr & kClrKindMask) == kClrKindColor;
      const phototest::RGB w = occl::WallTexture(v);
      const bool wrong = coloured && std::max({std::abs(int((p.Clr >> 16) & 255) - w.r),
                                               std::abs(int((p.Clr >> 8) & 255) - w.g),
                                               std::abs(int(p.Clr & 255) - w.b)}) > 40;
      double px = 0, py = 0;
      if (!near.Project(v, px, py) || px < -16 || py < -16 || px > near.W + 16 || py > near.H + 16) {
        const phototest::Camera &far = Cams[1];
        const occl::V3 ray = v - far.Centre;
        const double len = std::sqrt(phototest::Dot(ray, ray));
        double t = 0;
        if (far.Project(v, px, py) && px > 15 && py > 15 && px < far.W - 16 && py < far.H - 16 &&
            occl::HitBox(far.Centre, (1.0 / len) * ray, t, -0.03) && t < len) {
          ++st.BehindSide;
          st.WrongBehindSide += wrong;
        }
        continue;
      }
      if (px < 15 || py < 15 || px > near.W - 16 || py > near.H - 16)
        continue;
      const occl::V3 ray = v - near.Centre;
      const double len = std::sqrt(phototest::Dot(ray, ray));
      const occl::V3 u = (1.0 / len) * ray;
      double t = 0;
      const bool behind = occl::HitBox(near.Centre, u, t, -0.03) && t < len;
      const bool clear = !(occl::HitBox(near.Centre, u, t, 0.03) && t < len);
      if (!behind && !clear)
        continue;
      (behind ? st.Behind : st.Clear) += 1;
      (behind ? st.WrongBehind : st.WrongClear) += wrong;
      (behind ? st.ColouredBehind : st.ColouredClear) += coloured;
    }
    return st;
  }
};

} // namespace

// The box hides the wall behind it from the near photograph whichever open
// scan holds it and however far apart its points fall in that photograph:
// the wall behind it takes its colour from the photograph that sees it, and
// the wall in sight keeps being coloured.
TEST(ColorScanCreator, AnOccluderInAnyOpenScanHidesTheWallBehindIt) {
  const struct {
    const char *What;
    double BoxStep;
    bool OwnScan, Hidden;
  } cases[] = {
      {"box in a second scan at 1 cm", 0.00625, true, false},
      {"box in a second scan at 3 mm", 0.0019, true, false},
      {"box in a second scan at 1 cm, hidden from the views", 0.00625, true, true},
      {"box in the wall's scan at 1 cm", 0.00625, false, false},
      {"box in the wall's scan at 3 mm", 0.0019, false, false},
  };
  for (const auto &c : cases) {
    TOccluderRun run(c.BoxStep, c.OwnScan, c.Hidden);
    TQsColorScanCreator &creator = run.Scene.Tools.ColorScanCreator();
    creator.SetPhotoFromScaner(true);
    creator.SetStayGrayScalePoints(true);
    // The wall's own tab: only the wall is coloured.
    creator.SetViewScanNumber(run.WallScan);
    run.Scene.History.AddAction(TQsHistoryActionCode::hacMergePoints);
    creator.Run();
    run.Scene.History.EndAction();
    ASSERT_EQ(creator.ErrorCode(), 0) << c.What;
    const TOccluderRun::RStats st = run.Check();
    std::printf("[ %s ] wall behind the box %lld: wrong %lld, coloured %lld; in sight %lld: wrong %lld, coloured "
                "%lld; behind its side from the far photograph %lld: wrong %lld\n",
                c.What, (long long)st.Behind, (long long)st.WrongBehind, (long long)st.ColouredBehind,
                (long long)st.Clear, (long long)st.WrongClear, (long long)st.ColouredClear, (long long)st.BehindSide,
                (long long)st.WrongBehindSide);
    EXPECT_GT(st.Behind, 20000) << c.What;
    EXPECT_EQ(st.WrongBehind, 0) << c.What;
    // The far photograph sees the wall behind the box.
    EXPECT_GT(st.ColouredBehind, st.Behind * 98 / 100) << c.What;
    EXPECT_GT(st.Clear, 50000) << c.What;
    EXPECT_EQ(st.WrongClear, 0) << c.What;
    EXPECT_GT(st.ColouredClear, st.Clear * 99 / 100) << c.What;
    // The box's side, scanned thinly, still hides the wall behind it.
    EXPECT_GT(st.BehindSide, 5000) << c.What;
    EXPECT_EQ(st.WrongBehindSide, 0) << c.What;
  }
}

// ---------------------------------------------------------------- doorways

namespace {

// A partition with three doorways (20, 40 and 60 cm wide, 2.1 m high) 2.5
// m in front of a textured wall, on the national grid. One station in front
// of the partition scans it and what it sees of the wall through the
// doorways; a second one, behind the partition, scans the wall. The
// photographs are taken from in front of the partition.
namespace doors {

using phototest::V3;
inline const V3 O{412350, 5712300, 210};
constexpr double kPartY = 7.5, kWallY = 10, kDoorTop = 2.1;
constexpr double kDoors[3][2] = {{1.0, 1.2}, {2.6, 3.0}, {4.3, 4.9}};
// Whether local (x, z) on the partition lies in a doorway, aMargin inside
// its edges (outside them when negative).
inline bool InDoor(double x, double z, double aMargin) {
  if (z > kDoorTop - aMargin)
    return false;
  for (const auto &d : kDoors)
    if (x > d[0] + aMargin && x < d[1] - aMargin)
      return true;
  return false;
}
inline bool HitPlane(V3 o, V3 u, double aY, double &t, V3 &q) {
  const V3 l = o - O;
  if (u.y == 0)
    return false;
  t = (aY - l.y) / u.y;
  q = l + t * u;
  return t > 1e-9 && q.x >= 0 && q.x <= 6 && q.z >= 0 && q.z <= 3;
}
inline bool HitPartition(V3 o, V3 u, double &t) {
  V3 q;
  return HitPlane(o, u, kPartY, t, q) && !InDoor(q.x, q.z, 0);
}
inline bool HitWall(V3 o, V3 u, double &t) {
  V3 q;
  return HitPlane(o, u, kWallY, t, q);
}
inline bool HitAny(V3 o, V3 u, double &t) {
  double tp = 0, tw = 0;
  const bool p = HitPartition(o, u, tp), w = HitWall(o, u, tw);
  t = p && (!w || tp < tw) ? tp : tw;
  return p || w;
}
inline phototest::RGB WallTexture(V3 p) {
  const double x = p.x - O.x, z = p.z - O.z;
  return {colourscene::B8(60 + 40 * std::cos(0.9 * x)), colourscene::B8(150 + 50 * std::sin(1.1 * z)),
          colourscene::B8(170 + 40 * std::sin(0.5 * x + 0.3 * z))};
}
inline phototest::RGB Shade(V3 o, V3 u) {
  double tp = 0, tw = 0;
  const bool p = HitPartition(o, u, tp), w = HitWall(o, u, tw);
  if (p && (!w || tp < tw)) {
    const V3 q = o + tp * u - O;
    return {colourscene::B8(210 + 30 * std::sin(2 * q.x)), colourscene::B8(120 + 20 * std::cos(3 * q.z)), 50};
  }
  if (w)
    return WallTexture(o + tw * u);
  return {20, 20, 20};
}

} // namespace doors

struct TDoorwayRun {
  TScene Scene;
  std::vector<phototest::Camera> Cams;

  // Photographs from aDist before the wall, at the columns aXs.
  TDoorwayRun(double aDist, const std::vector<double> &aXs) {
    using doors::V3;
    const V3 front{3.0, 2.0, 1.5}, back{3.0, 8.8, 1.5};
    const std::vector<TPointIn> seen =
        occl::Sweep(front, 0.003, V3{0, doors::kPartY, 0}, V3{6, 10, 3}, doors::HitAny, 21, doors::O);
    const std::vector<TPointIn> wall =
        occl::Sweep(back, 0.004, V3{0, 10, 0}, V3{6, 10, 3}, doors::HitWall, 22, doors::O);
    for (const auto &[name, pts, at] : {std::tuple{"front", &seen, front}, std::tuple{"back", &wall, back}}) {
      const int32_t n = Scene.Open(name, *pts);
      TTransformMatrix m{};
      for (int k = 0; k < 16; ++k)
        m[size_t(k)] = k % 5 == 0 ? 1.0 : 0.0;
      const V3 s = doors::O + at;
      m[3] = s.x, m[7] = s.y, m[11] = s.z;
      Scene.Scan(n).SetTransformMatrix(m);
    }
    for (const double x : aXs) {
      const phototest::Camera c(doors::O + V3{x, doors::kWallY - aDist, 1.5}, doors::O + V3{x, doors::kWallY, 1.3},
                                1333, 1600, 1200);
      Cams.push_back(c);
      const std::string folder =
          phototest::WriteProject(Scene.Dir / "photos" / ("d" + std::to_string(Cams.size())), c,
                                  phototest::Render(c, doors::Shade), true);
      Scene.Tools.ColorScanCreator().ImageList().push_back(folder + "=Image0.jpg");
    }
  }

  struct RStats {
    // Wall points some photograph sees clearly through a doorway, those
    // coloured within 40 levels of the wall, and those coloured otherwise.
    int64_t ThroughDoor = 0, Right = 0, Wrong = 0;
    // Wall points the partition hides from every photograph whose frame
    // holds them, and those of them coloured.
    int64_t Hidden = 0, HiddenColoured = 0;
  };
  RStats Check() {
    RStats st;
    for (const auto &p : Scene.Collect(-1, {TPointProcessorOption::ppoParsePoints})) {
      const doors::V3 v{p.P.X, p.P.Y, p.P.Z};
      const doors::V3 l = v - doors::O;
      if (std::fabs(l.y - doors::kWallY) > 0.03 || l.x < 0.03 || l.x > 5.97 || l.z < 0.03 || l.z > 2.97)
        continue;
      int through = 0, inside = 0;
      bool blocked = true;
      for (const phototest::Camera &c : Cams) {
        double px = 0, py = 0;
        if (!c.Project(v, px, py) || px < -2 || py < -2 || px > c.W + 2 || py > c.H + 2)
          continue;
        const bool clearOfFrame = px > 15 && py > 15 && px < c.W - 16 && py < c.H - 16;
        inside += clearOfFrame;
        // Where the ray to the camera crosses the partition.
        const double s = (doors::kPartY - (c.Centre.y - doors::O.y)) / (l.y - (c.Centre.y - doors::O.y));
        const double x = c.Centre.x - doors::O.x + s * (l.x - (c.Centre.x - doors::O.x));
        const double z = c.Centre.z - doors::O.z + s * (l.z - (c.Centre.z - doors::O.z));
        // Clear of the doorway's edges by 3 cm and by two cells of the
        // colouring's depth maps (8 pixels) at the partition.
        const double margin = std::max(0.03, 8 * s * std::sqrt(phototest::Dot(v - c.Centre, v - c.Centre)) / c.Focus);
        through += clearOfFrame && doors::InDoor(x, z, margin);
        blocked = blocked && !doors::InDoor(x, z, -0.03);
      }
      const bool coloured = (p.Clr & kClrKindMask) == kClrKindColor;
      const phototest::RGB w = doors::WallTexture(v);
      const bool right = coloured && std::max({std::abs(int((p.Clr >> 16) & 255) - w.r),
                                               std::abs(int((p.Clr >> 8) & 255) - w.g),
                                               std::abs(int(p.Clr & 255) - w.b)}) <= 40;
      if (through > 0) {
        ++st.ThroughDoor;
        st.Right += right;
        st.Wrong += coloured && !right;
      } else if (inside > 0 && blocked) {
        ++st.Hidden;
        st.HiddenColoured += coloured;
      }
    }
    return st;
  }
};

} // namespace

// The wall seen through the doorways takes its colour from the photographs
// that show it there, near or far, while the partition keeps hiding the wall
// behind it: closing the gaps of thinly sampled surfaces in the depth maps
// must not take a doorway for one.
TEST(ColorScanCreator, TheWallSeenThroughDoorwaysIsColouredAndThePartitionHidesTheRest) {
  const struct {
    const char *What;
    double Dist;
    std::vector<double> Xs;
  } cases[] = {{"three photographs at 7.5 m", 7.5, {1.5, 3.0, 4.5}}, {"one photograph at 15 m", 15.0, {3.0}}};
  for (const auto &c : cases) {
    TDoorwayRun run(c.Dist, c.Xs);
    TQsColorScanCreator &creator = run.Scene.Tools.ColorScanCreator();
    creator.SetPhotoFromScaner(true);
    creator.SetStayGrayScalePoints(true);
    creator.SetViewScanNumber(-1);
    run.Scene.History.AddAction(TQsHistoryActionCode::hacMergePoints);
    creator.Run();
    ASSERT_EQ(creator.ErrorCode(), 0) << c.What;
    const TDoorwayRun::RStats st = run.Check();
    std::printf("[ %s ] wall through the doorways %lld: right %lld, wrong %lld; hidden by the partition %lld: "
                "coloured %lld\n",
                c.What, (long long)st.ThroughDoor, (long long)st.Right, (long long)st.Wrong, (long long)st.Hidden,
                (long long)st.HiddenColoured);
    EXPECT_GT(st.ThroughDoor, 5000) << c.What;
    EXPECT_GT(st.Right, st.ThroughDoor * 98 / 100) << c.What;
    // A few right at a doorway's edge, among the returns the front station
    // averaged across it, may take the partition's colour.
    EXPECT_LT(st.Wrong, st.ThroughDoor / 1000) << c.What;
    EXPECT_GT(st.Hidden, 25000) << c.What;
    EXPECT_EQ(st.HiddenColoured, 0) << c.What;
  }
}

// The photographs decoded, the depth maps drawn and the sights taken side
// by side colour every point exactly as one thread does.
TEST(ColorScanCreator, ThreadsSideBySideColourAsOneThreadDoes) {
  TOccluderRun run(0.00625, true);
  TQsColorScanCreator &creator = run.Scene.Tools.ColorScanCreator();
  creator.SetPhotoFromScaner(true);
  creator.SetStayGrayScalePoints(true);
  creator.SetViewScanNumber(-1);
  std::vector<std::vector<uint32_t>> words;
  for (const int32_t threads : {1, 0}) {
    platform::SetParallelThreads(threads);
    run.Scene.History.AddAction(TQsHistoryActionCode::hacMergePoints);
    creator.Run();
    run.Scene.History.EndAction();
    platform::SetParallelThreads(0);
    ASSERT_EQ(creator.ErrorCode(), 0) << threads;
    words.push_back(Words(run.Scene));
    run.Scene.History.ApplyAction(run.Scene.History.ActionCount() - 1);
  }
  ASSERT_EQ(words[0].size(), words[1].size());
  EXPECT_GT(creator.Coloured(), 100000);
  EXPECT_TRUE(words[0] == words[1]);
}
