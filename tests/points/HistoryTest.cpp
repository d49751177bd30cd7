#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <tuple>

#include "PointsScene.h"
#include "points/QsLevels.h"
#include "support/FileSizeLimit.h"

using namespace pointstest;
using O = TPointProcessorOption;
namespace fs = std::filesystem;

namespace {

std::vector<TPointIn> TwoCubes() { return Block(10.05, 20.05, 1.05, 20, 10, 10, 0.1); }

// The left half of the two cubes (X below 11) seen from the front.
void SelectLeftHalf(TScene &s) {
  s.View = FrontView(9, 13, 0, 3, s.PanelWidth, s.PanelHeight);
  s.Polygon({{9.5, 0, 0.5}, {11.0, 0, 0.5}, {11.0, 0, 2.5}, {9.5, 0, 2.5}});
}

// Level-0 colour words of a cube's working copy, with its counts and mark.
struct TCubeState {
  std::string Words;
  std::vector<int32_t> Deleted;
  bool Modified;
  bool operator==(const TCubeState &) const = default;
};

std::vector<TCubeState> CubeStates(TScanPointsCatalog &aScan) {
  std::vector<TCubeState> v;
  for (int32_t c = 0; c < aScan.CubeCount(); ++c) {
    TScanPointsCube &cube = *aScan.GetCube(c);
    TCubeState st;
    if (aScan.CopyCreated()) {
      aScan.InitLayerData(c, 0, 0, TDataMapType::dmtCopy);
      st.Words.assign(reinterpret_cast<const char *>(cube.GetLayer(0)->PointsCopy()),
                      4 * size_t(cube.GetLayer(0)->CountPoints()));
    }
    for (int32_t k = 0; k < cube.LayerCount(); ++k)
      st.Deleted.push_back(cube.GetLayer(k)->CountDeleted());
    st.Modified = cube.Modified();
    v.push_back(st);
  }
  return v;
}

size_t Visible(TScene &s, int32_t aScan) { return s.Collect(aScan, {O::ppoParsePoints}).size(); }

// A wall 20.5 m in front of a scanner at the origin, sampled as the scanner
// does: rays on an angle grid, a few millimetres of range noise, a spread of
// intensities with dark and bright outliers. About 150,000 points, all in
// the one cube [10, 11] x [20, 21] x [1, 2].
std::vector<TPointIn> ScannedWall() {
  std::vector<TPointIn> v;
  uint32_t seed = 12345;
  auto next = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    return double(seed >> 8) / double(1u << 24);
  };
  const double a0 = std::atan2(10.1, 20.5), a1 = std::atan2(10.9, 20.5);
  const int n = 390;
  for (int i = 0; i < n; ++i) {
    const double az = a0 + (a1 - a0) * i / (n - 1);
    const double flat = 20.5 / std::cos(az);
    const double e0 = std::atan2(1.1, flat), e1 = std::atan2(1.9, flat);
    for (int j = 0; j < n; ++j) {
      const double el = e0 + (e1 - e0) * j / (n - 1);
      const double dx = std::sin(az) * std::cos(el), dy = std::cos(az) * std::cos(el), dz = std::sin(el);
      const double r = 20.5 / dy + (next() + next() + next() - 1.5) * 0.003;
      const double u = next();
      const uint32_t clr = u < 0.01 ? 1500 : u > 0.99 ? 97000 : uint32_t(28000 + 9000 * (next() - 0.5));
      v.push_back(TPointIn{r * dx, r * dy, r * dz, clr});
    }
  }
  return v;
}

// A filter of 1 m cells run while no file may grow past 1000 bytes (a full
// disk); the history's codes from then on go to aErrors.
void FilterOnAFullDisk(TScene &s, int32_t aPointsInCell, std::vector<int32_t> &aErrors) {
  s.History.SetOnError([&aErrors](int32_t c) {
    if (c)
      aErrors.push_back(c);
  });
  cvxtest::FileSizeLimit limit(1000);
  ASSERT_TRUE(limit.Ok());
  s.History.AddAction(TQsHistoryActionCode::hacFilterPoints);
  s.Tools.Filter(0, 1000, aPointsInCell);
}

