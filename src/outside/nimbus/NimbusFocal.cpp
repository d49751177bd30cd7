#include "NimbusFocal.h"

#include <Eigen/Cholesky>
#include <Eigen/Dense>
#include <Eigen/OrderingMethods>
#include <Eigen/SparseCholesky>
#include <opencv2/core.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

namespace nimbus {

namespace {

constexpr int kPoseParams = 6;   // a small rotation and the translation
constexpr int kCameraParams = 4; // focal length, k1, principal point
constexpr int kObsParams = kPoseParams + kCameraParams;
// Points a photograph keeps at least when the points are thinned: enough to
// tie its pose to the others.
constexpr int kMinPointsPerPhotograph = 8;
// Arithmetic the systems may take, some seconds each: the sparse factor
// (its columns' entries squared), and the dense system's updates by the
// photographs eliminated.
constexpr double kMaxSparseWork = 6e9;
constexpr double kMaxDenseWork = 1.5e10;

using TVec3 = cv::Vec3d;
using TMat3 = cv::Matx33d;
using TMat1010 = cv::Matx<double, kObsParams, kObsParams>;

TMat3 Rotation(const TBundleCamera &c) {
  return TMat3(c.R[0], c.R[1], c.R[2], c.R[3], c.R[4], c.R[5], c.R[6], c.R[7], c.R[8]);
}

// One view of a point linearized: its residual and derivatives.
struct TObs {
  cv::Matx<double, 2, 3> Jp;          // by the point
  cv::Matx<double, 2, kObsParams> Jc; // by the pose (rotation, translation), focal length, k1, principal point
  double R2 = 0;                      // squared residual
  double Ex = 0, Ey = 0;              // the residual, projected less observed
  int Photo = -1, Camera = -1;        // slots of the unknowns
};

// False for a view behind its camera.
bool Linearize(const TBundleCamera &c, const TVec3 &X, const TBundleView &v, TObs &o) {
  const TMat3 R = Rotation(c);
  const TVec3 RX = R * X;
  const TVec3 P = RX + TVec3(c.T[0], c.T[1], c.T[2]);
  if (P[2] >= -1e-12)
    return false;
  // p = -P.xy / P.z; u = f (1 + k1 |p|^2) p, plus a shift of the principal
  // point: colmap holds it at the picture's middle, but a lens seldom sits
  // there, and a focal length fixed only by that is not fixed.
  const double px = -P[0] / P[2], py = -P[1] / P[2];
  const double s = px * px + py * py, g = 1 + c.K1 * s, f = c.Focal;
  const double ex = f * g * px - v.X, ey = f * g * py - v.Y;
  // du/dp = f (g I + 2 k1 p p^T); dp/dP.
  const cv::Matx22d dudp(f * (g + 2 * c.K1 * px * px), f * 2 * c.K1 * px * py, f * 2 * c.K1 * px * py,
                         f * (g + 2 * c.K1 * py * py));
  const cv::Matx23d dpdP(-1 / P[2], 0, P[0] / (P[2] * P[2]), 0, -1 / P[2], P[1] / (P[2] * P[2]));
  const cv::Matx23d dudP = dudp * dpdP;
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
  o.R2 = ex * ex + ey * ey;
  o.Ex = ex;
  o.Ey = ey;
  return true;
}

// Counts work and reads the stop flag now and then.
struct TStopCheck {
  const std::atomic<bool> *Stop;
  int64_t Count = 0;
  bool operator()(int64_t aWork = 1) {
    Count += aWork;
    if (Count < 4096)
      return false;
    Count = 0;
    return Stop && Stop->load();
  }
  bool Now() const { return Stop && Stop->load(); }
};

// The bundle's placed photographs and usable points, and the spread of
// their residuals.
struct TProblem {
  const TBundle *Bundle = nullptr;
  std::vector<int> CameraOf;     // per bundle camera: camera index, -1 when not placed
  std::vector<int> Slot;         // per bundle camera: photograph slot, -1 when not placed
  std::vector<int> CamSlot;      // per camera: slot, -1 when no placed photograph has it
  int Placed = 0, Cameras = 0;
  std::vector<int> Usable;       // points that take part
  double Sigma2 = 0;             // variance of a residual
  // The views of point aPoint that take part, linearized; false when it
  // does not take part (seen once, or barely triangulated).
  bool Views(const TBundlePoint &aPoint, std::vector<TObs> &aObs, TMat3 *aHpp = nullptr) const {
    aObs.clear();
    const TVec3 X(aPoint.Position[0], aPoint.Position[1], aPoint.Position[2]);
    for (const auto &v : aPoint.Views) {
      if (v.Camera < 0 || size_t(v.Camera) >= Slot.size() || Slot[size_t(v.Camera)] < 0)
        continue;
      TObs o;
      if (!Linearize(Bundle->Cameras[size_t(v.Camera)], X, v, o))
        continue; // behind the camera
      o.Photo = Slot[size_t(v.Camera)];
      o.Camera = CamSlot[size_t(CameraOf[size_t(v.Camera)])];
      aObs.push_back(o);
    }
    if (aObs.size() < 2)
      return false; // a point seen once says nothing about the cameras
    TMat3 Hpp = TMat3::zeros();
    for (const auto &o : aObs)
      Hpp += o.Jp.t() * o.Jp;
    // A point the views barely triangulate would only add rounding.
    cv::Vec3d eig;
    cv::eigen(Hpp, eig);
    if (!(eig[2] > 1e-9 * eig[0]))
      return false;
    if (aHpp)
      *aHpp = Hpp;
    return true;
  }
};

using TSparse = Eigen::SparseMatrix<double, Eigen::ColMajor, int>;

// The points eliminated, the system of poses and cameras solved sparsely.
// False when its factor would hold more than kMaxFactorEntries.
bool SolveSparse(const TProblem &aP, TStopCheck &aStop, TFocalDeviations &aOut) {
  const TBundle &b = *aP.Bundle;
  const int P = aP.Placed, C = aP.Cameras, n = P + C;
  auto size = [&](int v) { return v < P ? kPoseParams : kCameraParams; };
  // The nodes (photographs, then cameras) each usable point ties together.
  std::vector<int64_t> at{0};
  std::vector<int> nodes;
  std::vector<TObs> obs;
  double assembly = 0;
  for (const int p : aP.Usable) {
    aP.Views(b.Points[size_t(p)], obs);
    const size_t from = nodes.size();
    int64_t width = 0;
    for (const auto &o : obs)
      for (const int v : {o.Photo, P + o.Camera})
        if (std::find(nodes.begin() + int64_t(from), nodes.end(), v) == nodes.end()) {
          nodes.push_back(v);
          width += size(v);
        }
    // A point's views are one dense block of the factor, and eliminating it
    // takes work by every pair of them.
    assembly += double(obs.size()) * double(obs.size()) * kObsParams * kObsParams * 2;
    if (width * width / 2 > kMaxFactorEntries || assembly > kMaxSparseWork)
      return false;
    at.push_back(int64_t(nodes.size()));
    if (aStop(int64_t(obs.size())))
      return true;
  }
  const int64_t points = int64_t(at.size()) - 1;
  std::vector<std::vector<int>> pointsOf(static_cast<size_t>(n));
  for (int64_t q = 0; q < points; ++q)
    for (int64_t k = at[size_t(q)]; k < at[size_t(q + 1)]; ++k)
      pointsOf[size_t(nodes[size_t(k)])].push_back(int(q));
  // Each node's neighbours, the entries of the system counted as they come.
  std::vector<std::vector<int>> adj(static_cast<size_t>(n));
  std::vector<int> mark(static_cast<size_t>(n), -1);
  int64_t entries = 0;
  for (int v = 0; v < n; ++v) {
    mark[size_t(v)] = v;
    adj[size_t(v)].push_back(v);
    for (const int q : pointsOf[size_t(v)]) {
      for (int64_t k = at[size_t(q)]; k < at[size_t(q + 1)]; ++k) {
        const int u = nodes[size_t(k)];
        if (mark[size_t(u)] == v)
          continue;
        mark[size_t(u)] = v;
        adj[size_t(v)].push_back(u);
        entries += int64_t(size(u)) * size(v);
      }
      if (aStop(at[size_t(q + 1)] - at[size_t(q)]))
        return true;
    }
    if (entries / 2 > kMaxFactorEntries)
      return false;
    std::sort(adj[size_t(v)].begin(), adj[size_t(v)].end());
  }
  // An order that keeps the factor sparse, and the factor's size in it.
  std::vector<int> newOf(static_cast<size_t>(n));
  {
    std::vector<Eigen::Triplet<double, int>> pattern;
    for (int v = 0; v < n; ++v)
      for (const int u : adj[size_t(v)])
        pattern.emplace_back(u, v, 1.0);
    TSparse A(n, n);
    A.setFromTriplets(pattern.begin(), pattern.end());
    Eigen::PermutationMatrix<Eigen::Dynamic, Eigen::Dynamic, int> pinv;
    Eigen::AMDOrdering<int>()(A, pinv);
    const Eigen::PermutationMatrix<Eigen::Dynamic, Eigen::Dynamic, int> perm = pinv.inverse();
    for (int v = 0; v < n; ++v)
      newOf[size_t(v)] = perm.indices()(v);
  }
  std::vector<int> oldOf(static_cast<size_t>(n));
  for (int v = 0; v < n; ++v)
    oldOf[size_t(newOf[size_t(v)])] = v;
  {
    std::vector<std::vector<int>> lower(static_cast<size_t>(n));
    for (int v = 0; v < n; ++v)
      for (const int u : adj[size_t(v)])
        if (newOf[size_t(u)] < newOf[size_t(v)])
          lower[size_t(newOf[size_t(v)])].push_back(newOf[size_t(u)]);
    std::vector<int> parent(static_cast<size_t>(n), -1), flag(static_cast<size_t>(n), -1);
    std::vector<double> below(static_cast<size_t>(n), 0.0); // rows of the factor under each node's block
    int64_t factor = 0;
    for (int k = 0; k < n; ++k) {
      const int sk = size(oldOf[size_t(k)]);
      factor += int64_t(sk) * (sk + 1) / 2;
      flag[size_t(k)] = k;
      for (const int i : lower[size_t(k)])
        for (int j = i; flag[size_t(j)] != k; j = parent[size_t(j)]) {
          if (parent[size_t(j)] == -1)
            parent[size_t(j)] = k;
          factor += int64_t(sk) * size(oldOf[size_t(j)]);
          below[size_t(j)] += sk;
          flag[size_t(j)] = k;
        }
      if (factor > kMaxFactorEntries)
        return false;
    }
    // The assembly, the factor, and a solve for each camera.
    double work = assembly + 2.0 * double(factor) * C;
    for (int j = 0; j < n; ++j)
      work += size(oldOf[size_t(j)]) * below[size_t(j)] * below[size_t(j)];
    if (work > kMaxSparseWork)
      return false;
  }
  // Each node's blocks with the neighbours before it (and itself), dense.
  std::vector<std::vector<int64_t>> blockAt(static_cast<size_t>(n));
  int64_t values = 0;
  for (int v = 0; v < n; ++v)
    for (const int u : adj[size_t(v)])
      if (u <= v) {
        blockAt[size_t(v)].push_back(values);
        values += int64_t(size(u)) * size(v);
      }
  std::vector<double> S(size_t(values), 0.0);
  // The block of rows of node r and columns of node c of a 10 x 10 matrix
  // whose first six rows and columns belong to the poses, added where the
  // stored triangle holds it.
  auto add = [&](int r, int rowFrom, int c, int colFrom, const TMat1010 &M) {
    if (r < c)
      return; // the transposed contribution comes too
    const auto &nb = adj[size_t(r)];
    const size_t idx = size_t(std::lower_bound(nb.begin(), nb.end(), c) - nb.begin());
    double *B = S.data() + blockAt[size_t(r)][idx];
    const int sr = size(r), sc = size(c);
    for (int i = 0; i < sr; ++i)
      for (int j = 0; j < sc; ++j)
        B[i * sc + j] += M(rowFrom + i, colFrom + j);
  };
  auto addAll = [&](int pa, int ca, int pb, int cb, const TMat1010 &M) {
    add(pa, 0, pb, 0, M);
    add(pa, 0, cb, kPoseParams, M);
    add(ca, kPoseParams, pb, 0, M);
    add(ca, kPoseParams, cb, kPoseParams, M);
  };
  std::vector<cv::Matx<double, kObsParams, 3>> W, WH;
  for (const int p : aP.Usable) {
    TMat3 Hpp;
    aP.Views(b.Points[size_t(p)], obs, &Hpp);
    const TMat3 Hinv = Hpp.inv(cv::DECOMP_CHOLESKY);
    W.resize(obs.size());
    WH.resize(obs.size());
    for (size_t a = 0; a < obs.size(); ++a) {
      W[a] = obs[a].Jc.t() * obs[a].Jp;
      WH[a] = W[a] * Hinv;
      addAll(obs[a].Photo, P + obs[a].Camera, obs[a].Photo, P + obs[a].Camera, obs[a].Jc.t() * obs[a].Jc);
    }
    // The point eliminated: S -= W_a Hpp^-1 W_b^T for every pair of its views.
    for (size_t a = 0; a < obs.size(); ++a)
      for (size_t c = 0; c < obs.size(); ++c)
        addAll(obs[a].Photo, P + obs[a].Camera, obs[c].Photo, P + obs[c].Camera, -(WH[a] * W[c].t()));
    if (aStop(int64_t(obs.size() * obs.size())))
      return true;
  }
  // Scalar unknowns: in the solving order, and each scaled to a unit
  // diagonal; one that nothing observes leaves every focal length unfixed.
  std::vector<int64_t> first(size_t(n) + 1, 0); // by new order
  for (int k = 0; k < n; ++k)
    first[size_t(k + 1)] = first[size_t(k)] + size(oldOf[size_t(k)]);
  const int64_t dim = first[size_t(n)];
  auto index = [&](int v, int k) { return first[size_t(newOf[size_t(v)])] + k; };
  std::vector<double> d(static_cast<size_t>(dim));
  for (int v = 0; v < n; ++v) {
    const double *B = S.data() + blockAt[size_t(v)].back(); // the diagonal block comes last
    for (int k = 0; k < size(v); ++k) {
      const double e = B[k * size(v) + k];
      if (!(e > 0))
        return true; // every deviation stays infinite
      d[size_t(index(v, k))] = 1 / std::sqrt(e);
    }
  }
  std::vector<Eigen::Triplet<double, int>> triplets;
  triplets.reserve(size_t(values));
  for (int v = 0; v < n; ++v) {
    size_t idx = 0;
    for (const int u : adj[size_t(v)]) {
      if (u > v)
        continue;
      const double *B = S.data() + blockAt[size_t(v)][idx++];
      for (int i = 0; i < size(v); ++i)
        for (int j = 0; j < size(u); ++j) {
          int64_t r = index(v, i), c = index(u, j);
          if (r < c) {
            if (u == v)
              continue; // the diagonal block's other half
            std::swap(r, c);
          }
          triplets.emplace_back(int(r), int(c), B[i * size(u) + j] * d[size_t(r)] * d[size_t(c)]);
        }
    }
  }
  S = {};
  // The similarity's seven directions, along which the reprojection errors
  // do not change, held by weighting seven unknowns that move along them:
  // the first photograph's pose, and the coordinate of another's
  // translation that a scaling about the first one's centre moves most. A
  // focal length does not move along them, so its variance is the same
  // whichever seven are held.
  int first0 = -1;
  for (size_t i = 0; i < aP.Slot.size(); ++i)
    if (aP.Slot[i] == 0)
      first0 = int(i);
  const auto &c0 = b.Cameras[size_t(first0)];
  const TVec3 C0 = -(Rotation(c0).t() * TVec3(c0.T[0], c0.T[1], c0.T[2]));
  int64_t scaleAt = -1;
  double scaleBy = 0;
  for (size_t i = 0; i < aP.Slot.size(); ++i) {
    if (aP.Slot[i] <= 0)
      continue;
    const auto &c = b.Cameras[i];
    const TVec3 move = TVec3(c.T[0], c.T[1], c.T[2]) + Rotation(c) * C0;
    for (int k = 0; k < 3; ++k) {
      const int64_t s = index(aP.Slot[i], 3 + k);
      const double m = std::abs(move[k]) / d[size_t(s)];
      if (m > scaleBy) {
        scaleBy = m;
        scaleAt = s;
      }
    }
  }
  for (int k = 0; k < kPoseParams; ++k)
    triplets.emplace_back(int(index(0, k)), int(index(0, k)), 1.0);
  if (scaleAt >= 0)
    triplets.emplace_back(int(scaleAt), int(scaleAt), 1.0);
  TSparse A(static_cast<int>(dim), static_cast<int>(dim));
  A.setFromTriplets(triplets.begin(), triplets.end());
  triplets = {};
  if (aStop.Now())
    return true;
  Eigen::SimplicialLLT<TSparse, Eigen::Lower, Eigen::NaturalOrdering<int>> llt(A);
  aOut.Unknowns = dim;
  aOut.Points = points;
  aOut.Photographs = P;
  aOut.Observations = aOut.UsableObservations;
  if (llt.info() != Eigen::Success)
    return true; // some direction besides the similarity's is free
  Eigen::VectorXd e = Eigen::VectorXd::Zero(dim);
  for (int cam = 0; cam < int(aP.CamSlot.size()); ++cam) {
    const int k = aP.CamSlot[size_t(cam)];
    if (k < 0)
      continue;
    if (aStop.Now())
      return true;
    const int64_t f = index(P + k, 0);
    e.setZero();
    e(f) = 1;
    const double v = llt.solve(e)(f);
    if (v > 0 && std::isfinite(v))
      aOut.Sigma[size_t(cam)] = std::sqrt(aP.Sigma2 * v) * d[size_t(f)];
  }
  return true;
}

// The photographs eliminated, the system of points and cameras solved
// densely, on whole tracks of as many points as kMaxDenseUnknowns holds.
void SolveDense(const TProblem &aP, TStopCheck &aStop, TFocalDeviations &aOut) {
  const TBundle &b = *aP.Bundle;
  const int P = aP.Placed;
  std::fill(aOut.Sigma.begin(), aOut.Sigma.end(), std::numeric_limits<double>::quiet_NaN());
  // The work grows with the photographs times the unknowns squared: a long
  // series keeps fewer points.
  const int64_t most = std::min<int64_t>(kMaxDenseUnknowns, int64_t(std::sqrt(kMaxDenseWork / (kPoseParams * double(P)))));
  const int64_t room = (most - kCameraParams * int64_t(aP.Cameras)) / 3;
  if (room < 2 * kMinPointsPerPhotograph)
    return; // too many cameras to judge
  // Every usable point with its photographs; the longest tracks first.
  std::vector<std::vector<int>> photosOf(aP.Usable.size()), pointsOf(static_cast<size_t>(P));
  std::vector<TObs> obs;
  for (size_t q = 0; q < aP.Usable.size(); ++q) {
    aP.Views(b.Points[size_t(aP.Usable[q])], obs);
    for (const auto &o : obs)
      photosOf[q].push_back(o.Photo);
    if (aStop(int64_t(obs.size())))
      return;
  }
  std::vector<int> order(aP.Usable.size());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(),
                   [&](int x, int y) { return photosOf[size_t(x)].size() > photosOf[size_t(y)].size(); });
  for (const int q : order)
    for (const int a : photosOf[size_t(q)])
      pointsOf[size_t(a)].push_back(q);
  // Each photograph keeps its longest tracks, then the longest of all fill the room.
  std::vector<char> kept(aP.Usable.size(), 0);
  std::vector<int> keptIn(size_t(P), 0);
  int64_t keptCount = 0;
  auto keep = [&](int q) {
    if (kept[size_t(q)] || keptCount >= room)
      return;
    kept[size_t(q)] = 1;
    ++keptCount;
    for (const int a : photosOf[size_t(q)])
      ++keptIn[size_t(a)];
  };
  for (int a = 0; a < P; ++a)
    for (size_t k = 0; k < pointsOf[size_t(a)].size() && keptIn[size_t(a)] < kMinPointsPerPhotograph; ++k)
      keep(pointsOf[size_t(a)][k]);
  for (const int q : order)
    keep(q);
  // Unknowns: the kept points, then the cameras their photographs have.
  std::vector<int> pointAt(aP.Usable.size(), -1), camAt(aP.CamSlot.size(), -1);
  int64_t dim = 0;
  for (size_t q = 0; q < kept.size(); ++q)
    if (kept[q])
      pointAt[q] = int(dim++);
  const int64_t points = dim;
  dim *= 3;
  for (int q : order)
    if (kept[size_t(q)]) {
      aP.Views(b.Points[size_t(aP.Usable[size_t(q)])], obs);
      for (const auto &o : obs)
        if (camAt[size_t(o.Camera)] < 0) {
          camAt[size_t(o.Camera)] = int(dim);
          dim += kCameraParams;
        }
    }
  Eigen::MatrixXd S = Eigen::MatrixXd::Zero(dim, dim);
  constexpr int kChunk = 64;
  Eigen::MatrixXd chunk = Eigen::MatrixXd::Zero(kPoseParams * kChunk, dim);
  int chunked = 0;
  auto flush = [&] {
    if (chunked == 0)
      return;
    S.selfadjointView<Eigen::Lower>().rankUpdate(chunk.topRows(kPoseParams * chunked).transpose(), -1.0);
    chunk.setZero();
    chunked = 0;
  };
  // Each photograph's views of the kept points: their own terms, and the
  // photograph's pose eliminated from them.
  std::vector<std::vector<std::pair<int, int>>> viewsOf(static_cast<size_t>(P)); // (point, index of the view)
  for (size_t q = 0; q < kept.size(); ++q)
    if (kept[q]) {
      const auto &pt = b.Points[size_t(aP.Usable[q])];
      for (size_t k = 0; k < pt.Views.size(); ++k) {
        const auto &v = pt.Views[k];
        if (v.Camera >= 0 && size_t(v.Camera) < aP.Slot.size() && aP.Slot[size_t(v.Camera)] >= 0)
          viewsOf[size_t(aP.Slot[size_t(v.Camera)])].push_back({int(q), int(k)});
      }
    }
  std::vector<int> photoOf(size_t(P), -1);
  for (size_t i = 0; i < aP.Slot.size(); ++i)
    if (aP.Slot[i] >= 0)
      photoOf[size_t(aP.Slot[i])] = int(i);
  int64_t photographs = 0, judged = 0;
  for (int a = 0; a < P; ++a) {
    const auto &cam = b.Cameras[size_t(photoOf[size_t(a)])];
    const int camera = aP.CamSlot[size_t(aP.CameraOf[size_t(photoOf[size_t(a)])])];
    std::vector<int64_t> idx; // the unknowns this photograph's views touch: its points, then its camera
    std::vector<TObs> views;
    for (const auto &[q, k] : viewsOf[size_t(a)]) {
      const auto &pt = b.Points[size_t(aP.Usable[size_t(q)])];
      TObs o;
      if (!Linearize(cam, TVec3(pt.Position[0], pt.Position[1], pt.Position[2]), pt.Views[size_t(k)], o))
        continue;
      views.push_back(o);
      idx.push_back(3 * int64_t(pointAt[size_t(q)]));
    }
    const int count = int(views.size());
    if (count < 3 || camera < 0 || camAt[size_t(camera)] < 0)
      continue; // a pose its kept views do not fix adds nothing
    const int64_t camFirst = camAt[size_t(camera)];
    const int m = 3 * count + kCameraParams;
    // The pose's own terms first: a pose its kept views do not fix adds nothing.
    auto jacobian = [&](const TObs &o) {
      Eigen::Matrix<double, 2, kObsParams + 3> j; // pose, camera, point
      for (int r = 0; r < 2; ++r) {
        for (int c = 0; c < kObsParams; ++c)
          j(r, c) = o.Jc(r, c);
        for (int c = 0; c < 3; ++c)
          j(r, kObsParams + c) = o.Jp(r, c);
      }
      return j;
    };
    Eigen::Matrix<double, kPoseParams, kPoseParams> H = Eigen::Matrix<double, kPoseParams, kPoseParams>::Zero();
    for (const auto &o : views) {
      const auto j = jacobian(o);
      H += j.leftCols<kPoseParams>().transpose() * j.leftCols<kPoseParams>();
    }
    Eigen::LLT<Eigen::Matrix<double, kPoseParams, kPoseParams>> hl(H);
    Eigen::SelfAdjointEigenSolver<Eigen::Matrix<double, kPoseParams, kPoseParams>> eig(H);
    if (hl.info() != Eigen::Success || !(eig.eigenvalues()(0) > 1e-9 * eig.eigenvalues()(kPoseParams - 1)))
      continue;
    // Each view's own terms, and Q = Jpose^T [Jpoint | Jcamera].
    Eigen::MatrixXd Q = Eigen::MatrixXd::Zero(kPoseParams, m);
    for (int v = 0; v < count; ++v) {
      const auto j = jacobian(views[size_t(v)]);
      const Eigen::Matrix<double, kObsParams + 3, kObsParams + 3> JtJ = j.transpose() * j;
      Q.block<kPoseParams, 3>(0, 3 * v) = JtJ.block<kPoseParams, 3>(0, kObsParams);
      Q.rightCols<kCameraParams>() += JtJ.block<kPoseParams, kCameraParams>(0, kPoseParams);
      const int64_t pt = idx[size_t(v)];
      S.block<3, 3>(pt, pt) += JtJ.block<3, 3>(kObsParams, kObsParams);
      S.block<3, kCameraParams>(pt, camFirst) += JtJ.block<3, kCameraParams>(kObsParams, kPoseParams);
      S.block<kCameraParams, 3>(camFirst, pt) += JtJ.block<kCameraParams, 3>(kPoseParams, kObsParams);
      S.block<kCameraParams, kCameraParams>(camFirst, camFirst) +=
          JtJ.block<kCameraParams, kCameraParams>(kPoseParams, kPoseParams);
    }
    // The pose eliminated: S -= Q^T H^-1 Q = G^T G with G = L^-1 Q, the
    // rows of G of many photographs taken at once (the lower triangle only).
    const Eigen::MatrixXd G = hl.matrixL().solve(Q);
    const int row = kPoseParams * chunked++;
    for (int v = 0; v < count; ++v)
      chunk.block(row, idx[size_t(v)], kPoseParams, 3) += G.block(0, 3 * v, kPoseParams, 3);
    chunk.block(row, camFirst, kPoseParams, kCameraParams) += G.rightCols(kCameraParams);
    if (chunked == kChunk)
      flush();
    ++photographs;
    judged += count;
    if (aStop(int64_t(m) * 16))
      return;
  }
  flush();
  // Each unknown scaled to a unit diagonal; one that nothing observes is left
  // free (below).
  Eigen::VectorXd d(dim);
  for (int64_t k = 0; k < dim; ++k)
    d(k) = S(k, k) > 0 ? 1 / std::sqrt(S(k, k)) : 1.0;
  S = d.asDiagonal() * S * d.asDiagonal();
  // The similarity's seven directions, along which the reprojection errors
  // do not change (rotation, shift and scale of the points), put in with
  // unit weight: a focal length does not move along them, so its variance
  // is that of the pseudo-inverse.
  Eigen::MatrixXd N = Eigen::MatrixXd::Zero(7, dim);
  for (size_t q = 0; q < kept.size(); ++q) {
    if (!kept[q])
      continue;
    const auto &X = b.Points[size_t(aP.Usable[q])].Position;
    const int64_t at = 3 * pointAt[q];
    for (int a = 0; a < 3; ++a) {
      const TVec3 axis(a == 0, a == 1, a == 2);
      const TVec3 turn = axis.cross(TVec3(X[0], X[1], X[2]));
      for (int k = 0; k < 3; ++k) {
        N(a, at + k) = turn[k];
        N(3 + a, at + k) = a == k;
      }
      N(6, at + a) = X[size_t(a)];
    }
  }
  for (int r = 0; r < 7; ++r) {
    N.row(r) = N.row(r).cwiseQuotient(d.transpose());
    for (int q = 0; q < r; ++q)
      N.row(r) -= N.row(q).dot(N.row(r)) * N.row(q);
    const double len = N.row(r).norm();
    if (len > 1e-12)
      N.row(r) /= len;
    else
      N.row(r).setZero();
  }
  S.noalias() += N.transpose() * N;
  if (aStop.Now())
    return;
  aOut.Unknowns = dim;
  aOut.Points = points;
  aOut.Photographs = photographs;
  aOut.Observations = judged;
  // A direction left free besides the similarity's need not touch the focal
  // lengths: a point that only one photograph ties (another's pose taking up
  // all of its few views), or a share of the points that leaves some
  // photograph loose. The system is then solved with a small ridge, twice,
  // and a focal length whose variance does not move with the ridge is taken
  // as the pseudo-inverse gives it; one that moves is free. Free is not
  // fixed at all where every point took part; where a share of them did, the
  // whole data may fix it: not judged.
  const bool thinned = points < int64_t(aP.Usable.size());
  const double free = thinned ? std::numeric_limits<double>::quiet_NaN() : std::numeric_limits<double>::infinity();
  std::fill(aOut.Sigma.begin(), aOut.Sigma.end(), free);
  // The variance of each camera's focal length (scaled), NaN where the
  // factor failed.
  Eigen::LLT<Eigen::MatrixXd, Eigen::Lower> llt;
  auto variances = [&] {
    std::vector<double> v(aP.CamSlot.size(), std::numeric_limits<double>::quiet_NaN());
    llt.compute(S);
    if (llt.info() != Eigen::Success)
      return v;
    for (int cam = 0; cam < int(aP.CamSlot.size()); ++cam) {
      const int k = aP.CamSlot[size_t(cam)];
      if (k < 0 || camAt[size_t(k)] < 0 || aStop.Now())
        continue;
      const int64_t f = camAt[size_t(k)];
      Eigen::VectorXd e = Eigen::VectorXd::Zero(dim);
      e(f) = 1;
      v[size_t(cam)] = llt.solve(e)(f);
    }
    return v;
  };
  std::vector<double> v = variances();
  if (llt.info() != Eigen::Success) {
    constexpr double kRidge = 1e-9, kFinerRidge = 1e-11;
    S.diagonal().array() += kRidge;
    const std::vector<double> coarse = variances();
    S.diagonal().array() -= kRidge - kFinerRidge;
    v = variances();
    for (size_t c = 0; c < v.size(); ++c)
      if (!(v[c] > 0 && v[c] <= 1.1 * coarse[c]))
        v[c] = std::numeric_limits<double>::quiet_NaN();
  }
  if (aStop.Now())
    return;
  for (int cam = 0; cam < int(aP.CamSlot.size()); ++cam) {
    const int k = aP.CamSlot[size_t(cam)];
    if (k < 0) {
      aOut.Sigma[size_t(cam)] = std::numeric_limits<double>::infinity(); // no placed photograph
      continue;
    }
    if (camAt[size_t(k)] < 0) {
      aOut.Sigma[size_t(cam)] = std::numeric_limits<double>::quiet_NaN();
      continue;
    }
    const double x = v[size_t(cam)];
    if (x > 0 && std::isfinite(x))
      aOut.Sigma[size_t(cam)] = std::sqrt(aP.Sigma2 * x) * d(camAt[size_t(k)]);
  }
}

} // namespace

