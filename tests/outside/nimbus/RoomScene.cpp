/*
 * Builds synthetic scenes of axis-aligned textured rectangles, camera paths over them, and
 * ray-traced photographs taken from each pose. A TRect lies on the plane where coordinate Axis
 * equals Value and spans Lo to Hi in the two axes that follow Axis cyclically (u = Axis + 1, v =
 * Axis + 2, modulo 3). FirstHit is the shared ray caster: Render uses it for colour and Sees uses
 * it for occlusion, and ScoreCloud and WriteTrueBundle both rely on Sees. Photograph renders every
 * pose on a thread pool into numbered JPEG files, and ScoreCloud then grades a reconstructed
 * cloud, as ReadDensePoints loads it, against the scene. WriteKeyFile and WriteTrueBundle write
 * keypoints and true poses as text.
 */
#include "RoomScene.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>
#include <atomic>
#include <algorithm>

namespace fs = std::filesystem;

namespace roomscene {

// Texels per metre that FacadeScene uses to turn a face's lowest coordinates into texels when it
// picks the face's Offset.
constexpr double kTexPerMetre = 300;

// The room: a 4 x 4 m floor, 4 x 3 m walls on x = 0 (u = y, v = z) and y = 0 (u = z, v = x), and
// two boxes. Each entry gives axis, plane value, low corner, high corner and texture offset, so
// different faces show different parts of the texture.
std::vector<TRect> Scene() {
  std::vector<TRect> s{
      {2, 0.0, {0, 0}, {4, 4}, {0, 0}},          // floor (x, y)
      {0, 0.0, {0, 0}, {4, 3}, {700, 100}},      // wall x = 0 (y, z)
      {1, 0.0, {0, 0}, {3, 4}, {1300, 900}},     // wall y = 0 (z, x)
  };
  // Adds five faces: two x sides, two y sides and a top at height h. There is no bottom face
  // because the box stands on the floor. The offsets are stepped from off so that the faces sample
  // separate texture regions.
  auto box = [&](double x0, double x1, double y0, double y1, double h, double off) {
    s.push_back({0, x0, {y0, 0}, {y1, h}, {off, 50}});
    s.push_back({0, x1, {y0, 0}, {y1, h}, {off + 300, 80}});
    s.push_back({1, y0, {0, x0}, {h, x1}, {off + 600, 400}});
    s.push_back({1, y1, {0, x0}, {h, x1}, {off + 900, 500}});
    s.push_back({2, h, {x0, y0}, {x1, y1}, {off + 150, 1500}});
  };
  // A box 0.8 x 0.6 m in plan and 0.8 m high, followed by a second box 0.6 x 0.6 m and 1.25 m
  // high.
  box(1.0, 1.8, 1.0, 1.6, 0.8, 100);
  box(2.3, 2.9, 0.5, 1.1, 1.25, 1100);
  return s;
}

// Colour texture with detail at every scale, made from seeded noise and shapes.
cv::Mat Texture(int aSide) {
  // As fine and as dense at every size: the cells and shapes grow with the area.
  const double scale = double(aSide) / 2048;
  // A fixed seed, so the same aSide gives the same texture on every call.
  cv::RNG rng(20261213);
  cv::Mat acc = cv::Mat::zeros(aSide, aSide, CV_32FC3);
  // Four octaves of uniform noise, each a grid of cells * scale cells a side upsampled cubically
  // to full size. The two finer octaves weigh 0.9 and the coarser two 0.5. At aSide 2048 the grids
  // are 8 to 512 cells; at 1024 they are 4 to 256. aSide must be at least 256, or the coarsest
  // grid has no cells.
  for (int cells : {8, 32, 128, 512}) {
    cv::Mat small(int(cells * scale), int(cells * scale), CV_32FC3), big;
    rng.fill(small, cv::RNG::UNIFORM, -1.0, 1.0);
    cv::resize(small, big, acc.size(), 0, 0, cv::INTER_CUBIC);
    acc += big * (cells >= 128 ? 0.9 : 0.5);
  }
  cv::Mat tex;
  // Summed noise of 0 becomes grey 128, and each unit of noise is 60 levels. Sums beyond about
  // ±2.1 saturate at 0 or 255.
  acc.convertTo(tex, CV_8UC3, 60, 128);
  // 6000 shapes at aSide 2048, scaled by area, so aSide 1024 draws 1500. Odd k draws an
  // antialiased circle and even k a filled rectangle, each with a random colour.
  for (int k = 0; k < int(6000 * scale * scale); ++k) {
    const cv::Point c(rng.uniform(0, aSide), rng.uniform(0, aSide));
    const cv::Scalar col(rng.uniform(0, 255), rng.uniform(0, 255), rng.uniform(0, 255));
    if (k % 2)
      cv::circle(tex, c, rng.uniform(3, 14), col, cv::FILLED, cv::LINE_AA);
    else
      cv::rectangle(tex, c, c + cv::Point(rng.uniform(4, 20), rng.uniform(4, 20)), col, cv::FILLED);
  }
  // A light blur that softens the shapes' hard edges before the texture is sampled.
  cv::GaussianBlur(tex, tex, cv::Size(3, 3), 0.8);
  return tex;
}

// aCount cameras on a 4.2 m circle around target, with azimuth going from 20° to 70° and height
// from 1.2 to 1.7 m. aCount must be at least 2, because k / (aCount - 1) is otherwise 0 / 0.
std::vector<TPose> Poses(int aCount) {
  std::vector<TPose> poses;
  const cv::Vec3d target(1.6, 1.6, 0.8);
  for (int k = 0; k < aCount; ++k) {
    const double az = (20.0 + 50.0 * k / (aCount - 1)) * CV_PI / 180;
    const cv::Vec3d C(target[0] + 4.2 * std::cos(az), target[1] + 4.2 * std::sin(az), 1.2 + 0.5 * k / (aCount - 1));
    // Aim jitters up to about 0.15 m around target. The sines of k at unrelated rates keep each
    // pose's jitter different.
    const cv::Vec3d look = target + cv::Vec3d(0.15 * std::sin(k * 1.7), 0.15 * std::cos(k * 2.3), 0.1 * std::sin(k));
    cv::Vec3d z = cv::normalize(look - C);
    // x = z × up has no vertical part, so the image rows stay level. y = z × x then points down in
    // the world, as image rows grow downward. For example, looking along +y gives x = (1, 0, 0)
    // and y = (0, 0, -1). z must not be vertical.
    cv::Vec3d x = cv::normalize(z.cross(cv::Vec3d(0, 0, 1)));
    cv::Vec3d y = z.cross(x);
    // A slight roll, as a hand-held camera has.
    const double roll = 0.04 * std::sin(k * 2.9);
    // Rotates x and y by roll within their own plane and leaves the viewing axis z unchanged.
    const cv::Vec3d xr = std::cos(roll) * x + std::sin(roll) * y, yr = -std::sin(roll) * x + std::cos(roll) * y;
    // The rows of R are the camera axes, so R * (P - C) gives camera coordinates, which Project
    // uses.
    poses.push_back({cv::Matx33d(xr[0], xr[1], xr[2], yr[0], yr[1], yr[2], z[0], z[1], z[2]), C});
  }
  return poses;
}

namespace {

// The nearest face a ray meets at a distance beyond 1e-6 of its origin, or none.
const TRect *FirstHit(const std::vector<TRect> &aScene, const cv::Vec3d &aOrigin, const cv::Vec3d &aDir, double &aT) {
  // aT starts huge so that the first valid hit is taken; each later face must be strictly nearer.
  // On equal t the face listed first wins.
  aT = 1e300;
  const TRect *hit = nullptr;
  for (const auto &f : aScene) {
    // A ray parallel to a face's plane never meets it.
    if (std::abs(aDir[f.Axis]) < 1e-12)
      continue;
    // t is measured in lengths of aDir, not metres. Sees relies on this: it passes the vector to
    // the point, so the point lies at t = 1.
    const double t = (f.Value - aOrigin[f.Axis]) / aDir[f.Axis];
    // Drops hits behind the origin, at the origin, and at or beyond the nearest hit so far.
    if (t <= 1e-6 || t >= aT)
      continue;
    const cv::Vec3d p = aOrigin + t * aDir;
    const double u = p[(f.Axis + 1) % 3], v = p[(f.Axis + 2) % 3];
    // Bounds are inclusive, so a ray that passes exactly along an edge still hits.
    if (u < f.Lo[0] || u > f.Hi[0] || v < f.Lo[1] || v > f.Hi[1])
      continue;
    aT = t;
    hit = &f;
  }
  return hit;
}

} // namespace

// Pinhole projection. It returns false for points behind the camera or outside the image.
bool TPose::Project(const cv::Vec3d &aP, cv::Point2d &aPixel) const {
  const cv::Vec3d x = R * (aP - C);
  // Points behind or on the camera's plane fail without setting aPixel.
  if (x[2] <= 1e-9)
    return false;
  // The principal point is the image centre, so a Width of 640 puts it at 319.5.
  aPixel = {Focal * x[0] / x[2] + (Width - 1) / 2.0, Focal * x[1] / x[2] + (Height - 1) / 2.0};
  // Pixel k covers [k - 0.5, k + 0.5), so the image spans -0.5 to Width - 0.5. aPixel is still set
  // when the point falls outside.
  return aPixel.x >= -0.5 && aPixel.y >= -0.5 && aPixel.x < Width - 0.5 && aPixel.y < Height - 0.5;
}

// Ray-traces one photograph. Each pixel takes the mean of a grid of rays, and the grid is sized
// from how many texels the pixel spans on the face seen at its centre.
cv::Mat Render(const std::vector<TRect> &aScene, const cv::Mat &aTex, const TPose &aPose) {
  cv::Mat img(aPose.Height, aPose.Width, CV_8UC3);
  // R is orthonormal, so its transpose takes camera directions back to the world.
  const cv::Matx33d Rt = aPose.R.t();
  const double cx = (aPose.Width - 1) / 2.0, cy = (aPose.Height - 1) / 2.0;
  // Bilinear lookup that wraps the texture. u and v must not be negative, since fmod would then
  // leave them negative.
  auto sample = [&](double u, double v) {
    // Wrapping to [0, cols - 1) keeps iu + 1 inside the texture. For example, with 2048 columns, u
    // = 2050.3 becomes 3.3, giving iu = 3 and fu = 0.3.
    u = std::fmod(u, double(aTex.cols - 1));
    v = std::fmod(v, double(aTex.rows - 1));
    const int iu = int(u), iv = int(v);
    const double fu = u - iu, fv = v - iv;
    cv::Vec3d out;
    for (int c = 0; c < 3; ++c)
      out[c] = (1 - fu) * (1 - fv) * aTex.at<cv::Vec3b>(iv, iu)[c] + fu * (1 - fv) * aTex.at<cv::Vec3b>(iv, iu + 1)[c] +
               (1 - fu) * fv * aTex.at<cv::Vec3b>(iv + 1, iu)[c] + fu * fv * aTex.at<cv::Vec3b>(iv + 1, iu + 1)[c];
    return out;
  };
  auto ray = [&](double pc, double pr) {
    // The world direction through pixel (pc, pr). It is not normalised, and its camera-frame depth
    // is 1.
    return Rt * cv::Vec3d((pc - cx) / aPose.Focal, (pr - cy) / aPose.Focal, 1.0);
  };
  // Where the ray through pixel (pc, pr) meets the plane of aFace, in texels.
  auto texel = [&](const TRect &aFace, double pc, double pr) {
    const cv::Vec3d d = ray(pc, pr);
    // Meets the face's unbounded plane, so a neighbouring pixel that runs off the face still gives
    // a footprint. Offset is left out because it cancels in the differences.
    const cv::Vec3d p = aPose.C + (aFace.Value - aPose.C[aFace.Axis]) / d[aFace.Axis] * d;
    return cv::Point2d(p[(aFace.Axis + 1) % 3] * aFace.TexPerMetre, p[(aFace.Axis + 2) % 3] * aFace.TexPerMetre);
  };
  for (int r = 0; r < aPose.Height; ++r)
    for (int c = 0; c < aPose.Width; ++c) {
      // A sensor's pixel takes the mean of the light over its area: 2 x 2
      // samples, more across the pixel where it spans more than 4 texels,
      // as ground seen at a grazing angle does down the photograph.
      int nx = 2, ny = 2;
      double centre;
      // Only the face hit is used here, and centre just receives its distance. A pixel that meets
      // nothing keeps 2 x 2 samples.
      if (const TRect *hit = FirstHit(aScene, aPose.C, ray(c, r), centre); hit) {
        const cv::Point2d t0 = texel(*hit, c, r);
        // The texel distance to the next pixel, measured across and down.
        const double across = cv::norm(texel(*hit, c + 1, r) - t0), down = cv::norm(texel(*hit, c, r + 1) - t0);
        // For example, 10 texels across gives ceil(10 / 2) = 5 samples and 50 texels caps at 32,
        // giving 16. Four texels or fewer give 2. A pixel therefore takes at most 16 x 16 rays.
        nx = across > 4 ? int(std::ceil(std::min(32.0, across) / 2)) : 2;
        ny = down > 4 ? int(std::ceil(std::min(32.0, down) / 2)) : 2;
      }
      cv::Vec3d sum(0, 0, 0);
      for (int s = 0; s < nx * ny; ++s) {
        // Stratified sampling: sample s lies in column s % nx and row s / nx, at the centre of its
        // sub-cell. With nx = 2 the offsets are -0.25 and +0.25 pixel.
        const double pc = c - 0.5 + (0.5 + s % nx) / nx, pr = r - 0.5 + (0.5 + s / nx) / ny;
        const cv::Vec3d d = ray(pc, pr);
        double best;
        // A ray that meets nothing adds nothing, so it counts as black in the mean.
        if (const TRect *hit = FirstHit(aScene, aPose.C, d, best)) {
          const cv::Vec3d p = aPose.C + best * d;
          // Shade is 0.75, 0.83 or 0.91 by axis, so faces meeting at an edge differ in brightness
          // even where their texture looks alike.
          const double shade = 0.75 + 0.08 * hit->Axis;
          sum += shade * sample(p[(hit->Axis + 1) % 3] * hit->TexPerMetre + hit->Offset.x,
                                p[(hit->Axis + 2) % 3] * hit->TexPerMetre + hit->Offset.y);
        }
      }
      // Divides by all the samples, misses included.
      sum /= double(nx * ny);
      img.at<cv::Vec3b>(r, c) = cv::Vec3b(cv::saturate_cast<uchar>(sum[0]), cv::saturate_cast<uchar>(sum[1]),
                                          cv::saturate_cast<uchar>(sum[2]));
    }
  return img;
}

// True when aPoint projects into the image and no face lies between it and the camera.
bool Sees(const std::vector<TRect> &aScene, const TPose &aPose, const cv::Vec3d &aPoint) {
  cv::Point2d px;
  if (!aPose.Project(aPoint, px))
    return false;
  const cv::Vec3d d = aPoint - aPose.C;
  double t;
  // d is the whole segment to the point, so its own face is met at t ≈ 1. When nothing is hit, t
  // stays 1e300 and the point counts as seen.
  FirstHit(aScene, aPose.C, d, t);
  return t >= 1 - 1e-6; // the ray meets nothing before the point itself
}

namespace {

// The face nearest to aP and its distance.
size_t NearestFace(const std::vector<TRect> &aScene, const cv::Vec3d &aP, double &aDistance) {
  aDistance = 1e300;
  size_t nearest = 0;
  for (size_t k = 0; k < aScene.size(); ++k) {
    const TRect &f = aScene[k];
    const int u = (f.Axis + 1) % 3, v = (f.Axis + 2) % 3;
    const double du = aP[u] - std::clamp(aP[u], f.Lo[0], f.Hi[0]);
    const double dv = aP[v] - std::clamp(aP[v], f.Lo[1], f.Hi[1]);
    const double da = aP[f.Axis] - f.Value;
    const double d = std::sqrt(du * du + dv * dv + da * da);
    if (d < aDistance) {
      aDistance = d;
      nearest = k;
    }
  }
  return nearest;
}

} // namespace

double DistanceToScene(const std::vector<TRect> &aScene, const cv::Vec3d &aP) {
  double d;
  NearestFace(aScene, aP, d);
  return d;
}

// Cameras in repeated sweeps of azimuth from -5° to 95° around target, aStepDeg apart, with
// aStepDeg > 0. perSweep is int(100 / step) + 1, so a step of 10 gives 11 poses per sweep.
std::vector<TPose> ConvergingPoses(int aCount, double aStepDeg) {
  std::vector<TPose> poses;
  const cv::Vec3d target(1.6, 1.6, 0.8);
  // The room's open quarter, from just past the wall y = 0 round to just past x = 0.
  const double from = -5, to = 95;
  const int perSweep = std::max(1, int((to - from) / aStepDeg) + 1);
  for (int k = 0; k < aCount; ++k) {
    const int sweep = k / perSweep, i = k % perSweep;
    // Odd sweeps shift by half a step, and each sweep rises 0.45 m. For example, with a step of
    // 10, k = 12 gives sweep 1, i = 1 and an azimuth of -5 + 10 * 1.5 = 10°.
    const double az = (from + aStepDeg * (i + 0.5 * (sweep % 2))) * CV_PI / 180;
    const double dist = 4.0 + 0.25 * std::sin(k * 1.3);
    const cv::Vec3d C(target[0] + dist * std::cos(az), target[1] + dist * std::sin(az),
                      1.25 + 0.45 * sweep + 0.08 * std::sin(k * 2.1));
    const cv::Vec3d look = target + cv::Vec3d(0.2 * std::sin(k * 1.7), 0.2 * std::cos(k * 2.3), 0.15 * std::sin(k));
    const cv::Vec3d z = cv::normalize(look - C);
    const cv::Vec3d x = cv::normalize(z.cross(cv::Vec3d(0, 0, 1)));
    const cv::Vec3d y = z.cross(x);
    const double roll = 0.05 * std::sin(k * 2.9);
    const cv::Vec3d xr = std::cos(roll) * x + std::sin(roll) * y, yr = -std::sin(roll) * x + std::cos(roll) * y;
    poses.push_back({cv::Matx33d(xr[0], xr[1], xr[2], yr[0], yr[1], yr[2], z[0], z[1], z[2]), C});
  }
  return poses;
}

// Takes the poses by value and returns them resized. Focal scales with the width ratio, so the
// horizontal angle of view is unchanged. Height is set independently, so the aspect ratio may
// change.
std::vector<TPose> Resized(std::vector<TPose> aPoses, int aWidth, int aHeight) {
  for (auto &p : aPoses) {
    p.Focal *= double(aWidth) / p.Width;
    p.Width = aWidth;
    p.Height = aHeight;
  }
  return aPoses;
}

// A facade: the wall y = 0 from x = -5 to 13 and 9 m high, paving in front of it down to y = -10,
// four pilasters, and two balconies. Each face draws its offset from rng in order, so reordering
// the calls changes every later face's texture.
std::vector<TRect> FacadeScene() {
  std::vector<TRect> s;
  cv::RNG rng(20261214);
  // Texture coordinates must not go below 0: each face starts at a random
  // place of the texture whatever its lowest coordinate.
  auto face = [&](int axis, double value, double u0, double v0, double u1, double v1) {
    // At u = u0 the texel coordinate is u0 * kTexPerMetre + Offset, which is the random start in
    // 0..1500, so texel coordinates stay non-negative across the face.
    s.push_back({axis, value, {u0, v0}, {u1, v1},
                 {rng.uniform(0.0, 1500.0) - u0 * kTexPerMetre, rng.uniform(0.0, 1500.0) - v0 * kTexPerMetre}});
  };
  // The wall (y = 0: u = z, v = x) in panels of 3 x 3 m.
  for (double z = 0; z < 9; z += 3)
    for (double x = -5; x < 13; x += 3)
      face(1, 0.0, z, x, z + 3, x + 3);
  // Paving in front of it (z = 0: u = x, v = y).
  for (double x = -6; x < 14; x += 5)
    for (double y = -10; y < 0; y += 5)
      face(2, 0.0, x, y, x + 5, y + 5);
  // Pilasters 0.4 m wide standing 0.25 m out of the wall, the full height.
  for (double x : {-2.2, 1.8, 5.8, 9.8}) {
    // The pilaster front stands at y = -0.25. Its sides run in y from -0.25 back to the wall at 0.
    face(1, -0.25, 0, x, 9, x + 0.4);   // front
    face(0, x, -0.25, 0, 0, 9);         // sides (x = const: u = y, v = z)
    face(0, x + 0.4, -0.25, 0, 0, 9);
  }
  // Two balconies 0.8 m deep, 2 m wide, with a parapet 1 m high.
  for (double x : {-0.5, 7.0}) {
    const double z0 = 3.3, z1 = 4.3, d = -0.8;
    face(1, d, z0, x, z1, x + 2);      // front of the parapet
    // The slab underside lies at z = 3.3 and spans y from -0.8 to the wall, with u = x and v = y.
    face(2, z0, x, d, x + 2, 0);       // slab underside
    face(0, x, d, z0, 0, z1);          // ends
    face(0, x + 2, d, z0, 0, z1);
  }
  return s;
}

std::vector<TPose> FacadePoses(int aCount, double aWalk, int aWidth, int aHeight, double aFocal) {
  std::vector<TPose> poses;
  // Looking at the wall (+y), x to the right, y of the photograph down.
  const cv::Matx33d R(1, 0, 0, 0, 0, -1, 0, 1, 0);
  for (int k = 0; k < aCount; ++k) {
    // max(1, aCount - 1) keeps one camera defined, placing it at x = 0.5. Otherwise the cameras
    // walk from 0.5 to 0.5 + aWalk at y = -7 and eye height 1.7.
    const double x = 0.5 + aWalk * k / std::max(1, aCount - 1);
    poses.push_back({R, cv::Vec3d(x, -7.0, 1.7), aWidth, aHeight, aFocal});
  }
  return poses;
}

// A single wall face at y = 0, z from 0 to 9 and x from -5 to 13, at 100 texels per metre with its
// offset fixed.
std::vector<TRect> WallScene() {
  // 1800 x 900 texture pixels of the 2048 x 2048: u = z, v = x.
  return {{1, 0.0, {0, -5}, {9, 13}, {60, 600}, 100}};
}

// The same wall, aHeight high and running in x from -1 to aLength - 1.
std::vector<TRect> WallScene(double aLength, double aHeight) {
  return {{1, 0.0, {0, -1}, {aHeight, aLength - 1}, {60, 600}, 100}};
}

namespace {
// A camera at aC looking at aAt, x level, then turned by aRoll about its axis.
TPose LookAt(const cv::Vec3d &aC, const cv::Vec3d &aAt, double aRoll, int aWidth, int aHeight, double aFocal) {
  // Built like the frames in Poses: x is level and y points down. aAt must not lie straight above
  // or below aC.
  const cv::Vec3d z = cv::normalize(aAt - aC);
  const cv::Vec3d x = cv::normalize(z.cross(cv::Vec3d(0, 0, 1)));
  const cv::Vec3d y = z.cross(x);
  const cv::Vec3d xr = std::cos(aRoll) * x + std::sin(aRoll) * y, yr = -std::sin(aRoll) * x + std::cos(aRoll) * y;
  return {cv::Matx33d(xr[0], xr[1], xr[2], yr[0], yr[1], yr[2], z[0], z[1], z[2]), aC, aWidth, aHeight, aFocal};
}
} // namespace

// Cameras walk along x from 2 to 2 + aWalk at about y = -aDistance and height aEye. aShake scales
// only the aim and roll jitter; the jitter in position stays whatever aShake is.
std::vector<TPose> WallPoses(int aCount, double aWalk, double aDistance, int aWidth, int aHeight, double aFocal,
                             double aShake, double aEye, double aAim) {
  std::vector<TPose> poses;
  for (int k = 0; k < aCount; ++k) {
    const double x = 2.0 + aWalk * k / std::max(1, aCount - 1);
    const cv::Vec3d C(x + 0.05 * std::sin(k * 2.3), -aDistance + 0.1 * std::sin(k * 1.7), aEye + 0.04 * std::sin(k * 3.1));
    // Aimed straight ahead at the wall's middle, astray as much as aShake says.
    const cv::Vec3d at = C + cv::Vec3d(aShake * 0.2 * std::sin(k * 1.3), aDistance, aAim - aEye + aShake * 0.15 * std::cos(k * 2.7));
    poses.push_back(LookAt(C, at, aShake * 0.02 * std::sin(k * 2.9), aWidth, aHeight, aFocal));
  }
  return poses;
}

// A walk of aWalk centred on x = 4 at y ≈ -10. Every camera aims near (4, 0, 1.5), so the views
// converge on one spot.
std::vector<TPose> StreetPoses(int aCount, double aWalk, int aWidth, int aHeight, double aFocal) {
  std::vector<TPose> poses;
  for (int k = 0; k < aCount; ++k) {
    const double x = 4.0 - aWalk / 2 + aWalk * k / std::max(1, aCount - 1);
    const cv::Vec3d C(x, -10.0 + 0.1 * std::sin(k * 1.7), 1.7 + 0.04 * std::sin(k * 3.1));
    const cv::Vec3d at(4.0 + 0.3 * std::sin(k * 1.3), 0, 1.5 + 0.2 * std::cos(k * 2.7));
    poses.push_back(LookAt(C, at, 0.02 * std::sin(k * 2.9), aWidth, aHeight, aFocal));
  }
  return poses;
}

// A walk centred on x = 4 at about y = -aDistance. Each camera aims straight ahead at its own x on
// the plane y = 0 at height aAim, so the views stay parallel.
std::vector<TPose> AcrossStreetPoses(int aCount, double aWalk, double aDistance, double aAim, int aWidth,
                                     int aHeight, double aFocal) {
  std::vector<TPose> poses;
  for (int k = 0; k < aCount; ++k) {
    const double x = 4.0 - aWalk / 2 + aWalk * k / std::max(1, aCount - 1);
    const cv::Vec3d C(x + 0.03 * std::sin(k * 2.3), -aDistance + 0.1 * std::sin(k * 1.7), 1.7 + 0.04 * std::sin(k * 3.1));
    const cv::Vec3d at(C[0] + 0.1 * std::sin(k * 1.3), 0, aAim + 0.1 * std::cos(k * 2.7));
    poses.push_back(LookAt(C, at, 0.01 * std::sin(k * 2.9), aWidth, aHeight, aFocal));
  }
  return poses;
}

// A street 10 m wide between the walls x = ±5, closed at y = 26, with paving from y = -4 and a
// kiosk. There are 100 texels per metre, a third of kTexPerMetre.
std::vector<TRect> StreetEndScene() {
  std::vector<TRect> s;
  cv::RNG rng(20261215);
  constexpr double texPerMetre = 100;
  auto face = [&](int axis, double value, double u0, double v0, double u1, double v1) {
    // Offsets are chosen as in FacadeScene, and the sixth field sets the face's TexPerMetre.
    s.push_back({axis, value, {u0, v0}, {u1, v1},
                 {rng.uniform(0.0, 1400.0) - u0 * texPerMetre, rng.uniform(0.0, 1400.0) - v0 * texPerMetre},
                 texPerMetre});
  };
  // Paving (z = 0: u = x, v = y) in slabs of 5 x 6 m, from 4 m before the mouth to the far end.
  for (double x = -5; x < 5; x += 5)
    for (double y = -4; y < 26; y += 6)
      face(2, 0.0, x, y, x + 5, y + 6);
  // Side walls (x = const: u = y, v = z) and the far end (y = 26: u = z, v = x), in panels of 4.5 m.
  for (double y = 0; y < 26; y += 6.5)
    for (double z = 0; z < 9; z += 4.5) {
      // Four panels of 6.5 m along y, in two bands of 4.5 m height, on each side wall.
      face(0, -5.0, y, z, y + 6.5, z + 4.5);
      face(0, 5.0, y, z, y + 6.5, z + 4.5);
    }
  for (double z = 0; z < 9; z += 4.5)
    for (double x = -5; x < 5; x += 5)
      face(1, 26.0, z, x, z + 4.5, x + 5);
  // The kiosk: 2 x 1.6 m, 2.6 m high, 12 m down the street on its right.
  const double x0 = 1.6, x1 = 3.6, y0 = 11.0, y1 = 12.6, h = 2.6;
  // The kiosk's x sides (u = y, v = z), its y sides (u = z, v = x) and its top at h.
  face(0, x0, y0, 0, y1, h);
  face(0, x1, y0, 0, y1, h);
  face(1, y0, 0, x0, h, x1);
  face(1, y1, 0, x0, h, x1);
  face(2, h, x0, y0, x1, y1);
  return s;
}

// A walk centred on x = 0 at y ≈ -2, looking down the street at the far wall y = 26. Each aim
// point sits at 0.3 of the camera's own x, so the views partly converge.
std::vector<TPose> StreetEndPoses(int aCount, double aWalk, int aWidth, int aHeight, double aFocal) {
  std::vector<TPose> poses;
  for (int k = 0; k < aCount; ++k) {
    const double x = -aWalk / 2 + aWalk * k / std::max(1, aCount - 1);
    const cv::Vec3d C(x + 0.05 * std::sin(k * 2.3), -2.0 + 0.1 * std::sin(k * 1.7), 1.7 + 0.04 * std::sin(k * 3.1));
    const cv::Vec3d at(0.3 * x + 0.4 * std::sin(k * 1.3), 26.0, 2.5 + 0.3 * std::cos(k * 2.7));
    poses.push_back(LookAt(C, at, 0.02 * std::sin(k * 2.9), aWidth, aHeight, aFocal));
  }
  return poses;
}

std::vector<TPose> CornerPoses(int aCount, double aWalk, int aWidth, int aHeight, double aFocal) {
  std::vector<TPose> poses;
  // A horizontal unit vector along (1, -1), across the diagonal of the room's corner.
  const cv::Vec3d across(std::sqrt(0.5), -std::sqrt(0.5), 0);
  for (int k = 0; k < aCount; ++k) {
    const double s = -aWalk / 2 + aWalk * k / std::max(1, aCount - 1);
    // A walk along that diagonal centred on (4.4, 4.4), looking back at a point near (0.8, 0.8,
    // 0.7).
    const cv::Vec3d C = cv::Vec3d(4.4, 4.4, 1.9 + 0.05 * std::sin(k * 3.1)) + s * across;
    const cv::Vec3d at(0.8 + 0.2 * std::sin(k * 1.3), 0.8 + 0.2 * std::cos(k * 2.3), 0.7 + 0.1 * std::sin(k * 1.9));
    poses.push_back(LookAt(C, at, 0.02 * std::sin(k * 2.9), aWidth, aHeight, aFocal));
  }
  return poses;
}

namespace {
// Faces cut from the texture at the wall's coarser scale, each from another part of it.
struct TCoarseFaces {
  // Each Add draws two numbers in turn, so the order of Add calls fixes each face's offset.
  cv::RNG Rng;
  std::vector<TRect> Faces;
  // Faces share the same 100 texels per metre. Offsets follow FacadeScene's rule: the texel
  // coordinate at (aU0, aV0) is a random start between 0 and 1400.
  explicit TCoarseFaces(uint64_t aSeed) : Rng(aSeed) {}
  void Add(int aAxis, double aValue, double aU0, double aV0, double aU1, double aV1) {
    constexpr double texPerMetre = 100;
    Faces.push_back({aAxis, aValue, {aU0, aV0}, {aU1, aV1},
                     {Rng.uniform(0.0, 1400.0) - aU0 * texPerMetre, Rng.uniform(0.0, 1400.0) - aV0 * texPerMetre},
                     texPerMetre});
  }
};
} // namespace

// Ground rising in steps away from the cameras: paving from y = 3 to 12, treads at z = 0.5 and 1,
// risers at y = 12 and 15, and a 3 m wall on the top step at y = 18. Each level and upright is
// four 5 m pieces covering x from -6 to 14.
std::vector<TRect> TerraceScene() {
  TCoarseFaces s(20261216);
  // Horizontal faces (z = const: u = x, v = y), 5 m wide pieces across the slope.
  auto level = [&](double z, double y0, double y1) {
    for (double x = -6; x < 14; x += 5)
      s.Add(2, z, x, y0, x + 5, y1);
  };
  // Vertical faces towards the cameras (y = const: u = z, v = x).
  auto upright = [&](double y, double z0, double z1) {
    for (double x = -6; x < 14; x += 5)
      s.Add(1, y, z0, x, z1, x + 5);
  };
  level(0.0, 3, 9); // paving
  level(0.0, 9, 12);
  level(0.5, 12, 15);
  level(1.0, 15, 18);
  upright(12, 0.0, 0.5);
  upright(15, 0.5, 1.0);
  upright(18, 1.0, 4.0);
  return s.Faces;
}

// A walk of aWalk centred on x = 4 at y ≈ 0, from a height of 2 m. Each camera aims straight ahead
// at y = 13.5 and height aAim.
std::vector<TPose> TerracePoses(int aCount, double aWalk, int aWidth, int aHeight, double aFocal, double aAim) {
  std::vector<TPose> poses;
  for (int k = 0; k < aCount; ++k) {
    const double x = 4.0 - aWalk / 2 + aWalk * k / std::max(1, aCount - 1);
    const cv::Vec3d C(x + 0.04 * std::sin(k * 2.3), 0.1 * std::sin(k * 1.7), 2.0 + 0.04 * std::sin(k * 3.1));
    const cv::Vec3d at(C[0] + 0.3 * std::sin(k * 1.3), 13.5, aAim + 0.1 * std::cos(k * 2.7));
    poses.push_back(LookAt(C, at, 0.015 * std::sin(k * 2.9), aWidth, aHeight, aFocal));
  }
  return poses;
}

// aTerraces treads 3 m deep. Tread k lies at height aRise * k and spans y from 3k to 3k + 3, and
// the riser at y = 3k joins the heights of treads k - 1 and k. min and max keep Lo below Hi when
// aRise is negative. The last riser instead rises 3 m above the last tread as a back wall. For
// example, aRise 0.5 with 3 terraces gives risers at y = 3 (z 0 to 0.5), y = 6 (z 0.5 to 1) and y
// = 9 (z 1 to 4).
std::vector<TRect> SlopeScene(int aTerraces, double aRise) {
  TCoarseFaces s(20261218);
  for (int k = 0; k < aTerraces; ++k)
    for (double x = -6; x < 14; x += 5)
      s.Add(2, aRise * k, x, 3.0 * k, x + 5, 3.0 * k + 3);
  for (int k = 1; k <= aTerraces; ++k) {
    const double z0 = std::min(aRise * (k - 1), aRise * k), z1 = k < aTerraces ? std::max(aRise * (k - 1), aRise * k) : aRise * (k - 1) + 3.0;
    for (double x = -6; x < 14; x += 5)
      s.Add(1, 3.0 * k, z0, x, z1, x + 5);
  }
  return s.Faces;
}

std::vector<TPose> SlopePoses(int aCount, double aWalk, int aWidth, int aHeight, double aFocal, double aEye,
                              double aAimY, double aAimZ) {
  std::vector<TPose> poses;
  for (int k = 0; k < aCount; ++k) {
    const double x = 4.0 - aWalk / 2 + aWalk * k / std::max(1, aCount - 1);
    // Cameras at y ≈ 0, which is on the first tread, at height aEye. Each aims straight ahead at
    // (aAimY, aAimZ).
    const cv::Vec3d C(x + 0.04 * std::sin(k * 2.3), 0.1 * std::sin(k * 1.7), aEye + 0.04 * std::sin(k * 3.1));
    const cv::Vec3d at(C[0] + 0.3 * std::sin(k * 1.3), aAimY, aAimZ + 0.1 * std::cos(k * 2.7));
    poses.push_back(LookAt(C, at, 0.015 * std::sin(k * 2.9), aWidth, aHeight, aFocal));
  }
  return poses;
}

std::vector<TRect> RoadScene() {
  // Uses the same seed as SlopeScene, so the n-th face of each scene draws the same texture start.
  TCoarseFaces s(20261218);
  // A road 9 m wide, from x = -4.5 to 4.5 and y = 1 to 121, made of 20 rows of two 4.5 x 6 m
  // slabs.
  for (double y = 1; y < 121; y += 6)
    for (double x = -4.5; x < 4.5; x += 4.5)
      s.Add(2, 0.0, x, y, x + 4.5, y + 6); // u = x, v = y
  return s.Faces;
}

std::vector<TPose> RoadPoses(int aCount, double aWalk, int aWidth, int aHeight, double aFocal, double aAhead) {
  std::vector<TPose> poses;
  for (int k = 0; k < aCount; ++k) {
    const double x = -aWalk / 2 + aWalk * k / std::max(1, aCount - 1);
    const cv::Vec3d C(x + 0.04 * std::sin(k * 2.3), 0.1 * std::sin(k * 1.7), 1.6 + 0.04 * std::sin(k * 3.1));
    // Each camera stands at a height of about 1.6 m and aims at a ground point aAhead metres down
    // the road, near x = 0.
    const cv::Vec3d at(0.3 * std::sin(k * 1.3), aAhead, 0.1 * std::cos(k * 2.7));
    poses.push_back(LookAt(C, at, 0.015 * std::sin(k * 2.9), aWidth, aHeight, aFocal));
  }
  return poses;
}

// A courtyard 12 x 16 m in 4 m floor tiles. It has a far wall at y = 16 and side walls at x = 0
// and 12, each 7.5 m high in two bands of 3.75 m, and is open at y = 0.
std::vector<TRect> CourtyardScene() {
  TCoarseFaces s(20261217);
  for (double y = 0; y < 16; y += 4)
    for (double x = 0; x < 12; x += 4)
      s.Add(2, 0.0, x, y, x + 4, y + 4); // floor (u = x, v = y)
  for (double z = 0; z < 7.5; z += 3.75) {
    for (double x = 0; x < 12; x += 4)
      s.Add(1, 16.0, z, x, z + 3.75, x + 4); // far wall (u = z, v = x)
    for (double y = 0; y < 16; y += 4) {
      s.Add(0, 0.0, y, z, y + 4, z + 3.75); // side walls (u = y, v = z)
      s.Add(0, 12.0, y, z, y + 4, z + 3.75);
    }
  }
  return s.Faces;
}

std::vector<TPose> CourtyardPoses(int aCount, double aWalk, int aWidth, int aHeight, double aFocal, double aAim) {
  std::vector<TPose> poses;
  for (int k = 0; k < aCount; ++k) {
    // A walk centred on x = 6 at y ≈ 1.5. Each camera aims straight at the far wall at height
    // aAim.
    const double x = 6.0 - aWalk / 2 + aWalk * k / std::max(1, aCount - 1);
    const cv::Vec3d C(x + 0.04 * std::sin(k * 2.3), 1.5 + 0.1 * std::sin(k * 1.7), 1.7 + 0.04 * std::sin(k * 3.1));
    const cv::Vec3d at(C[0] + 0.3 * std::sin(k * 1.3), 16.0, aAim + 0.1 * std::cos(k * 2.7));
    poses.push_back(LookAt(C, at, 0.015 * std::sin(k * 2.9), aWidth, aHeight, aFocal));
  }
  return poses;
}

// Closes the courtyard with a near wall at y = 0. Its own generator keeps CourtyardScene's offsets
// unchanged.
std::vector<TRect> YardScene() {
  std::vector<TRect> s = CourtyardScene();
  TCoarseFaces near(20261218);
  for (double z = 0; z < 7.5; z += 3.75)
    for (double x = 0; x < 12; x += 4)
      near.Add(1, 0.0, z, x, z + 3.75, x + 4);
  s.insert(s.end(), near.Faces.begin(), near.Faces.end());
  return s;
}

std::vector<TRect> WalkedRoundYardScene() {
  std::vector<TRect> s = YardScene();
  // Each face its own window of the texture, in a grid of 7 x 7 windows
  // of 438 texels (a face spans at most 400).
  constexpr double pitch = kWalkedRoundTexSide / 7;
  // The yard has 12 floor tiles and 6 + 16 + 6 wall panels, 40 faces in all, which fit the 49
  // windows. Face k takes column k % 7 and row k / 7, and its low corner maps to the window's
  // corner.
  for (size_t k = 0; k < s.size(); ++k) {
    TRect &f = s[k];
    f.Offset = {double(k % 7) * pitch - f.Lo[0] * f.TexPerMetre, double(k / 7) * pitch - f.Lo[1] * f.TexPerMetre};
  }
  return s;
}

// Cameras on a ring of radius about 3.5 m around (6, 8), over the angles aFirstDeg to aFirstDeg +
// aSpanDeg. Each looks across the middle at a point 4 m beyond it at a height of about 1.2 m.
std::vector<TPose> YardPoses(int aCount, double aFirstDeg, double aSpanDeg, int aWidth, int aHeight, double aFocal) {
  std::vector<TPose> poses;
  const cv::Vec3d middle(6.0, 8.0, 0.0);
  for (int k = 0; k < aCount; ++k) {
    const double a = (aFirstDeg + aSpanDeg * k / std::max(1, aCount - 1)) * CV_PI / 180;
    const cv::Vec3d out(std::cos(a), std::sin(a), 0);
    const cv::Vec3d C = middle + (3.5 + 0.15 * std::sin(k * 1.9)) * out + cv::Vec3d(0, 0, 1.6 + 0.06 * std::sin(k * 2.3));
    const cv::Vec3d at = middle - 4.0 * out + cv::Vec3d(0.3 * std::sin(k * 1.3), 0.3 * std::cos(k * 1.7), 1.2);
    poses.push_back(LookAt(C, at, 0.02 * std::sin(k * 2.9), aWidth, aHeight, aFocal));
  }
  return poses;
}

std::vector<TRect> FountainScene() {
  TCoarseFaces s(20261219);
  for (double y = -6; y < 6; y += 3)
    for (double x = -6; x < 6; x += 3)
      s.Add(2, 0.0, x, y, x + 3, y + 3); // paving (u = x, v = y)
  // A block from (x0, y0) to (x1, y1), z0 to z1: its four sides and its top.
  auto block = [&](double x0, double y0, double x1, double y1, double z0, double z1) {
    s.Add(0, x0, y0, z0, y1, z1); // u = y, v = z
    s.Add(0, x1, y0, z0, y1, z1);
    s.Add(1, y0, z0, x0, z1, x1); // u = z, v = x
    s.Add(1, y1, z0, x0, z1, x1);
    s.Add(2, z1, x0, y0, x1, y1);
  };
  block(-2.0, -2.0, 2.0, 2.0, 0.0, 0.8); // the basin
  block(-0.6, -0.6, 0.6, 0.6, 0.0, 3.6); // the pillar
  // At the room's finer scale: a fountain is photographed from close by.
  for (TRect &f : s.Faces) {
    f.TexPerMetre *= 3;
    f.Offset *= 3;
  }
  return s.Faces;
}

std::vector<TPose> HalfRingPoses(int aCount, double aFirstDeg, int aWidth, int aHeight, double aFocal) {
  std::vector<TPose> poses;
  for (int k = 0; k < aCount; ++k) {
    // An arc of 180° from aFirstDeg, with a radius of about 5.5 m around the origin. Each camera
    // looks at the pillar near a height of 1.2 m.
    const double a = (aFirstDeg + 180.0 * k / std::max(1, aCount - 1)) * CV_PI / 180;
    const cv::Vec3d out(std::cos(a), std::sin(a), 0);
    const cv::Vec3d C = (5.5 + 0.2 * std::sin(k * 1.9)) * out + cv::Vec3d(0, 0, 1.6 + 0.06 * std::sin(k * 2.3));
    const cv::Vec3d at(0.2 * std::sin(k * 1.3), 0.2 * std::cos(k * 1.7), 1.2 + 0.1 * std::cos(k * 2.7));
    poses.push_back(LookAt(C, at, 0.02 * std::sin(k * 2.9), aWidth, aHeight, aFocal));
  }
  return poses;
}

// Photographs the room scene, using the remaining parameters' declared defaults.
std::vector<fs::path> Photograph(const fs::path &aFolder, const std::vector<TPose> &aPoses) {
  return Photograph(aFolder, aPoses, Scene());
}

std::vector<fs::path> Photograph(const fs::path &aFolder, const std::vector<TPose> &aPoses,
                                 const std::vector<TRect> &scene, int aTexSide) {
  fs::create_directories(aFolder);
  // The texture is made once and shared read-only by all threads.
  const cv::Mat tex = Texture(aTexSide);
  const int n = int(aPoses.size());
  std::vector<fs::path> files(static_cast<size_t>(n));
  for (int k = 0; k < n; ++k) {
    char name[32];
    // Names run IMG_0001.JPG, IMG_0002.JPG and on, in pose order.
    std::snprintf(name, sizeof name, "IMG_%04d.JPG", k + 1);
    files[size_t(k)] = aFolder / name;
  }
  // As many renderers as there are cores, each taking the next photograph.
  std::atomic<int> next{0};
  std::vector<std::thread> pool;
  // hardware_concurrency may report 0, hence at least one thread.
  for (unsigned t = 0; t < std::max(1u, std::thread::hardware_concurrency()); ++t)
    pool.emplace_back([&] {
      for (int k; (k = next.fetch_add(1)) < n;)
        cv::imwrite(files[size_t(k)].string(), Render(scene, tex, aPoses[size_t(k)]), {cv::IMWRITE_JPEG_QUALITY, 95});
    });
  // Joining before returning ensures every listed file has been written.
  for (auto &th : pool)
    th.join();
  return files;
}

// Photographs the room from aCount poses made by Poses, which needs aCount >= 2.
std::vector<fs::path> Photograph(const fs::path &aFolder, int aCount) { return Photograph(aFolder, Poses(aCount)); }

// Cuts each face into cells of about aCell metres and marks the cells whose centres two poses see.
// Each point of the cloud then scores against its nearest face: points within aTolerance count as
// Near, and a seen cell they fall in counts as covered once.
TCloudScore ScoreCloud(const std::vector<TRect> &aScene, const std::vector<TPose> &aPoses,
                       const std::vector<cv::Vec3f> &aPoints, double aTolerance, double aCell) {
  TCloudScore score;
  // Cells of every face; a cell counts as seen when two photographs see its centre.
  struct TFaceCells {
    int Nu = 0, Nv = 0;
    std::vector<uint8_t> Seen, Covered;
  };
  std::vector<TFaceCells> cells(aScene.size());
  score.SeenOf.assign(aScene.size(), 0);
  score.CoveredOf.assign(aScene.size(), 0);
  for (size_t f = 0; f < aScene.size(); ++f) {
    const TRect &r = aScene[f];
    TFaceCells &c = cells[f];
    // For example, a 4 m face with aCell 0.3 gives ceil(13.33) = 14 cells, the last only partly on
    // the face.
    c.Nu = std::max(1, int(std::ceil((r.Hi[0] - r.Lo[0]) / aCell)));
    c.Nv = std::max(1, int(std::ceil((r.Hi[1] - r.Lo[1]) / aCell)));
    c.Seen.assign(size_t(c.Nu) * size_t(c.Nv), 0);
    c.Covered.assign(c.Seen.size(), 0);
    for (int iv = 0; iv < c.Nv; ++iv)
      for (int iu = 0; iu < c.Nu; ++iu) {
        cv::Vec3d p;
        p[r.Axis] = r.Value;
        // The centre of a partial last cell is clamped onto the face's edge: iu = 13 gives 4.05,
        // clamped to 4.
        p[(r.Axis + 1) % 3] = std::min(r.Hi[0], r.Lo[0] + (iu + 0.5) * aCell);
        p[(r.Axis + 2) % 3] = std::min(r.Hi[1], r.Lo[1] + (iv + 0.5) * aCell);
        int seenBy = 0;
        for (const auto &pose : aPoses)
          if (Sees(aScene, pose, p) && ++seenBy == 2)
            break;
        if (seenBy == 2) {
          c.Seen[size_t(iv) * size_t(c.Nu) + size_t(iu)] = 1;
          ++score.SeenCells;
          ++score.SeenOf[f];
        }
      }
  }
  std::vector<double> errors;
  errors.reserve(aPoints.size());
  for (const auto &q : aPoints) {
    const cv::Vec3d p(q[0], q[1], q[2]);
    double best;
    // Every point's distance goes into the median, even points beyond aTolerance.
    const size_t face = NearestFace(aScene, p, best);
    errors.push_back(best);
    if (best > aTolerance)
      continue;
    ++score.Near;
    const TRect &r = aScene[face];
    TFaceCells &c = cells[face];
    // A point can lie off its face by up to aTolerance, so its cell index is clamped onto the
    // grid.
    const int iu = std::clamp(int((p[(r.Axis + 1) % 3] - r.Lo[0]) / aCell), 0, c.Nu - 1);
    const int iv = std::clamp(int((p[(r.Axis + 2) % 3] - r.Lo[1]) / aCell), 0, c.Nv - 1);
    const size_t k = size_t(iv) * size_t(c.Nu) + size_t(iu);
    // Only seen cells can be covered, and each counts once however many points land in it.
    if (c.Seen[k] && !c.Covered[k]) {
      c.Covered[k] = 1;
      ++score.CoveredCells;
      ++score.CoveredOf[face];
    }
  }
  score.Points = int64_t(aPoints.size());
  if (!errors.empty()) {
    // For an even count this takes the upper middle value: with 4 errors it is the third smallest.
    std::nth_element(errors.begin(), errors.begin() + long(errors.size() / 2), errors.end());
    score.MedianError = errors[errors.size() / 2];
  }
  return score;
}

// Reads a list file in which each line names a point file. Each point file is read as 16-byte
// records whose first 12 bytes hold three little-endian 32-bit floats. A missing list gives no
// points.
std::vector<cv::Vec3f> ReadDensePoints(const fs::path &aInstance) {
  std::vector<cv::Vec3f> points;
  std::ifstream list(aInstance / "Cloud/options/scans.txt", std::ios::binary);
  for (std::string line; std::getline(list, line);) {
    // Handles lists with CRLF line ends.
    if (!line.empty() && line.back() == '\r')
      line.pop_back();
    if (line.empty())
      continue;
    // The path is used as written: relative paths resolve against the working directory, not
    // aInstance.
    std::ifstream in(line, std::ios::binary);
    uint8_t rec[16];
    // A trailing partial record fails the read and is dropped.
    while (in.read(reinterpret_cast<char *>(rec), sizeof rec)) {
      cv::Vec3f p;
      for (int c = 0; c < 3; ++c) {
        uint32_t bits = 0;
        for (int b = 0; b < 4; ++b)
          bits |= uint32_t(rec[c * 4 + b]) << (8 * b);
        std::memcpy(&p[c], &bits, 4);
      }
      points.push_back(p);
    }
  }
  return points;
}

// The covered share of seen cells over faces aFrom to aTo - 1, with aTo clamped to the face count.
// It is 0 when no cell is seen; for example, 10 seen and 7 covered give 0.7.
double TCloudScore::Coverage(size_t aFrom, size_t aTo) const {
  int64_t seen = 0, covered = 0;
  for (size_t f = aFrom; f < std::min(aTo, SeenOf.size()); ++f) {
    seen += SeenOf[f];
    covered += CoveredOf[f];
  }
  return seen ? double(covered) / double(seen) : 0;
}

namespace {
// 5 significant digits first, then fixed decimals, with ",".
std::string Fixed(double aValue, int aDecimals) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.5g", aValue);
  std::snprintf(buf, sizeof buf, "%.*f", aDecimals, std::strtod(buf, nullptr));
  std::string s(buf);
  for (char &c : s)
    if (c == '.')
      c = ',';
  return s;
}
} // namespace