// Points by position with their colour words, as the visitor sees them.
std::map<std::tuple<double, double, double>, uint32_t> Seen(TScene &s) {
  std::map<std::tuple<double, double, double>, uint32_t> m;
  for (const auto &p : s.Collect(0, {O::ppoParsePoints}))
    m[{p.P.X, p.P.Y, p.P.Z}] = p.Clr;
  return m;
}

// The overview records of a scan: number, position and colour word.
std::vector<std::tuple<uint32_t, double, double, double, uint32_t>> Overview(TScanPointsCatalog &aScan) {
  aScan.CreateUpLayerBuffer();
  std::vector<std::tuple<uint32_t, double, double, double, uint32_t>> v;
  for (int32_t i = 0; i < aScan.UpLayer().PointCount(); ++i) {
    const RScanPointDbl &r = aScan.UpLayer().Points()[size_t(i)];
    v.emplace_back(r.Number, r.X, r.Y, r.Z, r.Clr);
  }
  return v;
}

} // namespace

// A stop in the middle of a cube: the points the edit reached are edited,
// the others keep their colour words, and undo gives back every point, also
// on a cube that an earlier edit had changed.
TEST(History, AnEditStoppedInsideACubeKeepsTheRestOfItAndUndoesWhole) {
  struct TCase {
    const char *Name;
    TQsHistoryActionCode Code;
    int StopAtCheck; // the progress report at which the user stops
    std::function<void(TScene &)> Run;
    bool Deletes;    // else the edited word is the intensity correction's
  };
  const TCase cases[] = {
      {"delete", TQsHistoryActionCode::hacDeletePoints, 1,
       [](TScene &s) {
         s.View = FrontView(9, 13, 0, 3, s.PanelWidth, s.PanelHeight);
         s.Polygon({{9.5, 0, 0.5}, {11.5, 0, 0.5}, {11.5, 0, 2.5}, {9.5, 0, 2.5}});
         s.Tools.Crop(0);
       },
       true},
      // The filter counts in its first pass and deletes in its second.
      {"filter", TQsHistoryActionCode::hacFilterPoints, 2, [](TScene &s) { s.Tools.Filter(0, 1000, 10000000); },
       true},
      {"intensity", TQsHistoryActionCode::hacCorrectIntensity, 1,
       [](TScene &s) { s.Tools.IntensiveCorrector().Run(); }, false},
  };
  const auto wall = ScannedWall();
  for (const TCase &c : cases)
    for (const bool editedBefore : {false, true}) {
      SCOPED_TRACE(std::string(c.Name) + (editedBefore ? ", cube edited before" : ", fresh cube"));
      TScene s;
      s.Open("wall", wall);
      ASSERT_EQ(s.Scan(0).CubeCount(), 1);
      if (editedBefore) {
        s.History.AddAction(TQsHistoryActionCode::hacMergePoints);
        auto paint = [](int32_t, int32_t, const RPoint3DDbl &, int32_t, uint32_t, uint32_t aIn, uint32_t *aOut,
                        TQsPointCatalogFlag) { *aOut = aIn + 3; };
        ASSERT_EQ(s.Processor.Visit(0, 1, {O::ppoModify, O::ppoParsePoints}, paint), 0);
        s.History.EndAction();
      }
      const auto before = Seen(s);
      ASSERT_EQ(before.size(), wall.size());
      int checks = 0;
      s.Processor.SetOnProcChange([&](int32_t) {
        if (++checks == c.StopAtCheck)
          s.Processor.StopProc();
      });
      s.History.AddAction(c.Code);
      c.Run(s);
      s.Processor.SetOnProcChange(nullptr);
      EXPECT_EQ(s.Processor.ErrorCode(), kErrStopped);

      const auto after = Seen(s);
      const RPoint3DDbl station = s.Scan(0).ScanerPos();
      size_t kept = 0, edited = 0;
      for (const auto &[at, clr] : before) {
        const auto it = after.find(at);
        if (it != after.end() && it->second == clr) {
          ++kept;
          continue;
        }
        const auto [x, y, z] = at;
        const uint32_t want = CorrectIntensityWord(
            clr, std::sqrt((x - station.X) * (x - station.X) + (y - station.Y) * (y - station.Y) +
                           (z - station.Z) * (z - station.Z)));
        if (c.Deletes ? it == after.end() : (it != after.end() && it->second == want))
          ++edited;
        else
          ADD_FAILURE() << "a point neither as it was nor as the edit made it: " << clr << " became "
                        << (it == after.end() ? 0xFFFFFFFFu : it->second);
        if (::testing::Test::HasFailure())
          break;
      }
      EXPECT_GT(edited, 0u);
      EXPECT_GT(kept, 40000u); // the stop came well before the cube's end
      EXPECT_TRUE(s.Scan(0).GetCube(0)->Modified());

      s.History.ApplyAction(s.History.ActionCount() - 1);
      EXPECT_EQ(s.History.ErrorCode(), 0);
      EXPECT_EQ(Seen(s), before);
    }
}