TFocalDeviations FocalDeviations(const TBundle &aBundle, const std::vector<int> &aCameraOf, int aCameras,
                                 const std::atomic<bool> *aStop) {
  TFocalDeviations out;
  out.Sigma.assign(static_cast<size_t>(std::max(aCameras, 0)), std::numeric_limits<double>::infinity());
  const size_t n = aBundle.Cameras.size();
  if (aCameras <= 0 || aCameraOf.size() != n)
    return out;
  TStopCheck stop{aStop};
  TProblem p;
  p.Bundle = &aBundle;
  p.CameraOf.assign(n, -1);
  p.Slot.assign(n, -1);
  p.CamSlot.assign(size_t(aCameras), -1);
  for (size_t i = 0; i < n; ++i)
    if (aBundle.Cameras[i].Placed() && aCameraOf[i] >= 0 && aCameraOf[i] < aCameras) {
      p.CameraOf[i] = aCameraOf[i];
      p.Slot[i] = p.Placed++;
      if (p.CamSlot[size_t(aCameraOf[i])] < 0)
        p.CamSlot[size_t(aCameraOf[i])] = p.Cameras++;
    }
  if (p.Placed < 2)
    return out;
  // The residuals' spread, from every usable point.
  double ssr = 0;
  int64_t observations = 0;
  std::vector<TObs> obs;
  for (size_t q = 0; q < aBundle.Points.size(); ++q) {
    if (!p.Views(aBundle.Points[q], obs))
      continue;
    p.Usable.push_back(int(q));
    observations += int64_t(obs.size());
    for (const auto &o : obs)
      ssr += o.R2;
    if (stop(int64_t(obs.size())) ) {
      out.Stopped = true;
      return out;
    }
  }
  const int64_t freedom = 2 * observations -
                          (3 * int64_t(p.Usable.size()) + kPoseParams * int64_t(p.Placed) +
                           kCameraParams * int64_t(p.Cameras) - 7);
  if (freedom <= 0)
    return out;
  p.Sigma2 = ssr / double(freedom);
  out.Usable = int64_t(p.Usable.size());
  out.UsableObservations = observations;
  out.Squares = ssr;
  out.Freedom = freedom;
  if (!SolveSparse(p, stop, out) && !stop.Now())
    SolveDense(p, stop, out);
  if (stop.Now()) {
    out.Stopped = true;
    std::fill(out.Sigma.begin(), out.Sigma.end(), std::numeric_limits<double>::infinity());
  }
  return out;
}

