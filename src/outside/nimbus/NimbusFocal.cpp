#include "NimbusFocal.h"

#include <opencv2/core.hpp>

#include <algorithm>
#include <cmath>
#include <limits>

namespace nimbus {

namespace {

constexpr int kPoseParams = 6;   // a small rotation and the translation
constexpr int kCameraParams = 4; // focal length, k1, principal point
constexpr int kObsParams = kPoseParams + kCameraParams;
// Photographs the dense system holds at most: 2,400 pose unknowns, about
// 46 MB and a second or two to solve.
constexpr int64_t kMaxPhotographs = 400;

using TVec3 = cv::Vec3d;
using TMat3 = cv::Matx33d;

TMat3 Rotation(const TBundleCamera &c) {
  return TMat3(c.R[0], c.R[1], c.R[2], c.R[3], c.R[4], c.R[5], c.R[6], c.R[7], c.R[8]);
}

// One view of a point: its residual and derivatives, and where its pose
// and camera parameters sit among the unknowns.
struct TObs {
  cv::Matx<double, 2, 3> Jp;        // by the point
  cv::Matx<double, 2, kObsParams> Jc; // by the pose (rotation, translation), focal length, k1, principal point
  int Index[kObsParams];
};

} // namespace

std::vector<double> FocalDeviations(const TBundle &aBundle, const std::vector<int> &aCameraOf, int aCameras) {
  std::vector<double> out(static_cast<size_t>(std::max(aCameras, 0)), std::numeric_limits<double>::infinity());
  const size_t n = aBundle.Cameras.size();
  if (aCameras <= 0 || aCameraOf.size() != n)
    return out;
  // The placed photographs in order, each with six unknowns; the four of
  // each camera that some placed photograph has follow.
  // The system is dense in the poses: past kMaxPhotographs an even share of
  // each camera's photographs is taken, which can only widen the deviation
  // (fewer views fix less) and keeps memory and time small.
  int64_t placedAll = 0;
  for (size_t i = 0; i < n; ++i)
    placedAll += aBundle.Cameras[i].Placed() && aCameraOf[i] >= 0 && aCameraOf[i] < aCameras;
  const int64_t stride = (placedAll + kMaxPhotographs - 1) / kMaxPhotographs;
  std::vector<int64_t> seenOf(size_t(aCameras), 0);
  std::vector<int> slot(n, -1), camSlot(size_t(aCameras), -1);
  int placed = 0, cameras = 0;
  for (size_t i = 0; i < n; ++i)
    if (aBundle.Cameras[i].Placed() && aCameraOf[i] >= 0 && aCameraOf[i] < aCameras) {
      if (seenOf[size_t(aCameraOf[i])]++ % std::max<int64_t>(stride, 1) != 0)
        continue;
      slot[i] = placed++;
      if (camSlot[size_t(aCameraOf[i])] < 0)
        camSlot[size_t(aCameraOf[i])] = cameras++;
    }
  if (placed < 2)
    return out;
  const int dim = kPoseParams * placed + kCameraParams * cameras;
  cv::Mat S = cv::Mat::zeros(dim, dim, CV_64F);
  double ssr = 0;
  int64_t observations = 0, points = 0;
  std::vector<TObs> obs;
  for (const auto &pt : aBundle.Points) {
    obs.clear();
    const TVec3 X(pt.Position[0], pt.Position[1], pt.Position[2]);
    double r2 = 0;
    for (const auto &v : pt.Views) {
      if (v.Camera < 0 || size_t(v.Camera) >= n || slot[size_t(v.Camera)] < 0)
        continue;
      const auto &c = aBundle.Cameras[size_t(v.Camera)];
      const TMat3 R = Rotation(c);
      const TVec3 RX = R * X;
      const TVec3 P = RX + TVec3(c.T[0], c.T[1], c.T[2]);
      if (P[2] >= -1e-12)
        continue; // behind the camera
      // p = -P.xy / P.z; u = f (1 + k1 |p|^2) p, plus a shift of the
      // principal point: colmap holds it at the picture's middle, but a lens
      // seldom sits there, and a focal length fixed only by that is not fixed.
      const double px = -P[0] / P[2], py = -P[1] / P[2];
      const double s = px * px + py * py, g = 1 + c.K1 * s, f = c.Focal;
      const double ux = f * g * px, uy = f * g * py;
      const double ex = ux - v.X, ey = uy - v.Y;
      // du/dp = f (g I + 2 k1 p p^T); dp/dP.
      const cv::Matx22d dudp(f * (g + 2 * c.K1 * px * px), f * 2 * c.K1 * px * py, f * 2 * c.K1 * px * py,
                             f * (g + 2 * c.K1 * py * py));
      const cv::Matx23d dpdP(-1 / P[2], 0, P[0] / (P[2] * P[2]), 0, -1 / P[2], P[1] / (P[2] * P[2]));
      const cv::Matx23d dudP = dudp * dpdP;
      TObs o;
      o.Jp = dudP * R;
      // A rotation exp([w]) R moves P by w x RX: dP/dw = -[RX]x.
      const TMat3 cross(0, RX[2], -RX[1], -RX[2], 0, RX[0], RX[1], -RX[0], 0);
      const cv::Matx23d dw = dudP * cross;
      for (int r = 0; r < 2; ++r) {
        for (int k = 0; k < 3; ++k) {
          o.Jc(r, k) = dw(r, k);
          o.Jc(r, 3 + k) = dudP(r, k);
        }
        const double pr = r == 0 ? px : py;
        o.Jc(r, 6) = g * pr;
        o.Jc(r, 7) = f * s * pr;
        o.Jc(r, 8) = r == 0 ? 1 : 0;
        o.Jc(r, 9) = r == 1 ? 1 : 0;
      }
      const int pose = kPoseParams * slot[size_t(v.Camera)];
      const int cam = kPoseParams * placed + kCameraParams * camSlot[size_t(aCameraOf[size_t(v.Camera)])];
      for (int k = 0; k < kPoseParams; ++k)
        o.Index[k] = pose + k;
      for (int k = 0; k < kCameraParams; ++k)
        o.Index[kPoseParams + k] = cam + k;
      obs.push_back(o);
      r2 += ex * ex + ey * ey;
    }
    if (obs.size() < 2)
      continue; // a point seen once says nothing about the cameras
    TMat3 Hpp = TMat3::zeros();
    for (const auto &o : obs)
      Hpp += o.Jp.t() * o.Jp;
    // A point the views barely triangulate would only add rounding.
    cv::Vec3d eig;
    cv::eigen(Hpp, eig);
    if (!(eig[2] > 1e-9 * eig[0]))
      continue;
    const TMat3 Hinv = Hpp.inv(cv::DECOMP_CHOLESKY);
    ++points;
    observations += int64_t(obs.size());
    ssr += r2;
    std::vector<cv::Matx<double, kObsParams, 3>> W(obs.size());
    for (size_t a = 0; a < obs.size(); ++a) {
      W[a] = obs[a].Jc.t() * obs[a].Jp;
      const auto JtJ = obs[a].Jc.t() * obs[a].Jc;
      for (int r = 0; r < kObsParams; ++r)
        for (int k = 0; k < kObsParams; ++k)
          S.at<double>(obs[a].Index[r], obs[a].Index[k]) += JtJ(r, k);
    }
    // The point eliminated: S -= W_a Hpp^-1 W_b^T for every pair of its views.
    for (size_t a = 0; a < obs.size(); ++a) {
      const auto WH = W[a] * Hinv;
      for (size_t b = 0; b < obs.size(); ++b) {
        const auto block = WH * W[b].t();
        for (int r = 0; r < kObsParams; ++r)
          for (int k = 0; k < kObsParams; ++k)
            S.at<double>(obs[a].Index[r], obs[b].Index[k]) -= block(r, k);
      }
    }
  }
  const int64_t freedom = 2 * observations - (3 * points + dim - 7);
  if (freedom <= 0)
    return out;
  const double sigma2 = ssr / double(freedom);

  // Each unknown scaled to a unit diagonal; one that nothing observes leaves
  // every focal length unfixed.
  std::vector<double> d(static_cast<size_t>(dim));
  for (int k = 0; k < dim; ++k) {
    const double v = S.at<double>(k, k);
    if (!(v > 0))
      return out;
    d[size_t(k)] = 1 / std::sqrt(v);
  }
  for (int r = 0; r < dim; ++r)
    for (int k = 0; k < dim; ++k)
      S.at<double>(r, k) *= d[size_t(r)] * d[size_t(k)];
  // The similarity's seven directions, along which the reprojection errors
  // do not change (rotation, shift and scale of the whole scene), put in
  // with unit weight: a focal length does not move along them, so its
  // variance is that of the pseudo-inverse.
  cv::Mat N = cv::Mat::zeros(7, dim, CV_64F);
  for (size_t i = 0; i < n; ++i) {
    if (slot[i] < 0)
      continue;
    const auto &c = aBundle.Cameras[i];
    const TMat3 R = Rotation(c);
    const int base = kPoseParams * slot[i];
    for (int a = 0; a < 3; ++a)
      for (int k = 0; k < 3; ++k) {
        N.at<double>(a, base + k) = -R(k, a);         // turning the scene about axis a
        N.at<double>(3 + a, base + 3 + k) = -R(k, a); // shifting it along axis a
      }
    for (int k = 0; k < 3; ++k)
      N.at<double>(6, base + 3 + k) = c.T[size_t(k)]; // scaling it
  }
  for (int r = 0; r < 7; ++r) {
    cv::Mat row = N.row(r);
    for (int k = 0; k < dim; ++k)
      row.at<double>(k) /= d[size_t(k)];
    for (int q = 0; q < r; ++q)
      row -= N.row(q).dot(row) * N.row(q);
    const double len = cv::norm(row);
    if (len > 1e-12)
      row /= len;
    else
      row.setTo(0);
  }
  S += N.t() * N;
  cv::Mat E = cv::Mat::zeros(dim, cameras, CV_64F);
  for (int c = 0; c < cameras; ++c)
    E.at<double>(kPoseParams * placed + kCameraParams * c, c) = 1;
  cv::Mat X;
  if (!cv::solve(S, E, X, cv::DECOMP_CHOLESKY))
    return out; // some direction besides the similarity's is free
  for (int c = 0; c < aCameras; ++c) {
    const int k = camSlot[size_t(c)];
    if (k < 0)
      continue;
    const int f = kPoseParams * placed + kCameraParams * k;
    const double v = X.at<double>(f, k);
    if (v > 0 && std::isfinite(v))
      out[size_t(c)] = std::sqrt(sigma2 * v) * d[size_t(f)];
  }
  return out;
}

} // namespace nimbus
