#include "registration/QsMarkWindow.h"

#include <cmath>

#include "foundation/vrxRound.h"

int32_t MarkWindowFill(int32_t aSize) { return Round32(0.9 * double(aSize) * double(aSize)); }

bool MarkWindowResponse(const TQsMarkFilter &aSet, const int32_t *aG, const TQsMarkWindowRule &aRule,
                        double &aResponse) {
  const int32_t n = aSet.Size();
  const int32_t cells = n * n;
  const int32_t *data = aSet.Data().data();
  int32_t filled = 0;
  int32_t gMin = 0, gMax = 0;
  for (int32_t i = 0; i < cells; ++i) {
    const int32_t g = aG[i];
    if (g == 0)
      continue;
    if (filled == 0)
      gMin = gMax = g;
    else if (g < gMin)
      gMin = g;
    else if (g > gMax)
      gMax = g;
    ++filled;
  }
  if (filled <= aRule.Fill)
    return false;
  if (aRule.Contrast >= 0 && int64_t(gMax) - gMin < aRule.Contrast)
    return false;

  // Sums in whole numbers are exact, so the one-sweep form equals the
  // two-sweep mean-centred form up to the final division.
  bool anyUsed = false, lastUsed = false;
  double best = 0.0;
  bool haveBest = false;
  for (int32_t p = 0; p < aRule.PatternCount; ++p) {
    const int32_t *pat = data + size_t(p) * size_t(cells);
    int64_t m = 0, sp = 0, sg = 0, spp = 0, sgg = 0, spg = 0;
    for (int32_t i = 0; i < cells; ++i) {
      const int64_t g = aG[i];
      const int64_t v = pat[i];
      if (g == 0 || v == cMarkFilterMasked)
        continue;
      ++m;
      sp += v;
      sg += g;
      spp += v * v;
      sgg += g * g;
      spg += v * g;
    }
    if (m == 0) {
      lastUsed = false;
      continue;
    }
    anyUsed = true;
    lastUsed = true;
    // Scaled by m^2: sum dp*di = (m*spg - sp*sg) / m, and likewise the squares.
    const double cov = double(m) * double(spg) - double(sp) * double(sg);
    const double vp = double(m) * double(spp) - double(sp) * double(sp);
    const double vg = double(m) * double(sgg) - double(sg) * double(sg);
    const double prod = vp * vg;
    const double r = prod > 0 ? cov / std::sqrt(prod) : 0.0;
    if (!haveBest || std::fabs(r) > std::fabs(best) || (aRule.LaterWinsTies && std::fabs(r) == std::fabs(best))) {
      best = r;
      haveBest = true;
    }
  }
  if (aRule.AnyPatternUsed ? !anyUsed : !lastUsed)
    return false;
  aResponse = best;
  return true;
}
