/*
 * The double versions of the GL and GLU matrix calls declared in the header, all on column-major
 * 4x4 arrays. Each builder forms its own matrix and right-multiplies it into aMatrix through
 * GLMultMatrix, which multiplies into a temporary so aMatrix can be both operand and result;
 * GLScale and GLTranslate instead update columns of aMatrix in place, with the same effect.
 * GLUnProject inverts projection times model-view by Gauss-Jordan elimination and maps the window
 * point back through the inverse.
 */
#include "points/QsGLState.h"

#include <numbers>

#include "foundation/vrxClasses.h"
#include "foundation/vrxMathLib.h"

namespace {

// r := a * b, all column-major.
void Mul(const double a[16], const double b[16], double r[16]) {
  // Entry (row, c) is row of a times column c of b; in column-major storage a[k * 4 + row] is a's
  // entry in column k of that row, so the identity times b gives b.
  for (int c = 0; c < 4; ++c)
    for (int row = 0; row < 4; ++row)
      r[c * 4 + row] = a[row] * b[c * 4] + a[4 + row] * b[c * 4 + 1] + a[8 + row] * b[c * 4 + 2] +
                       a[12 + row] * b[c * 4 + 3];
}

// Gauss-Jordan with partial pivoting; false when singular.
bool Invert(const double m[16], double inv[16]) {
  // The left half of each row of t holds the matrix in row form and the right half the identity;
  // once the left half is reduced to the identity, the right half is the inverse.
  double t[4][8];
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) {
      t[r][c] = m[c * 4 + r];
      t[r][4 + c] = r == c ? 1.0 : 0.0;
    }
  for (int c = 0; c < 4; ++c) {
    // Partial pivoting takes the row with the largest magnitude in column c, which limits rounding
    // error.
    int p = c;
    for (int r = c + 1; r < 4; ++r)
      if (std::fabs(t[r][c]) > std::fabs(t[p][c]))
        p = r;
    // A zero or non-finite pivot means no row can clear column c, so the matrix counts as
    // singular; NaN or infinite input fails here as well.
    if (t[p][c] == 0.0 || !std::isfinite(t[p][c]))
      return false;
    if (p != c)
      for (int k = 0; k < 8; ++k)
        std::swap(t[p][k], t[c][k]);
    const double d = t[c][c];
    for (int k = 0; k < 8; ++k)
      t[c][k] /= d;
    // Column c is cleared in every other row, above as well as below, so no back substitution is
    // needed afterwards.
    for (int r = 0; r < 4; ++r)
      if (r != c) {
        const double f = t[r][c];
        if (f != 0.0)
          for (int k = 0; k < 8; ++k)
            t[r][k] -= f * t[c][k];
      }
  }
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c)
      inv[c * 4 + r] = t[r][4 + c];
  return true;
}

void Normalize(double v[3]) {
  const double r = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  if (r == 0.0)
    return;
  v[0] /= r;
  v[1] /= r;
  v[2] /= r;
}

void Cross(const double a[3], const double b[3], double r[3]) {
  r[0] = a[1] * b[2] - a[2] * b[1];
  r[1] = a[2] * b[0] - a[0] * b[2];
  r[2] = a[0] * b[1] - a[1] * b[0];
}

} // namespace

bool GLUnProject(double aWinX, double aWinY, double aWinZ, const double aMove[16], const double aProj[16],
                 const int32_t aViewport[4], double &aX, double &aY, double &aZ) {
  double pm[16], inv[16];
  // Projection times model-view, so model-view acts first, in the same order as GLProject in the
  // header.
  Mul(aProj, aMove, pm);
  if (!Invert(pm, inv))
    return false;
  // A zero viewport width or height would divide by zero below.
  if (aViewport[2] == 0 || aViewport[3] == 0)
    return false;
  // Window to normalised device coordinates: with viewport 0, 0, 800, 600, window x 400 gives 0
  // and window depth 0.5 gives 0.
  const double in[4] = {(aWinX - aViewport[0]) / aViewport[2] * 2.0 - 1.0,
                        (aWinY - aViewport[1]) / aViewport[3] * 2.0 - 1.0, aWinZ * 2.0 - 1.0, 1.0};
  double out[4];
  for (int r = 0; r < 4; ++r)
    out[r] = inv[r] * in[0] + inv[4 + r] * in[1] + inv[8 + r] * in[2] + inv[12 + r] * in[3];
  // w = 0 is a point at infinity with no object position.
  if (out[3] == 0.0)
    return false;
  aX = out[0] / out[3];
  aY = out[1] / out[3];
  aZ = out[2] / out[3];
  return true;
}

bool GLUnProject(double aWinX, double aWinY, double aWinZ, const TQsGLState &aState, double &aX, double &aY,
                 double &aZ) {
  return GLUnProject(aWinX, aWinY, aWinZ, aState.MoveMatrix, aState.ProjMatrix, aState.Viewport, aX, aY, aZ);
}

void GLLoadIdentity(double aMatrix[16]) {
  for (int i = 0; i < 16; ++i)
    aMatrix[i] = (i % 5 == 0) ? 1.0 : 0.0;
}