// A cancelled command is taken back by its own slot only: a filter stopped
// half-way is undone whole and leaves the earlier step listed; one that
// changed nothing leaves no slot, and rolling it back must not undo the
// earlier step in its place; one too large to record cannot be taken back
// and says so.
TEST(History, RollBackTakesBackOnlyTheCancelledCommand) {
  struct TCase {
    const char *Name;
    int64_t Limit; // the history's size limit in bytes
    std::function<void(TScene &)> Run;
    TQsHistory::TRollBack Want;
  };
  const int64_t roomy = int64_t(1) << 30;
  const TCase cases[] = {
      {"filter stopped in its second pass", roomy,
       [](TScene &s) {
         int checks = 0;
         s.Processor.SetOnProcChange([&](int32_t) {
           if (++checks == 2)
             s.Processor.StopProc();
         });
         s.Tools.Filter(0, 1000, 10000000);
         s.Processor.SetOnProcChange(nullptr);
         EXPECT_EQ(s.Processor.ErrorCode(), kErrStopped);
       },
       TQsHistory::TRollBack::rbUndone},
      {"deletion that reached no point", roomy,
       [](TScene &s) {
         s.Polygon({{0.5, 0, 5.5}, {1.0, 0, 5.5}, {1.0, 0, 6.0}});
         s.Tools.Crop(0);
       },
       TQsHistory::TRollBack::rbNothingChanged},
      // The wall's one cube dumps 600 KB, more than the limit.
      {"filter too large for the history", 500000,
       [](TScene &s) {
         int checks = 0;
         s.Processor.SetOnProcChange([&](int32_t) {
           if (++checks == 2)
             s.Processor.StopProc();
         });
         s.Tools.Filter(0, 1000, 10000000);
         s.Processor.SetOnProcChange(nullptr);
       },
       TQsHistory::TRollBack::rbNotRecorded},
  };
  const auto wall = ScannedWall();
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Name);
    TScene s;
    s.Open("wall", wall);
    s.History.SetHistoryLimitSize(c.Limit);
    const auto original = Seen(s);
    // An earlier step: every point one intensity unit brighter.
    s.History.AddAction(TQsHistoryActionCode::hacMergePoints);
    auto paint = [](int32_t, int32_t, const RPoint3DDbl &, int32_t, uint32_t, uint32_t aIn, uint32_t *aOut,
                    TQsPointCatalogFlag) { *aOut = aIn + 1; };
    ASSERT_EQ(s.Processor.Visit(0, 1, {O::ppoModify, O::ppoParsePoints}, paint), 0);
    s.History.EndAction();
    const auto painted = Seen(s);
    ASSERT_NE(painted, original);

    s.View = FrontView(0, 13, 0, 7, s.PanelWidth, s.PanelHeight);
    const int32_t slot = s.History.AddAction(TQsHistoryActionCode::hacFilterPoints);
    EXPECT_EQ(slot, s.History.ActionCount() - 1);
    c.Run(s);
    EXPECT_EQ(s.History.RollBack(slot), c.Want);
    if (c.Want == TQsHistory::TRollBack::rbNotRecorded) {
      // Neither step could be recorded; nothing is listed.
      EXPECT_EQ(s.History.GetActionNumber(0), -1);
      EXPECT_LT(Seen(s).size(), painted.size());
      continue;
    }
    EXPECT_EQ(s.History.ErrorCode(), 0);
    EXPECT_EQ(Seen(s), painted);
    ASSERT_EQ(s.History.ActionCount(), 1);
    EXPECT_EQ(s.History.GetActionNumber(0), 0);
    EXPECT_EQ(s.History.GetActionNumber(1), -1);
    EXPECT_FALSE(fs::exists(s.History.ActionFileName(1)));
    s.History.ApplyAction(0);
    EXPECT_EQ(s.History.ErrorCode(), 0);
    EXPECT_EQ(Seen(s), original);
  }
}

