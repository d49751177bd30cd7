/*
 * Orients a photograph from control-point and picture-point pairs. AssignData pairs the points by
 * ID and holds picture positions centred, in units of 1000 pixels, with z growing upward. Execute
 * then runs by mode: SolveAllPairs fits one DLT to every pair, while RunExclusion keeps only
 * fitting pairs by ExcludeWorstPairs or RunRANSAC. Both rely on SolveDLT for the least-squares fit
 * and on ComputeDLTErrors for residuals in pixels. ComputeViewPointFromDLT turns the stored model
 * into a camera position and three angles. Results stay in the F fields and reach the callbacks
 * through Synchronize, while failures travel as DoError codes.
 */
#include "cloud/DLTRANSACThread.h"

#include "foundation/vrxLeastSquares.h"
#include "foundation/vrxMathLib.h"
#include "foundation/vrxMatrix.h"
#include "foundation/vrxRound.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <new>

namespace {
constexpr double kUnitPixels = 1000.0;   // pixels per internal unit
constexpr int32_t kMaxPasses = 50;       // mode 2's reweighted passes
constexpr double kPassChange = 1e-8;     // root mean square change that ends them
// Each reweighted pass adds 2 to the progress, so the 50th pass reports 100.
constexpr int32_t kPassProgress = 2;
// Limit on rejected picks (partial check) or rejected whole samples in one GetRandomSubset call.
constexpr int32_t kSampleAttempts = 300;
// Relative tolerance of the collinearity tests: a cross product within 1e-5 times the summed
// coordinate differences counts as zero.
constexpr double kCollinear = 1e-5;
constexpr double kRadToDeg = 180.0 / 3.14159265358979323846;
// Floor that keeps UpdateIterationBound from taking the log of zero.
constexpr double kTinyLog = 1e-37;

// A control point takes part only when measured and none of its three coordinates holds the
// kUnusedCoordinate marker.
bool Usable(const TBasePointRec &aPoint) {
  return aPoint.Measured && aPoint.X != kUnusedCoordinate && aPoint.Y != kUnusedCoordinate &&
         aPoint.Z != kUnusedCoordinate;
}
} // namespace

// The constructor is protected, so the object is built with new here rather than through
// std::make_shared.
std::shared_ptr<TDLTRANSACThread> TDLTRANSACThread::Create(uint8_t aMode) {
  return std::shared_ptr<TDLTRANSACThread>(new TDLTRANSACThread(aMode));
}

// The generator starts from the steady clock; RunRANSAC reseeds it on each call.
TDLTRANSACThread::TDLTRANSACThread(uint8_t aMode)
    : FMode(aMode), FRandom(static_cast<uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count())) {}

TDLTRANSACThread::~TDLTRANSACThread() {
  FOnOThreadEnd = nullptr;
  FOnVThreadEnd = nullptr;
  FOnCThreadEnd = nullptr;
  FOnThreadEnd = nullptr;
}

void TDLTRANSACThread::AssignData(const TFocusRec &aFocus, const TPPointRec &aPrincipalPoint, int32_t aWidth,
                                  int32_t aHeight, const TBasePointArray &aBasePoints,
                                  const TPicPointArray &aPicPoints) {
  FErrorCode.store(0);
  FFocus = TFocusRec();
  FPPoint = TPPointRec();
  FBasePoints.clear();
  FOrigPicPoints.clear();
  FScaledPicPoints.clear();
  FFocus.SingleFocus = false;
  // Always kept as two focal lengths in internal units, a single focus being copied into both:
  // Focus() of 1500 pixels gives 1.5 for each.
  FFocus.FocusX = (aFocus.SingleFocus ? aFocus.Focus() : aFocus.FocusX) / kUnitPixels;
  FFocus.FocusZ = (aFocus.SingleFocus ? aFocus.Focus() : aFocus.FocusZ) / kUnitPixels;
  FPPoint.x0 = aPrincipalPoint.x0 / kUnitPixels;
  FPPoint.z0 = aPrincipalPoint.z0 / kUnitPixels;
  // Picture centre in pixels: a picture 512 wide has cx 255.5.
  const double cx = (static_cast<double>(aWidth) - 1) / 2, cz = (static_cast<double>(aHeight) - 1) / 2;
  int32_t code = 0;
  try {
    // Every pic point whose ID matches a usable base point forms a pair, so a point measured twice
    // gives two pairs; the three arrays stay index-aligned.
    for (const TBasePointRec &b : aBasePoints) {
      if (!Usable(b))
        continue;
      for (const RPicPointRec &p : aPicPoints) {
        if (p.ID != b.ID)
          continue;
        FBasePoints.push_back(b);
        FOrigPicPoints.push_back(p);
        RPicPointRec s;
        s.ID = p.ID;
        // A picture x of 755.5 in a picture 512 wide becomes 0.5; z is flipped so that it grows
        // upward.
        s.x = (p.x - cx) / kUnitPixels;
        s.z = (cz - p.z) / kUnitPixels;
        FScaledPicPoints.push_back(s);
      }
    }
  } catch (const std::bad_alloc &) {
    // Running out of memory while pairing is reported as too few pairs.
    code = srd::ecPairs;
  }
  if (code == 0 && static_cast<int32_t>(FBasePoints.size()) < kMinPairs)
    code = srd::ecPairs;
  // On failure the arrays are swapped with empty ones to return their memory, and the error fires
  // at once on the calling thread.
  if (code != 0) {
    FFocus = TFocusRec();
    FPPoint = TPPointRec();
    TBasePointArray().swap(FBasePoints);
    TPicPointArray().swap(FOrigPicPoints);
    TPicPointArray().swap(FScaledPicPoints);
    DoError(code);
  }
}