// Writes the key count and descriptor length of 128, then for each key its Y, X, scale and
// orientation followed by 128 rounded descriptor values. Values run 20 per line, giving six lines
// of 20 and one of 8. aDesc must hold 128 values per key.
void WriteKeyFile(const fs::path &aPath, const std::vector<TKey> &aKeys, const std::vector<float> &aDesc) {
  std::string out = std::to_string(aKeys.size()) + " 128\r\n";
  for (size_t k = 0; k < aKeys.size(); ++k) {
    const auto &p = aKeys[k];
    out += Fixed(p.Y, 2) + " " + Fixed(p.X, 2) + " " + Fixed(p.Scale, 2) + " " + Fixed(p.Orientation, 3) + "\r\n";
    for (int i = 0; i < 128; ++i) {
      out += std::to_string(int(std::lround(aDesc[k * 128 + size_t(i)])));
      out += (i % 20 == 19 || i == 127) ? "\r\n" : " ";
    }
  }
  // Binary mode keeps the "\r\n" line ends exactly as built.
  std::ofstream(aPath, std::ios::binary) << out;
}

// A bundle file of the true poses, with points of the faces that two
// photographs see (they give the views their depth range).
void WriteTrueBundle(const fs::path &aFile, const std::vector<TRect> &aScene, const std::vector<TPose> &aPoses) {
  // 17 significant digits, so each double reads back unchanged.
  auto num = [](double v) {
    std::ostringstream o;
    o.precision(17);
    o << v;
    return o.str();
  };
  std::string cams, points;
  for (const auto &p : aPoses) {
    // The bundle's camera looks down -z with y up: rows 1 and 2 change sign.
    const cv::Vec3d t = p.R * (-p.C);
    cams += num(p.Focal) + " 0 0\n";
    for (int r = 0; r < 3; ++r) {
      // Negating rows 1 and 2 of R and of t turns the y-down, z-forward frame into one with y up
      // that looks down -z.
      const double s = r == 0 ? 1 : -1;
      cams += num(s * p.R(r, 0)) + " " + num(s * p.R(r, 1)) + " " + num(s * p.R(r, 2)) + "\n";
    }
    cams += num(t[0]) + " " + num(-t[1]) + " " + num(-t[2]) + "\n";
  }
  int count = 0;
  // Sample points on a 0.2 m grid, starting 0.1 m inside each face.
  for (const auto &f : aScene)
    for (double u = f.Lo[0] + 0.1; u < f.Hi[0]; u += 0.2)
      for (double v = f.Lo[1] + 0.1; v < f.Hi[1]; v += 0.2) {
        cv::Vec3d X;
        X[f.Axis] = f.Value;
        X[(f.Axis + 1) % 3] = u;
        X[(f.Axis + 2) % 3] = v;
        std::string views;
        int seen = 0;
        for (size_t k = 0; k < aPoses.size(); ++k) {
          cv::Point2d px;
          // Sees has already projected X, but the second call fills px.
          if (!Sees(aScene, aPoses[k], X) || !aPoses[k].Project(X, px))
            continue;
          ++seen;
          // Each view lists the camera index, 0 as the key index, and the position relative to the
          // image centre with y up. For example, with a width of 640, px.x = 400 gives 80.5.
          views += " " + std::to_string(k) + " 0 " + num(px.x - (aPoses[k].Width - 1) / 2.0) + " " +
                   num((aPoses[k].Height - 1) / 2.0 - px.y);
        }
        // Points seen by fewer than two photographs are left out.
        if (seen < 2)
          continue;
        ++count;
        points += num(X[0]) + " " + num(X[1]) + " " + num(X[2]) + "\n128 128 128\n" + std::to_string(seen) + views + "\n";
      }
  // The header needs the point count, so the whole file is built in memory and written last.
  std::ofstream(aFile, std::ios::binary) << ("# Bundle file v0.3\n" + std::to_string(aPoses.size()) + " " + std::to_string(count) +
                                     "\n" + cams + points);
}

} // namespace roomscene
