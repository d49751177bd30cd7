#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../points/PointsScene.h"
#include "RegistrationFixtures.h"
#include "SyntheticTargets.h"
#include "foundation/QsCSettings.h"
#include "platform/MessagePump.h"
#include "points/QsMarkCatalogKeeper.h"
#include "registration/QsConvertMarkSearch.h"
#include "registration/QsLoftBuilder.h"
#include "registration/QsMarkCreatorByOrtho.h"
#include "registration/QsMarkFounder.h"
#include "registration/QsMarkMerge.h"
#include "scans/QsCTypes.h"
#include "scans/QsPointsCatalogConverter.h"
#include "scans/ScanPointsCatalogKeeper.h"
#include "platform/FileMapping.h"
#include "support/TestSupport.h"
#include "support/Unprivileged.h"

namespace fs = std::filesystem;

namespace {

TEST(MarkFounderTest, BandsShareOutEveryRow) {
  // 1003 rows in 4 bands: the rows left over go to the later bands, and the
  // last rows are searched too.
  const int32_t tops[] = {0, 250, 501, 752, 1003};
  for (int32_t j = 0; j < 4; ++j) {
    const TRect b = TQsMarkFounder::Band(j, 4, 300, 1003);
    EXPECT_EQ(b.Left, 0);
    EXPECT_EQ(b.Right, 300);
    EXPECT_EQ(b.Top, tops[j]);
    EXPECT_EQ(b.Bottom, tops[j + 1]);
  }
  // Fewer rows than workers: each row in one band, the others empty.
  int32_t rows = 0;
  for (int32_t j = 0; j < 4; ++j) {
    const TRect b = TQsMarkFounder::Band(j, 4, 300, 3);
    EXPECT_LE(b.Bottom - b.Top, 1) << j;
    EXPECT_EQ(b.Top, j == 0 ? 0 : TQsMarkFounder::Band(j - 1, 4, 300, 3).Bottom) << j;
    rows += b.Bottom - b.Top;
  }
  EXPECT_EQ(rows, 3);
}

TEST(MarkFounderTest, WithoutPatternsNothingIsSearched) {
  TQsMarkFilterCatalog none;
  cvxtest::TempDir dir;
  none.SetPath(dir.Path().string() + "/");
  none.LoadMarkFilters();
  TScanPointsCatalogKeeper scans;
  TQsMarkCatalogKeeper marks;
  TQsMarkFounder f;
  f.SetPointsCatalogs(&scans);
  f.SetMarkCatalogs(&marks);
  f.SetMarkFilters(&none);
  std::vector<int32_t> errors;
  f.SetOnError([&](int32_t c) { errors.push_back(c); });
  f.RunFound(false);
  EXPECT_EQ(errors, (std::vector<int32_t>{0, 30405}));
  TQsMarkFounder g;
  g.RunFound(false); // no patterns at all
  EXPECT_EQ(g.ErrorCode(), kErrFindMark);
}

// ---------------------------------------------------------------- the whole search

struct TPlanted {
  synth::TTarget T;
  double Step;
};

std::vector<TPlanted> Plant() {
  using synth::TKind;
  auto at = [](double d, double az, double h) {
    const double a = az * std::numbers::pi / 180;
    return RPoint3DDbl{d * std::cos(a), d * std::sin(a), h};
  };
  std::vector<TPlanted> v;
  auto add = [&](TKind k, double d, double az, double h, double yaw, double pitch, double half, double patch) {
    synth::TTarget t;
    t.Kind = k;
    t.Center = at(d, az, h);
    t.Yaw = yaw;
    t.Pitch = pitch;
    t.Half = half;
    t.Patch = patch;
    // About 3.5 mm between points on the target, as a scan of targets is made.
    v.push_back(TPlanted{t, std::min(0.001, 0.0035 / d)});
  };
  add(TKind::ZF, 4, 20, 0.3, 15, 5, 0.15, 0.22);
  add(TKind::ZF, 6.5, 80, -0.4, -20, 0, 0.15, 0.22);
  add(TKind::ZF, 10.5, 150, 1.2, 10, -10, 0.2, 0.28);
  add(TKind::ZF, 16, 220, 0.0, -15, 10, 0.25, 0.33);
  add(TKind::ZF, 23, 290, 2.0, 20, 0, 0.3, 0.38);
  add(TKind::ZF, 30, 340, -1.5, 0, 15, 0.35, 0.45);
  // Targets of the other kinds the search must leave alone.
  add(TKind::PG, 5, 120, 0.0, 0, 0, 0.05, 0.15);
  add(TKind::Spot, 8, 250, 0.5, 0, 0, 0.04, 0.04);
  return v;
}

// Writes points as an "X Y Z I" text with intensities 0..1.
void WriteText(const fs::path &aFile, const std::vector<pointstest::TPointIn> &aPoints) {
  std::string text;
  char buf[64];
  for (const pointstest::TPointIn &p : aPoints) {
    for (double v : {p.X, p.Y, p.Z, p.Clr / 100000.0}) {
      auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 6);
      text.append(buf, r.ptr);
      text.push_back(' ');
    }
    text.back() = '\n';
  }
  cvxtest::WriteFileBytes(aFile, text);
}

// Writes the scan of the planted targets as text.
void WriteScan(const fs::path &aFile, const std::vector<TPlanted> &aTargets) {
  std::mt19937 rng(5);
  std::vector<pointstest::TPointIn> pts;
  for (const TPlanted &p : aTargets) {
    synth::TScanner s;
    s.Step = p.Step;
    s.Stride = std::max(1, int(std::lround(0.0015 / p.Step)));
    synth::TPointCloud c;
    synth::Scan(p.T, s, c, rng);
    for (size_t i = 0; i < c.Points.size(); ++i)
      pts.push_back({c.Points[i].X, c.Points[i].Y, c.Points[i].Z, c.Colors[i]});
  }
  WriteText(aFile, pts);
}

std::vector<RPoint3DDbl> ReadMarks(const fs::path &aFile) {
  std::vector<RPoint3DDbl> v;
  std::ifstream in(aFile);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream l(line);
    int id = 0;
    RPoint3DDbl p;
    if (l >> id >> p.X >> p.Y >> p.Z)
      v.push_back(p);
  }
  return v;
}

double Miss(const RPoint3DDbl &a, const RPoint3DDbl &b) {
  return std::sqrt((a.X - b.X) * (a.X - b.X) + (a.Y - b.Y) * (a.Y - b.Y) + (a.Z - b.Z) * (a.Z - b.Z));
}

// Converts "X Y Z I" texts (intensities 0..1) in one batch task that
// searches targets, with the shipped patterns; the codes reported above 1.
std::vector<int32_t> RunBatch(const cvxtest::TempDir &aDir, const std::vector<std::string> &aFiles,
                              std::vector<std::string> *aNotes = nullptr, bool aAsGiven = false) {
  InstallConvertMarkSearch();
  TQsCSettings settings;
  settings.SetTempDir(aDir.Path());
  TQsCInterface c(&settings);
  std::vector<int32_t> errors;
  c.SetOnError([&](int32_t e) {
    if (e > 1)
      errors.push_back(e);
  });
  if (c.MarkSearch())
    c.MarkSearch()->LoadMarkFilters(CVX_MARKS_DIR);
  TQsCTask task;
  task.Name = "targets";
  for (const std::string &f : aFiles)
    task.Files.push_back(aAsGiven ? f : (aDir / f).string());
  task.CatalogFormat = TScanPointsCatalogFormat::pcfXYZI_Norm;
  task.FindMark = true;
  c.Tasks().AddTask(task);
  c.RunConvert();
  if (aNotes)
    *aNotes = c.MarkNotes();
  SetConvertMarkSearchMaker({});
  return errors;
}

TEST(MarkFounderTest, BatchConversionFindsThePlantedTargetsAndWritesTheirCatalog) {
  cvxtest::TempDir dir;
  const std::vector<TPlanted> planted = Plant();
  WriteScan(dir / "scan.txt", planted);
  const std::vector<int32_t> errors = RunBatch(dir, {"scan.txt"});
  EXPECT_TRUE(errors.empty()) << errors.front();

  const std::vector<RPoint3DDbl> marks = ReadMarks(dir / "scan.qpm");
  int found = 0;
  double worst = 0;
  std::vector<bool> used(marks.size(), false);
  for (const TPlanted &p : planted) {
    if (p.T.Kind != synth::TKind::ZF)
      continue;
    double best = 1e9;
    size_t bi = 0;
    for (size_t i = 0; i < marks.size(); ++i)
      if (Miss(marks[i], p.T.Center) < best) {
        best = Miss(marks[i], p.T.Center);
        bi = i;
      }
    std::printf("target at %5.1f m: nearest mark %.2f mm away\n", std::hypot(p.T.Center.X, p.T.Center.Y), best * 1000);
    EXPECT_LT(best, 0.002) << "target at " << p.T.Center.X << " " << p.T.Center.Y;
    if (best < 0.002) {
      ++found;
      used[bi] = true;
      worst = std::max(worst, best);
    }
  }
  const int falseMarks = int(std::count(used.begin(), used.end(), false));
  std::printf("%d of 6 targets found, largest miss %.2f mm, %d other marks\n", found, worst * 1000, falseMarks);
  EXPECT_EQ(found, 6);
  EXPECT_LE(falseMarks, 1);
}

} // namespace

namespace {

// One ZF target 5 m from the scanner in a scan of the test scene.
struct TOneTarget {
  pointstest::TScene Scene;
  TQsMarkFilterCatalog Patterns;
  TQsMarkCatalogKeeper Marks;
  TQsMarkFounder Founder;
  synth::TTarget T;
  std::vector<int32_t> Errors;
  int32_t Scan = -1;
  TOneTarget() {
    T.Center = RPoint3DDbl{3.0, 4.0, 0.2};
    T.Yaw = 10;
    synth::TScanner s;
    s.Step = 0.0007;
    s.Stride = 2;
    synth::TPointCloud c;
    std::mt19937 rng(3);
    synth::Scan(T, s, c, rng);
    std::vector<pointstest::TPointIn> pts;
    for (size_t i = 0; i < c.Points.size(); ++i)
      pts.push_back({c.Points[i].X, c.Points[i].Y, c.Points[i].Z, c.Colors[i]});
    Scan = Scene.Open("target", pts);
    Marks.AddCatalog();
    Patterns.SetPath(CVX_MARKS_DIR);
    Patterns.LoadMarkFilters();
    Founder.SetPointsCatalogs(&Scene.Keeper);
    Founder.SetMarkCatalogs(&Marks);
    Founder.SetMarkFilters(&Patterns);
    Founder.SetSaveMarksToFile(true);
    Founder.SetOnError([this](int32_t e) {
      if (e != 0)
        Errors.push_back(e);
    });
  }
  fs::path MarkFile() const { return Scene.Dir / "target.qpm"; }
};

TEST(MarkFounderTest, MarksOfATransformedScanAreFittedInItsOwnFrame) {
  TOneTarget o;
  TTransformMatrix m;
  // Turned a quarter about Z and moved: registered coordinates differ widely.
  m[1] = -1;
  m[4] = 1;
  m[10] = 1;
  m[15] = 1;
  m[3] = 50;
  m[11] = 2;
  o.Scene.Scan(o.Scan).ApplyMatrix(m);
  ASSERT_TRUE(o.Scene.Scan(o.Scan).UseMatrix());
  o.Founder.RunFound(false);
  EXPECT_TRUE(o.Errors.empty());
  EXPECT_TRUE(o.Scene.Scan(o.Scan).UseMatrix());
  TQsMarkCatalog &c = *o.Marks.GetMarkCatalog(0);
  ASSERT_EQ(c.Count(), 1);
  EXPECT_LT(Miss(RPoint3DDbl{c.GetMark(0)->X, c.GetMark(0)->Y, c.GetMark(0)->Z}, o.T.Center), 0.002);
  EXPECT_EQ(c.GetMark(0)->ID, -1);
  const std::vector<RPoint3DDbl> saved = ReadMarks(o.MarkFile());
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_LT(Miss(saved[0], o.T.Center), 0.002);
}

TEST(MarkFounderTest, SelectedOnlyAndAFailedLoftLeaveNoFile) {
  TOneTarget o;
  o.Marks.GetMarkCatalog(0)->AddMark(RPoint3DDbl{1, 2, 3});
  // No scan selected: nothing is searched and no catalog cleared.
  o.Founder.RunFound(true);
  EXPECT_EQ(o.Marks.GetMarkCatalog(0)->Count(), 1);
  EXPECT_FALSE(fs::exists(o.MarkFile()));

  // A scan without a loft width: the build fails, its catalog keeps the
  // marks placed by hand before, still unsaved work, and no file is written.
  const int32_t one = o.Scene.Open("one", {{1, 1, 1, 5}});
  o.Marks.AddCatalog();
  o.Marks.GetMarkCatalog(one)->AddMark(RPoint3DDbl{-0.5, 2.25, -1.0});
  o.Scene.Scan(o.Scan).SetSelected(false);
  o.Scene.Scan(one).SetSelected(true);
  o.Founder.RunFound(true);
  EXPECT_EQ(o.Errors, std::vector<int32_t>{kErrLoftCreate});
  ASSERT_EQ(o.Marks.GetMarkCatalog(one)->Count(), 1);
  EXPECT_EQ(o.Marks.GetMarkCatalog(one)->GetMark(0)->Y, 2.25);
  EXPECT_TRUE(o.Marks.GetMarkCatalog(one)->Modified());
  ASSERT_EQ(o.Founder.Failures().size(), 1u);
  EXPECT_EQ(o.Founder.Failures()[0].Scan, one);
  EXPECT_EQ(o.Founder.Failures()[0].Code, kErrLoftCreate);
  EXPECT_FALSE(fs::exists(o.Scene.Dir / "one.qpm"));
  EXPECT_EQ(o.Marks.GetMarkCatalog(0)->Count(), 1);
}

} // namespace