// Undo after the scan was saved: the file holds the edit, so the restored
// cubes read from the working copy and a later save writes them. Without a
// save in between, undoing everything gives the scan back as it was opened,
// overview and all, and nothing is left to save.
TEST(History, UndoAfterASaveRestoresAndTheNextSaveWritesIt) {
  struct TCase {
    const char *Steps; // d: delete the left half, b: delete the bottom half,
                       // s: save, u: undo the newest action, a: undo all
    bool ModifiedAfter;
  };
  const TCase cases[] = {
      {"dsu", true},
      {"dsbsuu", true},
      {"dsba", true},
      {"dbsa", true},
      {"dba", false},
      {"dbuu", false},
  };
  const auto pts = TwoCubes();
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Steps);
    TScene s;
    s.Open("a", pts);
    const std::string file = s.Scan(0).FileName();
    const auto original = Seen(s);
    const auto overview = Overview(s.Scan(0));
    s.View = FrontView(9, 13, 0, 3, s.PanelWidth, s.PanelHeight);
    for (const char *step = c.Steps; *step; ++step) {
      switch (*step) {
      case 'd':
        s.Polygon({{9.5, 0, 0.5}, {11.0, 0, 0.5}, {11.0, 0, 2.5}, {9.5, 0, 2.5}});
        s.History.AddAction(TQsHistoryActionCode::hacDeletePoints);
        s.Tools.Crop(0);
        break;
      case 'b':
        s.Polygon({{9.5, 0, 0.5}, {12.5, 0, 0.5}, {12.5, 0, 1.5}, {9.5, 0, 1.5}});
        s.History.AddAction(TQsHistoryActionCode::hacDeletePoints);
        s.Tools.Crop(0);
        break;
      case 's':
        s.Scan(0).Save();
        ASSERT_EQ(s.Scan(0).ErrorCode(), 0);
        break;
      case 'u':
        s.History.ApplyAction(s.History.ActionCount() - 1);
        break;
      case 'a':
        s.History.ApplyAction(s.History.GetActionNumber(0));
        break;
      }
      ASSERT_EQ(s.History.ErrorCode(), 0);
      ASSERT_EQ(s.Processor.ErrorCode(), 0);
    }
    EXPECT_EQ(s.History.GetActionNumber(0), -1);
    EXPECT_EQ(Seen(s), original);
    EXPECT_EQ(s.Scan(0).Modified(), c.ModifiedAfter);
    if (!c.ModifiedAfter) {
      EXPECT_FALSE(s.Scan(0).UpLayerModified());
      EXPECT_EQ(Overview(s.Scan(0)), overview);
    }
    // What a save writes now is the scan as it was opened.
    s.Scan(0).Save();
    ASSERT_EQ(s.Scan(0).ErrorCode(), 0);
    s.Keeper.DeleteCatalog(0);
    const int32_t n = s.Keeper.AddCatalog(file, true);
    s.Scan(n).Open(false);
    ASSERT_EQ(s.Scan(n).ErrorCode(), 0);
    EXPECT_EQ(Seen(s), original);
  }
}

