#include "registration/QsMarkWindow.h"

#include <algorithm>
#include <cmath>

#include "foundation/vrxRound.h"

namespace {

// Picks the response of the largest absolute value among the patterns and
// applies the rule's tie and used-pattern tests; the sums of one pattern
// come in through Add.
class TBestResponse {
public:
  explicit TBestResponse(const TQsMarkWindowRule &aRule) : FRule(aRule) {}
  // A pattern without used cells.
  void Unused() { FLastUsed = false; }
  // A pattern of m used cells with the sums of its values (sp, spp), of the
  // intensities (sg, sgg) and of their products (spg). Scaled by m^2:
  // sum dp*di = (m*spg - sp*sg) / m, and likewise the squares.
  void Add(double m, double sp, double spp, double sg, double sgg, double spg) {
    FAnyUsed = FLastUsed = true;
    const double cov = m * spg - sp * sg;
    const double vp = m * spp - sp * sp;
    const double vg = m * sgg - sg * sg;
    const double prod = vp * vg;
    const double r = prod > 0 ? cov / std::sqrt(prod) : 0.0;
    if (!FHave || std::fabs(r) > std::fabs(FBest) || (FRule.LaterWinsTies && std::fabs(r) == std::fabs(FBest))) {
      FBest = r;
      FHave = true;
    }
  }
  bool Result(double &aResponse) const {
    if (FRule.AnyPatternUsed ? !FAnyUsed : !FLastUsed)
      return false;
    aResponse = FBest;
    return true;
  }

private:
  const TQsMarkWindowRule &FRule;
  double FBest = 0.0;
  bool FHave = false, FAnyUsed = false, FLastUsed = false;
};

} // namespace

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
  TBestResponse best(aRule);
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
    if (m == 0)
      best.Unused();
    else
      best.Add(double(m), double(sp), double(spp), double(sg), double(sgg), double(spg));
  }
  return best.Result(aResponse);
}

TQsMarkWindowSet::TQsMarkWindowSet(const TQsMarkFilter &aSet, int32_t aPatternCount)
    : FSet(&aSet), FSize(aSet.Size()), FCount(aPatternCount) {
  const int32_t cells = FSize * FSize;
  FMask.assign(size_t(FCount) * cells, 0.0);
  FValue.assign(size_t(FCount) * cells, 0.0);
  FM.assign(size_t(FCount), 0.0);
  FSp = FSpp = FM;
  for (int32_t p = 0; p < FCount; ++p)
    for (int32_t i = 0; i < cells; ++i) {
      const int32_t v = aSet.Data()[size_t(p) * cells + i];
      if (v == cMarkFilterMasked)
        continue;
      // Sums stay exact in doubles only for moderate values.
      if (v <= -32768 || v >= 32768)
        FFast = false;
      FMask[size_t(p) * cells + i] = 1.0;
      FValue[size_t(p) * cells + i] = v;
      FM[size_t(p)] += 1;
      FSp[size_t(p)] += v;
      FSpp[size_t(p)] += double(v) * v;
    }
  FG.resize(size_t(cells));
  FG2.resize(size_t(cells));
  FRuns.resize(size_t(FCount));
  for (int32_t p = 0; p < FCount; ++p)
    for (int32_t r = 0; r < FSize; ++r)
      for (int32_t c = 0; c < FSize;) {
        const int32_t v = aSet.Data()[size_t(p) * cells + size_t(r) * FSize + c];
        int32_t e = c + 1;
        while (e < FSize && aSet.Data()[size_t(p) * cells + size_t(r) * FSize + e] == v)
          ++e;
        if (v != cMarkFilterMasked)
          FRuns[size_t(p)].push_back(TRun{r, c, e - c, v});
        c = e;
      }
}

bool TQsMarkWindowSet::ResponseFull(const int64_t *const *aSum, const int64_t *const *aSum2,
                                    const TQsMarkWindowRule &aRule, double &aResponse) const {
  const int32_t cells = FSize * FSize;
  if (cells <= aRule.Fill || !FFast)
    return false;
  TBestResponse best(aRule);
  for (int32_t p = 0; p < FCount; ++p) {
    const double m = FM[size_t(p)];
    if (m == 0) {
      best.Unused();
      continue;
    }
    int64_t sg = 0, sgg = 0, spg = 0;
    for (const TRun &run : FRuns[size_t(p)]) {
      const int64_t g = aSum[run.Row][run.Start + run.Length] - aSum[run.Row][run.Start];
      sg += g;
      sgg += aSum2[run.Row][run.Start + run.Length] - aSum2[run.Row][run.Start];
      spg += g * run.Value;
    }
    best.Add(m, FSp[size_t(p)], FSpp[size_t(p)], double(sg), double(sgg), double(spg));
  }
  return best.Result(aResponse);
}

bool TQsMarkWindowSet::Response(const int32_t *aG, const TQsMarkWindowRule &aRule, double &aResponse) const {
  const int32_t cells = FSize * FSize;
  int32_t gMin = aG[0], gMax = aG[0];
  bool full = true;
  for (int32_t i = 0; i < cells; ++i) {
    const int32_t g = aG[i];
    full &= g != 0;
    gMin = std::min(gMin, g);
    gMax = std::max(gMax, g);
  }
  if (!full || !FFast || gMin < 0 || gMax >= 32768) {
    TQsMarkWindowRule r = aRule;
    r.PatternCount = FCount;
    return MarkWindowResponse(*FSet, aG, r, aResponse);
  }
  if (cells <= aRule.Fill)
    return false;
  if (aRule.Contrast >= 0 && int64_t(gMax) - gMin < aRule.Contrast)
    return false;
  for (int32_t i = 0; i < cells; ++i) {
    FG[size_t(i)] = aG[i];
    FG2[size_t(i)] = double(aG[i]) * aG[i];
  }
  const double *g = FG.data(), *g2 = FG2.data();
  TBestResponse best(aRule);
  for (int32_t p = 0; p < FCount; ++p) {
    const double m = FM[size_t(p)];
    if (m == 0) {
      best.Unused();
      continue;
    }
    const double *mask = FMask.data() + size_t(p) * cells, *val = FValue.data() + size_t(p) * cells;
    // The sums are whole numbers well inside the exact range of doubles, so
    // four running sums give the same result as one and let the loop run in
    // vector lanes.
    double sg4[4] = {}, sgg4[4] = {}, spg4[4] = {};
    int32_t i = 0;
    for (; i + 4 <= cells; i += 4)
      for (int32_t k = 0; k < 4; ++k) {
        sg4[k] += mask[i + k] * g[i + k];
        sgg4[k] += mask[i + k] * g2[i + k];
        spg4[k] += val[i + k] * g[i + k];
      }
    for (; i < cells; ++i) {
      sg4[0] += mask[i] * g[i];
      sgg4[0] += mask[i] * g2[i];
      spg4[0] += val[i] * g[i];
    }
    const double sg = (sg4[0] + sg4[1]) + (sg4[2] + sg4[3]);
    const double sgg = (sgg4[0] + sgg4[1]) + (sgg4[2] + sgg4[3]);
    const double spg = (spg4[0] + spg4[1]) + (spg4[2] + spg4[3]);
    best.Add(m, FSp[size_t(p)], FSpp[size_t(p)], sg, sgg, spg);
  }
  return best.Result(aResponse);
}