void GLMultMatrix(double aMatrix[16], const double aBy[16]) {
  double r[16];
  Mul(aMatrix, aBy, r);
  for (int i = 0; i < 16; ++i)
    aMatrix[i] = r[i];
}

void GLPerspective(double aMatrix[16], double aFovY, double aAspect, double aNear, double aFar) {
  // Half the field of view in radians; a 90-degree field gives 45 degrees and a cotangent of 1.
  const double radians = aFovY / 2.0 * std::numbers::pi / 180.0;
  const double deltaZ = aFar - aNear;
  const double sine = std::sin(radians);
  if (deltaZ == 0.0 || sine == 0.0 || aAspect == 0.0)
    return;
  const double cotangent = std::cos(radians) / sine;
  double m[16] = {};
  m[0] = cotangent / aAspect;
  m[5] = cotangent;
  m[10] = -(aFar + aNear) / deltaZ;
  // Putting -1 here copies minus the eye depth into w, which gives the perspective divide.
  m[11] = -1.0;
  m[14] = -2.0 * aNear * aFar / deltaZ;
  GLMultMatrix(aMatrix, m);
}

void GLLookAt(double aMatrix[16], double aEyeX, double aEyeY, double aEyeZ, double aCenterX, double aCenterY,
              double aCenterZ, double aUpX, double aUpY, double aUpZ) {
  double forward[3] = {aCenterX - aEyeX, aCenterY - aEyeY, aCenterZ - aEyeZ};
  double up[3] = {aUpX, aUpY, aUpZ};
  double side[3];
  Normalize(forward);
  // side = forward x up, then up is rebuilt as side x forward, so the three rows are orthonormal
  // even when the given up vector is not perpendicular to the view.
  Cross(forward, up, side);
  Normalize(side);
  Cross(side, forward, up);
  double m[16];
  GLLoadIdentity(m);
  // m[0], m[4], m[8] is the first row in column-major storage.
  m[0] = side[0];
  m[4] = side[1];
  m[8] = side[2];
  m[1] = up[0];
  m[5] = up[1];
  m[9] = up[2];
  m[2] = -forward[0];
  m[6] = -forward[1];
  m[10] = -forward[2];
  GLMultMatrix(aMatrix, m);
  // The translation comes after the rotation in the product, so the eye is moved to the origin
  // before the rotation acts.
  GLTranslate(aMatrix, -aEyeX, -aEyeY, -aEyeZ);
}

void GLOrtho(double aMatrix[16], double aLeft, double aRight, double aBottom, double aTop, double aNear,
             double aFar) {
  if (aLeft == aRight || aBottom == aTop || aNear == aFar)
    return;
  double m[16];
  GLLoadIdentity(m);
  // Left -1, right 3 gives scale 0.5 and offset -0.5, mapping -1 to -1 and 3 to 1.
  m[0] = 2.0 / (aRight - aLeft);
  m[5] = 2.0 / (aTop - aBottom);
  m[10] = -2.0 / (aFar - aNear);
  m[12] = -(aRight + aLeft) / (aRight - aLeft);
  m[13] = -(aTop + aBottom) / (aTop - aBottom);
  m[14] = -(aFar + aNear) / (aFar - aNear);
  GLMultMatrix(aMatrix, m);
}

void GLRotate(double aMatrix[16], double aAngle, double aX, double aY, double aZ) {
  double v[3] = {aX, aY, aZ};
  if (v[0] == 0.0 && v[1] == 0.0 && v[2] == 0.0)
    return;
  Normalize(v);
  double s = 0, c = 1;
  SinCosDeg(aAngle, s, c);
  const double k = 1.0 - c;
  const double x = v[0], y = v[1], z = v[2];
  double m[16];
  GLLoadIdentity(m);
  // The axis-angle rotation matrix, written row by row; m[4] is row 0, column 1.
  m[0] = x * x * k + c;
  m[4] = x * y * k - z * s;
  m[8] = x * z * k + y * s;
  m[1] = y * x * k + z * s;
  m[5] = y * y * k + c;
  m[9] = y * z * k - x * s;
  m[2] = x * z * k - y * s;
  m[6] = y * z * k + x * s;
  m[10] = z * z * k + c;
  GLMultMatrix(aMatrix, m);
}

void GLScale(double aMatrix[16], double aX, double aY, double aZ) {
  // Scaling columns 0 to 2 equals right-multiplying by diag(x, y, z, 1).
  for (int r = 0; r < 4; ++r) {
    aMatrix[r] *= aX;
    aMatrix[4 + r] *= aY;
    aMatrix[8 + r] *= aZ;
  }
}

void GLTranslate(double aMatrix[16], double aX, double aY, double aZ) {
  for (int r = 0; r < 4; ++r)
    aMatrix[12 + r] += aMatrix[r] * aX + aMatrix[4 + r] * aY + aMatrix[8 + r] * aZ;
}

bool GLWindowRectOverlap(const TGLWindowRect &aRect1, const TGLWindowRect &aRect2) {
  double w, h;
  return RectOverlap(RRectDbl{aRect1.Left, aRect1.Top, aRect1.Right, aRect1.Bottom},
                     RRectDbl{aRect2.Left, aRect2.Top, aRect2.Right, aRect2.Bottom}, w, h);
}
