#include <gtest/gtest.h>

#include <cmath>

#include "PointsScene.h"
#include "points/QsSectionsTypes.h"
#include "points/QsToolsTypes.h"
#include "scans/CatalogFile.h"

using namespace pointstest;

namespace {

// Flat ground at z = 0 over [0, 10] x [0, 10] and a box-shaped pile 2 m high
// over [2.5, 6.5] x [2.5, 6.5]: 32 cubic metres above the ground.
std::vector<TPointIn> Terrain() {
  std::vector<TPointIn> v;
  const uint32_t grey = kClrKindColor | 0x808080u;
  for (int i = 0; i <= 200; ++i)
    for (int j = 0; j <= 200; ++j)
      v.push_back(TPointIn{i * 0.05, j * 0.05, 0.0, grey});
  for (int i = 0; i <= 80; ++i)
    for (int j = 0; j <= 80; ++j)
      v.push_back(TPointIn{2.5 + i * 0.05, 2.5 + j * 0.05, 2.0, grey});
  return v;
}

T3DLine *Line(T3DObjectsKeeper &k, std::initializer_list<RPoint3DDbl> aPoints) {
  T3DLine *l = k.NewObject()->NewSection();
  for (const RPoint3DDbl &p : aPoints)
    l->AddVertex(p);
  return l;
}

} // namespace

TEST(Sections, PileVolumeFromBothFamilies) {
  TScene s;
  s.Open("t", Terrain());
  TQsSectionsCreator &c = s.Tools.SectionsCreator();
  c.SetRegionRange(s.Keeper.Range());
  c.SetStep(1);
  c.SetRounding(0.1);
  s.Objects.LimitBox()->SetRange(RBox3DDbl{1, 2, 1, 2, 1, 2});
  const RBox3DDbl oldBox = s.Objects.LimitBox()->Range();
  c.Run();
  ASSERT_EQ(c.ErrorCode(), 0);
  // The user's limit box is as it was.
  EXPECT_FALSE(s.Objects.LimitBox()->Visible());
  EXPECT_EQ(s.Objects.LimitBox()->Range().X2, oldBox.X2);
  T3DObjectsKeeper &lon = *s.Objects.SectionsLongitudinal(), &dia = *s.Objects.SectionsDiametrical();
  ASSERT_EQ(lon.CountObjects(), 11);
  ASSERT_EQ(dia.CountObjects(), 11);
  // Each longitudinal section lies at its multiple of the step.
  for (int32_t i = 0; i < lon.CountObjects(); ++i) {
    const T3DLine *l = lon.GetObject(i)->GetSection(0);
    ASSERT_GT(l->CountVertexes(), 50);
    EXPECT_NEAR(l->GetVertex(0).Y, i * 1.0, 0.051);
    EXPECT_NEAR(dia.GetObject(i)->GetSection(0)->GetVertex(0).X, i * 1.0, 0.051);
  }
  TQsVolumeCalculator &v = s.Tools.VolumeCalculator();
  v.SetLevel(0.5);
  v.Calculate(true);
  // 1.5 m above the level over 4 x 4 m, give or take the sloped cell at
  // each wall.
  EXPECT_NEAR(v.ResultLong(), 24.0, 1.0);
  EXPECT_NEAR(v.ResultDiam(), 24.0, 1.0);
  EXPECT_DOUBLE_EQ(v.ResultCommon(), (v.ResultLong() + v.ResultDiam()) / 2);
  // Below 1 m: the ground everywhere, 1 m deep, over 10 x 10 less the pile.
  v.SetLevel(1.0);
  v.Calculate(false);
  EXPECT_NEAR(v.ResultLong(), 100 - 16, 2.0);
  // Deleting empties both lists.
  DeleteSections(&lon, &dia);
  EXPECT_EQ(lon.CountObjects() + dia.CountObjects(), 0);
}

TEST(Sections, LongRegionsGetACoarserRaster) {
  TScene s;
  std::vector<TPointIn> pts;
  for (int i = 0; i <= 990; ++i)
    pts.push_back(TPointIn{i * 1.0, 0.0, 0.0, kClrKindColor | 0x404040u});
  pts.push_back(TPointIn{0, 0.4, 0, kClrKindColor | 0x404040u});
  s.Open("l", pts);
  TQsSectionsCreator &c = s.Tools.SectionsCreator();
  // 20,000 cells of 0.1 m along X.
  c.SetRegionRange(RBox3DDbl{0, 2000, -0.1, 0.6, -1, 1});
  c.SetStep(0.4);
  c.SetRounding(0.1);
  c.SetCreateDiametrical(false);
  c.Run();
  ASSERT_EQ(c.ErrorCode(), 0);
  EXPECT_NEAR(c.RasterScale(), 0.2, 0.0001);
  EXPECT_EQ(s.Objects.SectionsDiametrical()->CountObjects(), 0);
  // A section with one filled cell keeps its object with an empty line.
  ASSERT_GE(s.Objects.SectionsLongitudinal()->CountObjects(), 1);
  EXPECT_EQ(s.Objects.SectionsLongitudinal()->GetObject(s.Objects.SectionsLongitudinal()->CountObjects() - 1)
                ->GetSection(0)
                ->CountVertexes(),
            0);
}

