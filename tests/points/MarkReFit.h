#pragma once
// A target search's re-fit as a scan's mark catalog meets it, bracketed as
// the registration panel brackets its commands: every mark taken out and put
// back (its record, key and all) on its target's fitted centre, which lies
// aShift from where it was. A re-fit of marks a search placed before moves
// them by a fraction of a micrometre. Header-only so that the benchmarks can
// use it too.
#include "points/QsMarkCatalog.h"

namespace pointstest {

inline void ReFitAsASearch(TQsMarkCatalog &aCatalog, double aShift) {
  aCatalog.NoteIDsBeforeRegistration();
  TQsMarkCatalog earlier;
  earlier.AppendMarks(aCatalog);
  const double block = aCatalog.BlockID();
  aCatalog.Clear();
  aCatalog.SetBlockID(block);
  for (int32_t i = 0; i < earlier.Count(); ++i) {
    RQsMark3D m = *earlier.GetMark(i);
    m.X += i % 2 ? aShift : -aShift;
    m.Y -= aShift;
    m.Z += 0.5 * aShift;
    aCatalog.AddMark(m);
  }
  aCatalog.NoteRegistrationIDs();
}

} // namespace pointstest
