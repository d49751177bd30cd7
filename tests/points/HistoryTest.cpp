#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "PointsScene.h"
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

} // namespace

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
  s.History.SetOnError([&](int32_t c) {
    if (c)
      errors.push_back(c);
  });
  {
    cvxtest::FileSizeLimit limit(1000);
    ASSERT_TRUE(limit.Ok());
    s.History.AddAction(TQsHistoryActionCode::hacFilterPoints);
    s.Tools.Filter(0, 1000, 5000);
  }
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