TSharedSquares SharedSquares(const TBundle &aFirst, const TBundle &aSecond, const std::vector<int> &aCameraOf,
                             int aCameras) {
  TSharedSquares out;
  const size_t cams = size_t(std::max(aCameras, 0));
  out.First.assign(cams, 0.0);
  out.Second.assign(cams, 0.0);
  out.Differences.assign(cams, 0.0);
  out.Views.assign(cams, 0);
  // Each bundle's squared residual by (photograph, key).
  auto squares = [&](const TBundle &b) {
    std::vector<std::pair<int64_t, double>> r;
    for (const auto &pt : b.Points) {
      const TVec3 X(pt.Position[0], pt.Position[1], pt.Position[2]);
      for (const auto &v : pt.Views) {
        if (v.Camera < 0 || size_t(v.Camera) >= b.Cameras.size() || size_t(v.Camera) >= aCameraOf.size() ||
            !b.Cameras[size_t(v.Camera)].Placed())
          continue;
        TObs o;
        if (Linearize(b.Cameras[size_t(v.Camera)], X, v, o))
          r.emplace_back(int64_t(v.Camera) << 32 | uint32_t(v.Key), o.R2);
      }
    }
    std::sort(r.begin(), r.end());
    return r;
  };
  const auto a = squares(aFirst), b = squares(aSecond);
  size_t j = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    while (j < b.size() && b[j].first < a[i].first)
      ++j;
    // A key seen as two points of one bundle (a track split) counts in neither.
    if (j >= b.size() || b[j].first != a[i].first || (i + 1 < a.size() && a[i + 1].first == a[i].first) ||
        (j + 1 < b.size() && b[j + 1].first == b[j].first) || (i > 0 && a[i - 1].first == a[i].first))
      continue;
    const int cam = aCameraOf[size_t(a[i].first >> 32)];
    if (cam < 0 || cam >= aCameras)
      continue;
    out.First[size_t(cam)] += a[i].second;
    out.Second[size_t(cam)] += b[j].second;
    out.Differences[size_t(cam)] += (b[j].second - a[i].second) * (b[j].second - a[i].second);
    ++out.Views[size_t(cam)];
  }
  return out;
}

