#pragma once
// The 3-D value types in which the whole system passes points, boxes and
// transforms. Plain records, passed by value.
#include <cstdint>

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