void TDLTRANSACThread::ClearResults() {
  FDLTModel.fill(0.0);
  FViewPoint = TViewPointRec();
  FDLTErrors.clear();
  FPicInliers.clear();
  FBaseInliers.clear();
}

void TDLTRANSACThread::Execute() {
  ClearResults();
  if (FMode == kModeViewPoint) {
    bool ok = false;
    if (!Halted())
      ok = SolveAllPairs();
    if (ok && !Halted())
      ComputeViewPointFromDLT();
    if (FOnVThreadEnd && !Terminated())
      Synchronize([this] {
        // Checked again inside the synchronized call, where the callback actually runs.
        if (!FOnVThreadEnd || Terminated())
          return;
        const TViewPointRec &v = FViewPoint;
        // Any non-zero field counts as a computed view point; success also needs residuals and no
        // stop.
        const bool any = v.Xs != 0 || v.Ys != 0 || v.Zs != 0 || v.Alpha != 0 || v.Omega != 0 || v.Kappa != 0;
        FOnVThreadEnd(any && !FDLTErrors.empty() && !Stopped(), FViewPoint, FDLTErrors);
      });
  } else if (FMode == kModeExclude || FMode == kModeComposite) {
    bool ok = false;
    if (!Halted())
      ok = RunExclusion();
    if (FMode == kModeExclude) {
      if (FOnOThreadEnd && !Terminated())
        Synchronize([this] {
          if (FOnOThreadEnd && !Terminated())
            FOnOThreadEnd(!FPicInliers.empty() && !FBaseInliers.empty() && !FDLTErrors.empty() && !Stopped(),
                          FPicInliers, FBaseInliers, FDLTErrors);
        });
    } else {
      // Composite mode derives the camera from FDLTModel, which TakeInliers set to the winning
      // exclusion model.
      if (ok && !Halted())
        ComputeViewPointFromDLT();
      if (FOnCThreadEnd && !Terminated())
        Synchronize([this] {
          if (!FOnCThreadEnd || Terminated())
            return;
          const TViewPointRec &v = FViewPoint;
          const bool any = v.Xs != 0 || v.Ys != 0 || v.Zs != 0 || v.Alpha != 0 || v.Omega != 0 || v.Kappa != 0;
          FOnCThreadEnd(!FPicInliers.empty() && !FBaseInliers.empty() && !FDLTErrors.empty() && any && !Stopped(),
                        FViewPoint, FPicInliers, FBaseInliers, FDLTErrors);
        });
    }
  }
  // The general end callback follows the mode's own callback, and also fires for an unknown mode.
  if (FOnThreadEnd && !Terminated())
    Synchronize([this] {
      if (FOnThreadEnd && !Terminated())
        FOnThreadEnd();
    });
}

bool TDLTRANSACThread::RunExclusion() {
  // Algorithm 1 drops pairs one at a time; 2 to 5 pick RANSAC scoring with partial sample checks,
  // at most 2000 rounds and 0.995 confidence; any other value gives no result.
  if (FAlgorithm == 1)
    return ExcludeWorstPairs();
  if (FAlgorithm >= 2 && FAlgorithm <= 5)
    return RunRANSAC(true, 2000, 0.995);
  return false;
}