namespace {

// The points' best plane (through their mean, normal to their least spread),
// how thick they lie about it, and how far the placed photographs' centres
// stand from it on average.
struct TBestPlane {
  bool Made = false;
  TVec3 Normal;
  double Thickness = 0, Distance = 0;
};

TBestPlane BestPlane(const TBundle &aBundle) {
  TBestPlane out;
  std::vector<TVec3> centres;
  for (const auto &c : aBundle.Cameras)
    if (c.Placed()) {
      const TMat3 R = Rotation(c);
      centres.push_back(-(R.t() * TVec3(c.T[0], c.T[1], c.T[2])));
    }
  if (centres.size() < 2 || aBundle.Points.size() < 10)
    return out;
  TVec3 mid(0, 0, 0);
  for (const auto &p : aBundle.Points)
    mid += TVec3(p.Position[0], p.Position[1], p.Position[2]);
  mid /= double(aBundle.Points.size());
  TMat3 scatter = TMat3::zeros();
  for (const auto &p : aBundle.Points) {
    const TVec3 d = TVec3(p.Position[0], p.Position[1], p.Position[2]) - mid;
    scatter += d * d.t();
  }
  cv::Vec3d eig;
  cv::Matx33d vec;
  cv::eigen(scatter, eig, vec);
  out.Normal = TVec3(vec(2, 0), vec(2, 1), vec(2, 2));
  // The spread off the plane, as the median of the distances tells it: a few
  // badly triangulated points do not make a wall stand out.
  std::vector<double> off;
  off.reserve(aBundle.Points.size());
  for (const auto &p : aBundle.Points)
    off.push_back(std::abs((TVec3(p.Position[0], p.Position[1], p.Position[2]) - mid).dot(out.Normal)));
  std::nth_element(off.begin(), off.begin() + int64_t(off.size() / 2), off.end());
  out.Thickness = 1.4826 * off[off.size() / 2];
  for (const auto &c : centres)
    out.Distance += std::abs((c - mid).dot(out.Normal)) / double(centres.size());
  out.Made = true;
  return out;
}

} // namespace

