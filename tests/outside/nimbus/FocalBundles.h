#pragma once
// Bundles built with their views' pixel noise, for the focal-length
// judgement's test and benchmark: a ring of photographs converging on a
// cloud of points, and a walk along a wall of points with one camera for
// each photograph.
#include "outside/nimbus/NimbusFiles.h"

#include <cmath>
#include <random>

namespace focalbundles {

using nimbus::TBundle;

// The views of point aIndex in every photograph of aBundle whose frame,
// aHalfWidth by aHalfHeight pixels about its middle, holds it, with noise.
inline void SeenBy(const TBundle &aBundle, int aIndex, double aHalfWidth, double aHalfHeight,
                   std::normal_distribution<double> &aNoise, std::mt19937 &aRng, nimbus::TBundlePoint &aPoint) {
  for (size_t i = 0; i < aBundle.Cameras.size(); ++i) {
    const auto &c = aBundle.Cameras[i];
    double P[3];
    for (int r = 0; r < 3; ++r)
      P[r] = c.R[size_t(3 * r)] * aPoint.Position[0] + c.R[size_t(3 * r + 1)] * aPoint.Position[1] +
             c.R[size_t(3 * r + 2)] * aPoint.Position[2] + c.T[size_t(r)];
    const double u = -c.Focal * P[0] / P[2], v = -c.Focal * P[1] / P[2];
    if (P[2] < 0 && std::abs(u) < aHalfWidth && std::abs(v) < aHalfHeight)
      aPoint.Views.push_back({int32_t(i), aIndex, u + aNoise(aRng), v + aNoise(aRng)});
  }
}

// aPhotographs on a ring of 8 m around aPoints points in a 3 m cube, each
// looking at the middle, focal 1000 px, 0.5 px noise; every point seen by
// the photographs that have it in a 1600 x 1200 frame.
inline TBundle Ring(int aPhotographs, int aPoints = 120) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> cube(-1.5, 1.5);
  std::normal_distribution<double> noise(0, 0.5);
  TBundle b;
  for (int i = 0; i < aPhotographs; ++i) {
    const double a = 2 * M_PI * i / aPhotographs, h = 1.5 * std::sin(7.0 * a);
    const double C[3] = {8 * std::cos(a), 8 * std::sin(a), h};
    // The camera looks along -z: its z axis points from the middle to it.
    double z[3] = {C[0], C[1], C[2]};
    const double zl = std::sqrt(z[0] * z[0] + z[1] * z[1] + z[2] * z[2]);
    for (double &v : z)
      v /= zl;
    double x[3] = {-z[1], z[0], 0};
    const double xl = std::hypot(x[0], x[1]);
    for (double &v : x)
      v /= xl;
    const double y[3] = {z[1] * x[2] - z[2] * x[1], z[2] * x[0] - z[0] * x[2], z[0] * x[1] - z[1] * x[0]};
    nimbus::TBundleCamera cam;
    cam.Focal = 1000;
    for (int k = 0; k < 3; ++k) {
      cam.R[size_t(k)] = x[k];
      cam.R[size_t(3 + k)] = y[k];
      cam.R[size_t(6 + k)] = z[k];
    }
    for (int r = 0; r < 3; ++r)
      cam.T[size_t(r)] = -(cam.R[size_t(3 * r)] * C[0] + cam.R[size_t(3 * r + 1)] * C[1] + cam.R[size_t(3 * r + 2)] * C[2]);
    b.Cameras.push_back(cam);
  }
  for (int p = 0; p < aPoints; ++p) {
    nimbus::TBundlePoint pt;
    pt.Position = {cube(rng), cube(rng), cube(rng)};
    SeenBy(b, p, 800, 600, noise, rng, pt);
    b.Points.push_back(pt);
  }
  return b;
}

// aPhotographs 0.5 m apart, 5 m in front of a wall of 20 points per
// photograph, each turned a little and of its own focal length (as a zoom
// lens gives them, 800 to 849 px), 0.5 px noise; each point seen by the few
// photographs that have it in an 800 x 600 frame.
inline TBundle Walk(int aPhotographs) {
  std::mt19937 rng(11);
  std::uniform_real_distribution<double> along(-1.0, 1.0), height(-1.5, 1.5), depth(-0.5, 0.5);
  std::normal_distribution<double> noise(0, 0.5);
  TBundle b;
  for (int i = 0; i < aPhotographs; ++i) {
    // At x = 0.5 i, 5 m in front of the wall y = 0, looking along +y (the
    // camera's -z), its focal length the zoom's.
    nimbus::TBundleCamera cam;
    cam.Focal = 800 + (i % 50);
    const double turn = 0.05 * std::sin(i * 1.3);
    cam.R = {std::cos(turn), std::sin(turn), 0, 0, 0, 1, std::sin(turn), -std::cos(turn), 0};
    const double C[3] = {0.5 * i, -5.0, 0.1 * std::sin(i * 0.7)};
    for (int r = 0; r < 3; ++r)
      cam.T[size_t(r)] = -(cam.R[size_t(3 * r)] * C[0] + cam.R[size_t(3 * r + 1)] * C[1] + cam.R[size_t(3 * r + 2)] * C[2]);
    b.Cameras.push_back(cam);
  }
  for (int p = 0; p < 20 * aPhotographs; ++p) {
    nimbus::TBundlePoint pt;
    pt.Position = {0.5 * aPhotographs * (0.5 + 0.5 * along(rng)), depth(rng), height(rng)};
    SeenBy(b, p, 400, 300, noise, rng, pt);
    if (pt.Views.size() >= 2)
      b.Points.push_back(pt);
  }
  return b;
}