bool TDLTRANSACThread::SolveDLT(const TBasePointArray &aBase, const TPicPointArray &aPic, TDLTArray &aModel,
                                bool aRepeat) {
  DoError(0);
  aModel.fill(0.0);
  const size_t n = aBase.size();
  if (n != aPic.size() || n < static_cast<size_t>(kMinPairs)) {
    DoError(srd::ecPairs);
    return false;
  }
  // Two equations per pair, row k for x and row n + k for z: six pairs give 12 equations for the
  // 11 parameters.
  const int32_t rows = static_cast<int32_t>(2 * n);
  TMatrix a, l, x;
  TLeastSquares ls;
  try {
    a.CreateMatrix(11, rows);
    l.CreateMatrix(1, rows);
    x.CreateMatrix(1, 11);
  } catch (const std::bad_alloc &) {
    DoError(srd::ecMemory);
    return false;
  }
  if (a.ErrorCode() != 0 || l.ErrorCode() != 0 || x.ErrorCode() != 0) {
    DoError(srd::ecMemory);
    return false;
  }
  ls.SetMatrixA(&a);
  ls.SetMatrixL(&l);
  ls.SetMatrixX(&x);
  ls.SetAlgorithm(TLeastSquaresAlgorithm::lsaGauss);
  ls.SetUseWeight(false);
  ls.SetUseVCMatrix(false);
  ls.SetUseFactor(false);
  ls.SetSign(false);
  if (aRepeat)
    DoProcChange(0);
  int32_t progress = 0;
  for (int32_t pass = 0; pass < (aRepeat ? kMaxPasses : 1); ++pass) {
    const TDLTArray old = aModel;
    for (size_t k = 0; k < n; ++k) {
      const double X = aBase[k].X, Y = aBase[k].Y, Z = aBase[k].Z;
      const double px = aPic[k].x, pz = aPic[k].z;
      // D is the previous pass's denominator. The first pass has a zero model, so D is 1 and the
      // fit is the plain linear DLT. Later passes divide each equation by D, so its residual
      // matches the picture residual of the previous model.
      const double D = aModel[8] * X + aModel[9] * Y + aModel[10] * Z + 1;
      double *r1 = a.GetScanLine(static_cast<int32_t>(k));
      double *r2 = a.GetScanLine(static_cast<int32_t>(n + k));
      const double v[11] = {X / D, Y / D, Z / D, 1 / D, 0, 0, 0, 0, -px * X / D, -px * Y / D, -px * Z / D};
      const double w[11] = {0, 0, 0, 0, X / D, Y / D, Z / D, 1 / D, -pz * X / D, -pz * Y / D, -pz * Z / D};
      std::copy(v, v + 11, r1);
      std::copy(w, w + 11, r2);
      l.SetValue(static_cast<int32_t>(k), 0, -px / D);
      l.SetValue(static_cast<int32_t>(n + k), 0, -pz / D);
    }
    ls.Calculate(false);
    // A failed solve or any non-finite parameter leaves a zero model and ecSolve.
    bool finite = ls.ErrorCode() == 0 && x.Height() == 11;
    for (int32_t i = 0; finite && i < 11; ++i)
      finite = std::isfinite(x.GetValue(i, 0));
    if (!finite) {
      aModel.fill(0.0);
      DoError(srd::ecSolve);
      return false;
    }
    for (int32_t i = 0; i < 11; ++i)
      aModel[static_cast<size_t>(i)] = x.GetValue(i, 0);
    if (!aRepeat)
      break;
    progress += kPassProgress;
    DoProcChange(progress);
    double change = 0;
    for (size_t i = 0; i < 11; ++i)
      change += (aModel[i] - old[i]) * (aModel[i] - old[i]);
    // Passes end early on a root mean square change of the 11 parameters of at most 1e-8, or on a
    // halt.
    if (std::sqrt(change / 11) <= kPassChange || Halted())
      break;
  }
  if (aRepeat)
    DoProcChange(100);
  return true;
}