bool PlaneSeenSquareOn(const TBundle &aBundle) {
  std::vector<TVec3> axes;
  TVec3 mean(0, 0, 0);
  for (const auto &c : aBundle.Cameras) {
    if (!c.Placed())
      continue;
    const TMat3 R = Rotation(c);
    const TVec3 axis = -TVec3(R(2, 0), R(2, 1), R(2, 2)); // the camera looks down its -z
    axes.push_back(axis);
    mean += axis;
  }
  if (axes.size() < 2 || aBundle.Points.size() < 10 || cv::norm(mean) < 1e-9)
    return false;
  mean /= cv::norm(mean);
  const double cosLimit = std::cos(kSquareOnDegrees * M_PI / 180);
  for (const auto &a : axes)
    if (a.dot(mean) < cosLimit * cv::norm(a))
      return false;
  const TBestPlane plane = BestPlane(aBundle);
  // Ground seen at a grazing angle is a plane too, but the cameras look
  // along it, not at it: its perspective fixes the focal length.
  const bool facing = std::abs(mean.dot(plane.Normal)) >= std::cos(kFacingDegrees * M_PI / 180);
  return plane.Made && facing && plane.Thickness <= kFlatShare * plane.Distance;
}

double PlaneSpread(const TBundle &aBundle) {
  const TBestPlane plane = BestPlane(aBundle);
  if (!plane.Made || !(plane.Distance > 0))
    return std::numeric_limits<double>::quiet_NaN();
  return plane.Thickness / plane.Distance;
}

