#pragma once
// What a target search does with the marks a scan held before it: the user's
// marks (placed by hand, numbered) are worth more than the search's, so a
// found mark on the same target as an earlier one takes that mark's place
// and keeps its ID, weight and use, and every other earlier mark stays.
#include <cstdint>
#include <string>
#include <vector>

class TQsMarkCatalog;

// Fits of one target agree to a few millimetres: on simulated scans (3-40 m,
// 0.25-0.5 mrad, a real beam's footprint, targets turned and tilted, mark
// sizes 0.1-0.3 m, clicks up to 3 cm off the centre) a click's fit in the
// planar view and the search's fit of the same target lay at most 4.3 mm
// apart. Distinct targets lie farther: the inner crossings of a 30 cm
// checkerboard, which the search takes for targets, 7.5 cm apart.
inline constexpr double cSameTargetDistance = 0.02;

struct RMarkMergeCounts {
  // Earlier marks a found mark of their target moved onto.
  int32_t ReFound = 0;
  // Earlier marks no found mark lay near, kept as they were.
  int32_t Kept = 0;
  // Found marks that took no earlier one, appended after them.
  int32_t New = 0;
  // Unnumbered earlier marks (an earlier search's) on a target whose found
  // mark a numbered earlier mark took: doubles of it, left out.
  int32_t Merged = 0;
  // An earlier mark kept as it was although a found mark lay near it (within
  // aNear) but not on it, or was nearer another earlier mark: which one (its
  // index in the merged catalog), its ID and how far the nearest found mark
  // lay.
  struct RBeside {
    int32_t Index = -1;
    int32_t ID = -1;
    double Distance = 0;
  };
  std::vector<RBeside> Beside;
};

// aCatalog holds the found marks and gets the merged list: the earlier marks
// in their order (re-found ones at the found position), then the new ones.
// A found mark takes an earlier mark only within aSame (3-D), and only when
// it is the earlier mark's nearest neighbour among all other found and
// earlier marks (an unnumbered one on the same found mark aside, when it is
// numbered); each found mark takes at most one, a numbered one before an
// unnumbered, the nearest. Unnumbered earlier marks whose found mark went to
// a numbered one are dropped (Merged). Earlier marks kept with a found mark
// within aNear are named in Beside.
RMarkMergeCounts MergeFoundMarks(TQsMarkCatalog &aCatalog, const TQsMarkCatalog &aEarlier, double aSame,
                                 double aNear);

// The marks of aBeside for an account, "ID 21 (75 mm away), line 4 (130 mm
// away)": by ID, or, for a mark without one, by aRow followed by its index
// plus aFirstRow (the marks list counts from 0, a file's lines from 1).
std::string BesideMarksText(const std::vector<RMarkMergeCounts::RBeside> &aBeside, const std::string &aRow,
                            int32_t aFirstRow);
