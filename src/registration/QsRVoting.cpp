#include "registration/QsRVoting.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

bool Agree(const RRegPointDistance &k, const RRegPointDistance &l, const TVoteTolerance &t) {
  return std::fabs(k.Dis - l.Dis) < t.D && (!t.UseDeltaH || std::fabs(k.dH - l.dH) < t.H);
}

void ResetVotes(int32_t n, int32_t m, TVoteTable &aVotes) {
  aVotes.N = n;
  aVotes.M = m;
  aVotes.V.assign(static_cast<size_t>(n) * static_cast<size_t>(m), 0);
}

} // namespace

void BuildRegDistances(const TQsMarkCatalog &aCatalog, std::vector<RRegPointDistance> &aTable) {
  const int32_t n = aCatalog.Count();
  aTable.clear();
  if (n < 2)
    return;
  aTable.reserve(static_cast<size_t>(n) * static_cast<size_t>(n - 1));
  TQsMarkCatalog &c = const_cast<TQsMarkCatalog &>(aCatalog);
  for (int32_t i = 0; i < n; ++i) {
    const RQsMark3D &a = *c.GetMark(i);
    for (int32_t j = 0; j < n; ++j) {
      if (j == i)
        continue;
      const RQsMark3D &b = *c.GetMark(j);
      RRegPointDistance d;
      d.NP1 = i;
      d.NP2 = j;
      if (a.UseMark && b.UseMark) {
        d.Dis = std::sqrt((b.X - a.X) * (b.X - a.X) + (b.Y - a.Y) * (b.Y - a.Y));
        d.dH = b.Z - a.Z;
      } else {
        d.Dis = -1.0;
      }
      aTable.push_back(d);
    }
  }
}

void CountVotesPlain(const std::vector<RRegPointDistance> &aBase, int32_t n,
                     const std::vector<RRegPointDistance> &aScan, int32_t m, const TVoteTolerance &aTol,
                     TVoteTable &aVotes) {
  ResetVotes(n, m, aVotes);
  if (n < 2 || m < 2)
    return;
  const size_t bn = static_cast<size_t>(n - 1), sm = static_cast<size_t>(m - 1);
  for (int32_t i = 0; i < n; ++i)
    for (int32_t j = 0; j < m; ++j) {
      int32_t v = 0;
      for (size_t k = i * bn; k < (i + 1) * bn; ++k) {
        if (aBase[k].Dis == -1.0)
          continue;
        for (size_t l = j * sm; l < (j + 1) * sm; ++l)
          if (aScan[l].Dis != -1.0 && Agree(aBase[k], aScan[l], aTol))
            ++v;
      }
      aVotes.At(i, j) = v;
    }
}

void CountVotesFast(const TQsMarkCatalog &aBase, const std::vector<RRegPointDistance> &aScan, int32_t m,
                    const TVoteTolerance &aTol, TVoteTable &aVotes) {
  const int32_t n = aBase.Count();
  ResetVotes(n, m, aVotes);
  if (n < 2 || m < 2 || !(aTol.D > 0.0) || (aTol.UseDeltaH && !(aTol.H > 0.0)))
    return;
  // Every scan distance in use, sorted by plan distance. Each one votes for
  // its own first target (NP1), as its entry sits in that target's block.
  struct TEntry {
    double Dis;
    double dH;
    int32_t Target;
  };
  std::vector<TEntry> scan;
  scan.reserve(aScan.size());
  double longest = 0.0;
  for (const RRegPointDistance &l : aScan)
    if (l.Dis != -1.0 && std::isfinite(l.Dis) && (!aTol.UseDeltaH || std::isfinite(l.dH))) { // NaN never agrees
      scan.push_back({l.Dis, l.dH, l.NP1});
      longest = std::max(longest, l.Dis);
    }
  if (scan.empty())
    return;
  std::sort(scan.begin(), scan.end(), [](const TEntry &a, const TEntry &b) { return a.Dis < b.Dis; });
  std::vector<double> keys(scan.size());
  for (size_t q = 0; q < scan.size(); ++q)
    keys[q] = scan[q].Dis;

  // Base targets in use, by X. A pair further apart than the reach cannot
  // agree with any scan distance; the reach is a little generous so that
  // rounding never drops a pair that could vote.
  const double eps = 4 * std::numeric_limits<double>::epsilon();
  const double reach = (longest + aTol.D) * (1 + eps) + eps;
  struct TTarget {
    double X, Y, Z;
    int32_t Index;
  };
  std::vector<TTarget> pts;
  pts.reserve(static_cast<size_t>(n));
  TQsMarkCatalog &base = const_cast<TQsMarkCatalog &>(aBase);
  for (int32_t i = 0; i < n; ++i) {
    const RQsMark3D &mk = *base.GetMark(i);
    if (mk.UseMark && std::isfinite(mk.X) && std::isfinite(mk.Y) && std::isfinite(mk.Z))
      pts.push_back({mk.X, mk.Y, mk.Z, i});
  }
  std::sort(pts.begin(), pts.end(), [](const TTarget &a, const TTarget &b) { return a.X < b.X; });

  auto vote = [&](const TTarget &a, const TTarget &b) {
    // The distance exactly as the distance table writes it.
    const double dis = std::sqrt((b.X - a.X) * (b.X - a.X) + (b.Y - a.Y) * (b.Y - a.Y));
    if (!(dis <= reach))
      return;
    const double dH = b.Z - a.Z;
    if (aTol.UseDeltaH && !std::isfinite(dH))
      return;
    // A window a little wider than the tolerance, then the exact test, so
    // that rounding in the window bounds never loses or adds a vote.
    const double slack = eps * (std::fabs(dis) + aTol.D);
    auto lo = std::lower_bound(keys.begin(), keys.end(), dis - aTol.D - slack);
    int32_t *row = &aVotes.V[static_cast<size_t>(a.Index) * static_cast<size_t>(m)];
    for (size_t q = static_cast<size_t>(lo - keys.begin()); q < keys.size() && keys[q] <= dis + aTol.D + slack; ++q) {
      const TEntry &e = scan[q];
      if (std::fabs(dis - e.Dis) < aTol.D && (!aTol.UseDeltaH || std::fabs(dH - e.dH) < aTol.H))
        ++row[e.Target];
    }
  };
  const size_t np = pts.size();
  for (size_t a = 0; a < np; ++a) {
    for (size_t b = a + 1; b < np && pts[b].X - pts[a].X <= reach; ++b)
      vote(pts[a], pts[b]);
    for (size_t b = a; b-- > 0 && pts[a].X - pts[b].X <= reach;)
      vote(pts[a], pts[b]);
  }
}