namespace {

TEST(MarkFounderTest, TheToolHubFitsPickedMarksWithTheInstalledFitter) {
  TQsMarkFilterCatalog patterns;
  patterns.SetPath(CVX_MARKS_DIR);
  patterns.LoadMarkFilters();
  InstallPointsMarkCreator(&patterns);
  {
    TOneTarget o; // its scene's tool hub is made with the maker installed
    SetMarkCreatorMaker({});
    TQsMarkCreatorCustom *fit = o.Scene.Tools.MarkCreator();
    ASSERT_NE(fit, nullptr);
    fit->SetMarkType(TQsMarkType::smtZF);
    fit->SetMarkSize(0.2);
    // A position picked 1 cm off the centre.
    fit->CreateOrthoMark(o.Scan, RPoint3DDbl{o.T.Center.X + 0.01, o.T.Center.Y, o.T.Center.Z - 0.01});
    ASSERT_EQ(fit->ErrorCode(), 0);
    EXPECT_LT(Miss(fit->Mark3DPos(), o.T.Center), 0.002);
    // An error of the fitter reaches the hub's error event.
    int32_t reported = 0;
    o.Scene.Tools.SetOnError([&](int32_t c) { reported = c; });
    fit->CreateOrthoMark(o.Scan, RPoint3DDbl{50, 50, 50});
    EXPECT_EQ(reported, kErrMarkNoPoints);
  }
  pointstest::TScene plain;
  EXPECT_EQ(plain.Tools.MarkCreator(), nullptr);
}

} // namespace

namespace {

// A scan of a grey wall with ZF targets printed black on white, as a scanner
// sees it: one grid of ray angles, range noise, and so much wall that the
// levels the import computes (mean +- 3 standard deviations) leave both the
// black print and the white paper outside the scan's intensity range.
// Targets are turned in their planes from square-hung to the hourglass.
struct TWallTarget {
  double Distance, Azimuth, Height, Yaw, Pitch, Turn;
};

const TWallTarget cWallTargets[] = {
    {5.0, 20, 0.2, 10, 0, 0},   {5.5, 65, -0.3, -15, 5, 2},   {6.5, 110, 0.5, 0, -5, 4},  {7.0, 155, 0.0, 20, 0, 45},
    {8.5, 200, 0.8, -10, 10, 86}, {9.0, 245, -0.5, 5, 0, 88}, {10.0, 290, 0.3, -20, 0, 90}, {11.0, 335, 1.0, 15, 5, 30},
};

synth::TScanner WallScanner() {
  synth::TScanner s = synth::SurveyScanner(0.0005, 0.0008);
  s.Stride = 3;
  return s;
}

// A ZF target placed around the scanner (azimuth in degrees).
synth::TTarget PlaceTarget(const TWallTarget &w, double aHalf, double aPatch) {
  synth::TTarget t;
  const double a = w.Azimuth * std::numbers::pi / 180;
  t.Center = RPoint3DDbl{w.Distance * std::cos(a), w.Distance * std::sin(a), w.Height};
  t.Yaw = w.Yaw;
  t.Pitch = w.Pitch;
  t.Turn = w.Turn;
  t.Half = aHalf;
  t.Patch = aPatch;
  return t;
}

std::vector<synth::TTarget> WallTargets() {
  std::vector<synth::TTarget> v;
  for (const TWallTarget &w : cWallTargets) {
    v.push_back(PlaceTarget(w, 0.1, 0.45));
  }
  return v;
}

std::vector<pointstest::TPointIn> WallScan(const std::vector<synth::TTarget> &aTargets, uint32_t aSeed) {
  std::mt19937 rng(aSeed);
  synth::TPointCloud c;
  for (const synth::TTarget &t : aTargets)
    synth::Scan(t, WallScanner(), c, rng);
  std::vector<pointstest::TPointIn> pts;
  pts.reserve(c.Points.size());
  for (size_t i = 0; i < c.Points.size(); ++i)
    pts.push_back({c.Points[i].X, c.Points[i].Y, c.Points[i].Z, c.Colors[i]});
  return pts;
}

// How many targets have a mark within aTolerance, and the largest miss of those.
int Matched(TQsMarkCatalog &aMarks, const std::vector<synth::TTarget> &aTargets, double aTolerance,
            double &aWorst) {
  int found = 0;
  aWorst = 0;
  for (const synth::TTarget &t : aTargets) {
    double best = 1e9;
    for (int32_t k = 0; k < aMarks.Count(); ++k)
      best = std::min(best, Miss(RPoint3DDbl{aMarks.GetMark(k)->X, aMarks.GetMark(k)->Y, aMarks.GetMark(k)->Z}, t.Center));
    std::printf("target turned %4.1f at %4.1f m: nearest mark %.2f mm away\n", t.Turn,
                std::hypot(t.Center.X, t.Center.Y), best * 1000);
    if (best < aTolerance) {
      ++found;
      aWorst = std::max(aWorst, best);
    }
  }
  return found;
}

// How many marks lie farther than aTolerance from every target.
int Strays(TQsMarkCatalog &aMarks, const std::vector<synth::TTarget> &aTargets, double aTolerance) {
  int n = 0;
  for (int32_t k = 0; k < aMarks.Count(); ++k) {
    const RPoint3DDbl m{aMarks.GetMark(k)->X, aMarks.GetMark(k)->Y, aMarks.GetMark(k)->Z};
    n += std::none_of(aTargets.begin(), aTargets.end(),
                      [&](const synth::TTarget &t) { return Miss(m, t.Center) < aTolerance; });
  }
  return n;
}

struct TWallSearch {
  pointstest::TScene Scene;
  TQsMarkCatalogKeeper Marks;
  TQsMarkFounder Founder;
  std::vector<int32_t> Errors;
  TWallSearch(TQsMarkFilterCatalog &aPatterns) {
    Founder.SetPointsCatalogs(&Scene.Keeper);
    Founder.SetMarkCatalogs(&Marks);
    Founder.SetMarkFilters(&aPatterns);
    Founder.SetSaveMarksToFile(true);
    Founder.SetOnError([this](int32_t e) {
      if (e != 0)
        Errors.push_back(e);
    });
  }
  int32_t Open(const std::string &aName, const std::vector<pointstest::TPointIn> &aPoints) {
    const int32_t n = Scene.Open(aName, aPoints);
    Marks.AddCatalog();
    return n;
  }
};

TEST(MarkFounderTest, BlackPrintOnAGreyWallAndSquareHungTargetsAreFoundToAFewMillimetres) {
  TWallSearch w(regtest::ShippedPatterns());
  const std::vector<synth::TTarget> targets = WallTargets();
  const int32_t n = w.Open("wall", WallScan(targets, 8));
  // The fixture shows the fault only if the import's levels leave out the
  // print and the paper.
  ASSERT_GT(w.Scene.Scan(n).MinI(), int32_t(WallScanner().Dark + 3 * 1500));
  ASSERT_LT(w.Scene.Scan(n).MaxI(), int32_t(WallScanner().Bright - 3 * 1500));
  w.Founder.RunFound(false);
  EXPECT_TRUE(w.Errors.empty());
  TQsMarkCatalog &marks = *w.Marks.GetMarkCatalog(n);
  double worst = 0;
  const int found = Matched(marks, targets, 0.003, worst);
  std::printf("%d of %zu targets found, largest miss %.2f mm, %d marks\n", found, targets.size(), worst * 1000,
              marks.Count());
  EXPECT_EQ(found, int(targets.size()));
  EXPECT_EQ(Strays(marks, targets, 0.003), 0);
  EXPECT_EQ(int(ReadMarks(w.Scene.Dir / "wall.qpm").size()), marks.Count());
}

TEST(MarkFounderTest, AScanWithoutALoftFailsAloneAndTheNextScansAreSearched) {
  TWallSearch w(regtest::ShippedPatterns());
  const std::vector<synth::TTarget> all = WallTargets(), one(all.begin() + 3, all.begin() + 4);
  std::vector<pointstest::TPointIn> shuffled = WallScan(one, 2);
  // An export sorted by something else than the scan: no scanner step, no loft.
  std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(4));
  const int32_t a = w.Open("first", WallScan(one, 1));
  const int32_t b = w.Open("unordered", shuffled);
  const int32_t c = w.Open("last", WallScan(one, 3));
  ASSERT_EQ(w.Scene.Scan(b).LoftWidth(), 0);
  // Such a scan gets its marks only by hand: eight, numbered, in its block.
  TQsMarkCatalog &byHand = *w.Marks.GetMarkCatalog(b);
  for (int k = 0; k < 8; ++k) {
    RQsMark3D m{};
    m.X = -3.5 + k;
    m.Y = 12.0 - 0.25 * k;
    m.Z = k % 2 ? -0.8 : 1.4;
    m.ID = 101 + k;
    m.Weight = 1;
    m.UseMark = true;
    byHand.AddMark(m);
  }
  byHand.SetBlockID(45000.25);
  w.Founder.RunFound(false);
  EXPECT_EQ(w.Errors, std::vector<int32_t>{kErrLoftCreate});
  EXPECT_EQ(w.Founder.ErrorCode(), kErrLoftCreate);
  for (int32_t k : {a, c}) {
    TQsMarkCatalog &m = *w.Marks.GetMarkCatalog(k);
    EXPECT_GE(m.Count(), 1) << k;
    EXPECT_EQ(Strays(m, one, 0.003), 0) << k;
  }
  ASSERT_EQ(byHand.Count(), 8);
  for (int k = 0; k < 8; ++k) {
    EXPECT_EQ(byHand.GetMark(k)->ID, 101 + k);
    EXPECT_EQ(byHand.GetMark(k)->X, -3.5 + k);
  }
  EXPECT_EQ(byHand.BlockID(), 45000.25);
  EXPECT_EQ(w.Founder.Failures().size(), 1u);
  EXPECT_FALSE(ReadMarks(w.Scene.Dir / "first.qpm").empty());
  EXPECT_FALSE(fs::exists(w.Scene.Dir / "unordered.qpm"));
  EXPECT_FALSE(ReadMarks(w.Scene.Dir / "last.qpm").empty());
}

