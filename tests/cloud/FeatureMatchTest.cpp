// The feature library's matcher and parameter texts, on descriptors built
// with known angles between them.
#include "outside/features/FeatureExtract.h"
#include "outside/features/FeatureMatch.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace {

using features::TFeatureMatcher;
using features::TMatchPair;
using TDesc = std::vector<float>;

// cos(a) e_i + sin(a) e_j in 128 dimensions.
TDesc Unit(int aI, int aJ = 0, double aAngle = 0) {
  TDesc d(128, 0.0f);
  d[static_cast<size_t>(aI)] = static_cast<float>(std::cos(aAngle));
  d[static_cast<size_t>(aJ)] += static_cast<float>(std::sin(aAngle));
  return d;
}

std::vector<float> Join(const std::vector<TDesc> &aList) {
  std::vector<float> out;
  for (const TDesc &d : aList)
    out.insert(out.end(), d.begin(), d.end());
  return out;
}

TEST(FeatureMatcher, DistanceRatioAndMutualRules) {
  // a0 - b0 at 0.1 rad, next b1 at 0.5: a clear match.
  // a1 - b2 at 0.30, next b3 at 0.33: ratio 0.91.
  // a2 - b0 at 0.15, but b0's nearest is a0: not mutual.
  // a3 - b4 at 0.75, alone: beyond the distance limit.
  const auto a = Join({Unit(0), Unit(3), Unit(0, 1, -0.05), Unit(6)});
  const auto b = Join({Unit(0, 1, 0.1), Unit(0, 2, 0.5), Unit(3, 4, 0.3), Unit(3, 5, 0.33), Unit(6, 7, 0.75)});
  TFeatureMatcher m;
  m.SetDescriptors(0, a.data(), 4);
  m.SetDescriptors(1, b.data(), 5);
  struct TCase {
    float Distance, Ratio;
    bool Mutual;
    std::vector<TMatchPair> Expected;
  };
  const TCase cases[] = {
      {0.7f, 0.8f, true, {{0, 0}}},
      {0.7f, 0.95f, true, {{0, 0}, {1, 2}}},
      {0.7f, 0.8f, false, {{0, 0}, {2, 0}}},
      {0.8f, 0.8f, true, {{0, 0}, {3, 4}}},
  };
  for (const TCase &c : cases)
    EXPECT_EQ(m.Match(c.Distance, c.Ratio, c.Mutual), c.Expected) << c.Distance << " " << c.Ratio << " " << c.Mutual;
  EXPECT_EQ(m.Match(0.8f, 0.95f, true, 1), (std::vector<TMatchPair>{{0, 0}}));
  // Only the first two features of each list take part.
  m.SetMaxFeatures(2);
  EXPECT_EQ(m.Match(0.7f, 0.95f, true), (std::vector<TMatchPair>{{0, 0}}));
  // An empty list matches nothing.
  m.SetDescriptors(1, nullptr, 0);
  EXPECT_TRUE(m.Match(0.7f, 0.8f, true).empty());
}

TEST(FeatureMatcher, ManyFeaturesAcrossBlocksFindTheirPartners) {
  // More features than one block of the search, the second list shuffled
  // and disturbed a little: every feature finds its partner, both ways.
  const int n = 700;
  std::mt19937 rnd(4);
  std::normal_distribution<float> g(0, 1);
  std::vector<float> a(static_cast<size_t>(n) * 128), b(a.size());
  std::vector<int> perm(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i)
    perm[static_cast<size_t>(i)] = (i * 367) % n;
  auto normalise = [](float *v) {
    double s = 0;
    for (int j = 0; j < 128; ++j)
      s += v[j] * v[j];
    for (int j = 0; j < 128; ++j)
      v[j] = static_cast<float>(v[j] / std::sqrt(s));
  };
  for (int i = 0; i < n; ++i) {
    float *v = &a[static_cast<size_t>(i) * 128];
    for (int j = 0; j < 128; ++j)
      v[j] = g(rnd);
    normalise(v);
    float *w = &b[static_cast<size_t>(perm[static_cast<size_t>(i)]) * 128];
    for (int j = 0; j < 128; ++j)
      w[j] = v[j] + 0.02f * g(rnd);
    normalise(w);
  }
  TFeatureMatcher m;
  m.SetDescriptors(0, a.data(), n);
  m.SetDescriptors(1, b.data(), n);
  const auto pairs = m.Match(0.7f, 0.8f, true);
  ASSERT_EQ(pairs.size(), static_cast<size_t>(n));
  for (const TMatchPair &p : pairs)
    ASSERT_EQ(p.second, perm[static_cast<size_t>(p.first)]);
}

TEST(FeatureExtractOptions, ParameterTexts) {
  struct TCase {
    std::vector<const char *> Texts;
    int32_t FirstOctave, OctaveCount, MaxDimension, Orientations;
  };
  const TCase cases[] = {
      {{"-fo", "-1", "-no", "-1", "-maxd", "3200", "-m", "1", "-tight"}, -1, -1, 3200, 1},
      {{"-fo", "2", "-maxd", "640"}, 2, -1, 640, 1},
      // An unsigned maximum beyond 32 bits is no limit, not the default.
      {{"-maxd", "4294967295"}, -1, -1, INT32_MAX, 1},
      // Unreadable values leave the option; a tiny side is raised.
      {{"-maxd", "12x", "-no", ""}, -1, -1, 3200, 1},
      {{"-maxd", "3", "-m"}, -1, -1, 16, 1},
  };
  for (const TCase &c : cases) {
    features::TExtractOptions o;
    features::ParseParameters(static_cast<int32_t>(c.Texts.size()), c.Texts.data(), o);
    EXPECT_EQ(o.FirstOctave, c.FirstOctave);
    EXPECT_EQ(o.OctaveCount, c.OctaveCount);
    EXPECT_EQ(o.MaxDimension, c.MaxDimension);
    EXPECT_EQ(o.MaxOrientations, c.Orientations);
  }
}

} // namespace
