#pragma once

// True when [aMin1, aMax1] and [aMin2, aMax2] share a length, with that
// length in aLength (left alone otherwise). Spans that only touch do not
// overlap; a span of no length (a flat scan's height, a wall's thickness)
// overlaps a span holding it, ends included, with length 0: its points lie
// there, and the test of each point decides.
bool SpanOverlap(double aMin1, double aMax1, double aMin2, double aMax2, double &aLength);
