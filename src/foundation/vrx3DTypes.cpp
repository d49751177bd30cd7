/*
 * Tests two 3-D boxes for overlap axis by axis with SpanOverlap, zeroing the three extent outputs
 * before the first test.
 */
#include "foundation/vrx3DTypes.h"

#include "foundation/vrxSpan.h"

bool BoxOverlap(const RBox3DDbl &aBox1, const RBox3DDbl &aBox2, double &aDX, double &aDY, double &aDZ) {
  aDX = 0;
  aDY = 0;
  aDZ = 0;
  return SpanOverlap(aBox1.X1, aBox1.X2, aBox2.X1, aBox2.X2, aDX) &&
         SpanOverlap(aBox1.Y1, aBox1.Y2, aBox2.Y1, aBox2.Y2, aDY) &&
         SpanOverlap(aBox1.Z1, aBox1.Z2, aBox2.Z1, aBox2.Z2, aDZ);
}