// Cancel while the bands are searched: the run ends with the stopped code,
// the scan keeps no marks and no file, and the later scans are not touched.
TEST(MarkFounderTest, AStopWhileTheBandsAreSearchedEndsTheRunWithoutMarks) {
  TWallSearch w(regtest::ShippedPatterns());
  const std::vector<synth::TTarget> targets = WallTargets();
  const int32_t a = w.Open("first", WallScan(targets, 1));
  const int32_t b = w.Open("second", WallScan(targets, 2));
  TQsMarkCatalog &later = *w.Marks.GetMarkCatalog(b);
  later.AddMark(RPoint3DDbl{1, 2, 3});
  // The stopped scan had marks of its own, measured and numbered before.
  TQsMarkCatalog &first = *w.Marks.GetMarkCatalog(a);
  RQsMark3D own{};
  own.X = -4.25;
  own.Y = 0.5;
  own.Z = -1.75;
  own.ID = 7;
  own.UseMark = true;
  first.AddMark(own);
  first.SetModified(true);
  // The progress window's Cancel comes from outside the search; here from a
  // thread that presses it once the workers run.
  std::atomic<bool> done{false}, pressed{false};
  std::vector<int32_t> after;
  w.Founder.SetOnProcChange([&](int32_t p) {
    if (pressed)
      after.push_back(p);
  });
  std::chrono::steady_clock::time_point at;
  std::thread canceller([&] {
    while (!done && !w.Founder.Processed())
      std::this_thread::yield();
    if (done)
      return;
    at = std::chrono::steady_clock::now();
    w.Founder.StopProc();
    pressed = true;
  });
  w.Founder.RunFound(false);
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - at).count();
  done = true;
  canceller.join();
  ASSERT_TRUE(pressed);
  std::printf("the run ended %.0f ms after the stop\n", ms);
  EXPECT_EQ(w.Errors, std::vector<int32_t>{kErrStopped});
  EXPECT_EQ(w.Founder.ErrorCode(), kErrStopped);
  // The stopped scan keeps what it had, nothing the search found.
  ASSERT_EQ(first.Count(), 1);
  EXPECT_EQ(first.GetMark(0)->ID, 7);
  EXPECT_EQ(first.GetMark(0)->X, -4.25);
  EXPECT_EQ(first.GetMark(0)->Z, -1.75);
  EXPECT_TRUE(first.Modified());
  EXPECT_FALSE(fs::exists(w.Scene.Dir / "first.qpm"));
  EXPECT_EQ(later.Count(), 1);
  EXPECT_FALSE(fs::exists(w.Scene.Dir / "second.qpm"));
  EXPECT_EQ(w.Founder.FoundCount(), 0);
  // The stopped search never reported itself complete.
  EXPECT_EQ(std::count(after.begin(), after.end(), 100), 0);

  // The next run is not stopped by the last one's Cancel.
  w.Founder.SetOnProcChange(nullptr);
  w.Errors.clear();
  w.Founder.RunFound(false);
  EXPECT_TRUE(w.Errors.empty());
  double worst = 0;
  EXPECT_EQ(Matched(*w.Marks.GetMarkCatalog(a), targets, 0.003, worst), int(targets.size()));
  EXPECT_TRUE(fs::exists(w.Scene.Dir / "second.qpm"));

  // Cancel while the candidates are fitted (the fits pump messages for the
  // window): the fits end and the scan is dropped the same way.
  fs::remove(w.Scene.Dir / "first.qpm");
  fs::remove(w.Scene.Dir / "second.qpm");
  bool workersRan = false, stoppedInFits = false;
  int fitPumps = 0;
  platform::SetProcessMessagesHook([&] {
    if (w.Founder.Processed())
      workersRan = true;
    else if (workersRan) {
      ++fitPumps;
      if (!stoppedInFits) {
        stoppedInFits = true;
        w.Founder.StopProc();
      }
    }
  });
  w.Errors.clear();
  w.Founder.RunFound(false);
  platform::SetProcessMessagesHook(nullptr);
  ASSERT_TRUE(stoppedInFits);
  // No candidate was fitted after the stop (eight targets gave candidates).
  EXPECT_EQ(fitPumps, 1);
  EXPECT_EQ(w.Errors, std::vector<int32_t>{kErrStopped});
  // The scan keeps the marks of the full run before (its own numbered mark,
  // which no target lies near, among them), none of the fits'.
  EXPECT_EQ(Matched(*w.Marks.GetMarkCatalog(a), targets, 0.003, worst), int(targets.size()));
  EXPECT_EQ(w.Marks.GetMarkCatalog(a)->Count(), int(targets.size()) + 1);
  EXPECT_EQ(w.Marks.GetMarkCatalog(a)->GetMark(0)->ID, 7);
  EXPECT_FALSE(fs::exists(w.Scene.Dir / "first.qpm"));
  EXPECT_FALSE(fs::exists(w.Scene.Dir / "second.qpm"));
}

// The merge of found marks with a scan's earlier ones, case by case: a found
// mark takes an earlier one's place and keeps its ID, weight and use only
// within the same-target distance (2 cm), only as that mark's nearest
// neighbour, each found mark serving one earlier mark, the nearest; the
// rest of both are kept, and the earlier marks kept with a found mark
// within the near distance (0.2 m) are named with how far it lay. An
// unnumbered earlier mark (an earlier search's) does not stand between a
// numbered one and its target: it is that mark's double and goes.
TEST(MarkFounderTest, FoundMarksTakeThePlacesAndIDsOfTheEarlierOnesOnTheirTargets) {
  auto mark = [](double x, double y, double z, int32_t id, bool use = true) {
    RQsMark3D m{};
    m.X = x, m.Y = y, m.Z = z, m.ID = id, m.Weight = 1, m.UseMark = use;
    return m;
  };
  using RBeside = RMarkMergeCounts::RBeside;
  struct Case {
    const char *name;
    std::vector<RQsMark3D> earlier, found, merged;
    int32_t reFound, kept, added;
    std::vector<RBeside> beside;
    int32_t doubles = 0;
  };
  const Case cases[] = {
      {"none before", {}, {mark(1, 0, 0, -1)}, {mark(1, 0, 0, -1)}, 0, 0, 1, {}},
      {"nothing found", {mark(1, 0, 0, 5), mark(2, 0, 0, 6)}, {}, {mark(1, 0, 0, 5), mark(2, 0, 0, 6)}, 0, 2, 0, {}},
      {"re-found 3-4 mm off keeps ID and use",
       {mark(1, 0, 0, 5, false), mark(5, 5, 5, 6)},
       {mark(5.003, 5, 5, -1), mark(1.004, 0, 0, -1), mark(9, 9, 9, -1)},
       {mark(1.004, 0, 0, 5, false), mark(5.003, 5, 5, 6), mark(9, 9, 9, -1)},
       2, 0, 1, {}},
      {"the nearer of two found marks of a target takes it",
       {mark(0, 0, 0, 5)},
       {mark(0.011, 0, 0, -1), mark(0, 0.006, 0, -1)},
       {mark(0, 0.006, 0, 5), mark(0.011, 0, 0, -1)},
       1, 0, 1, {}},
      {"a checkerboard's next crossing 75 mm away is another target",
       {mark(0, 0, 0, 5)},
       {mark(0.075, 0, 0, -1)},
       {mark(0, 0, 0, 5), mark(0.075, 0, 0, -1)},
       0, 0, 1, {{0, 5, 0.075}}},
      {"a control point 0.13 m beside a found target",
       {mark(4, 4, 4, 8), mark(0, 0, 0, -1)},
       {mark(0, 0.13, 0, -1)},
       {mark(4, 4, 4, 8), mark(0, 0, 0, -1), mark(0, 0.13, 0, -1)},
       0, 1, 1, {{1, -1, 0.13}}},
      {"just beyond the same-target distance", {mark(0, 0, 0, 5)}, {mark(0, 0, 0.02, -1)},
       {mark(0, 0, 0, 5), mark(0, 0, 0.02, -1)}, 0, 0, 1, {{0, 5, 0.02}}},
      {"just beyond the near distance", {mark(0, 0, 0, 5)}, {mark(0.2, 0, 0, -1)},
       {mark(0, 0, 0, 5), mark(0.2, 0, 0, -1)}, 0, 1, 1, {}},
      {"two earlier near one found: the nearer takes it",
       {mark(0, 0, 0, 5), mark(0.03, 0, 0, 6)},
       {mark(0.012, 0, 0, -1)},
       {mark(0.012, 0, 0, 5), mark(0.03, 0, 0, 6)},
       1, 0, 0, {{1, 6, 0.018}}},
      {"an earlier mark nearer another earlier mark than the found one stays",
       {mark(0, 0, 0, 5), mark(0.008, 0, 0, 6)},
       {mark(0.015, 0, 0, -1)},
       {mark(0, 0, 0, 5), mark(0.015, 0, 0, 6)},
       1, 0, 0, {{0, 5, 0.015}}},
      {"a numbered mark on a target an earlier search marked: one mark, numbered",
       {mark(3, 3, 3, -1), mark(0, 0, 0, -1), mark(0.0003, 0, 0, 7), mark(3.0002, 3, 3, 8)},
       {mark(0, 0, 0, -1), mark(3, 3, 3, -1)},
       {mark(0, 0, 0, 7), mark(3, 3, 3, 8)},
       2, 0, 0, {}, 2},
      {"numbered exactly on the earlier search's mark",
       {mark(0, 0, 0, -1), mark(0, 0, 0, 7)}, {mark(0, 0, 0, -1)}, {mark(0, 0, 0, 7)}, 1, 0, 0, {}, 1},
      {"a numbered mark 5 cm beside the target an earlier search marked",
       {mark(0, 0, 0, -1), mark(0.05, 0, 0, 7)},
       {mark(0.0002, 0, 0, -1)},
       {mark(0.0002, 0, 0, -1), mark(0.05, 0, 0, 7)},
       1, 0, 0, {{1, 7, 0.0498}}},
      {"two numbered marks and an earlier search's on one target: the user's to say",
       {mark(0, 0, 0, -1), mark(0.002, 0, 0, 7), mark(0.003, 0, 0, 9)},
       {mark(0, 0, 0, -1)},
       {mark(0, 0, 0, -1), mark(0.002, 0, 0, 7), mark(0.003, 0, 0, 9)},
       1, 0, 0, {{1, 7, 0.002}, {2, 9, 0.003}}},
  };
  for (const Case &k : cases) {
    TQsMarkCatalog before, found;
    for (const RQsMark3D &m : k.earlier)
      before.AddMark(m);
    for (const RQsMark3D &m : k.found)
      found.AddMark(m);
    const RMarkMergeCounts c = MergeFoundMarks(found, before, cSameTargetDistance, 0.2);
    EXPECT_EQ(c.ReFound, k.reFound) << k.name;
    EXPECT_EQ(c.Kept, k.kept) << k.name;
    EXPECT_EQ(c.New, k.added) << k.name;
    EXPECT_EQ(c.Merged, k.doubles) << k.name;
    ASSERT_EQ(found.Count(), int32_t(k.merged.size())) << k.name;
    for (int32_t i = 0; i < found.Count(); ++i) {
      const RQsMark3D &got = *found.GetMark(i), &want = k.merged[size_t(i)];
      EXPECT_EQ(got.ID, want.ID) << k.name << " " << i;
      EXPECT_EQ(got.UseMark, want.UseMark) << k.name << " " << i;
      EXPECT_EQ(got.X, want.X) << k.name << " " << i;
      EXPECT_EQ(got.Y, want.Y) << k.name << " " << i;
      EXPECT_EQ(got.Z, want.Z) << k.name << " " << i;
    }
    ASSERT_EQ(c.Beside.size(), k.beside.size()) << k.name;
    for (size_t i = 0; i < c.Beside.size(); ++i) {
      EXPECT_EQ(c.Beside[i].Index, k.beside[i].Index) << k.name;
      EXPECT_EQ(c.Beside[i].ID, k.beside[i].ID) << k.name;
      EXPECT_NEAR(c.Beside[i].Distance, k.beside[i].Distance, 1e-9) << k.name;
    }
  }
  // The account names them by ID, or by their row.
  EXPECT_EQ(BesideMarksText({{0, 5, 0.0751}, {3, -1, 0.1304}}, "line", 1), "ID 5 (75 mm away), line 4 (130 mm away)");
}

