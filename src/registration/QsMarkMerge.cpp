#include "registration/QsMarkMerge.h"

#include <algorithm>
#include <tuple>
#include <vector>

#include "points/QsMarkCatalog.h"

RMarkMergeCounts MergeFoundMarks(TQsMarkCatalog &aCatalog, const TQsMarkCatalog &aEarlier, double aDistance) {
  RMarkMergeCounts counts;
  // Read as stored, in the scan's own frame as the search's marks are (not
  // moved by the scan's transform); GetMark only lacks a const form.
  std::vector<RQsMark3D> found, earlier;
  for (int32_t i = 0; i < aCatalog.Count(); ++i)
    found.push_back(*aCatalog.GetMark(i));
  for (int32_t i = 0; i < aEarlier.Count(); ++i)
    earlier.push_back(*const_cast<TQsMarkCatalog &>(aEarlier).GetMark(i));
  std::vector<std::tuple<double, size_t, size_t>> pairs;
  const double limit2 = aDistance * aDistance;
  for (size_t e = 0; e < earlier.size(); ++e)
    for (size_t f = 0; f < found.size(); ++f) {
      const double dx = earlier[e].X - found[f].X, dy = earlier[e].Y - found[f].Y, dz = earlier[e].Z - found[f].Z;
      const double d2 = dx * dx + dy * dy + dz * dz;
      if (d2 < limit2)
        pairs.emplace_back(d2, e, f);
    }
  std::sort(pairs.begin(), pairs.end());
  std::vector<int64_t> foundFor(earlier.size(), -1);
  std::vector<uint8_t> taken(found.size(), 0);
  for (const auto &[d2, e, f] : pairs)
    if (foundFor[e] < 0 && !taken[f]) {
      foundFor[e] = int64_t(f);
      taken[f] = 1;
    }
  std::vector<RQsMark3D> merged;
  merged.reserve(earlier.size() + found.size());
  for (size_t e = 0; e < earlier.size(); ++e) {
    RQsMark3D m = earlier[e];
    if (foundFor[e] >= 0) {
      const RQsMark3D &f = found[size_t(foundFor[e])];
      m.X = f.X;
      m.Y = f.Y;
      m.Z = f.Z;
      ++counts.ReFound;
    } else {
      ++counts.Kept;
    }
    merged.push_back(m);
  }
  for (size_t f = 0; f < found.size(); ++f)
    if (!taken[f]) {
      merged.push_back(found[f]);
      ++counts.New;
    }
  const double block = aCatalog.BlockID();
  aCatalog.Clear();
  aCatalog.SetBlockID(block);
  for (const RQsMark3D &m : merged)
    aCatalog.AddMark(m);
  return counts;
}