// Residuals are taken for every assigned pair, not only those the model was fitted to, so a
// candidate is judged against all pairs.
bool TDLTRANSACThread::ComputeDLTErrors(const TDLTArray &aModel, TDLTErrorArray &aErrors) {
  aErrors.clear();
  const size_t n = std::min(FBasePoints.size(), FScaledPicPoints.size());
  try {
    aErrors.resize(n);
  } catch (const std::bad_alloc &) {
    DoError(srd::ecMemory);
    return false;
  }
  const TDLTArray &L = aModel;
  for (size_t k = 0; k < n; ++k) {
    const double X = FBasePoints[k].X, Y = FBasePoints[k].Y, Z = FBasePoints[k].Z;
    const double D = L[8] * X + L[9] * Y + L[10] * Z + 1;
    const double x1 = (L[0] * X + L[1] * Y + L[2] * Z + L[3]) / D;
    const double z1 = (L[4] * X + L[5] * Y + L[6] * Z + L[7]) / D;
    const double dx = FScaledPicPoints[k].x - x1, dz = FScaledPicPoints[k].z - z1;
    aErrors[k].ID = FBasePoints[k].ID;
    // dx 0.0003 and dz 0.0004 give 0.0005 units, reported as 0.5 pixels, the default threshold.
    aErrors[k].err = kUnitPixels * std::sqrt(dx * dx + dz * dz);
    // A point on the camera's plane has no picture position: its residual is
    // no number, which must not pass as a fit.
    if (std::isnan(aErrors[k].err))
      aErrors[k].err = std::numeric_limits<double>::infinity();
  }
  return true;
}

bool TDLTRANSACThread::SolveAllPairs() {
  DoError(0);
  ClearResults();
  if (FBasePoints.size() != FScaledPicPoints.size() || FBasePoints.size() < static_cast<size_t>(kMinPairs))
    return false;
  if (Halted())
    return false;
  TDLTArray model{};
  // Mode 2's fit uses all pairs with reweighted passes; the model and errors are stored only when
  // every step succeeds.
  if (!SolveDLT(FBasePoints, FScaledPicPoints, model, true) || Halted())
    return false;
  TDLTErrorArray errors;
  if (!ComputeDLTErrors(model, errors))
    return false;
  try {
    FDLTErrors = std::move(errors);
    FDLTModel = model;
  } catch (const std::bad_alloc &) {
    ClearResults();
    DoError(srd::ecMemory);
    return false;
  }
  return true;
}