TEST(Sections, ALevelTerrainStillGetsItsRaster) {
  TScene s;
  std::vector<TPointIn> pts;
  for (int i = 0; i <= 40; ++i)
    for (int j = 0; j <= 40; ++j)
      pts.push_back(TPointIn{i * 0.05, j * 0.05, 1.0, kClrKindColor | 0x808080u});
  s.Open("flat", pts);
  TQsSectionsCreator &c = s.Tools.SectionsCreator();
  RBox3DDbl r = s.Keeper.Range();
  r.Z1 = r.Z2 = 1.0;
  c.SetRegionRange(r);
  c.SetStep(0.5);
  c.SetRounding(0.05);
  c.Run();
  ASSERT_EQ(c.ErrorCode(), 0);
  ASSERT_EQ(s.Objects.SectionsLongitudinal()->CountObjects(), 5);
  EXPECT_NEAR(s.Objects.SectionsLongitudinal()->GetObject(2)->GetSection(0)->GetVertex(0).Z, 1.0, 1e-3);
}

TEST(Sections, NothingVisibleIsARasterError) {
  TScene s;
  s.Open("t", {{0, 0, 0, 0}, {1, 1, 1, 0}});
  s.Scan(0).SetVisible(false);
  TQsSectionsCreator &c = s.Tools.SectionsCreator();
  c.SetRegionRange(RBox3DDbl{0, 1, 0, 1, 0, 1});
  c.Run();
  EXPECT_EQ(c.ErrorCode(), kErrSectionsRaster);
}

TEST(Sections, CorrectorRemovesSpikesAndRerunsFromTheCopies) {
  T3DObjectsKeeper lon, dia;
  std::initializer_list<RPoint3DDbl> pts = {{0, 0, 0},   {0.1, 0, 0}, {0.2, 0, 5}, {0.3, 0, 5},
                                            {0.4, 0, 0}, {0.5, 0, 0}, {0.6, 0, 0}};
  Line(lon, pts);
  TQsSectionsCorrector c;
  c.SetSectionsLongitudinal(&lon);
  c.SetSectionsDiametrical(&dia);
  c.CreateCopySections();
  c.SetShotLength(1);
  c.SetShotCount(2); // runs of up to two vertices
  c.RunCorrect();
  EXPECT_EQ(lon.GetObject(0)->GetSection(0)->CountVertexes(), 5);
  c.SetShotCount(1); // one vertex at a time cannot take the pair out
  c.RunCorrect();
  EXPECT_EQ(lon.GetObject(0)->GetSection(0)->CountVertexes(), 7);
  c.SetShotCount(2);
  c.RunCorrect();
  c.RestoreOriginal();
  EXPECT_EQ(lon.GetObject(0)->GetSection(0)->CountVertexes(), 7);
}

TEST(Sections, VolumeWorkedNumbers) {
  // A pair crossing the level: dA = 3, dB = -1, w = 4 adds 4.5.
  T3DObjectsKeeper three;
  for (double y : {0.0, 2.0, 4.0})
    Line(three, {{0, y, 3}, {4, y, -1}});
  // Areas 4.5 each: S = 4.5 + (4.5 + 4.5) / 2 = 9, spacing 2.
  EXPECT_DOUBLE_EQ(TQsVolumeCalculator::ListVolume(&three, true, true, 0), 18.0);
  // Below the level: the same pair seen from below adds 1 x 1 / 2.
  EXPECT_DOUBLE_EQ(TQsVolumeCalculator::ListVolume(&three, true, false, 0), 2 * (0.5 + 0.5));
  // Two sections only: no spacing, volume 0.
  T3DObjectsKeeper two;
  Line(two, {{0, 0, 1}, {1, 0, 1}});
  Line(two, {{0, 1, 1}, {1, 1, 1}});
  EXPECT_EQ(TQsVolumeCalculator::ListVolume(&two, true, true, 0), 0.0);
  // One family 0: the total is the sum.
  TQsVolumeCalculator v;
  v.SetSectionsLongitudinal(&three);
  v.SetSectionsDiametrical(&two);
  v.Calculate(true);
  EXPECT_DOUBLE_EQ(v.ResultCommon(), 18.0);
}
