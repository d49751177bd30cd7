#pragma once
// Distance voting: a base target i and a scan target j earn one vote for
// every pair of distances, one leaving each target, that agree in plan
// distance (and in height difference) within the tolerances. The plain count
// compares every distance of i with every distance of j, O(n·m·(n-1)·(m-1)).
// The fast count gives the same votes: it sorts the scan's distances once,
// visits only the base pairs no longer than the longest scan distance plus
// the tolerance (longer ones can agree with none), found through the base
// targets sorted by X, and looks each of their distances up by range.
#include <cstdint>
#include <vector>

#include "points/QsMarkCatalog.h"

// One entry of a distance table: the ordered target pair (NP1, NP2), their
// plan distance (-1 when either target is not in use) and Z(NP2) - Z(NP1).
struct RRegPointDistance {
  int32_t NP1 = 0;
  int32_t NP2 = 0;
  double Dis = 0.0;
  double dH = 0.0;
};

// n·(n-1) entries, i ascending and for each i the other targets ascending:
// target i's entries are i·(n-1) .. (i+1)·(n-1) - 1.
void BuildRegDistances(const TQsMarkCatalog &aCatalog, std::vector<RRegPointDistance> &aTable);

struct TVoteTolerance {
  double D = 0.01;   // plan distances, strict
  double H = 0.02;   // height differences, strict
  bool UseDeltaH = true;
};

// Votes of n base targets × m scan targets, row-major (base, scan).
struct TVoteTable {
  int32_t N = 0;
  int32_t M = 0;
  std::vector<int32_t> V;
  int32_t &At(int32_t i, int32_t j) { return V[static_cast<size_t>(i) * static_cast<size_t>(M) + j]; }
  int32_t At(int32_t i, int32_t j) const { return V[static_cast<size_t>(i) * static_cast<size_t>(M) + j]; }
};

// The tables must come from BuildRegDistances of catalogs of n and m targets.
void CountVotesPlain(const std::vector<RRegPointDistance> &aBase, int32_t n,
                     const std::vector<RRegPointDistance> &aScan, int32_t m, const TVoteTolerance &aTol,
                     TVoteTable &aVotes);
// The base as its catalog: its distance table is never built.
void CountVotesFast(const TQsMarkCatalog &aBase, const std::vector<RRegPointDistance> &aScan, int32_t m,
                    const TVoteTolerance &aTol, TVoteTable &aVotes);