// Marks placed and numbered by hand (IDs 10-18) on seven targets the search
// finds and on two discs it does not look for: the search puts the seven on
// the fitted centres with their IDs, keeps the two as they were, adds the
// target nobody marked, says so, and writes all ten.
TEST(MarkFounderTest, ASearchKeepsTheHandMarksAndTheirIDs) {
  TWallSearch w(regtest::ShippedPatterns());
  std::vector<synth::TTarget> targets = WallTargets();
  std::vector<synth::TTarget> discs;
  for (const TWallTarget &d : {TWallTarget{6, 40, 0.4, 0, 0, 0}, TWallTarget{8, 180, -0.2, 10, 0, 0}}) {
    synth::TTarget t = PlaceTarget(d, 0.05, 0.3);
    t.Kind = synth::TKind::PG;
    discs.push_back(t);
  }
  std::vector<synth::TTarget> all = targets;
  all.insert(all.end(), discs.begin(), discs.end());
  const int32_t n = w.Open("hand", WallScan(all, 12));
  TQsMarkCatalog &marks = *w.Marks.GetMarkCatalog(n);
  // A click's fit lands a few millimetres off the centre.
  std::vector<RQsMark3D> byHand;
  for (int k = 0; k < 9; ++k) {
    const RPoint3DDbl c = k < 7 ? targets[size_t(k)].Center : discs[size_t(k - 7)].Center;
    RQsMark3D m{};
    m.X = c.X + 0.004 * std::cos(k), m.Y = c.Y + 0.004 * std::sin(k), m.Z = c.Z - 0.003;
    m.ID = 10 + k, m.Weight = 1, m.UseMark = k != 3;
    byHand.push_back(m);
    marks.AddMark(m);
  }
  w.Founder.RunFound(false);
  EXPECT_TRUE(w.Errors.empty());
  std::printf("marks before: 9 (IDs 10-18); after: %d, IDs", marks.Count());
  for (int32_t k = 0; k < marks.Count(); ++k)
    std::printf(" %d", marks.GetMark(k)->ID);
  std::printf("\n");
  ASSERT_EQ(marks.Count(), 10);
  for (int k = 0; k < 9; ++k) {
    const RQsMark3D &m = *marks.GetMark(k);
    EXPECT_EQ(m.ID, 10 + k);
    EXPECT_EQ(m.UseMark, k != 3) << k;
    const RPoint3DDbl at{m.X, m.Y, m.Z};
    if (k < 7)
      EXPECT_LT(Miss(at, targets[size_t(k)].Center), 0.003) << "mark " << k << " was not re-found";
    else
      EXPECT_EQ(m.X, byHand[size_t(k)].X) << "a hand mark on a disc moved";
  }
  EXPECT_EQ(marks.GetMark(9)->ID, -1);
  EXPECT_LT(Miss(RPoint3DDbl{marks.GetMark(9)->X, marks.GetMark(9)->Y, marks.GetMark(9)->Z}, targets[7].Center),
            0.003);
  ASSERT_EQ(w.Founder.Searched().size(), 1u);
  const TQsMarkFounder::RScanResult &r = w.Founder.Searched()[0];
  EXPECT_EQ(r.Found, 8);
  EXPECT_EQ(r.ReFound, 7);
  EXPECT_EQ(r.Kept, 2);
  // The file holds all ten, numbered.
  TQsMarkCatalog file;
  file.SetFileName((w.Scene.Dir / "hand.qpm").string());
  file.ReadFromFile();
  ASSERT_EQ(file.Count(), 10);
  for (int k = 0; k < 9; ++k)
    EXPECT_EQ(file.GetMark(k)->ID, 10 + k);

  // A file that holds more marks than the scan (two deleted since it was
  // read, say) is not replaced by the search's result; it is named.
  const std::string twelve = cvxtest::ReadFileBytes(w.Scene.Dir / "hand.qpm") + "30\t1.0\t2.0\t3.0\r\n31\t4.0\t5.0\t6.0\r\n";
  cvxtest::WriteFileBytes(w.Scene.Dir / "hand.qpm", twelve);
  w.Founder.RunFound(false);
  EXPECT_EQ(marks.Count(), 10);
  ASSERT_EQ(w.Founder.Unwritten().size(), 1u);
  EXPECT_EQ(w.Founder.Unwritten()[0].FileMarks, 12);
  EXPECT_EQ(cvxtest::ReadFileBytes(w.Scene.Dir / "hand.qpm"), twelve);
}

// A search's marks are unsaved work until they are written: with "Save
// marks" off the scan's file stays as it was read and the catalog is
// modified; with it on, a written catalog is not. A file another program
// changed since the scan read it (an ID typed there) is not written over,
// and the account names it, though it holds no more marks than the scan.
TEST(MarkFounderTest, ASearchsMarksStayUnsavedUntilWrittenAndAFileChangedMeanwhileIsKept) {
  TWallSearch w(regtest::ShippedPatterns());
  const std::vector<synth::TTarget> all = WallTargets(), three(all.begin(), all.begin() + 3);
  const int32_t n = w.Open("held", WallScan(three, 21));
  TQsMarkCatalog &marks = *w.Marks.GetMarkCatalog(n);
  const fs::path file = w.Scene.Dir / "held.qpm";
  // The scan was opened with the hand mark its file holds, on the first target.
  const RPoint3DDbl c = three[0].Center;
  const std::string held = "5 " + std::to_string(c.X + 0.003) + " " + std::to_string(c.Y - 0.002) + " " +
                           std::to_string(c.Z + 0.001) + "\n";
  cvxtest::WriteFileBytes(file, held);
  marks.SetFileName(file.string());
  marks.ReadFromFile();
  ASSERT_FALSE(marks.Modified());

  w.Founder.SetSaveMarksToFile(false);
  w.Founder.RunFound(false);
  EXPECT_TRUE(w.Errors.empty());
  ASSERT_EQ(marks.Count(), 3);
  EXPECT_TRUE(marks.Modified());
  EXPECT_EQ(cvxtest::ReadFileBytes(file), held);

  // Another program types an ID into the file meanwhile: the same one mark.
  const std::string typed = "6" + held.substr(1);
  cvxtest::WriteFileBytes(file, typed);
  w.Founder.SetSaveMarksToFile(true);
  w.Founder.RunFound(false);
  ASSERT_EQ(w.Founder.Unwritten().size(), 1u);
  EXPECT_TRUE(w.Founder.Unwritten()[0].Changed);
  EXPECT_EQ(w.Founder.Unwritten()[0].FileMarks, 1);
  EXPECT_EQ(cvxtest::ReadFileBytes(file), typed);
  EXPECT_TRUE(marks.Modified());

  // Read again, the search writes its marks, and nothing is left unsaved.
  marks.ReadFromFile();
  w.Founder.RunFound(false);
  EXPECT_TRUE(w.Founder.Unwritten().empty());
  EXPECT_EQ(int(ReadMarks(file).size()), 3);
  EXPECT_FALSE(marks.Modified());
}

// A scan whose folder takes no new file: the search writes nothing while it
// runs, fires no error, and leaves the file waiting for the user's word
// (the question is the caller's, once the run is over). No keeps the file
// and the marks unsaved; Yes writes the same file in place. Another scan's
// failed write is recorded with its cause in words. Run as an unprivileged
// user: root writes every folder.
TEST(MarkFounderTest, AFileInAFolderThatTakesNoNewFileWaitsForTheUsersWord) {
  TWallSearch w(regtest::ShippedPatterns());
  const std::vector<synth::TTarget> all = WallTargets(), three(all.begin(), all.begin() + 3);
  const fs::path folder = w.Scene.Dir / "survey", file = folder / "held.qpm", fresh = folder / "fresh.qpm";
  fs::create_directories(folder);
  const int32_t held = w.Open("survey/held", WallScan(three, 21));
  w.Open("survey/fresh", WallScan(three, 22));
  const std::string text = "5\t-2.500000\t0.750000\t0.100000\r\n";
  cvxtest::WriteFileBytes(file, text);
  TQsMarkCatalog &marks = *w.Marks.GetMarkCatalog(held);
  marks.SetFileName(file.string());
  marks.ReadFromFile();
  cvxtest::ShareWithUnprivileged(w.Scene.Dir.Path());
  if (::geteuid() == 0)
    ASSERT_EQ(::chown(file.c_str(), cvxtest::UnprivilegedUid(), cvxtest::UnprivilegedGid()), 0);
  else
    ::chmod(folder.c_str(), 0555);
  const auto identity = platform::FileIdentityOf(file);
  const cvxtest::RUnprivilegedRun run = cvxtest::RunUnprivileged([&]() -> std::string {
    if (::access(folder.c_str(), W_OK) == 0)
      return "skip";
    std::string r;
    const auto state = [&] {
      std::string s;
      for (const TQsMarkFounder::RScanResult &k : w.Founder.Searched())
        s += std::to_string(k.Scan) + ":" + std::to_string(int(k.File)) + " ";
      for (const TQsMarkFounder::RUnwritten &u : w.Founder.Unwritten())
        s += "unwritten " + std::to_string(u.Scan) + (u.InPlace ? " in place" : "") + (u.Asked ? " asked" : "") +
             (u.Fault.empty() ? "" : " (" + u.Fault + ")") + "; ";
      return s + (cvxtest::ReadFileBytes(file) == text ? "file kept" : "file written") +
             (marks.Modified() ? ", unsaved" : ", saved") + "\n";
    };
    std::vector<int32_t> asked;
    const auto ask = [&](bool aYes) {
      w.Founder.WriteInPlaceAsked([&asked, aYes](int32_t aScan) { return asked.push_back(aScan), aYes; });
    };
    w.Founder.RunFound(false);
    r += state();
    ask(false);
    r += state();
    // Asked once: a No stands until the next search.
    ask(true);
    w.Founder.RunFound(false);
    ask(true);
    r += state() + "asked";
    for (int32_t a : asked)
      r += " " + std::to_string(a);
    return r + (w.Errors.empty() ? "\nno error" : "\nerror " + std::to_string(w.Errors[0]));
  });
  ::chmod(folder.c_str(), 0755);
  if (!run.Ran || run.Output == "skip")
    GTEST_SKIP() << "no unprivileged user to search as " << run.Failure;
  const std::string cause = " (The folder " + folder.string() +
                            " takes no new file, and the mark file fresh.qpm cannot be made there.); ";
  EXPECT_EQ(run.Output, "0:3 1:3 unwritten 0 in place; unwritten 1" + cause + "file kept, unsaved\n"
                        "0:3 1:3 unwritten 1" + cause + "unwritten 0 in place asked; file kept, unsaved\n"
                        "0:1 1:3 unwritten 1" + cause + "file written, saved\n"
                        "asked 0 0\nno error");
  EXPECT_GT(ReadMarks(file).size(), 1u) << "the marks found written";
  EXPECT_FALSE(fs::exists(fresh));
  EXPECT_TRUE(platform::FileIdentityOf(file) == identity) << "written in place";
}

// The batch conversion merges what it finds with the marks the scan's mark
// file holds: a file of two hand marks on targets the search does not look
// for stays as it was when nothing is found (it was emptied), and a file
// read only up to a damaged line is not written and is named.
TEST(MarkFounderTest, BatchConversionKeepsTheMarksItsFilesHold) {
  cvxtest::TempDir dir;
  std::vector<TPlanted> others;
  for (const TPlanted &p : Plant())
    if (p.T.Kind != synth::TKind::ZF)
      others.push_back(p);
  ASSERT_EQ(others.size(), 2u);
  WriteScan(dir / "none.txt", others);
  const std::string hand = "1\t" + MarkCoordText(others[0].T.Center.X) + "\t" + MarkCoordText(others[0].T.Center.Y) +
                           "\t" + MarkCoordText(others[0].T.Center.Z) + "\r\n2\t" +
                           MarkCoordText(others[1].T.Center.X) + "\t" + MarkCoordText(others[1].T.Center.Y) + "\t" +
                           MarkCoordText(others[1].T.Center.Z) + "\r\n";
  cvxtest::WriteFileBytes(dir / "none.qpm", hand);
  // Beside it, a scan with targets whose mark file has a damaged third line.
  WriteScan(dir / "found.txt", Plant());
  const std::string damaged = "1\t0.5\t0.5\t0.5\r\n2\t1.5\t1.5\t1.5\r\n3\t2,5\t2,5\t2,5\r\n4\t3.5\t3.5\t3.5\r\n";
  cvxtest::WriteFileBytes(dir / "found.qpm", damaged);
  std::vector<std::string> notes;
  EXPECT_TRUE(RunBatch(dir, {"none.txt", "found.txt"}, &notes).empty());
  EXPECT_EQ(cvxtest::ReadFileBytes(dir / "none.qpm"), hand);
  EXPECT_EQ(cvxtest::ReadFileBytes(dir / "found.qpm"), damaged);
  for (const std::string &note : notes)
    std::printf("%s\n", note.c_str());
  auto noted = [&](const std::string &aNote) { return std::find(notes.begin(), notes.end(), aNote) != notes.end(); };
  EXPECT_TRUE(noted("none.qpm: 0 targets found; of the marks it held, 0 re-found (their IDs kept), 2 kept where no "
                    "target was found."));
  EXPECT_TRUE(noted("found.qpm was not written: it was read only up to its damaged line 3, and writing would lose "
                    "its 2 lines from there."));

  // The ordinary case beside it: a scan without a mark file gets one.
  fs::remove(dir / "found.qpm");
  notes.clear();
  EXPECT_TRUE(RunBatch(dir, {"found.txt"}, &notes).empty());
  EXPECT_GE(ReadMarks(dir / "found.qpm").size(), 6u);
  EXPECT_TRUE(notes.empty());

  // A mark file that cannot be written (its name a link into a folder that
  // is not there): the note names the file and the cause, and no error
  // code stands for it.
  fs::remove(dir / "found.qpm");
  fs::create_symlink(dir / "gone" / "found.qpm", dir / "found.qpm");
  notes.clear();
  EXPECT_TRUE(RunBatch(dir, {"found.txt"}, &notes).empty());
  EXPECT_TRUE(noted("found.qpm was not written: The folder " + (dir / "gone").string() + " does not exist."))
      << (notes.empty() ? std::string() : notes.back());
}