// aPhotographs walked along a wall aDistance in front of it, aStep apart,
// one camera (aFocal px, a aWidth by aHeight frame), 0.3 px noise: each
// turned about its upright and tilted by up to aTurn radians, the wall's
// 30 points per photograph standing out of it by up to aRelief metres. A
// flat wall and small turns make a plane seen square on.
inline TBundle WallWalk(int aPhotographs, double aDistance, double aStep, double aFocal, int aWidth, int aHeight,
                        double aTurn, double aRelief) {
  std::mt19937 rng(13);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  std::normal_distribution<double> noise(0, 0.3);
  TBundle b;
  const double halfHeight = aDistance * aHeight / (2 * aFocal);
  for (int i = 0; i < aPhotographs; ++i) {
    // Looking along +y at the wall y = 0 (the camera's -z), turned by a about
    // z and tilted by t about its own x.
    const double a = aTurn * std::sin(i * 1.3), t = aTurn * 0.7 * std::cos(i * 2.1);
    const double ca = std::cos(a), sa = std::sin(a), ct = std::cos(t), st = std::sin(t);
    // Rows: the camera's x, y (up) and z (back, away from the wall).
    const double x[3] = {ca, sa, 0};
    const double z0[3] = {sa, -ca, 0};
    const double y[3] = {-st * z0[0], -st * z0[1], ct};
    const double z[3] = {ct * z0[0], ct * z0[1], st};
    nimbus::TBundleCamera cam;
    cam.Focal = aFocal;
    for (int k = 0; k < 3; ++k) {
      cam.R[size_t(k)] = x[k];
      cam.R[size_t(3 + k)] = y[k];
      cam.R[size_t(6 + k)] = z[k];
    }
    const double C[3] = {aStep * i, -aDistance + 0.05 * std::sin(i * 1.7), 0.05 * std::sin(i * 0.9)};
    for (int r = 0; r < 3; ++r)
      cam.T[size_t(r)] = -(cam.R[size_t(3 * r)] * C[0] + cam.R[size_t(3 * r + 1)] * C[1] + cam.R[size_t(3 * r + 2)] * C[2]);
    b.Cameras.push_back(cam);
  }
  const double length = aStep * (aPhotographs - 1) + aDistance * aWidth / aFocal;
  for (int p = 0; p < 30 * aPhotographs; ++p) {
    nimbus::TBundlePoint pt;
    pt.Position = {length * (0.5 * unit(rng) + 0.5) - 0.5 * aDistance * aWidth / aFocal,
                   aRelief * (0.5 * unit(rng) - 0.5), halfHeight * unit(rng)};
    SeenBy(b, p, aWidth / 2.0, aHeight / 2.0, noise, rng, pt);
    if (pt.Views.size() >= 2)
      b.Points.push_back(pt);
  }
  return b;
}

// aPhotographs taken aHeight metres above flat ground while walking aWalk
// metres across it, each aimed about the point aAim metres ahead on the
// ground as a hand holds a camera (tilted by up to 2 degrees and rolled by
// up to one), focal 650 px, a 900 x 600 frame, 0.3 px noise; 30 points per
// photograph on a road 9 m wide from 3 to 60 m ahead. Held at eye height
// the cameras look along the ground at a grazing angle; from high above
// they see it square on.
inline TBundle GroundWalk(int aPhotographs, double aWalk, double aHeight, double aAim) {
  std::mt19937 rng(17);
  std::uniform_real_distribution<double> across(-4.5, 4.5), ahead(3.0, 60.0);
  std::normal_distribution<double> noise(0, 0.3);
  TBundle b;
  for (int i = 0; i < aPhotographs; ++i) {
    const double C[3] = {aWalk * (double(i) / (aPhotographs - 1) - 0.5), 0.0, aHeight};
    // Viewing direction v; the camera's rows: right, up, and -v.
    double v[3] = {-C[0], aAim, -aHeight + 0.035 * aAim * std::cos(i * 2.7)};
    const double vl = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    for (double &x : v)
      x /= vl;
    double r[3] = {v[1], -v[0], 0}; // v x (0, 0, 1)
    const double rl = std::hypot(r[0], r[1]);
    for (double &x : r)
      x /= rl;
    const double u[3] = {r[1] * v[2] - r[2] * v[1], r[2] * v[0] - r[0] * v[2], r[0] * v[1] - r[1] * v[0]};
    const double roll = 0.02 * std::sin(i * 2.9), cr = std::cos(roll), sr = std::sin(roll);
    nimbus::TBundleCamera cam;
    cam.Focal = 650;
    for (int k = 0; k < 3; ++k) {
      cam.R[size_t(k)] = cr * r[k] + sr * u[k];
      cam.R[size_t(3 + k)] = -sr * r[k] + cr * u[k];
      cam.R[size_t(6 + k)] = -v[k];
    }
    for (int k = 0; k < 3; ++k)
      cam.T[size_t(k)] = -(cam.R[size_t(3 * k)] * C[0] + cam.R[size_t(3 * k + 1)] * C[1] + cam.R[size_t(3 * k + 2)] * C[2]);
    b.Cameras.push_back(cam);
  }
  for (int p = 0; p < 30 * aPhotographs; ++p) {
    nimbus::TBundlePoint pt;
    pt.Position = {across(rng), ahead(rng), 0.0};
    SeenBy(b, p, 450, 300, noise, rng, pt);
    if (pt.Views.size() >= 2)
      b.Points.push_back(pt);
  }
  return b;
}

} // namespace focalbundles
