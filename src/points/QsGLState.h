#pragma once
// What a point view's OpenGL state holds at one moment: its viewport and the
// two matrices the camera computed, plus the world point the matrices are
// relative to. Selection, cube selection, picking and handle hit tests read
// this value instead of GL state, so they run and are tested without a
// display. Matrices are column-major, as OpenGL keeps them.
#include <cmath>
#include <cstdint>

#include "foundation/vrx3DTypes.h"

struct TQsGLState {
  int32_t Viewport[4] = {0, 0, 0, 0};  // x, y, width, height
  double MoveMatrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};  // model-view
  double ProjMatrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};  // projection
  RPoint3DDbl Center;  // world point at the GL origin
};

// Window coordinates of an object point, as gluProject computes them.
// False when the point projects to w = 0 (no window position).
inline bool GLProject(double aX, double aY, double aZ, const double aMove[16], const double aProj[16],
                      const int32_t aViewport[4], double &aWinX, double &aWinY, double &aWinZ) {
  double e[4];
  for (int r = 0; r < 4; ++r)
    e[r] = aMove[r] * aX + aMove[4 + r] * aY + aMove[8 + r] * aZ + aMove[12 + r];
  double c[4];
  for (int r = 0; r < 4; ++r)
    c[r] = aProj[r] * e[0] + aProj[4 + r] * e[1] + aProj[8 + r] * e[2] + aProj[12 + r] * e[3];
  if (c[3] == 0.0) return false;
  const double x = c[0] / c[3], y = c[1] / c[3], z = c[2] / c[3];
  aWinX = aViewport[0] + aViewport[2] * (x * 0.5 + 0.5);
  aWinY = aViewport[1] + aViewport[3] * (y * 0.5 + 0.5);
  aWinZ = z * 0.5 + 0.5;
  return true;
}

inline bool GLProject(double aX, double aY, double aZ, const TQsGLState &aState, double &aWinX, double &aWinY,
                      double &aWinZ) {
  return GLProject(aX, aY, aZ, aState.MoveMatrix, aState.ProjMatrix, aState.Viewport, aWinX, aWinY, aWinZ);
}

// A window rectangle, Top the larger y.
struct TGLWindowRect {
  double Left = 0.0, Top = 0.0, Right = 0.0, Bottom = 0.0;
};
// RectOverlap of the 2-D types on window rectangles (touching ones do not
// overlap), for units that also see the scans, whose colour type clashes
// with the 2-D types' header.
bool GLWindowRectOverlap(const TGLWindowRect &aRect1, const TGLWindowRect &aRect2);

// Object point of a window point, as gluUnProject computes it. False when
// projection x model-view is singular or the point has w = 0.
bool GLUnProject(double aWinX, double aWinY, double aWinZ, const double aMove[16], const double aProj[16],
                 const int32_t aViewport[4], double &aX, double &aY, double &aZ);
bool GLUnProject(double aWinX, double aWinY, double aWinZ, const TQsGLState &aState, double &aX, double &aY,
                 double &aZ);

// The matrix builders of the fixed-function pipeline, in doubles: each
// multiplies the column-major aMatrix on the right by its matrix, as the GL
// call of the same name does with the current matrix.
void GLLoadIdentity(double aMatrix[16]);
void GLMultMatrix(double aMatrix[16], const double aBy[16]);
// Leaves aMatrix unchanged when far = near, the half angle's sine or the
// aspect is 0, as gluPerspective does; a negative aspect mirrors x and
// near > far are taken as given.
void GLPerspective(double aMatrix[16], double aFovY, double aAspect, double aNear, double aFar);
// A zero viewing direction or an up vector along it leaves the rotation rows
// zero, as gluLookAt does (its normalising skips zero vectors).
void GLLookAt(double aMatrix[16], double aEyeX, double aEyeY, double aEyeZ, double aCenterX, double aCenterY,
              double aCenterZ, double aUpX, double aUpY, double aUpZ);
// Left = right, bottom = top or near = far are invalid in GL: nothing changes.
void GLOrtho(double aMatrix[16], double aLeft, double aRight, double aBottom, double aTop, double aNear, double aFar);
// Angle in degrees about the axis (x, y, z), normalised; a zero axis changes nothing.
void GLRotate(double aMatrix[16], double aAngle, double aX, double aY, double aZ);
void GLScale(double aMatrix[16], double aX, double aY, double aZ);
void GLTranslate(double aMatrix[16], double aX, double aY, double aZ);