// A batch task given file names relative to the working folder, with a
// folder or without, writes the found marks beside the catalogs as one
// given full names does: the marks of a scan just converted have a file,
// whatever the shape of its name.
TEST(MarkFounderTest, BatchConversionGivenRelativeNamesWritesTheFoundMarks) {
  const std::vector<TPlanted> planted = Plant();
  for (const char *name : {"scan.txt", "sub/scan.txt", ""}) {
    SCOPED_TRACE(*name ? name : "a full name");
    cvxtest::TempDir dir;
    const std::string given = *name ? name : (dir / "scan.txt").string();
    const fs::path scan = *name ? dir / name : dir / "scan.txt";
    fs::create_directories(scan.parent_path());
    WriteScan(scan, planted);
    const fs::path cwd = fs::current_path();
    fs::current_path(dir.Path());
    std::vector<std::string> notes;
    const std::vector<int32_t> errors = RunBatch(dir, {given}, &notes, true);
    fs::current_path(cwd);
    EXPECT_TRUE(errors.empty()) << errors.front();
    for (const std::string &note : notes)
      ADD_FAILURE() << note;
    const fs::path marks = fs::path(scan).replace_extension(".qpm");
    ASSERT_TRUE(fs::exists(fs::path(scan).replace_extension(".qpf")));
    EXPECT_GE(ReadMarks(marks).size(), 6u);
  }
}

TEST(MarkFounderTest, InABatchTaskAnUnorderedExportFailsAloneAndTheLaterFilesAreSearched) {
  cvxtest::TempDir dir;
  const std::vector<synth::TTarget> all = WallTargets(), one(all.begin() + 3, all.begin() + 4);
  std::vector<pointstest::TPointIn> shuffled = WallScan(one, 2);
  std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(4));
  WriteText(dir / "a.txt", WallScan(one, 1));
  WriteText(dir / "b.txt", shuffled);
  WriteText(dir / "c.txt", WallScan(one, 3));
  EXPECT_EQ(RunBatch(dir, {"a.txt", "b.txt", "c.txt"}), std::vector<int32_t>{kErrLoftCreate});
  for (const char *name : {"a.qpm", "c.qpm"}) {
    const std::vector<RPoint3DDbl> marks = ReadMarks(dir / name);
    EXPECT_FALSE(marks.empty()) << name;
    for (const RPoint3DDbl &m : marks)
      EXPECT_LT(Miss(m, one[0].Center), 0.003) << name;
  }
  EXPECT_FALSE(fs::exists(dir / "b.qpm"));
}

TEST(MarkFounderTest, ATruncatedPatternFileFailsTheSearchWithItsCode) {
  cvxtest::TempDir dir;
  for (const auto &e : fs::directory_iterator(CVX_MARKS_DIR))
    fs::copy_file(e.path(), dir / e.path().filename());
  // Mark08.txt cut in its third pattern.
  const fs::path cut = dir / "Mark08.txt";
  const std::string text = cvxtest::ReadFileBytes(cut);
  cvxtest::WriteFileBytes(cut, text.substr(0, text.size() * 5 / 8));
  TQsMarkFilterCatalog patterns;
  patterns.SetPath(dir.Path().string() + "/");
  patterns.LoadMarkFilters();
  EXPECT_EQ(patterns.MarkFilter(1).ErrorCode(), kErrMarkFilterRead);
  EXPECT_FALSE(patterns.MarkFilter(1).Loaded());

  TWallSearch w(patterns);
  const std::vector<synth::TTarget> all = WallTargets(), one(all.begin() + 3, all.begin() + 4);
  const int32_t n = w.Open("wall", WallScan(one, 1));
  w.Marks.GetMarkCatalog(n)->AddMark(RPoint3DDbl{1, 2, 3});
  w.Founder.RunFound(false);
  EXPECT_EQ(w.Errors, std::vector<int32_t>{kErrMarkFilterRead});
  EXPECT_EQ(w.Founder.ErrorCode(), kErrMarkFilterRead);
  // Nothing was searched: the catalog is as it was and no file is written.
  EXPECT_EQ(w.Marks.GetMarkCatalog(n)->Count(), 1);
  EXPECT_FALSE(fs::exists(w.Scene.Dir / "wall.qpm"));
}

} // namespace

namespace {

// The wall scan registered to a national grid: a position picked near each
// target in the registered scan fits to the target's registered centre.
TEST(MarkFounderTest, PickedMarksOfAScanRegisteredToANationalGridFitToAFewMillimetres) {
  TQsMarkFilterCatalog &patterns = regtest::ShippedPatterns();
  InstallPointsMarkCreator(&patterns);
  pointstest::TScene scene;
  SetMarkCreatorMaker({});
  const std::vector<synth::TTarget> targets = WallTargets();
  const int32_t n = scene.Open("wall", WallScan(targets, 8));
  TTransformMatrix m;
  for (int i : {0, 5, 10, 15})
    m[i] = 1;
  m[3] = 500000;
  m[7] = 6200000;
  m[11] = 150;
  scene.Scan(n).ApplyMatrix(m);
  ASSERT_TRUE(scene.Scan(n).UseMatrix());
  TQsMarkCreatorCustom *fit = scene.Tools.MarkCreator();
  ASSERT_NE(fit, nullptr);
  fit->SetMarkType(TQsMarkType::smtZF);
  fit->SetMarkSize(0.2);
  for (const synth::TTarget &t : targets) {
    const RPoint3DDbl truth{t.Center.X + 500000, t.Center.Y + 6200000, t.Center.Z + 150};
    fit->CreateOrthoMark(n, RPoint3DDbl{truth.X + 0.008, truth.Y - 0.006, truth.Z + 0.01});
    EXPECT_EQ(fit->ErrorCode(), 0) << "turn " << t.Turn;
    if (fit->ErrorCode() == 0) {
      EXPECT_LT(Miss(fit->Mark3DPos(), truth), 0.003) << "turn " << t.Turn;
      std::printf("turn %4.1f: off by %.2f mm\n", t.Turn, Miss(fit->Mark3DPos(), truth) * 1000);
    }
  }
}

} // namespace

namespace {

// A scan swept at 0.4 mrad as a scanner takes it (column by column, top
// down, 3 mm range noise, black print on grey boards whose levels fall
// outside the import's mean +- 3 sigma), 1 % of its points out of scan order:
// 20 and 30 cm targets at 25 to 40 m, one at the scanner's height (across two
// search bands) and two on the loft's seam (azimuth 90 degrees). Every target
// is found once, to a few millimetres, and nothing else is marked.
TEST(MarkFounderTest, FarTargetsAtACoarseStepOnTheSeamAndAtTheHorizonAreFoundOnce) {
  struct TFar {
    TWallTarget W;
    double Half;
  };
  const TFar far[] = {
      {{25, 10, 1.2, 10, 0, 45}, 0.1},    {{28, 45, -0.8, -15, 0, 0}, 0.1},  {{31, 90, 0.6, 0, 0, 30}, 0.1}, // seam
      {{34, 140, 0.0, 5, 0, 45}, 0.1},    {{37, 200, 1.5, -10, 0, 80}, 0.1}, {{40, 260, -1.0, 15, 0, 45}, 0.15},
      {{30, 300, 0.0, 0, 0, 20}, 0.15},   {{27, 89.9, -0.4, 10, 0, 60}, 0.15}, // at the horizon; by the seam
  };
  std::vector<synth::TTarget> targets;
  for (const TFar &f : far)
    targets.push_back(PlaceTarget(f.W, f.Half, 0.6));
  synth::TSweep s;
  s.Step = 0.0004;
  synth::TPointCloud cloud;
  std::mt19937 rng(36);
  synth::Sweep(targets, s, cloud, rng);
  synth::Disorder(cloud, 0.01, rng);
  std::vector<pointstest::TPointIn> pts;
  for (size_t i = 0; i < cloud.Points.size(); ++i)
    pts.push_back({cloud.Points[i].X, cloud.Points[i].Y, cloud.Points[i].Z, cloud.Colors[i]});

  TWallSearch w(regtest::ShippedPatterns());
  const int32_t n = w.Open("far", pts);
  // 2 pi / 0.0004 rad: 15708 -> 15500 -> 14700 columns a turn.
  EXPECT_EQ(w.Scene.Scan(n).LoftWidth(), 14700);
  ASSERT_GT(w.Scene.Scan(n).MinI(), int32_t(s.Dark + 3 * s.IntensityNoise));
  ASSERT_LT(w.Scene.Scan(n).MaxI(), int32_t(s.Bright - 3 * s.IntensityNoise));
  w.Founder.RunFound(false);
  EXPECT_TRUE(w.Errors.empty());
  TQsMarkCatalog &marks = *w.Marks.GetMarkCatalog(n);
  double worst = 0;
  const int found = Matched(marks, targets, 0.005, worst);
  std::printf("%d of %zu targets found, largest miss %.2f mm, %d marks, %d candidates refused\n", found,
              targets.size(), worst * 1000, marks.Count(), w.Founder.RefusedCount());
  EXPECT_EQ(found, int(targets.size()));
  EXPECT_EQ(marks.Count(), int32_t(targets.size()));
  EXPECT_EQ(Strays(marks, targets, 0.005), 0);
  EXPECT_EQ(w.Founder.FoundCount(), marks.Count());
}

} // namespace