// A command that is refused, or finds nothing to change, ends the action
// the page opened and leaves no slot; the older actions undo as before.
TEST(History, RefusedAndEmptyCommandsLeaveNoSlotInTheWay) {
  struct TCase {
    const char *Name;
    TQsHistoryActionCode Code;
    std::function<void(TScene &)> Run;
  };
  const TCase cases[] = {
      {"filter of 1 mm cells", TQsHistoryActionCode::hacFilterPoints, [](TScene &s) { s.Tools.Filter(0, 1, 10); }},
      {"filter of 0 mm cells", TQsHistoryActionCode::hacFilterPoints, [](TScene &s) { s.Tools.Filter(0, 0, 10); }},
      {"delete outside every point", TQsHistoryActionCode::hacDeletePoints,
       [](TScene &s) {
         s.Polygon({{0.5, 0, 5.5}, {1.0, 0, 5.5}, {1.0, 0, 6.0}});
         s.Tools.Crop(0);
       }},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Name);
    TScene s;
    s.Open("a", TwoCubes());
    SelectLeftHalf(s);
    s.History.AddAction(TQsHistoryActionCode::hacDeletePoints);
    s.Tools.Crop(0);
    ASSERT_EQ(Visible(s, 0), 1000u);
    s.View = FrontView(0, 13, 0, 7, s.PanelWidth, s.PanelHeight);
    s.History.AddAction(c.Code);
    c.Run(s);
    EXPECT_EQ(s.History.ActionCount(), 1);
    EXPECT_FALSE(fs::exists(s.History.ActionFileName(1)));
    EXPECT_FALSE(fs::exists(s.History.DumpFileName(1, s.Scan(0).NameID())));
    s.History.ApplyAction(s.History.GetActionNumber(0));
    EXPECT_EQ(s.History.ErrorCode(), 0);
    EXPECT_EQ(Visible(s, 0), 2000u);
  }
}

// A description that cannot be written (a full disk): the action keeps its
// records in memory, says so, and it and the older actions still undo.
TEST(History, AnActionWhoseDescriptionCannotBeWrittenStillUndoes) {
  TScene s;
  // One point in each of 30 cubes: 120 bytes of dumps, a description of 2684.
  std::vector<TPointIn> pts;
  for (int i = 0; i < 30; ++i)
    pts.push_back(TPointIn{10.5 + i, 20.5, 1.5 + 0.01 * i, uint32_t(1000 + i)});
  s.Open("row", pts);
  const auto original = Seen(s);
  auto paint = [](int32_t, int32_t, const RPoint3DDbl &, int32_t, uint32_t, uint32_t aIn, uint32_t *aOut,
                  TQsPointCatalogFlag) { *aOut = aIn + 7; };
  s.History.AddAction(TQsHistoryActionCode::hacMergePoints);
  ASSERT_EQ(s.Processor.Visit(0, 1, {O::ppoModify, O::ppoParsePoints}, paint), 0);
  s.History.EndAction();
  std::vector<int32_t> errors;
  FilterOnAFullDisk(s, 2, errors); // every lone point goes
  EXPECT_EQ(errors, std::vector<int32_t>{kErrWriteAction});
  EXPECT_EQ(Visible(s, 0), 0u);
  EXPECT_FALSE(fs::exists(s.History.ActionFileName(1)));
  ASSERT_EQ(s.History.GetActionNumber(1), 1);
  s.History.ApplyAction(0);
  EXPECT_EQ(s.History.ErrorCode(), 0);
  EXPECT_EQ(Seen(s), original);
}

