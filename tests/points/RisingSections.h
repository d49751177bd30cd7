#pragma once
// A family of cross sections 0.1 m apart as the sections creator makes them
// (no box kept per line), each a flat line whose height rises linearly along
// the family: the trapezoid rule gives its volume exactly.
#include <cstdint>

#include "foundation/vrx3DObjects.h"
#include "points/QsSectionsTypes.h"

namespace sectionsfixture {

inline void MakeRisingSections(int64_t aCount, T3DObjectsKeeper &aSections, TQsSectionsSpan &aSpan) {
  aSpan.Lo = 0;
  aSpan.Hi = double(aCount - 1) * 0.1;
  for (int64_t i = 0; i < aCount; ++i) {
    const double y = double(i) * 0.1, z = 1 + y / aSpan.Hi;
    T3DLine *l = aSections.NewObject()->NewSection();
    l->SetAutoCheckRange(false);
    for (double x : {0.0, 1.0, 2.0})
      l->AddVertex({x, y, z});
    aSpan.Positions.push_back(y);
  }
}

} // namespace sectionsfixture