namespace {

// Targets near the scanner as it samples them: 20 cm ZF targets at 3, 6 and
// 9 m on a grey wall, a grid of 0.25 or 0.4 mrad, and each return's
// intensity the mean over a beam footprint 1, 2 or 4 point spacings across,
// so that every boundary, and the crossing most of all, spreads over
// several points. Each is found once, to a millimetre.
struct TNearScan {
  double Step;
  // The footprint in point spacings at the target's range; 0: a real beam,
  // 3 mm + 0.25 mrad x range.
  double Spacings;
  double DarkLoss = 0;
  // A share of all returns missing.
  double Loss = 0;
};

const double cNearDistances[] = {3, 6, 9};

std::vector<synth::TTarget> NearTargets() {
  std::vector<synth::TTarget> v;
  const TWallTarget at[] = {{3, 20, 0.1, 10, 0, 45}, {6, 140, -0.2, -15, 5, 10}, {9, 260, 0.3, 5, -5, 80}};
  for (const TWallTarget &w : at)
    v.push_back(PlaceTarget(w, 0.1, 0.13));
  return v;
}

std::vector<pointstest::TPointIn> NearScan(const std::vector<synth::TTarget> &aTargets, const TNearScan &aScan,
                                           uint32_t aSeed) {
  std::mt19937 rng(aSeed);
  synth::TPointCloud c;
  for (const synth::TTarget &t : aTargets) {
    synth::TScanner s = WallScanner();
    s.Step = aScan.Step;
    s.Stride = 1;
    s.RangeNoise = 0.001;
    // A footprint of so many spacings at the target's range.
    s.BeamWaist = aScan.Spacings > 0 ? 0 : 0.003;
    s.BeamDivergence = aScan.Spacings > 0 ? aScan.Spacings * aScan.Step : 0.00025;
    s.DarkLoss = aScan.DarkLoss;
    s.Loss = aScan.Loss;
    synth::Scan(t, s, c, rng);
  }
  std::vector<pointstest::TPointIn> pts;
  pts.reserve(c.Points.size());
  for (size_t i = 0; i < c.Points.size(); ++i)
    pts.push_back({c.Points[i].X, c.Points[i].Y, c.Points[i].Z, c.Colors[i]});
  return pts;
}

// Found targets per distance (index into cNearDistances) of one searched scan.
std::array<int, 3> SearchNear(const TNearScan &aScan, uint32_t aSeed, double aTolerance, double &aWorst,
                              int &aStrays) {
  TWallSearch w(regtest::ShippedPatterns());
  w.Founder.SetSaveMarksToFile(false);
  const std::vector<synth::TTarget> targets = NearTargets();
  const int32_t n = w.Open("near", NearScan(targets, aScan, aSeed));
  w.Founder.RunFound(false);
  EXPECT_TRUE(w.Errors.empty());
  TQsMarkCatalog &marks = *w.Marks.GetMarkCatalog(n);
  std::array<int, 3> found{};
  aWorst = 0;
  for (size_t k = 0; k < targets.size(); ++k) {
    double best = 1e9;
    for (int32_t i = 0; i < marks.Count(); ++i)
      best = std::min(best, Miss(RPoint3DDbl{marks.GetMark(i)->X, marks.GetMark(i)->Y, marks.GetMark(i)->Z},
                                 targets[k].Center));
    std::printf("  %.2f mrad, footprint %.0f spacings, %.0f %% dark and %.0f %% of all lost, %g m: nearest mark %.2f mm\n",
                aScan.Step * 1000, aScan.Spacings, aScan.DarkLoss * 100, aScan.Loss * 100, cNearDistances[k],
                best * 1000);
    if (best < aTolerance) {
      ++found[k];
      aWorst = std::max(aWorst, best);
    }
  }
  aStrays = Strays(marks, targets, aTolerance);
  std::printf("  %d marks, %d candidates refused\n", marks.Count(), w.Founder.RefusedCount());
  return found;
}

TEST(MarkFounderTest, NearTargetsUnderABeamFootprintAreFoundToAMillimetre) {
  const double steps[] = {0.00025, 0.0004};
  const double spacings[] = {1, 2, 4, 0};
  for (double step : steps)
    for (double k : spacings) {
      double worst = 0;
      int strays = 0;
      const std::array<int, 3> found = SearchNear(TNearScan{step, k}, 11, 0.001, worst, strays);
      for (size_t d = 0; d < found.size(); ++d)
        EXPECT_EQ(found[d], 1) << step * 1000 << " mrad, " << k << " spacings, " << cNearDistances[d] << " m";
      EXPECT_EQ(strays, 0) << step * 1000 << " mrad, " << k << " spacings";
    }
}

} // namespace

namespace {

// Dark print loses returns first: the same scans with a tenth and with 30 %
// of the dark returns missing, and with 35 % of all returns missing, find
// the same targets, as close.
TEST(MarkFounderTest, DarkQuartersMissingReturnsFindTheSameTargets) {
  const TNearScan scans[] = {{0.0004, 0}};
  for (const TNearScan &base : scans)
    for (double loss : {0.0, 0.1, 0.3, -0.35}) {
      TNearScan s = base;
      // Negative: that share of all returns.
      (loss < 0 ? s.Loss : s.DarkLoss) = std::fabs(loss);
      double worst = 0;
      int strays = 0;
      const std::array<int, 3> found = SearchNear(s, 12, 0.001, worst, strays);
      for (size_t d = 0; d < found.size(); ++d)
        EXPECT_EQ(found[d], 1) << s.Step * 1000 << " mrad, " << loss * 100 << " % lost, " << cNearDistances[d] << " m";
      EXPECT_EQ(strays, 0) << s.Step * 1000 << " mrad, " << loss * 100 << " % lost";
    }
}

} // namespace

namespace {

// A scan of one target at a fine step (0.1 mrad: a loft of 59,799 x 29,900
// cells, 14 GB as two full rasters): with 3 GB of address space left the
// search holds only the tiles its points fall into and finds the target, and
// a memory budget the tiles exceed fails the scan with the memory code.
TEST(MarkFounderTest, TheLoftOfAFineStepHoldsOnlyTheTilesItsPointsFallInto) {
  const std::vector<synth::TTarget> targets = {NearTargets()[1]};
  const std::vector<pointstest::TPointIn> pts = NearScan(targets, TNearScan{0.0001, 0}, 13);
  TWallSearch w(regtest::ShippedPatterns());
  w.Founder.SetSaveMarksToFile(false);
  const int32_t n = w.Open("fine", pts);
  ASSERT_EQ(w.Scene.Scan(n).LoftWidth(), 59800);
  // Searched with 3 GB of address space left, as on a machine whose memory is
  // short: a full raster of the loft would not fit.
  rlimit before{};
  ASSERT_EQ(getrlimit(RLIMIT_AS, &before), 0);
  long pages = 0;
  if (std::FILE *f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld", &pages) != 1)
      pages = 0;
    std::fclose(f);
  }
  ASSERT_GT(pages, 0);
  rlimit limited = before;
  limited.rlim_cur = rlim_t(pages) * rlim_t(sysconf(_SC_PAGESIZE)) + (rlim_t(3) << 30);
  if (before.rlim_cur != RLIM_INFINITY)
    limited.rlim_cur = std::min(limited.rlim_cur, before.rlim_cur);
  ASSERT_EQ(setrlimit(RLIMIT_AS, &limited), 0);
  // The fixture shows the fault: the scan's full loft cannot be made here.
  TQsLoft full;
  const int32_t fullCode = BuildScanLoft(&w.Scene.Keeper, n, full, {});
  full.Clear();
  w.Founder.RunFound(false);
  setrlimit(RLIMIT_AS, &before);
  EXPECT_EQ(fullCode, kErrLoftCreate);
  EXPECT_TRUE(w.Errors.empty());
  double worst = 0;
  EXPECT_EQ(Matched(*w.Marks.GetMarkCatalog(n), targets, 0.001, worst), 1);
  const int64_t peak = w.Founder.PeakLoftBytes();
  std::printf("%zu points: the search's loft peaked at %.1f MB\n", pts.size(), double(peak) / 1e6);
  EXPECT_GT(peak, 0);
  EXPECT_LT(peak, int64_t(64) << 20);

  // A budget below what the tiles need.
  w.Founder.SetMemoryBudget(peak / 4);
  w.Founder.RunFound(false);
  EXPECT_EQ(w.Errors, std::vector<int32_t>{kErrLoftMemory});
  EXPECT_EQ(w.Founder.ErrorCode(), kErrLoftMemory);
  EXPECT_EQ(w.Founder.FoundCount(), 0);
}

} // namespace

namespace {

// Targets far above and below the scanner, as indoor and tunnel work puts
// them, under a real beam: 20 cm ZF targets 4 m away facing the scanner at
// elevations up to 65 degrees (and one 8 m away at 65), and targets lying
// flat on the floor 2 to 4 m from a tripod 1.5 m high and on a ceiling 2 m
// above it. The loft stretches them across its columns (and foreshortens
// the flat ones along its rows); each is found once, to a millimetre.
// Square-hung targets at 0 and 30 degrees are found as before, and panel
// corners and discs up there stay unmarked.
struct TElevated {
  synth::TKind Kind;
  // Facing: slant distance and elevation in degrees. Flat: distance along
  // the floor and height of the plane (below the scanner: the floor).
  double Distance, Elevation;
  bool Flat;
  double Turn;
};

const TElevated cElevated[] = {
    {synth::TKind::ZF, 4, 0, false, 45},      {synth::TKind::ZF, 4, 55, false, 45},
    {synth::TKind::ZF, 4, 65, false, 30},     {synth::TKind::ZF, 4, -60, false, 60},
    {synth::TKind::ZF, 4, 0, false, 0},       {synth::TKind::ZF, 4, 30, false, 90},
    {synth::TKind::ZF, 2, -1.5, true, 45},    {synth::TKind::ZF, 3, -1.5, true, 20},
    {synth::TKind::ZF, 4, -1.5, true, 70},    {synth::TKind::ZF, 3, 2.0, true, 45},
    {synth::TKind::Corner, 4, 55, false, 45}, {synth::TKind::Corner, 3, -1.5, true, 45},
    {synth::TKind::PG, 4, -45, false, 45},     {synth::TKind::ZF, 8, 65, false, 45},
};

std::vector<synth::TTarget> ElevatedTargets() {
  std::vector<synth::TTarget> v;
  const double deg = std::numbers::pi / 180;
  double azimuth = 10;
  for (const TElevated &c : cElevated) {
    synth::TTarget t;
    t.Kind = c.Kind;
    t.Half = c.Kind == synth::TKind::PG ? 0.05 : 0.1;
    t.Patch = 0.13;
    t.Turn = c.Turn;
    const double a = azimuth * deg;
    if (c.Flat) {
      t.Center = RPoint3DDbl{c.Distance * std::cos(a), c.Distance * std::sin(a), c.Elevation};
      t.Pitch = c.Elevation < 0 ? 90 : -90;
    } else {
      const double e = c.Elevation * deg;
      t.Center = RPoint3DDbl{c.Distance * std::cos(e) * std::cos(a), c.Distance * std::cos(e) * std::sin(a),
                             c.Distance * std::sin(e)};
      t.Pitch = -c.Elevation;
    }
    v.push_back(t);
    azimuth += 27;
  }
  return v;
}

TEST(MarkFounderTest, TargetsFarAboveAndBelowTheScannerAreFoundToAMillimetre) {
  const std::vector<synth::TTarget> all = ElevatedTargets();
  std::vector<synth::TTarget> zf;
  for (const synth::TTarget &t : all)
    if (t.Kind == synth::TKind::ZF)
      zf.push_back(t);
  for (double step : {0.00025, 0.0004}) {
    TWallSearch w(regtest::ShippedPatterns());
    w.Founder.SetSaveMarksToFile(false);
    const int32_t n = w.Open("ceiling", NearScan(all, TNearScan{step, 0}, 21));
    w.Founder.RunFound(false);
    EXPECT_TRUE(w.Errors.empty());
    TQsMarkCatalog &marks = *w.Marks.GetMarkCatalog(n);
    for (size_t k = 0, z = 0; k < all.size(); ++k) {
      const TElevated &c = cElevated[k];
      double best = 1e9;
      int near = 0;
      for (int32_t i = 0; i < marks.Count(); ++i) {
        const double d = Miss(RPoint3DDbl{marks.GetMark(i)->X, marks.GetMark(i)->Y, marks.GetMark(i)->Z},
                              all[k].Center);
        best = std::min(best, d);
        near += d < 0.05;
      }
      char where[96];
      if (c.Flat)
        std::snprintf(where, sizeof where, "flat, %g m from the tripod, %g m %s", c.Distance, std::fabs(c.Elevation),
                      c.Elevation < 0 ? "below" : "above");
      else
        std::snprintf(where, sizeof where, "facing, %g m away at %g degrees", c.Distance, c.Elevation);
      std::printf("  %.2f mrad, %s %s: nearest mark %.2f mm, %d within 5 cm\n", step * 1000,
                  c.Kind == synth::TKind::ZF ? "target" : "non-target", where, best * 1000, near);
      if (c.Kind != synth::TKind::ZF) {
        EXPECT_EQ(near, 0) << step * 1000 << " mrad, non-target " << k;
        continue;
      }
      ++z;
      EXPECT_LT(best, 0.001) << step * 1000 << " mrad, target " << k;
      EXPECT_EQ(near, 1) << step * 1000 << " mrad, target " << k;
    }
    EXPECT_EQ(Strays(marks, zf, 0.001), 0) << step * 1000 << " mrad";
  }
}

// A target on +Y, where the loft's columns close round the panorama, with
// its crossing on the seam and a beam footprint four point spacings wide:
// only the coarse copies of the loft see it, and only when they close round
// the seam as the loft does. It is found once; when the memory budget has
// no room for the copies, the search says so.
TEST(MarkFounderTest, ATargetAcrossTheSeamThatOnlyTheCoarseCopiesSeeIsFoundOnce) {
  synth::TTarget t = PlaceTarget(TWallTarget{3, 90, 0.1, 10, 0, 10}, 0.1, 0.13);
  const std::vector<synth::TTarget> targets{t};
  const std::vector<pointstest::TPointIn> pts = NearScan(targets, TNearScan{0.0004, 4}, 14);
  TWallSearch w(regtest::ShippedPatterns());
  w.Founder.SetSaveMarksToFile(false);
  const int32_t n = w.Open("seam", pts);
  w.Founder.RunFound(false);
  EXPECT_TRUE(w.Errors.empty());
  EXPECT_TRUE(w.Founder.SkippedLevels().empty());
  double worst = 0;
  TQsMarkCatalog &marks = *w.Marks.GetMarkCatalog(n);
  EXPECT_EQ(Matched(marks, targets, 0.001, worst), 1);
  EXPECT_EQ(marks.Count(), 1);

  // Room for the loft and not for its copies: the loft alone does not see
  // the target, and the run names the copies it left out. (The search keeps
  // the marks a scan held, so the first run's mark goes first.)
  marks.Clear();
  TQsLoftTiles loft;
  ASSERT_EQ(BuildScanLoftTiles(&w.Scene.Keeper, n, loft, int64_t(1) << 30, {}), 0);
  w.Founder.SetMemoryBudget(loft.Bytes() + TQsLoftTiles::cTileBytes / 2);
  w.Founder.RunFound(false);
  EXPECT_TRUE(w.Errors.empty());
  EXPECT_EQ(marks.Count(), 0);
  ASSERT_EQ(w.Founder.SkippedLevels().size(), 1u);
  EXPECT_EQ(w.Founder.SkippedLevels()[0].Scan, n);
  EXPECT_GE(w.Founder.SkippedLevels()[0].Skipped, 2);
  EXPECT_EQ(w.Founder.SkippedLevels()[0].Skipped, w.Founder.SkippedLevels()[0].Of);
}

// Scans finer than a tenth of a milliradian: the converter gives them a
// loft width, and the search, whose loft is held in tiles, finds their
// targets as at a coarser step.
TEST(MarkFounderTest, ScansFinerThanATenthOfAMilliradianAreSearched) {
  const struct {
    double Step;
    int32_t LoftWidth;
  } cases[] = {{0.00008, 74500}, {0.00005, 119200}};
  // 9 m away under a real beam: at these steps its footprint spans 7 to 12
  // point spacings.
  const std::vector<synth::TTarget> all = NearTargets(), targets(all.begin() + 2, all.end());
  for (const auto &c : cases) {
    TWallSearch w(regtest::ShippedPatterns());
    w.Founder.SetSaveMarksToFile(false);
    const int32_t n = w.Open("fine", NearScan(targets, TNearScan{c.Step, 0}, 15));
    EXPECT_EQ(w.Scene.Scan(n).LoftWidth(), c.LoftWidth) << c.Step * 1000 << " mrad";
    w.Founder.RunFound(false);
    EXPECT_TRUE(w.Errors.empty()) << c.Step * 1000 << " mrad: " << (w.Errors.empty() ? 0 : w.Errors[0]);
    double worst = 0;
    TQsMarkCatalog &marks = *w.Marks.GetMarkCatalog(n);
    EXPECT_EQ(Matched(marks, targets, 0.001, worst), int(targets.size())) << c.Step * 1000 << " mrad";
    EXPECT_EQ(marks.Count(), int32_t(targets.size())) << c.Step * 1000 << " mrad";
    std::printf("%.2f mrad: %d marks, largest miss %.2f mm, loft held in %.1f MB\n", c.Step * 1000, marks.Count(),
                worst * 1000, double(w.Founder.PeakLoftBytes()) / 1e6);
  }
}

} // namespace

