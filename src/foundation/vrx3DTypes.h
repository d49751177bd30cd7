#pragma once
// The 3-D value types in which the whole system passes points, boxes and
// transforms. Plain records, passed by value.
#include <cstdint>

#include "foundation/vrxRound.h"

struct RPoint3D {
  int32_t X = 0;
  int32_t Y = 0;
  int32_t Z = 0;
};

struct RPoint3DDbl {
  double X = 0.0;
  double Y = 0.0;
  double Z = 0.0;
};
using PPoint3DDbl = RPoint3DDbl *;

// Minimum then maximum per axis. The empty box has minimum 0 and maximum -1 on
// every axis, so X1 > X2 marks it.
struct RBox3DDbl {
  double X1 = 0.0;
  double X2 = -1.0;
  double Y1 = 0.0;
  double Y2 = -1.0;
  double Z1 = 0.0;
  double Z2 = -1.0;
};

// A 4 x 4 transform, row by row; the translation is in elements 3, 7 and 11.
// The transform is in use exactly when element 15 equals 1.0.
struct TTransformMatrix {
  double M[16] = {};
  double &operator[](int aIndex) { return M[aIndex]; }
  const double &operator[](int aIndex) const { return M[aIndex]; }
};

// Large point buffers allocated elsewhere are addressed as one array through
// this pointer; there is never a variable of the array itself.
using P100ArrayOfPoint3DDbl = RPoint3DDbl *;

inline RBox3DDbl Box3DDbl(double aX1, double aX2, double aY1, double aY2, double aZ1, double aZ2) {
  return RBox3DDbl{aX1, aX2, aY1, aY2, aZ1, aZ2};
}

inline RPoint3DDbl BoxCenter(const RBox3DDbl &aBox) {
  return RPoint3DDbl{(aBox.X1 + aBox.X2) / 2, (aBox.Y1 + aBox.Y2) / 2, (aBox.Z1 + aBox.Z2) / 2};
}

inline RPoint3D Point3D(int32_t aX, int32_t aY, int32_t aZ) { return RPoint3D{aX, aY, aZ}; }

inline RPoint3DDbl Point3DDbl(double aX, double aY, double aZ) { return RPoint3DDbl{aX, aY, aZ}; }

// Exact comparison: callers use it to find the very same point again.
inline bool PointsEqual(const RPoint3DDbl &aP1, const RPoint3DDbl &aP2) {
  return aP1.X == aP2.X && aP1.Y == aP2.Y && aP1.Z == aP2.Z;
}

// Bounds included. Runs once per point on whole catalogs, so it stays inline
// and without branches (points scattered around a box defeat prediction).
inline bool PointInBox(const RPoint3DDbl &aPoint, const RBox3DDbl &aBox) {
  return (aBox.X1 <= aPoint.X) & (aPoint.X <= aBox.X2) & (aBox.Y1 <= aPoint.Y) & (aPoint.Y <= aBox.Y2) &
         (aBox.Z1 <= aPoint.Z) & (aPoint.Z <= aBox.Z2);
}

// Widens the box to take in the point.
inline void BoxIncludePoint(RBox3DDbl &aBox, const RPoint3DDbl &aPoint) {
  aBox.X1 = aBox.X1 < aPoint.X ? aBox.X1 : aPoint.X;
  aBox.X2 = aBox.X2 > aPoint.X ? aBox.X2 : aPoint.X;
  aBox.Y1 = aBox.Y1 < aPoint.Y ? aBox.Y1 : aPoint.Y;
  aBox.Y2 = aBox.Y2 > aPoint.Y ? aBox.Y2 : aPoint.Y;
  aBox.Z1 = aBox.Z1 < aPoint.Z ? aBox.Z1 : aPoint.Z;
  aBox.Z2 = aBox.Z2 > aPoint.Z ? aBox.Z2 : aPoint.Z;
}

// True when the boxes overlap on every axis as SpanOverlap decides.
// aDX, aDY, aDZ get the overlap's extent per axis. They start at 0 and the
// test stops at the first axis without overlap, so the axes before it keep
// their extents.
bool BoxOverlap(const RBox3DDbl &aBox1, const RBox3DDbl &aBox2, double &aDX, double &aDY, double &aDZ);

// Each coordinate to the nearest integer, ties to even. The caller guarantees
// the 32-bit range (out-of-range values saturate, NaN gives 0).
inline RPoint3D RoundPoint3D(const RPoint3DDbl &aPoint) {
  return RPoint3D{Round32(aPoint.X), Round32(aPoint.Y), Round32(aPoint.Z)};
}
