#pragma once
// A textured scene photographed and scanned, made without the program's
// projection code: a wall (y = 10) and a floor (z = 0) painted in squares of
// half a metre from two palettes, a simulated scanner that samples rays on
// an angle grid with range noise, and pinhole cameras aimed by a look
// direction that render their photographs pixel by pixel by casting rays
// into the scene.
#include <cstdint>
#include <filesystem>
#include <vector>

#include "PointsScene.h"

namespace scanphoto {

struct RGB {
  uint8_t R = 0, G = 0, B = 0;
};

// The scene's colour at a point on the wall or the floor; the sky colour
// when the point is on neither.
RGB SceneColor(double x, double y, double z);
// Distance (metres) from the point to the nearest edge of its colour square;
// points near an edge may fairly take either neighbour's colour.
double EdgeDistance(double x, double y, double z);

// The nearest surface along a ray; false when it meets none in front.
bool CastRay(const double aFrom[3], const double aDir[3], double &aRange);

struct TCamera {
  double X = 0, Y = 0, Z = 0;
  double Alpha = 0, Omega = 0;  // degrees: heading from +Y towards +X, tilt up
  double Focus = 500;           // pixels
  double Xo = 0, Yo = 0;        // principal point offset, pixels (up is +)
  int32_t Width = 640, Height = 480;
  // The camera's axis, image right and image up as unit vectors.
  void Basis(double aAxis[3], double aRight[3], double aUp[3]) const;
  // The pixel (column, row from the top) of a world point; false when the
  // point is not in front.
  bool Project(double x, double y, double z, double &aCol, double &aRow) const;
  // The photograph, rows from the top, R, G, B per pixel.
  std::vector<uint8_t> Render() const;
};

// The simulated scanner: horizontal angles aH0..aH1, vertical aV0..aV1 in
// steps of aStep degrees, range noise of aNoise metres (fixed seed),
// intensities spread over the whole scale.
std::vector<pointstest::TPointIn> ScanScene(double sx, double sy, double sz, double aH0, double aH1, double aV0,
                                            double aV1, double aStep, double aNoise);

// Writes an image project of aCamera as the photo module lays one out:
// "Image/Image0.jpg" (the program's JPEG of the rendered photograph) and "Calibr/OEI.txt"
// (its orientation). Returns the folder.
std::filesystem::path WriteImageProject(const std::filesystem::path &aFolder, const TCamera &aCamera);

} // namespace scanphoto