TEST(History, CropThenUndoRestoresColourWordsCountsAndMarks) {
  TScene s;
  const auto pts = TwoCubes();
  s.Open("a", pts);
  // A first edit makes the working copy and marks the cubes modified.
  s.History.AddAction(TQsHistoryActionCode::hacMergePoints);
  auto paint = [](int32_t, int32_t, const RPoint3DDbl &, int32_t, uint32_t, uint32_t aIn, uint32_t *aOut,
                  TQsPointCatalogFlag) { *aOut = (aIn + 5) % 100000; };
  ASSERT_EQ(s.Processor.Visit(0, 1, {O::ppoModify, O::ppoParsePoints}, paint), 0);
  s.History.EndAction();
  const auto painted = CubeStates(s.Scan(0));

  SelectLeftHalf(s);
  s.History.AddAction(TQsHistoryActionCode::hacDeletePoints);
  s.Tools.Crop(0);
  ASSERT_EQ(s.Processor.ErrorCode(), 0);
  EXPECT_EQ(Visible(s, 0), pts.size() / 2);
  EXPECT_NE(CubeStates(s.Scan(0)), painted);
  ASSERT_EQ(s.History.GetActionNumber(1), 1);
  EXPECT_EQ(HistoryActionName(s.History.Action(1)->ActionCode()), "Point Deletion");

  s.History.ApplyAction(1);
  EXPECT_EQ(s.History.ErrorCode(), 0);
  EXPECT_EQ(CubeStates(s.Scan(0)), painted);
  EXPECT_EQ(Visible(s, 0), pts.size());
  EXPECT_EQ(s.History.ActionCount(), 1);
  EXPECT_FALSE(fs::exists(s.History.ActionFileName(1)));

  // Undoing the paint as well gives back the unmodified cubes.
  s.History.ApplyAction(0);
  for (const auto &c : CubeStates(s.Scan(0)))
    EXPECT_FALSE(c.Modified);
  EXPECT_EQ(s.History.HistorySize(), 0);
}

TEST(History, FilterThenUndo) {
  TScene s;
  auto pts = TwoCubes();
  pts.push_back(TPointIn{11.5, 20.5, 1.9, 7}); // a lone point in a sparse cell
  s.Open("a", pts);
  s.History.AddAction(TQsHistoryActionCode::hacFilterPoints);
  s.Tools.Filter(0, 1000, 1000); // one cell per cube: each cube holds 1000 or 1001
  EXPECT_EQ(Visible(s, 0), 2001u);
  s.History.AddAction(TQsHistoryActionCode::hacFilterPoints);
  s.Tools.Filter(0, 1000, 1001);
  EXPECT_EQ(Visible(s, 0), 1001u);
  s.History.ApplyAction(s.History.GetActionNumber(1));
  EXPECT_EQ(Visible(s, 0), 2001u);
}

TEST(History, RegistrationUndoRestoresEveryOpenScan) {
  TScene s;
  s.Open("a", TwoCubes());
  s.Open("b", TwoCubes());
  s.Open("c", TwoCubes());
  TTransformMatrix shift;
  const double rows[16] = {1, 0, 0, 3, 0, 1, 0, 4, 0, 0, 1, 5, 0, 0, 0, 1};
  std::copy(rows, rows + 16, shift.M);
  s.History.AddAction(TQsHistoryActionCode::hasRegisteration);
  for (int32_t n = 0; n < 3; ++n) {
    s.History.AddScan(n);
    s.Scan(n).ApplyMatrix(shift);
  }
  s.History.EndAction();
  // The action's last scan is closed before the undo: the others still get
  // their transform back.
  s.Keeper.DeleteCatalog(2);
  s.History.ApplyAction(0);
  EXPECT_EQ(s.History.ErrorCode(), 0);
  for (int32_t n = 0; n < 2; ++n) {
    EXPECT_FALSE(s.Scan(n).UseMatrix()) << n;
    EXPECT_NEAR(s.Collect(n, {O::ppoParsePoints})[0].P.X, 10.05, 2.0) << n;
  }
}

TEST(History, ScansOpenedInOneTickUndoIndependently) {
  TScene s;
  const auto pts = TwoCubes();
  const std::string fa = (s.Dir / "a.qpf").string(), fb = (s.Dir / "b.qpf").string();
  BuildCatalog(fa, pts);
  BuildCatalog(fb, pts);
  const int32_t a = s.Keeper.AddCatalog(fa, true), b = s.Keeper.AddCatalog(fb, true);
  s.Scan(a).Open(false);
  s.Scan(b).Open(false);
  ASSERT_NE(s.Scan(a).NameID(), s.Scan(b).NameID());
  SelectLeftHalf(s);
  s.History.AddAction(TQsHistoryActionCode::hacDeletePoints);
  s.Tools.Crop(a);
  s.History.AddAction(TQsHistoryActionCode::hacDeletePoints);
  s.Tools.Crop(b);
  s.History.ApplyAction(1);
  EXPECT_EQ(Visible(s, b), pts.size());
  EXPECT_EQ(Visible(s, a), pts.size() / 2);
}

