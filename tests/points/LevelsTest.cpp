/*
 * These tests cover the levels tool on scans opened in a TScene. They check how intensity words
 * fall into histogram bins, how the contrast range is computed from intensities and applied by
 * auto contrast, and how the distance-based intensity correction rewrites point words and is
 * undone from the history. Each test opens scans, runs one tool, and reads the results back from
 * the levels object or by collecting the scan's points.
 */
#include <gtest/gtest.h>

#include <set>

#include "PointsScene.h"
#include "foundation/vrxGraphics.h"
#include "points/QsLevels.h"

using namespace pointstest;
using O = TPointProcessorOption;

TEST(Levels, HistogramBinsAndScale) {
  TScene s;
  // Intensities 0, 50,000, 99,999 and 100,000; greys 254 and 255.
  const std::vector<TPointIn> pts{{1.1, 1.1, 1.1, 0},          {1.2, 1.1, 1.1, 50000},
                                  {1.3, 1.1, 1.1, 99999},      {1.4, 1.1, 1.1, 100000},
                                  {1.5, 1.1, 1.1, 0x0AFEFEFE}, {1.6, 1.1, 1.1, 0x0AFFFFFF}};
  s.Open("a", pts);
  TQsLevels &l = s.Tools.Levels();
  l.GenetareHistograms(0);
  // The expected bins are consistent with 150 bins over 0..100000: 50000 gives 50000 x 150 /
  // 100000 = 75, 99999 gives 149.99, which lands in 149, and 100000 gives 150, one past the end.
  EXPECT_EQ(l.HistoLength(), 150);
  EXPECT_EQ(l.Histograms()[0], 1);
  EXPECT_EQ(l.Histograms()[75], 1);
  EXPECT_EQ(l.Histograms()[149], 2);
  int total = 0;
  for (int b : l.Histograms())
    total += b;
  EXPECT_EQ(total, 4); // 100,000 and grey 255 fall past the last bin
  EXPECT_DOUBLE_EQ(l.HistoScale(), 50.0);
}

TEST(Levels, ContrastRangeAndAutoContrast) {
  int32_t lo, hi;
  // The outer values 20000 and 40000 become the range. For two equal values the limits come back
  // inverted (lo 100000 above hi 0), and an empty list gives the full 0..100000 range.
  TQsLevels::ContrastRange({20000, 30000, 40000}, 90000, lo, hi);
  EXPECT_EQ(lo, 20000); // limit Round(sqrt(800 / 3) x 1500) = 24495
  EXPECT_EQ(hi, 40000);
  TQsLevels::ContrastRange({30000, 30000}, 60000, lo, hi);
  EXPECT_EQ(lo, 100000); // nothing strictly inside a limit of 0
  EXPECT_EQ(hi, 0);
  TQsLevels::ContrastRange({}, 0, lo, hi);
  EXPECT_EQ(lo, 0);
  EXPECT_EQ(hi, 100000);

  TScene s;
  std::vector<TPointIn> pts;
  // Ten points each at 20200, 30200 and 40200.
  for (int i = 0; i < 30; ++i)
    pts.push_back(TPointIn{1.1 + 0.01 * i, 1.1, 1.1, uint32_t(20200 + 10000 * (i % 3))});
  s.Open("a", pts);
  s.Open("flat", {{5.1, 5.1, 5.1, 30000}, {5.2, 5.1, 5.1, 30000}});
  s.Scan(0).SetLevels(0, 100000);
  s.Scan(1).SetLevels(1000, 2000);
  s.Tools.Levels().AutoContrast(0);
  EXPECT_EQ(s.Scan(0).MinI(), 20000);
  EXPECT_EQ(s.Scan(0).MaxI(), 40000);
  // Uniform intensities would turn the levels upside down: they stay.
  s.Tools.Levels().AutoContrast(1);
  EXPECT_EQ(s.Scan(1).MinI(), 1000);
  EXPECT_EQ(s.Scan(1).MaxI(), 2000);
}

TEST(Levels, IntensityCorrectionOnTheCatalogScaleWithUndo) {
  // The point at 100 m reaches the 100000 top of the range, and a distance of 0 leaves the word
  // unchanged.
  EXPECT_EQ(CorrectIntensityWord(39216, 10), 40392u); // 8-bit 100 at 10 m becomes 103
  EXPECT_NEAR(CorrectIntensityWord(39216, 10) / kColorFactor, 103, 0.01);
  EXPECT_EQ(CorrectIntensityWord(5000, 100), 100000u);
  EXPECT_EQ(CorrectIntensityWord(5000, 0), 5000u);

  TScene s;
  const std::vector<TPointIn> pts{{6, 8, 0.001, 39216},  // 10 m from the station at the origin
                                  {60, 80, 0.001, 5000}, // 100 m
                                  {6, 8.01, 0.001, 0x0A102030},
                                  {6.01, 8, 0.001, 39216}};
  s.Open("a", pts);
  // The last point is deleted first; the correction must not revive it.
  s.Processor.CubesSelector().SetRange(RBox3DDbl{6.005, 6.02, 7.9, 8.005, -1, 1});
  auto del = [](int32_t, int32_t, const RPoint3DDbl &, int32_t, uint32_t, uint32_t aIn, uint32_t *aOut,
                TQsPointCatalogFlag) { *aOut = aIn | kClrDeleted; };
  ASSERT_EQ(s.Processor.Visit(0, 1, {O::ppoModify, O::ppoParsePoints, O::ppoUseSpecRange}, del), 0);
  ASSERT_EQ(s.Collect(0, {O::ppoParsePoints}).size(), 3u);

  // Opened before Run so the correction's changes are recorded. Undoing it brings back the
  // original words, and the non-intensity word is left untouched throughout.
  s.History.AddAction(TQsHistoryActionCode::hacCorrectIntensity);
  s.Tools.IntensiveCorrector().Run();
  EXPECT_EQ(s.Tools.IntensiveCorrector().ErrorCode(), 0);
  auto seen = s.Collect(0, {O::ppoParsePoints});
  ASSERT_EQ(seen.size(), 3u);
  std::multiset<uint32_t> words;
  for (const auto &p : seen)
    words.insert(p.Clr);
  EXPECT_EQ(words, (std::multiset<uint32_t>{40392, 100000, 0x0A102030}));
  EXPECT_EQ(HistoryActionName(s.History.Action(0)->ActionCode()), "Intensity Correction");
  s.History.ApplyAction(0);
  words.clear();
  for (const auto &p : s.Collect(0, {O::ppoParsePoints}))
    words.insert(p.Clr);
  EXPECT_EQ(words, (std::multiset<uint32_t>{39216, 5000, 0x0A102030}));
}
