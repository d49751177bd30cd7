#pragma once
// What a target search does with the marks a scan held before it: the user's
// marks (placed by hand, numbered) are worth more than the search's, so a
// found mark near an earlier one takes that mark's place and keeps its ID,
// weight and use, and an earlier mark with no found mark near stays.
#include <cstdint>

class TQsMarkCatalog;

struct RMarkMergeCounts {
  // Earlier marks a found mark moved onto.
  int32_t ReFound = 0;
  // Earlier marks no found mark lay near, kept as they were.
  int32_t Kept = 0;
  // Found marks near no earlier one, appended after them.
  int32_t New = 0;
};

// aCatalog holds the found marks and gets the merged list: the earlier marks
// in their order (re-found ones at the found position), then the new ones.
// Each found mark replaces at most one earlier mark, the nearest pairs first,
// and only within aDistance (3-D).
RMarkMergeCounts MergeFoundMarks(TQsMarkCatalog &aCatalog, const TQsMarkCatalog &aEarlier, double aDistance);