bool TDLTRANSACThread::ComputeViewPointFromDLT() {
  DoError(0);
  const TDLTArray &L = FDLTModel;
  TMatrix m, mi, v, c, rp, r;
  m.CreateMatrix(3, 3);
  v.CreateMatrix(1, 3);
  rp.CreateMatrix(3, 3);
  if (m.ErrorCode() != 0 || v.ErrorCode() != 0 || rp.ErrorCode() != 0) {
    DoError(srd::ecMemory);
    return false;
  }
  // The projection centre makes both numerators and the denominator zero, so it solves M c = -(L3,
  // L7, 1), with M's rows taken from L0-L2, L4-L6 and L8-L10.
  const double rows[3][3] = {{L[0], L[1], L[2]}, {L[4], L[5], L[6]}, {L[8], L[9], L[10]}};
  for (int32_t i = 0; i < 3; ++i)
    for (int32_t j = 0; j < 3; ++j)
      m.SetValue(i, j, rows[i][j]);
  v.SetValue(0, 0, -L[3]);
  v.SetValue(1, 0, -L[7]);
  v.SetValue(2, 0, -1);
  mi.InvertMatrix(m);
  if (mi.ErrorCode() != 0) {
    DoError(srd::ecViewPoint);
    return false;
  }
  c.MultiMatrix(mi, v);
  if (c.ErrorCode() != 0) {
    DoError(srd::ecViewPoint);
    return false;
  }
  const double fx = FFocus.FocusX, fz = FFocus.FocusZ, x0 = FPPoint.x0, z0 = FPPoint.z0;
  // Rotation rows recovered with the principal point and focal lengths, still scaled by the length
  // of (L8, L9, L10).
  const double rr[3][3] = {{(x0 * L[8] - L[0]) / fx, (x0 * L[9] - L[1]) / fx, (x0 * L[10] - L[2]) / fx},
                           {(z0 * L[8] - L[4]) / fz, (z0 * L[9] - L[5]) / fz, (z0 * L[10] - L[6]) / fz},
                           {L[8], L[9], L[10]}};
  for (int32_t i = 0; i < 3; ++i)
    for (int32_t j = 0; j < 3; ++j)
      rp.SetValue(i, j, rr[i][j]);
  const double det = rp.Determinant();
  if (std::isnan(det) || rp.ErrorCode() != 0) {
    DoError(srd::ecViewPoint);
    return false;
  }
  // Dividing by that length and multiplying by the determinant's sign gives a positive
  // determinant. A zero determinant zeroes the matrix, and the 0/0 in alpha then ends in
  // ecViewPoint.
  const double s = det > 0 ? 1.0 : (det < 0 ? -1.0 : 0.0);
  r.SMultiMatrix(s / std::sqrt(L[8] * L[8] + L[9] * L[9] + L[10] * L[10]), rp);
  if (r.ErrorCode() != 0) {
    DoError(srd::ecViewPoint);
    return false;
  }
  // asin keeps t within -90 to 90 degrees.
  const double t = -std::asin(r.GetValue(0, 2)) * kRadToDeg;
  const double kappa = std::fabs(180 - t) < std::fabs(t) ? 180 - t : t;
  double alpha = 0, omega = 0;
  // At a kappa of exactly plus or minus 90 degrees alpha and omega are not determined and stay 0.
  if (std::fabs(kappa) != 90) {
    // A zero divisor gives an infinite quotient and so +-90 degrees.
    alpha = std::atan(-r.GetValue(0, 1) / r.GetValue(0, 0)) * kRadToDeg;
    // The atan quotient alone spans -90 to 90; adding 180 when cos(kappa) and r(0,0) do not share
    // a sign puts alpha in the other half turn.
    if (CosDeg(kappa) * r.GetValue(0, 0) <= 0)
      alpha += 180;
    const double w = std::atan(-r.GetValue(1, 2) / r.GetValue(2, 2)) * kRadToDeg;
    // Omega lies 90 degrees from the atan angle, on the side chosen by the sign of cos(kappa)
    // times r(2,2).
    omega = CosDeg(kappa) * r.GetValue(2, 2) > 0 ? w - 90 : 90 - w;
  }
  if (std::isnan(kappa) || std::isnan(alpha) || std::isnan(omega) || !std::isfinite(c.GetValue(0, 0)) ||
      !std::isfinite(c.GetValue(1, 0)) || !std::isfinite(c.GetValue(2, 0))) {
    DoError(srd::ecViewPoint);
    return false;
  }
  // A halt leaves FViewPoint untouched and sets no error.
  if (Halted())
    return false;
  FViewPoint = {c.GetValue(0, 0), c.GetValue(1, 0), c.GetValue(2, 0), alpha, omega, kappa};
  return true;
}

// Inliers take original pixel coordinates from FOrigPicPoints, not the scaled ones; the stored
// errors cover every pair, flagged or not.
bool TDLTRANSACThread::TakeInliers(const std::vector<char> &aMask, const TDLTErrorArray &aErrors,
                                   const TDLTArray &aModel) {
  try {
    FPicInliers.clear();
    FBaseInliers.clear();
    for (size_t i = 0; i < aMask.size(); ++i)
      if (aMask[i]) {
        FPicInliers.push_back(FOrigPicPoints[i]);
        FBaseInliers.push_back(FBasePoints[i]);
      }
    FDLTErrors = aErrors;
    FDLTModel = aModel;
  } catch (const std::bad_alloc &) {
    ClearResults();
    DoError(srd::ecMemory);
    return false;
  }
  return true;
}