TEST(History, SizeLimitForgetsTheOldestAndATooLargeActionIsReported) {
  TScene s;
  s.Open("a", TwoCubes());
  std::vector<int32_t> errors;
  s.History.SetOnError([&](int32_t c) {
    if (c)
      errors.push_back(c);
  });
  auto paint = [](int32_t, int32_t, const RPoint3DDbl &, int32_t, uint32_t, uint32_t aIn, uint32_t *aOut,
                  TQsPointCatalogFlag) { *aOut = aIn ^ 1; };
  const int64_t oneEdit = 4 * 2000; // both cubes are dumped whole
  s.History.SetHistoryLimitSize(oneEdit + oneEdit / 2);
  for (int i = 0; i < 2; ++i) {
    s.History.AddAction(TQsHistoryActionCode::hacMergePoints);
    ASSERT_EQ(s.Processor.Visit(0, 1, {O::ppoModify, O::ppoParsePoints}, paint), 0);
    s.History.EndAction();
  }
  EXPECT_EQ(s.History.HistorySize(), oneEdit);
  EXPECT_EQ(s.History.FirstActionNumber(), 1);
  EXPECT_EQ(s.History.GetActionNumber(0), 1);
  EXPECT_EQ(s.History.GetActionNumber(1), -1);
  EXPECT_FALSE(fs::exists(s.History.DumpFileName(0, s.Scan(0).NameID())));
  EXPECT_FALSE(fs::exists(s.History.ActionFileName(0)));
  EXPECT_TRUE(errors.empty());
  // Lowering the limit below the size forgets until it fits.
  s.History.SetHistoryLimitSize(100);
  EXPECT_EQ(s.History.HistorySize(), 0);
  EXPECT_EQ(s.History.GetActionNumber(0), -1);
  // An edit whose first cube alone does not fit runs unrecorded, and says so.
  s.History.AddAction(TQsHistoryActionCode::hacDeletePoints);
  s.Tools.Filter(0, 1000, 5000);
  EXPECT_TRUE(s.History.BigAction());
  EXPECT_EQ(errors, std::vector<int32_t>{kErrActionNotRecorded});
  EXPECT_EQ(Visible(s, 0), 0u);
  EXPECT_EQ(s.History.GetActionNumber(0), -1);
}

TEST(History, FullDiskAndDamagedDescriptionsAreCodes) {
  TScene s;
  s.Open("a", TwoCubes());
  s.History.AddAction(TQsHistoryActionCode::hacFilterPoints);
  s.Tools.Filter(0, 1000, 1); // nothing deleted; the working copy now exists
  std::vector<int32_t> errors;
  FilterOnAFullDisk(s, 5000, errors);
  EXPECT_EQ(errors, std::vector<int32_t>{kErrDumpLengthen});
  EXPECT_EQ(s.Processor.ErrorCode(), kErrProcessPoints);
  EXPECT_EQ(Visible(s, 0), 2000u); // no cube changed without its dump

  // A description that claims more than it holds.
  std::string bytes(4, '\0');
  bytes[0] = 9;
  cvxtest::WriteFileBytes(s.History.ActionFileName(0), bytes);
  errors.clear();
  s.History.ApplyAction(0);
  EXPECT_EQ(errors, std::vector<int32_t>{kErrReadAction});
}