namespace {

std::vector<pointstest::TPointIn> Points(const synth::TPointCloud &aCloud) {
  std::vector<pointstest::TPointIn> pts;
  pts.reserve(aCloud.Points.size());
  for (size_t i = 0; i < aCloud.Points.size(); ++i)
    pts.push_back({aCloud.Points[i].X, aCloud.Points[i].Y, aCloud.Points[i].Z, aCloud.Colors[i]});
  return pts;
}

RPoint3DDbl At(const RQsMark3D &m) { return RPoint3DDbl{m.X, m.Y, m.Z}; }

// A mark numbered aID a few millimetres off aCentre, as a click's fit lands.
RQsMark3D HandMark(const RPoint3DDbl &aCentre, int32_t aID, int k) {
  RQsMark3D m{};
  m.X = aCentre.X + 0.004 * std::cos(k), m.Y = aCentre.Y + 0.004 * std::sin(k), m.Z = aCentre.Z - 0.003;
  m.ID = aID, m.Weight = 1, m.UseMark = true;
  return m;
}

// 30 cm checkerboards of 4 x 4 squares at 5 to 25 m, turned and tilted a
// little, hung square or a few degrees off. Every inner crossing of a board
// is two boundaries crossing at a right angle, as at a ZF target's centre:
// the search takes some of them for targets, 7.5 or 10.6 cm from the centre.
std::vector<synth::TTarget> Checkerboards() {
  const TWallTarget at[] = {{5, 20, 0.2, 10, 0, 0}, {10, 110, -0.3, -15, 5, 3}, {15, 200, 0.5, 5, -5, 0},
                            {25, 290, 0.0, -10, 0, 2}};
  std::vector<synth::TTarget> v;
  for (const TWallTarget &w : at) {
    synth::TTarget t = PlaceTarget(w, 0.15, 0.22);
    t.Kind = synth::TKind::Checker;
    t.Squares = 4;
    v.push_back(t);
  }
  return v;
}

// Hand marks (IDs 21-24) on the centres of the boards, under a real beam at
// 0.25 and 0.4 mrad, searched with "Save marks": the crossings the search
// finds beside them are other targets. Each hand mark stays on its board's
// centre with its ID (moved only onto a found mark of the centre itself),
// the crossings are added as new marks, the hand marks they lie beside are
// named, and the file holds them where they were.
TEST(MarkFounderTest, HandMarksOnCheckerboardCentresStayOffTheCrossingsBesideThem) {
  const std::vector<synth::TTarget> boards = Checkerboards();
  for (double step : {0.00025, 0.0004}) {
    TWallSearch w(regtest::ShippedPatterns());
    const int32_t n = w.Open("boards", NearScan(boards, TNearScan{step, 0}, 31));
    TQsMarkCatalog &marks = *w.Marks.GetMarkCatalog(n);
    std::vector<RQsMark3D> byHand;
    for (size_t k = 0; k < boards.size(); ++k) {
      byHand.push_back(HandMark(boards[k].Center, 21 + int32_t(k), int(k)));
      marks.AddMark(byHand.back());
    }
    w.Founder.RunFound(false);
    EXPECT_TRUE(w.Errors.empty());
    ASSERT_GE(marks.Count(), 4);
    ASSERT_EQ(w.Founder.Searched().size(), 1u);
    const TQsMarkFounder::RScanResult &r = w.Founder.Searched()[0];
    int beside = 0;
    for (size_t k = 0; k < boards.size(); ++k) {
      const RQsMark3D &m = *marks.GetMark(int32_t(k));
      const double moved = Miss(At(m), At(byHand[k]));
      // The nearest of the search's own marks (those that took no hand mark).
      double crossing = 1e9;
      for (int32_t i = 4; i < marks.Count(); ++i)
        crossing = std::min(crossing, Miss(At(*marks.GetMark(i)), boards[k].Center));
      std::printf("%.2f mrad, board at %4.1f m: hand mark ID %d moved %.1f mm, now %.1f mm from the centre; "
                  "nearest other found mark %.1f mm from the centre\n",
                  step * 1000, Miss(boards[k].Center, RPoint3DDbl{0, 0, 0}), m.ID, moved * 1000,
                  Miss(At(m), boards[k].Center) * 1000, crossing * 1000);
      EXPECT_EQ(m.ID, 21 + int32_t(k));
      EXPECT_LT(moved, 0.007) << "board " << k;
      EXPECT_LT(Miss(At(m), boards[k].Center), 0.006) << "board " << k;
      const bool named = std::any_of(r.Beside.begin(), r.Beside.end(), [&](const RMarkMergeCounts::RBeside &b) {
        return b.Index == int32_t(k) && b.ID == 21 + int32_t(k);
      });
      // A hand mark left where it was with a found mark within 0.2 m is named.
      EXPECT_EQ(named, moved == 0 && crossing < 0.2 + 0.006) << "board " << k;
      beside += named;
    }
    EXPECT_EQ(r.ReFound + r.Kept + int32_t(r.Beside.size()), 4);
    // The fixture shows the fault: crossings were found beside hand marks.
    EXPECT_GE(beside, 2) << step * 1000 << " mrad";
    TQsMarkCatalog file;
    file.SetFileName((w.Scene.Dir / "boards.qpm").string());
    file.ReadFromFile();
    ASSERT_EQ(file.Count(), marks.Count());
    for (int32_t k = 0; k < 4; ++k) {
      EXPECT_EQ(file.GetMark(k)->ID, 21 + k);
      EXPECT_LT(Miss(At(*file.GetMark(k)), At(*marks.GetMark(k))), 1e-6);
    }
  }
}

// Hand marks as the planar view places them: a click 1 to 3 cm beside a
// target's centre takes the scan point under it, and the target's fit from
// there, at the mark size the user has set (0.1 to 0.3 m), is the mark. On a
// wall at 5-11 m (0.5 mrad) and on targets at 25-40 m swept at 0.4 mrad with
// 3 mm range noise, the search re-finds every one with its ID: the click's
// fit and the search's lie well within the same-target distance.
TEST(MarkFounderTest, HandMarksFittedFromClicksAreReFoundWithTheirIDs) {
  const TWallTarget far[] = {{25, 10, 1.2, 10, 0, 45}, {28, 45, -0.8, -15, 0, 0}, {31, 90, 0.6, 0, 0, 30},
                             {34, 140, 0.0, 5, 0, 45}, {37, 200, 1.5, -10, 0, 80}, {40, 260, -1.0, 15, 0, 45}};
  std::vector<synth::TTarget> farTargets;
  for (const TWallTarget &t : far)
    farTargets.push_back(PlaceTarget(t, 0.1, 0.6));
  synth::TSweep sweep;
  sweep.Step = 0.0004;
  synth::TPointCloud cloud;
  std::mt19937 rng(36);
  synth::Sweep(farTargets, sweep, cloud, rng);
  const struct {
    const char *Name;
    std::vector<synth::TTarget> Targets;
    std::vector<pointstest::TPointIn> Points;
    // The mark sizes clicks use in turn: far targets, a few points across,
    // need 0.15 m or more to be fitted at all.
    std::vector<double> Sizes;
  } scans[] = {{"wall", WallTargets(), WallScan(WallTargets(), 8), {0.15, 0.2, 0.3, 0.1}},
               {"far", farTargets, Points(cloud), {0.15, 0.2, 0.3}}};
  const double offsets[][2] = {{0.01, 0}, {0, 0.012}, {-0.014, 0.014}, {0.02, -0.005}, {-0.005, -0.02}, {0.02, 0.02}};
  for (const auto &scan : scans) {
    TWallSearch w(regtest::ShippedPatterns());
    w.Founder.SetSaveMarksToFile(false);
    const int32_t n = w.Open(scan.Name, scan.Points);
    TQsMarkCatalog &marks = *w.Marks.GetMarkCatalog(n);
    TQsMarkCreatorByOrtho click;
    click.SetMarkFilters(&regtest::ShippedPatterns());
    click.SetPointsCatalog(&w.Scene.Keeper);
    click.SetMarkType(TQsMarkType::smtZF);
    std::vector<RQsMark3D> byHand;
    for (size_t k = 0; k < scan.Targets.size(); ++k) {
      const synth::TTarget &t = scan.Targets[k];
      const synth::TFrame f = synth::Frame(t, RPoint3DDbl{0, 0, 0});
      const double *o = offsets[k % std::size(offsets)];
      const RPoint3DDbl at = synth::Axpy(synth::Axpy(t.Center, o[0], f.U), o[1], f.V);
      RPoint3DDbl under{};
      double nearest = 1e9;
      for (const pointstest::TPointIn &p : scan.Points)
        if (const double d = Miss(RPoint3DDbl{p.X, p.Y, p.Z}, at); d < nearest)
          nearest = d, under = RPoint3DDbl{p.X, p.Y, p.Z};
      click.SetMarkSize(scan.Sizes[k % scan.Sizes.size()]);
      click.CreateOrthoMark(n, under);
      ASSERT_EQ(click.ErrorCode(), 0) << scan.Name << " " << k;
      RQsMark3D m{};
      m.X = click.Mark3DPos().X, m.Y = click.Mark3DPos().Y, m.Z = click.Mark3DPos().Z;
      m.ID = 40 + int32_t(k), m.Weight = 1, m.UseMark = true;
      byHand.push_back(m);
      marks.AddMark(m);
    }
    w.Founder.RunFound(false);
    EXPECT_TRUE(w.Errors.empty());
    ASSERT_EQ(w.Founder.Searched().size(), 1u);
    EXPECT_EQ(w.Founder.Searched()[0].ReFound, int32_t(byHand.size())) << scan.Name;
    ASSERT_GE(marks.Count(), int32_t(byHand.size()));
    double worst = 0;
    for (size_t k = 0; k < byHand.size(); ++k) {
      const RQsMark3D &m = *marks.GetMark(int32_t(k));
      EXPECT_EQ(m.ID, 40 + int32_t(k));
      worst = std::max(worst, Miss(At(m), At(byHand[k])));
    }
    std::printf("%s: %zu hand marks re-found, moved at most %.2f mm\n", scan.Name, byHand.size(), worst * 1000);
    EXPECT_LT(worst, cSameTargetDistance / 3) << scan.Name;
  }
}

// Beside targets the search finds: a control point measured 0.13 m above
// the centre of one (A, 8 m away), and a hand mark fitted from a click on a
// target turned 70 degrees away (B, which the search misses) 0.17 m from
// another (D); a hand mark 4 mm off a third (C) is the ordinary case. Both
// searches, the panel's and the batch conversion's, keep the first two where
// they were, re-find the third with its ID, add A and D, and name the two
// beside them.
TEST(MarkFounderTest, MarksBesideAFoundTargetKeepTheirPlacesAndAreNamed) {
  const synth::TTarget a = PlaceTarget(TWallTarget{8, 30, 0.1, 10, 0, 20}, 0.07, 0.08),
                       c = PlaceTarget(TWallTarget{6, 150, -0.2, -10, 0, 45}, 0.1, 0.13),
                       d = PlaceTarget(TWallTarget{7, 260, 0.3, -5, 0, 70}, 0.07, 0.08);
  const synth::TFrame f = synth::Frame(a, RPoint3DDbl{0, 0, 0});
  synth::TTarget b = d;
  b.Center = synth::Axpy(d.Center, 0.17, synth::Frame(d, RPoint3DDbl{0, 0, 0}).U);
  b.Yaw = d.Yaw + 70;
  const std::vector<synth::TTarget> targets{a, b, c, d};
  const std::vector<pointstest::TPointIn> pts = NearScan(targets, TNearScan{0.0004, 0}, 41);
  TWallSearch w(regtest::ShippedPatterns());
  const int32_t n = w.Open("site", pts);
  TQsMarkCatalog &marks = *w.Marks.GetMarkCatalog(n);
  RQsMark3D control{};
  const RPoint3DDbl above = synth::Axpy(a.Center, 0.13, f.V);
  control.X = above.X, control.Y = above.Y, control.Z = above.Z, control.ID = 101, control.Weight = 1;
  control.UseMark = true;
  // B fitted from a click beside its centre in the planar view.
  TQsMarkCreatorByOrtho click;
  click.SetMarkFilters(&regtest::ShippedPatterns());
  click.SetPointsCatalog(&w.Scene.Keeper);
  click.SetMarkType(TQsMarkType::smtZF);
  click.SetMarkSize(0.1);
  click.CreateOrthoMark(n, RPoint3DDbl{b.Center.X + 0.005, b.Center.Y, b.Center.Z + 0.005});
  ASSERT_EQ(click.ErrorCode(), 0);
  RQsMark3D onB = control;
  onB.X = click.Mark3DPos().X, onB.Y = click.Mark3DPos().Y, onB.Z = click.Mark3DPos().Z, onB.ID = 102;
  const std::vector<RQsMark3D> before{control, onB, HandMark(c.Center, 103, 2)};
  std::string file;
  for (const RQsMark3D &m : before) {
    marks.AddMark(m);
    file += std::to_string(m.ID) + "\t" + MarkCoordText(m.X) + "\t" + MarkCoordText(m.Y) + "\t" + MarkCoordText(m.Z) +
            "\r\n";
  }
  w.Founder.RunFound(false);
  EXPECT_TRUE(w.Errors.empty());
  auto check = [&](TQsMarkCatalog &aMarks, const char *aWho) {
    ASSERT_EQ(aMarks.Count(), 5) << aWho;
    for (int32_t k = 0; k < 3; ++k) {
      const double moved = Miss(At(*aMarks.GetMark(k)), At(before[size_t(k)]));
      std::printf("%s: mark ID %d moved %.1f mm\n", aWho, aMarks.GetMark(k)->ID, moved * 1000);
      EXPECT_EQ(aMarks.GetMark(k)->ID, 101 + k) << aWho;
      EXPECT_LT(moved, k < 2 ? 1e-6 : 0.006) << aWho << " " << k;
    }
    EXPECT_LT(Miss(At(*aMarks.GetMark(2)), c.Center), 0.001) << aWho;
    for (int32_t k = 3; k < 5; ++k) {
      EXPECT_EQ(aMarks.GetMark(k)->ID, -1) << aWho;
      EXPECT_LT(std::min(Miss(At(*aMarks.GetMark(k)), a.Center), Miss(At(*aMarks.GetMark(k)), d.Center)), 0.001)
          << aWho;
    }
  };
  check(marks, "search");
  ASSERT_EQ(w.Founder.Searched().size(), 1u);
  const std::vector<RMarkMergeCounts::RBeside> &beside = w.Founder.Searched()[0].Beside;
  ASSERT_EQ(beside.size(), 2u);
  EXPECT_EQ(beside[0].ID, 101);
  EXPECT_NEAR(beside[0].Distance, 0.13, 0.001);
  EXPECT_EQ(beside[1].ID, 102);
  EXPECT_NEAR(beside[1].Distance, 0.17, 0.001);
  EXPECT_EQ(w.Founder.Searched()[0].ReFound, 1);
  EXPECT_EQ(w.Founder.Searched()[0].Kept, 0);

  // The batch conversion, over the same scan with those marks in its file.
  cvxtest::TempDir dir;
  WriteText(dir / "site.txt", pts);
  cvxtest::WriteFileBytes(dir / "site.qpm", file);
  std::vector<std::string> notes;
  EXPECT_TRUE(RunBatch(dir, {"site.txt"}, &notes).empty());
  TQsMarkCatalog written;
  written.SetFileName((dir / "site.qpm").string());
  written.ReadFromFile();
  check(written, "batch");
  for (const std::string &note : notes)
    std::printf("%s\n", note.c_str());
  EXPECT_EQ(notes, std::vector<std::string>{"site.qpm: 3 targets found; of the marks it held, 1 re-found (their IDs "
                                            "kept), 0 kept where no target was found, 2 kept where they were though a "
                                            "found mark lies near them, not on them: ID 101 (130 mm away), ID 102 "
                                            "(170 mm away)."});
}

// A search, then a mark clicked onto a target it marked (fitted from a
// click 1 cm off the centre, ID 7) and a control point typed 5 cm beside
// another (ID 8), then the search again: the clicked mark takes the found
// mark's place with its ID and the first search's unnumbered mark of that
// target goes, so the target holds one mark; the control point stays where
// it was and is named with how far the target lies.
TEST(MarkFounderTest, ASecondSearchLeavesOneNumberedMarkOnATargetClickedAfterTheFirst) {
  const std::vector<synth::TTarget> targets = WallTargets();
  const std::vector<pointstest::TPointIn> pts = WallScan(targets, 8);
  TWallSearch w(regtest::ShippedPatterns());
  w.Founder.SetSaveMarksToFile(false);
  const int32_t n = w.Open("wall", pts);
  TQsMarkCatalog &marks = *w.Marks.GetMarkCatalog(n);
  w.Founder.RunFound(false);
  ASSERT_TRUE(w.Errors.empty());
  const int32_t first = marks.Count();
  ASSERT_GE(first, int32_t(targets.size()));
  const auto on = [&](const RPoint3DDbl &aAt, double aWithin) {
    int32_t k = 0;
    for (int32_t i = 0; i < marks.Count(); ++i)
      k += Miss(At(*marks.GetMark(i)), aAt) < aWithin;
    return k;
  };
  ASSERT_EQ(on(targets[0].Center, cSameTargetDistance), 1);

  TQsMarkCreatorByOrtho click;
  click.SetMarkFilters(&regtest::ShippedPatterns());
  click.SetPointsCatalog(&w.Scene.Keeper);
  click.SetMarkType(TQsMarkType::smtZF);
  click.SetMarkSize(0.15);
  const RPoint3DDbl at = synth::Axpy(targets[0].Center, 0.01, synth::Frame(targets[0], RPoint3DDbl{0, 0, 0}).U);
  RPoint3DDbl under{};
  double nearest = 1e9;
  for (const pointstest::TPointIn &p : pts)
    if (const double d = Miss(RPoint3DDbl{p.X, p.Y, p.Z}, at); d < nearest)
      nearest = d, under = RPoint3DDbl{p.X, p.Y, p.Z};
  click.CreateOrthoMark(n, under);
  ASSERT_EQ(click.ErrorCode(), 0);
  RQsMark3D clicked{};
  clicked.X = click.Mark3DPos().X, clicked.Y = click.Mark3DPos().Y, clicked.Z = click.Mark3DPos().Z;
  clicked.ID = 7, clicked.Weight = 1, clicked.UseMark = true;
  marks.AddMark(clicked);
  RQsMark3D beside = clicked;
  const RPoint3DDbl aside = synth::Axpy(targets[1].Center, 0.05, synth::Frame(targets[1], RPoint3DDbl{0, 0, 0}).U);
  beside.X = aside.X, beside.Y = aside.Y, beside.Z = aside.Z, beside.ID = 8;
  marks.AddMark(beside);
  // The fixture shows the fault: two marks on the clicked target.
  ASSERT_EQ(on(targets[0].Center, cSameTargetDistance), 2);
  double apart = 1e9;
  for (int32_t i = 0; i < first; ++i)
    apart = std::min(apart, Miss(At(clicked), At(*marks.GetMark(i))));
  std::printf("clicked mark %.2f mm from the first search's\n", apart * 1000);

  w.Founder.RunFound(false);
  ASSERT_TRUE(w.Errors.empty());
  ASSERT_EQ(w.Founder.Searched().size(), 1u);
  const TQsMarkFounder::RScanResult &r = w.Founder.Searched()[0];
  EXPECT_EQ(marks.Count(), first + 1);
  EXPECT_EQ(r.Merged, 1);
  EXPECT_EQ(r.ReFound, first);
  EXPECT_EQ(on(targets[0].Center, cSameTargetDistance), 1);
  const int32_t k = marks.GetMarkNumber(7);
  ASSERT_GE(k, 0);
  EXPECT_LT(Miss(At(*marks.GetMark(k)), targets[0].Center), 0.003);
  ASSERT_EQ(r.Beside.size(), 1u);
  EXPECT_EQ(r.Beside[0].ID, 8);
  EXPECT_NEAR(r.Beside[0].Distance, 0.05, 0.004);
  const int32_t c = marks.GetMarkNumber(8);
  ASSERT_GE(c, 0);
  EXPECT_EQ(Miss(At(*marks.GetMark(c)), aside), 0.0);
}

} // namespace