// Refits on the working set, drops the flagged pair with the worst residual beyond FThreshold, and
// repeats until none is beyond it or six remain.
bool TDLTRANSACThread::ExcludeWorstPairs() {
  DoError(0);
  const size_t n = FBasePoints.size();
  if (n != FScaledPicPoints.size() || n < static_cast<size_t>(kMinPairs))
    return false;
  std::vector<char> flags;
  TBasePointArray base;
  TPicPointArray pic;
  try {
    flags.assign(n, 1);
    base = FBasePoints;
    pic = FScaledPicPoints;
  } catch (const std::bad_alloc &) {
    DoError(srd::ecMemory);
    return false;
  }
  // With exactly six pairs there is one fit and nothing to drop.
  const double step = n > static_cast<size_t>(kMinPairs) ? 100.0 / static_cast<double>(n - kMinPairs) : 100.0;
  // Ten pairs give a step of 25, one for each of the at most four drops.
  double pos = 0;
  DoProcChange(pos);
  TDLTArray model{};
  TDLTErrorArray errors;
  bool exceeded = true;
  bool failed = false;
  for (;;) {
    // Each round's residuals cover all n pairs; dropped pairs are skipped through flags.
    if (!SolveDLT(base, pic, model, false) || Halted()) {
      failed = true;
      break;
    }
    if (!ComputeDLTErrors(model, errors) || Halted()) {
      failed = true;
      break;
    }
    // The flagged pair with the largest residual beyond the limit; the first
    // in pair order among equals.
    int64_t worst = -1;
    for (size_t i = 0; i < n; ++i)
      if (flags[i] && errors[i].err > FThreshold && (worst < 0 || errors[i].err > errors[static_cast<size_t>(worst)].err))
        worst = static_cast<int64_t>(i);
    exceeded = worst >= 0;
    // With six pairs left nothing is dropped even when one is beyond the limit; the loop then ends
    // with exceeded true and no result.
    if (exceeded && base.size() > static_cast<size_t>(kMinPairs)) {
      flags[static_cast<size_t>(worst)] = 0;
      // Its place in the working set: the flagged pairs before it.
      size_t at = 0;
      for (size_t i = 0; i < static_cast<size_t>(worst); ++i)
        at += flags[i] ? 1 : 0;
      // flags 1, 0, 1, 1 with worst 3 give at = 2.
      base.erase(base.begin() + static_cast<std::ptrdiff_t>(at));
      pic.erase(pic.begin() + static_cast<std::ptrdiff_t>(at));
    }
    pos += step;
    DoProcChange(pos);
    if (!exceeded || base.size() == static_cast<size_t>(kMinPairs) || Halted())
      break;
  }
  // The last round may have dropped a pair: a final fit with six pairs left
  // and no residual beyond the limit is not reached in that case.
  bool ok = false;
  if (!failed && ErrorCode() == 0 && !exceeded && !Halted())
    ok = TakeInliers(flags, errors, model);
  DoProcChange(100);
  return ok;
}

// Rejects a sample when some three of its first aCount points are nearly collinear. (0,0,0),
// (1,1,1) and (2,2,2) give a zero cross product and false.
bool TDLTRANSACThread::CheckSubset3D(bool aCheckPartial, int32_t aCount, const TBasePointArray &aPoints) {
  if (aCount <= 2)
    return true;
  aCount = std::min<int32_t>(aCount, static_cast<int32_t>(aPoints.size()));
  // With aCheckPartial only the triples holding the last point are tested, earlier ones having
  // passed when they were added.
  for (int32_t i = aCheckPartial ? aCount - 1 : 0; i < aCount; ++i)
    for (int32_t j = 0; j < i; ++j) {
      for (int32_t k = 0; k < j; ++k) {
        const auto &pi = aPoints[static_cast<size_t>(i)], &pj = aPoints[static_cast<size_t>(j)],
                   &pk = aPoints[static_cast<size_t>(k)];
        const double d1[3] = {pj.X - pi.X, pj.Y - pi.Y, pj.Z - pi.Z};
        const double d2[3] = {pk.X - pi.X, pk.Y - pi.Y, pk.Z - pi.Z};
        const double c[3] = {d1[1] * d2[2] - d1[2] * d2[1], d1[2] * d2[0] - d1[0] * d2[2],
                             d1[0] * d2[1] - d1[1] * d2[0]};
        double sum = 0;
        for (int q = 0; q < 3; ++q)
          sum += std::fabs(d1[q]) + std::fabs(d2[q]);
        const double lim = kCollinear * sum;
        if (std::fabs(c[0]) <= lim && std::fabs(c[1]) <= lim && std::fabs(c[2]) <= lim)
          return false;
      }
    }
  return true;
}

// The same test on picture points, with the scalar cross product of the two difference vectors.
bool TDLTRANSACThread::CheckSubset2D(bool aCheckPartial, int32_t aCount, const TPicPointArray &aPoints) {
  if (aCount <= 2)
    return true;
  aCount = std::min<int32_t>(aCount, static_cast<int32_t>(aPoints.size()));
  for (int32_t i = aCheckPartial ? aCount - 1 : 0; i < aCount; ++i)
    for (int32_t j = 0; j < i; ++j) {
      for (int32_t k = 0; k < j; ++k) {
        const auto &pi = aPoints[static_cast<size_t>(i)], &pj = aPoints[static_cast<size_t>(j)],
                   &pk = aPoints[static_cast<size_t>(k)];
        const double d1x = pj.x - pi.x, d1z = pj.z - pi.z, d2x = pk.x - pi.x, d2z = pk.z - pi.z;
        if (std::fabs(d2x * d1z - d2z * d1x) <=
            kCollinear * (std::fabs(d1x) + std::fabs(d1z) + std::fabs(d2x) + std::fabs(d2z)))
          return false;
      }
    }
  return true;
}