TEST(History, WholeCubeAndBufferScanChangesUndo) {
  TScene s;
  s.Open("a", TwoCubes());
  const int32_t b = s.OpenBuffer({{1, 2, 3, 7}, {4, 5, 6, 8}});
  s.View = FrontView(9, 13, 0, 3, s.PanelWidth, s.PanelHeight);
  s.Polygon({{9.5, 0, 0.5}, {11.5, 0, 0.5}, {11.5, 0, 2.5}, {9.5, 0, 2.5}}); // the left cube whole
  s.Processor.CubesSelector().SetRange(RBox3DDbl{0, 100, 0, 100, 0, 100});
  // A whole cube deleted at once: its record holds no colours, only counts.
  s.History.AddAction(TQsHistoryActionCode::hacDeletePoints);
  int whole = 0;
  auto v = [&](int32_t aScan, int32_t aCube, const RPoint3DDbl &, int32_t, uint32_t, uint32_t, uint32_t *,
               TQsPointCatalogFlag aFlag) {
    if (aFlag != TQsPointCatalogFlag::qspmfCube)
      return;
    ++whole;
    TScanPointsLayer &l0 = *s.Scan(aScan).GetCube(aCube)->GetLayer(0);
    l0.SetCountDeleted(int32_t(l0.CountPoints()));
  };
  ASSERT_EQ(s.Processor.Visit(0, 1,
                              {O::ppoModify, O::ppoParsePoints, O::ppoUseSelectionRegion,
                               O::ppoCheckFullIntersection, O::ppoUseSpecRange},
                              v),
            0);
  s.History.EndAction();
  EXPECT_EQ(whole, 1);
  EXPECT_EQ(Visible(s, 0), 1000u);
  // A buffer scan's overview colours.
  s.History.AddAction(TQsHistoryActionCode::hacDeletePoints);
  auto del = [](int32_t, int32_t, const RPoint3DDbl &, int32_t, uint32_t, uint32_t aIn, uint32_t *aOut,
                TQsPointCatalogFlag) { *aOut = aIn | kClrDeleted; };
  ASSERT_EQ(s.Processor.Visit(b, 1, {O::ppoModify}, del), 0);
  s.History.EndAction();
  EXPECT_EQ(s.Scan(b).UpLayer().Points()[1].Clr, 8u | kClrDeleted);

  s.History.ApplyAction(0);
  EXPECT_EQ(s.History.ErrorCode(), 0);
  EXPECT_EQ(s.Scan(b).UpLayer().Points()[0].Clr, 7u);
  EXPECT_EQ(s.Scan(b).UpLayer().Points()[1].Clr, 8u);
  EXPECT_EQ(Visible(s, 0), 2000u);
  for (const auto &c : CubeStates(s.Scan(0)))
    EXPECT_FALSE(c.Modified);
}

TEST(History, ShortDumpFailsTheUndoWithoutHarm) {
  TScene s;
  s.Open("a", TwoCubes());
  SelectLeftHalf(s);
  s.History.AddAction(TQsHistoryActionCode::hacDeletePoints);
  s.Tools.Crop(0);
  const std::string dump = s.History.DumpFileName(0, s.Scan(0).NameID());
  ASSERT_EQ(fs::file_size(dump), 4000u); // cut back to what it holds
  fs::resize_file(dump, 1000);
  s.History.ApplyAction(0);
  EXPECT_EQ(s.History.ErrorCode(), kErrUndo);
  EXPECT_EQ(Visible(s, 0), 1000u);
  EXPECT_EQ(s.Scan(0).GetCube(s.Scan(0).GetCube(0)->MinX() < 10.5 ? 0 : 1)->GetLayer(0)->CountDeleted(), 1000);
}

TEST(History, AnEditWithoutAnOpenActionLeavesTheClosedOneAlone) {
  TScene s;
  s.Open("a", TwoCubes());
  SelectLeftHalf(s);
  s.History.AddAction(TQsHistoryActionCode::hacDeletePoints);
  s.Tools.Crop(0);
  auto paint = [](int32_t, int32_t, const RPoint3DDbl &, int32_t, uint32_t, uint32_t aIn, uint32_t *aOut,
                  TQsPointCatalogFlag) { *aOut = aIn ^ 2; };
  ASSERT_EQ(s.Processor.Visit(0, 1, {O::ppoModify, O::ppoParsePoints}, paint), 0);
  s.History.EndAction();
  s.History.ApplyAction(0);
  EXPECT_EQ(s.History.ErrorCode(), 0);
  EXPECT_EQ(Visible(s, 0), 2000u);
}