std::vector<double> MeanReprojectionErrors(const TBundle &aBundle, const std::vector<int> &aCameraOf, int aCameras) {
  std::vector<double> sum(size_t(std::max(aCameras, 0)), 0.0);
  std::vector<int64_t> count(sum.size(), 0);
  for (const auto &pt : aBundle.Points) {
    const TVec3 X(pt.Position[0], pt.Position[1], pt.Position[2]);
    for (const auto &v : pt.Views) {
      if (v.Camera < 0 || size_t(v.Camera) >= aBundle.Cameras.size() || size_t(v.Camera) >= aCameraOf.size())
        continue;
      const int cam = aCameraOf[size_t(v.Camera)];
      const auto &c = aBundle.Cameras[size_t(v.Camera)];
      if (cam < 0 || cam >= aCameras || !c.Placed())
        continue;
      TObs o;
      if (!Linearize(c, X, v, o))
        continue;
      sum[size_t(cam)] += std::sqrt(o.R2);
      ++count[size_t(cam)];
    }
  }
  for (size_t c = 0; c < sum.size(); ++c)
    sum[c] = count[c] > 0 ? sum[c] / double(count[c]) : std::numeric_limits<double>::quiet_NaN();
  return sum;
}

namespace {

double HuberCost(double aR2) {
  const double d = kHuberPixels;
  return aR2 <= d * d ? aR2 : 2 * d * std::sqrt(aR2) - d * d;
}
double HuberWeight(double aR2) { return aR2 <= kHuberPixels * kHuberPixels ? 1.0 : kHuberPixels / std::sqrt(aR2); }

// exp([w]x): a turn about w by |w|.
TMat3 TurnBy(const TVec3 &w) {
  const double t = std::sqrt(w.dot(w));
  const TMat3 I = TMat3::eye();
  if (t < 1e-15)
    return I;
  const TVec3 a = w * (1 / t);
  const TMat3 K(0, -a[2], a[1], a[2], 0, -a[0], -a[1], a[0], 0);
  return I + std::sin(t) * K + (1 - std::cos(t)) * (K * K);
}

// The normal equations of the poses and cameras, the points eliminated,
// stored as dense blocks of the pairs of nodes (photographs, then cameras)
// some point ties together, the lower triangle of nodes.
struct TReduced {
  std::vector<int> Size, First;           // per node: its unknowns, and the first of them
  std::vector<std::vector<int>> Adj;      // per node: the nodes up to it it meets, sorted
  std::vector<std::vector<int64_t>> At;   // where each of those blocks starts in V
  std::vector<double> V;
  double *Block(int r, int c) {
    const auto &nb = Adj[size_t(r)];
    return V.data() + At[size_t(r)][size_t(std::lower_bound(nb.begin(), nb.end(), c) - nb.begin())];
  }
};

using TMat8 = Eigen::Matrix<double, 8, 8>;
using TMat83 = Eigen::Matrix<double, 8, 3>;

} // namespace