bool TDLTRANSACThread::GetRandomSubset(bool aCheckPartial, int32_t aAttemptLimit, TBasePointArray &aBaseSample,
                                       TPicPointArray &aPicSample) {
  const int32_t n = static_cast<int32_t>(FBasePoints.size());
  if (n < kMinPairs)
    return false;
  aBaseSample.resize(kMinPairs);
  aPicSample.resize(kMinPairs);
  // Indices are drawn, reduced modulo n, and redrawn while already in the sample, so the six are
  // distinct.
  std::uniform_int_distribution<int32_t> draw(0, 2147483646);
  int32_t attempts = 0;
  int32_t idx[kMinPairs];
  for (;;) {
    int32_t i = 0;
    while (i < kMinPairs && attempts < aAttemptLimit) {
      int32_t pick = 0;
      bool fresh = false;
      while (!fresh) {
        pick = draw(FRandom) % n;
        fresh = std::find(idx, idx + i, pick) == idx + i;
      }
      idx[i] = pick;
      aBaseSample[static_cast<size_t>(i)] = FBasePoints[static_cast<size_t>(pick)];
      aPicSample[static_cast<size_t>(i)] = FScaledPicPoints[static_cast<size_t>(pick)];
      // In partial mode a pick that forms a collinear triple counts one attempt and its slot is
      // drawn again, keeping the accepted picks.
      if (aCheckPartial &&
          (!CheckSubset3D(true, i + 1, aBaseSample) || !CheckSubset2D(true, i + 1, aPicSample))) {
        ++attempts;
        continue;
      }
      ++i;
    }
    if (i < kMinPairs || attempts >= aAttemptLimit)
      return false;
    if (aCheckPartial)
      return true;
    // Without partial checks all six are tested together, and a rejected set costs one attempt
    // before a fresh set.
    if (CheckSubset3D(false, kMinPairs, aBaseSample) && CheckSubset2D(false, kMinPairs, aPicSample))
      return true;
    ++attempts;
    if (attempts >= aAttemptLimit)
      return false;
  }
}

// The RANSAC bound log(1 - p) / log(1 - (1 - e)^6) for six-pair samples; it is never raised. With
// p 0.995 and e 0.5 the quotient is 5.298 / 0.01575, about 336.4, which TryRound32 rounds.
int32_t TDLTRANSACThread::UpdateIterationBound(int32_t aBound, double aConfidence, double aOutlierShare) {
  const double p = std::clamp(aConfidence, 0.0, 1.0);
  const double e = std::clamp(aOutlierShare, 0.0, 1.0);
  // std::clamp passes NaN through, so a NaN input is still caught here.
  if (std::isnan(p) || std::isnan(e)) {
    DoError(srd::ecIterationBound);
    return aBound;
  }
  double num = std::max(1.0 - p, kTinyLog);
  double den = 1.0 - std::pow(1.0 - e, kMinPairs);
  // No outliers makes (1 - e)^6 equal 1 and den 0, so the bound is left unchanged.
  if (den < kTinyLog)
    return aBound;
  num = std::log(num);
  den = std::log(den);
  // The bound is also kept when the new one would be no smaller, tested by multiplication so no
  // oversized quotient is rounded.
  if (den >= 0 || -num >= static_cast<double>(aBound) * (-den))
    return aBound;
  int32_t bound = aBound;
  if (!TryRound32(num / den, bound)) {
    DoError(srd::ecIterationBound);
    return aBound;
  }
  return bound;
}

