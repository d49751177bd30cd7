#include "registration/QsMarkMerge.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <tuple>
#include <vector>

#include "points/QsMarkCatalog.h"

namespace {

double Distance(const RQsMark3D &a, const RQsMark3D &b) {
  return std::sqrt((a.X - b.X) * (a.X - b.X) + (a.Y - b.Y) * (a.Y - b.Y) + (a.Z - b.Z) * (a.Z - b.Z));
}

} // namespace

RMarkMergeCounts MergeFoundMarks(TQsMarkCatalog &aCatalog, const TQsMarkCatalog &aEarlier, double aSame,
                                 double aNear) {
  RMarkMergeCounts counts;
  // Read as stored, in the scan's own frame as the search's marks are (not
  // moved by the scan's transform); GetMark only lacks a const form.
  std::vector<RQsMark3D> found, earlier;
  for (int32_t i = 0; i < aCatalog.Count(); ++i)
    found.push_back(*aCatalog.GetMark(i));
  for (int32_t i = 0; i < aEarlier.Count(); ++i)
    earlier.push_back(*const_cast<TQsMarkCatalog &>(aEarlier).GetMark(i));
  constexpr double cNone = std::numeric_limits<double>::infinity();
  // Each earlier mark's nearest found mark; it is that mark's target only
  // when near enough and no other earlier mark lies as near: two marks of
  // the user's beside one found mark cannot both be it, and which one is
  // the user's to say. An unnumbered mark on the same found target (an
  // earlier search's) is no rival of a numbered one: it is its double.
  std::vector<double> nearestFound(earlier.size(), cNone);
  std::vector<size_t> nearest(earlier.size(), 0);
  for (size_t e = 0; e < earlier.size(); ++e)
    for (size_t f = 0; f < found.size(); ++f)
      if (const double d = Distance(earlier[e], found[f]); d < nearestFound[e]) {
        nearestFound[e] = d;
        nearest[e] = f;
      }
  const auto unnumberedOn = [&](size_t aEarlier, size_t aFound) {
    return earlier[aEarlier].ID == -1 && nearestFound[aEarlier] < aSame && nearest[aEarlier] == aFound;
  };
  // (unnumbered, distance, earlier, found): numbered marks choose first.
  std::vector<std::tuple<bool, double, size_t, size_t>> pairs;
  for (size_t e = 0; e < earlier.size(); ++e) {
    if (!(nearestFound[e] < aSame))
      continue;
    const bool numbered = earlier[e].ID != -1;
    bool crowded = false;
    for (size_t o = 0; o < earlier.size() && !crowded; ++o)
      crowded = o != e && !(nearestFound[e] < Distance(earlier[e], earlier[o])) &&
                !(numbered && unnumberedOn(o, nearest[e]));
    if (!crowded)
      pairs.emplace_back(!numbered, nearestFound[e], e, nearest[e]);
  }
  // A found mark wanted by several earlier ones goes to a numbered one
  // before an unnumbered, then to the nearest.
  std::sort(pairs.begin(), pairs.end());
  std::vector<int64_t> foundFor(earlier.size(), -1);
  std::vector<int64_t> takenBy(found.size(), -1);
  for (const auto &[unnumbered, d, e, f] : pairs)
    if (takenBy[f] < 0) {
      foundFor[e] = int64_t(f);
      takenBy[f] = int64_t(e);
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
    } else if (const size_t f = nearest[e];
               unnumberedOn(e, f) && takenBy[f] >= 0 && earlier[size_t(takenBy[f])].ID != -1) {
      // The numbered mark of its target took the found mark: one mark is left there.
      ++counts.Merged;
      continue;
    } else if (nearestFound[e] < aNear) {
      counts.Beside.push_back(RMarkMergeCounts::RBeside{int32_t(merged.size()), m.ID, nearestFound[e]});
    } else {
      ++counts.Kept;
    }
    merged.push_back(m);
  }
  for (size_t f = 0; f < found.size(); ++f)
    if (takenBy[f] < 0) {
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

std::string BesideMarksText(const std::vector<RMarkMergeCounts::RBeside> &aBeside, const std::string &aRow,
                            int32_t aFirstRow) {
  std::string text;
  for (const RMarkMergeCounts::RBeside &b : aBeside) {
    if (!text.empty())
      text += ", ";
    text += b.ID != -1 ? "ID " + std::to_string(b.ID) : aRow + " " + std::to_string(int64_t(b.Index) + aFirstRow);
    text += " (" + std::to_string(std::lround(b.Distance * 1000)) + " mm away)";
  }
  return text;
}