TAdjustment AdjustBundle(const TBundle &aBundle, const std::vector<int> &aCameraOf, int aCameras,
                         const std::vector<double> &aHold, const std::atomic<bool> *aStop) {
  TAdjustment out;
  out.Bundle = aBundle;
  TBundle &b = out.Bundle;
  const size_t C = size_t(std::max(aCameras, 0));
  out.Focal.assign(C, 0.0);
  out.K1.assign(C, 0.0);
  // The placed photographs of a camera, each a node; then the cameras.
  std::vector<int> node(b.Cameras.size(), -1), photoOf;
  for (size_t i = 0; i < b.Cameras.size(); ++i)
    if (b.Cameras[i].Placed() && i < aCameraOf.size() && aCameraOf[i] >= 0 && aCameraOf[i] < aCameras) {
      node[i] = int(photoOf.size());
      photoOf.push_back(int(i));
      const size_t c = size_t(aCameraOf[i]);
      if (!(out.Focal[c] > 0)) {
        out.Focal[c] = b.Cameras[i].Focal;
        out.K1[c] = b.Cameras[i].K1;
      }
    }
  const int P = int(photoOf.size());
  if (P < 2)
    return out;
  std::vector<char> held(C, 0);
  for (size_t c = 0; c < C; ++c)
    if (c < aHold.size() && aHold[c] > 0 && out.Focal[c] > 0) {
      held[c] = 1;
      out.Focal[c] = aHold[c];
    }
  auto spread = [&](TBundle &aB, const std::vector<double> &aFocal, const std::vector<double> &aK1) {
    for (const int i : photoOf) {
      aB.Cameras[size_t(i)].Focal = aFocal[size_t(aCameraOf[size_t(i)])];
      aB.Cameras[size_t(i)].K1 = aK1[size_t(aCameraOf[size_t(i)])];
    }
  };
  spread(b, out.Focal, out.K1);
  // A camera's unknowns: its focal length where free, and k1.
  TReduced R;
  std::vector<int> camNode(C, -1);
  for (int v = 0; v < P; ++v)
    R.Size.push_back(kPoseParams);
  for (size_t c = 0; c < C; ++c)
    if (out.Focal[c] > 0) {
      camNode[c] = int(R.Size.size());
      R.Size.push_back(held[c] ? 1 : 2);
    }
  const int nodes = int(R.Size.size());
  R.First.assign(size_t(nodes) + 1, 0);
  for (int v = 0; v < nodes; ++v)
    R.First[size_t(v + 1)] = R.First[size_t(v)] + R.Size[size_t(v)];
  const int N = R.First[size_t(nodes)];
  TStopCheck stop{aStop};
  // The views that take part: of placed photographs, in front of them, of
  // points seen so twice; fixed for the whole adjustment.
  std::vector<std::vector<int>> uses(b.Points.size());
  std::vector<int> used;
  int64_t observations = 0;
  {
    std::vector<std::vector<int>> adj(static_cast<size_t>(nodes));
    std::vector<int> touched;
    int64_t pending = 0, pairs = 0;
    for (size_t p = 0; p < b.Points.size(); ++p) {
      const auto &pt = b.Points[p];
      const TVec3 X(pt.Position[0], pt.Position[1], pt.Position[2]);
      std::vector<int> &u = uses[p];
      for (size_t k = 0; k < pt.Views.size(); ++k) {
        const auto &v = pt.Views[k];
        TObs o;
        if (v.Camera >= 0 && size_t(v.Camera) < node.size() && node[size_t(v.Camera)] >= 0 &&
            Linearize(b.Cameras[size_t(v.Camera)], X, v, o))
          u.push_back(int(k));
      }
      if (u.size() < 2) {
        u.clear();
        continue;
      }
      used.push_back(int(p));
      observations += int64_t(u.size());
      pairs += int64_t(u.size() * u.size());
      if (pairs > kMaxAdjustPairs)
        return out; // refused: each step would take too long
      touched.clear();
      for (const int k : u) {
        const int cam = pt.Views[size_t(k)].Camera;
        touched.push_back(node[size_t(cam)]);
        touched.push_back(camNode[size_t(aCameraOf[size_t(cam)])]);
      }
      std::sort(touched.begin(), touched.end());
      touched.erase(std::unique(touched.begin(), touched.end()), touched.end());
      for (size_t x = 0; x < touched.size(); ++x)
        for (size_t y = 0; y <= x; ++y)
          adj[size_t(touched[x])].push_back(touched[y]);
      // Long tracks repeat the same pairs: merged now and then, and the
      // bound checked as the system grows.
      pending += int64_t(touched.size() * (touched.size() + 1) / 2);
      if (pending > 4'000'000) {
        pending = 0;
        int64_t values = 0;
        for (int v = 0; v < nodes; ++v) {
          auto &a = adj[size_t(v)];
          std::sort(a.begin(), a.end());
          a.erase(std::unique(a.begin(), a.end()), a.end());
          for (const int u : a)
            values += int64_t(R.Size[size_t(u)]) * R.Size[size_t(v)];
        }
        if (values > kMaxFactorEntries)
          return out; // refused: too large
      }
      if (stop(int64_t(u.size()))) {
        out.Stopped = true;
        return out;
      }
    }
    int64_t values = 0;
    R.Adj.resize(size_t(nodes));
    R.At.resize(size_t(nodes));
    for (int v = 0; v < nodes; ++v) {
      auto &a = adj[size_t(v)];
      a.push_back(v);
      std::sort(a.begin(), a.end());
      a.erase(std::unique(a.begin(), a.end()), a.end());
      R.Adj[size_t(v)] = a;
      for (const int u : a) {
        R.At[size_t(v)].push_back(values);
        values += int64_t(R.Size[size_t(u)]) * R.Size[size_t(v)];
      }
    }
    if (values > kMaxFactorEntries || (N > kMaxDenseUnknowns && 4 * values > kMaxFactorEntries))
      return out; // refused: too large
    R.V.assign(size_t(values), 0.0);
  }
  if (used.empty())
    return out;
  // The gauge: the first photograph's pose, and the scale by the coordinate
  // of another's translation a scaling about the first one's centre moves most.
  std::vector<char> fixed(static_cast<size_t>(N), 0);
  for (int k = 0; k < kPoseParams; ++k)
    fixed[size_t(k)] = 1;
  {
    const auto &c0 = b.Cameras[size_t(photoOf[0])];
    const TVec3 C0 = -(Rotation(c0).t() * TVec3(c0.T[0], c0.T[1], c0.T[2]));
    int at = -1;
    double most = 0;
    for (int v = 1; v < P; ++v) {
      const auto &c = b.Cameras[size_t(photoOf[size_t(v)])];
      const TVec3 move = TVec3(c.T[0], c.T[1], c.T[2]) + Rotation(c) * C0;
      for (int k = 0; k < 3; ++k)
        if (std::abs(move[k]) > most) {
          most = std::abs(move[k]);
          at = R.First[size_t(v)] + 3 + k;
        }
    }
    if (at >= 0)
      fixed[size_t(at)] = 1;
  }
  // One view linearized in the unknowns of its nodes: the pose's six, then
  // the camera's (focal length where free, k1).
  struct TView {
    Eigen::Matrix<double, 2, 8> Jc;
    Eigen::Matrix<double, 2, 3> Jp;
    Eigen::Vector2d E;
    double W = 1;
    int Photo = 0, Camera = 0;
  };
  auto linearize = [&](const TBundle &aB, size_t p, std::vector<TView> &aViews) {
    aViews.clear();
    const auto &pt = aB.Points[p];
    const TVec3 X(pt.Position[0], pt.Position[1], pt.Position[2]);
    for (const int k : uses[p]) {
      const auto &v = pt.Views[size_t(k)];
      TObs o;
      if (!Linearize(aB.Cameras[size_t(v.Camera)], X, v, o))
        return false;
      TView w;
      w.Jc.setZero();
      const int cam = aCameraOf[size_t(v.Camera)];
      for (int r = 0; r < 2; ++r) {
        for (int j = 0; j < kPoseParams; ++j)
          w.Jc(r, j) = o.Jc(r, j);
        if (held[size_t(cam)])
          w.Jc(r, 6) = o.Jc(r, 7);
        else {
          w.Jc(r, 6) = o.Jc(r, 6);
          w.Jc(r, 7) = o.Jc(r, 7);
        }
        for (int j = 0; j < 3; ++j)
          w.Jp(r, j) = o.Jp(r, j);
      }
      w.E = Eigen::Vector2d(o.Ex, o.Ey);
      w.W = HuberWeight(o.R2);
      w.Photo = node[size_t(v.Camera)];
      w.Camera = camNode[size_t(cam)];
      aViews.push_back(w);
    }
    return true;
  };
  // The loss of a model, infinite where a view went behind its camera.
  auto loss = [&](const TBundle &aB, double *aSquares) {
    double sum = 0, squares = 0;
    for (const int p : used) {
      const auto &pt = aB.Points[size_t(p)];
      const TVec3 X(pt.Position[0], pt.Position[1], pt.Position[2]);
      for (const int k : uses[size_t(p)]) {
        const auto &v = pt.Views[size_t(k)];
        TObs o;
        if (!Linearize(aB.Cameras[size_t(v.Camera)], X, v, o))
          return std::numeric_limits<double>::infinity();
        sum += HuberCost(o.R2);
        squares += o.R2;
      }
    }
    if (aSquares)
      *aSquares = squares;
    return sum;
  };
  double squares = 0;
  double cost = loss(b, &squares);
  if (!std::isfinite(cost))
    return out;
  double lambda = 1e-4;
  std::vector<TView> views;
  std::vector<double> diag(static_cast<size_t>(N));
  Eigen::VectorXd g(N), dc(N);
  for (int it = 0; it < kAdjustIterations; ++it) {
    out.Iterations = it + 1;
    // The reduced system at this model, damped by lambda.
    std::fill(R.V.begin(), R.V.end(), 0.0);
    std::fill(diag.begin(), diag.end(), 0.0);
    g.setZero();
    auto addTo = [&](int r, int rowFrom, int c, int colFrom, const TMat8 &M) {
      if (r < c)
        return; // the transposed pair comes too
      double *B = R.Block(r, c);
      const int sr = R.Size[size_t(r)], sc = R.Size[size_t(c)];
      for (int i = 0; i < sr; ++i)
        for (int j = 0; j < sc; ++j)
          B[i * sc + j] += M(rowFrom + i, colFrom + j);
    };
    auto addPair = [&](const TView &a, const TView &c, const TMat8 &M) {
      addTo(a.Photo, 0, c.Photo, 0, M);
      addTo(a.Photo, 0, c.Camera, kPoseParams, M);
      addTo(a.Camera, kPoseParams, c.Photo, 0, M);
      addTo(a.Camera, kPoseParams, c.Camera, kPoseParams, M);
    };
    auto scatter = [&](const TView &a, const Eigen::Matrix<double, 8, 1> &v) {
      for (int j = 0; j < kPoseParams; ++j)
        g(R.First[size_t(a.Photo)] + j) += v(j);
      for (int j = 0; j < R.Size[size_t(a.Camera)]; ++j)
        g(R.First[size_t(a.Camera)] + j) += v(kPoseParams + j);
    };
    // The diagonal of the undamped system comes first: the damping scales it.
    for (const int p : used) {
      if (!linearize(b, size_t(p), views))
        return out; // cannot happen: the model was checked
      for (const auto &w : views) {
        const Eigen::Matrix<double, 8, 1> d2 = (w.W * w.Jc.cwiseProduct(w.Jc).colwise().sum()).transpose();
        for (int j = 0; j < kPoseParams; ++j)
          diag[size_t(R.First[size_t(w.Photo)] + j)] += d2(j);
        for (int j = 0; j < R.Size[size_t(w.Camera)]; ++j)
          diag[size_t(R.First[size_t(w.Camera)] + j)] += d2(kPoseParams + j);
      }
    }
    std::vector<Eigen::Matrix3d> hinv(b.Points.size());
    std::vector<Eigen::Vector3d> gp(b.Points.size());
    std::vector<TMat83> W;
    for (const int p : used) {
      linearize(b, size_t(p), views);
      Eigen::Matrix3d Hpp = Eigen::Matrix3d::Zero();
      Eigen::Vector3d gpp = Eigen::Vector3d::Zero();
      W.resize(views.size());
      for (size_t a = 0; a < views.size(); ++a) {
        const TView &w = views[a];
        Hpp += w.W * w.Jp.transpose() * w.Jp;
        gpp -= w.W * w.Jp.transpose() * w.E;
        W[a] = w.W * w.Jc.transpose() * w.Jp;
        addPair(w, w, w.W * w.Jc.transpose() * w.Jc);
        scatter(w, -w.W * w.Jc.transpose() * w.E);
      }
      Hpp.diagonal() *= 1 + lambda;
      const Eigen::Matrix3d Hi = Hpp.inverse();
      for (size_t a = 0; a < views.size(); ++a) {
        const TMat83 WH = W[a] * Hi;
        scatter(views[a], -WH * gpp);
        for (size_t c = 0; c < views.size(); ++c)
          addPair(views[a], views[c], -(WH * W[c].transpose()));
      }
      hinv[size_t(p)] = Hi;
      gp[size_t(p)] = gpp;
      if (stop(int64_t(views.size() * views.size()))) {
        out.Stopped = true;
        return out;
      }
    }
    // Solved with the gauge held and every unknown nothing observes held.
    auto keep = [&](int i) { return !fixed[size_t(i)] && diag[size_t(i)] > 0; };
    auto entry = [&](int v, int u, auto &&put) {
      double *B = R.Block(v, u);
      const int sv = R.Size[size_t(v)], su = R.Size[size_t(u)];
      for (int i = 0; i < sv; ++i)
        for (int j = 0; j < su; ++j) {
          const int r = R.First[size_t(v)] + i, c = R.First[size_t(u)] + j;
          if (r < c || !keep(r) || !keep(c))
            continue;
          put(r, c, B[i * su + j] + (r == c ? lambda * diag[size_t(r)] : 0.0));
        }
    };
    Eigen::VectorXd rhs = g;
    for (int i = 0; i < N; ++i)
      if (!keep(i))
        rhs(i) = 0;
    bool solved = false;
    if (N <= kMaxDenseUnknowns) {
      Eigen::MatrixXd S = Eigen::MatrixXd::Zero(N, N);
      for (int v = 0; v < nodes; ++v)
        for (const int u : R.Adj[size_t(v)])
          entry(v, u, [&](int r, int c, double x) { S(r, c) = x; });
      for (int i = 0; i < N; ++i)
        if (!keep(i))
          S(i, i) = 1;
      Eigen::LDLT<Eigen::MatrixXd, Eigen::Lower> ldlt(S);
      if (ldlt.info() == Eigen::Success) {
        dc = ldlt.solve(rhs);
        solved = true;
      }
    } else {
      std::vector<Eigen::Triplet<double, int>> t;
      t.reserve(R.V.size());
      for (int v = 0; v < nodes; ++v)
        for (const int u : R.Adj[size_t(v)])
          entry(v, u, [&](int r, int c, double x) { t.emplace_back(r, c, x); });
      for (int i = 0; i < N; ++i)
        if (!keep(i))
          t.emplace_back(i, i, 1.0);
      TSparse S(N, N);
      S.setFromTriplets(t.begin(), t.end());
      Eigen::SimplicialLDLT<TSparse, Eigen::Lower, Eigen::AMDOrdering<int>> ldlt(S);
      if (ldlt.info() == Eigen::Success) {
        dc = ldlt.solve(rhs);
        solved = true;
      }
    }
    if (solved)
      solved = dc.allFinite();
    // The step tried: poses, cameras, then the points.
    bool better = false;
    double newCost = cost, newSquares = squares;
    TBundle next;
    std::vector<double> focal = out.Focal, k1 = out.K1;
    if (solved) {
      next = b;
      for (int v = 0; v < P; ++v) {
        auto &cam = next.Cameras[size_t(photoOf[size_t(v)])];
        const int f = R.First[size_t(v)];
        const TMat3 Rn = TurnBy(TVec3(dc(f), dc(f + 1), dc(f + 2))) * Rotation(cam);
        for (int k = 0; k < 9; ++k)
          cam.R[size_t(k)] = Rn.val[k];
        for (int k = 0; k < 3; ++k)
          cam.T[size_t(k)] += dc(f + 3 + k);
      }
      for (size_t c = 0; c < C; ++c)
        if (camNode[c] >= 0) {
          const int f = R.First[size_t(camNode[c])];
          if (held[c])
            k1[c] += dc(f);
          else {
            focal[c] += dc(f);
            k1[c] += dc(f + 1);
          }
        }
      spread(next, focal, k1);
      for (const int p : used) {
        linearize(b, size_t(p), views);
        Eigen::Vector3d r = gp[size_t(p)];
        for (const auto &w : views) {
          Eigen::Matrix<double, 8, 1> d8 = Eigen::Matrix<double, 8, 1>::Zero();
          for (int j = 0; j < kPoseParams; ++j)
            d8(j) = dc(R.First[size_t(w.Photo)] + j);
          for (int j = 0; j < R.Size[size_t(w.Camera)]; ++j)
            d8(kPoseParams + j) = dc(R.First[size_t(w.Camera)] + j);
          r -= (w.W * w.Jc.transpose() * w.Jp).transpose() * d8;
        }
        const Eigen::Vector3d dp = hinv[size_t(p)] * r;
        for (int k = 0; k < 3; ++k)
          next.Points[size_t(p)].Position[size_t(k)] += dp(k);
      }
      bool positive = true;
      for (size_t c = 0; c < C; ++c)
        positive = positive && !(camNode[c] >= 0 && !(focal[c] > 0));
      newCost = positive ? loss(next, &newSquares) : std::numeric_limits<double>::infinity();
      better = newCost < cost;
    }
    if (better) {
      const double gain = cost - newCost;
      b = std::move(next);
      out.Focal = focal;
      out.K1 = k1;
      cost = newCost;
      squares = newSquares;
      lambda = std::max(lambda / 3, 1e-12);
      if (gain <= kAdjustGain * cost)
        break;
    } else {
      lambda *= 5;
      if (lambda > 1e8)
        break; // no step lowers it: a minimum
    }
    if (stop.Now()) {
      out.Stopped = true;
      return out;
    }
  }
  out.Made = true;
  out.Squares = squares;
  out.Observations = observations;
  out.Freedom = 2 * observations - (N - 7) - 3 * int64_t(used.size());
  return out;
}

} // namespace nimbus