bool TDLTRANSACThread::RunRANSAC(bool aCheckPartial, int32_t aIterationBound, double aConfidence) {
  DoError(0);
  FRounds = 0;
  const size_t n = FBasePoints.size();
  if (n != FScaledPicPoints.size() || n < static_cast<size_t>(kMinPairs))
    return false;
  int32_t bound = aIterationBound;
  TBasePointArray baseSample;
  TPicPointArray picSample;
  std::vector<char> mask, bestMask;
  try {
    // With exactly six pairs the only sample is the whole set, so one round is made.
    if (n == static_cast<size_t>(kMinPairs)) {
      baseSample = FBasePoints;
      picSample = FScaledPicPoints;
      bound = 1;
    } else {
      baseSample.resize(kMinPairs);
      picSample.resize(kMinPairs);
    }
    mask.assign(n, 0);
  } catch (const std::bad_alloc &) {
    DoError(srd::ecMemory);
    return false;
  }
  DoProcChange(0);
  FRandom.seed(static_cast<uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count()));
  TDLTArray bestModel{};
  TDLTErrorArray bestErrors;
  // Scores 3 and 4 are sums of pixels, bounded by n x the limit. Score 5 is
  // a count-like number to be raised: starting it at a pixel sum would let
  // no candidate win once the limit is a few pixels.
  double bestScore = FAlgorithm == 5 ? 0.0 : static_cast<double>(n) * FThreshold;
  int32_t bestCount = 0;
  int32_t round = 0;
  TDLTArray model{};
  TDLTErrorArray errors;
  // A sampling failure ends the search with the best so far kept. A failed solve or residual step
  // also leaves its error code, which rejects the result.
  while (round < bound && !Halted()) {
    if (n > static_cast<size_t>(kMinPairs) && !GetRandomSubset(aCheckPartial, kSampleAttempts, baseSample, picSample))
      break;
    if (!SolveDLT(baseSample, picSample, model, false) || Halted())
      break;
    if (!ComputeDLTErrors(model, errors) || Halted())
      break;
    int32_t m = 0;
    for (size_t i = 0; i < n; ++i) {
      mask[i] = errors[i].err <= FThreshold ? 1 : 0;
      m += mask[i];
    }
    bool wins = false;
    switch (FAlgorithm) {
    case 2:
      // Algorithm 2 counts inliers: a winner needs at least six and strictly more than the best,
      // so ties keep the earlier one.
      wins = m > std::max(bestCount, 5);
      break;
    case 3:
    case 4: {
      // Residuals are capped at FThreshold and summed, and the lower sum wins. With threshold 0.5,
      // residuals 0.1, 0.2 and 3.0 sum to 0.8.
      if ((FAlgorithm == 3 && m >= kMinPairs) || (FAlgorithm == 4 && m >= std::max(bestCount, kMinPairs))) {
        double s = 0;
        for (size_t i = 0; i < n; ++i)
          s += errors[i].err < FThreshold ? errors[i].err : FThreshold;
        wins = s < bestScore;
        if (wins && FAlgorithm == 3)
          bestScore = s;
      }
      break;
    }
    case 5: {
      // Algorithm 5 adds (err / sigma) squared for inliers within two standard deviations of their
      // own residuals and 1 for the others; the higher total wins.
      if (m >= kMinPairs) {
        double mean = 0;
        for (size_t i = 0; i < n; ++i)
          if (mask[i])
            mean += errors[i].err;
        mean /= m;
        double var = 0;
        for (size_t i = 0; i < n; ++i)
          if (mask[i])
            var += (errors[i].err - mean) * (errors[i].err - mean);
        const double sigma = std::sqrt(var / m);
        double t = 0;
        for (size_t i = 0; i < n; ++i)
          if (mask[i]) {
            const double q = errors[i].err / sigma;
            t += q < 2 ? q * q : 1;
          }
        wins = t > bestScore;
        if (wins)
          bestScore = t;
      }
      break;
    }
    default:
      break;
    }
    if (wins) {
      try {
        bestMask = mask;
        bestErrors = errors;
      } catch (const std::bad_alloc &) {
        DoError(srd::ecMemory);
        break;
      }
      bestModel = model;
      bestCount = m;
      // Twenty pairs with ten inliers give an outlier share of 0.5, which can lower the bound to
      // about 336.
      bound = UpdateIterationBound(bound, aConfidence, static_cast<double>(n - static_cast<size_t>(m)) / n);
      if (ErrorCode() != 0)
        break;
    }
    ++round;
    // Progress is rounds over the current bound, so it jumps when the bound shrinks.
    DoProcChange(static_cast<double>(round) * 100.0 / bound);
  }
  FRounds = round;
  DoProcChange(100);
  // A result needs a winner and no error code.
  if (ErrorCode() == 0 && bestCount >= 1 && !Halted())
    return TakeInliers(bestMask, bestErrors, bestModel);
  return false;
}
