#include "registration/PntTrsTypes.h"
#include "support/ExternalTool.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <eigen3/Eigen/Dense>

#include <cmath>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr double kDeg = 3.14159265358979323846 / 180.0;

struct Pose {
  double A, W, K, dX, dY, dZ, M;
};

// Scan points and their base positions under a known pose (plus noise).
void MakePairs(TPntTrsCalculator &c, const Pose &p, int n, double noise, std::mt19937 &rng,
               std::vector<RPoint3DDbl> *aReg = nullptr, std::vector<RPoint3DDbl> *aBase = nullptr) {
  TTransformMatrix m;
  PntTrsBuildMatrix(m, p.A, p.W, p.K, p.dX, p.dY, p.dZ, p.M);
  std::uniform_real_distribution<double> u(-40.0, 40.0);
  std::normal_distribution<double> e(0.0, noise > 0 ? noise : 1.0);
  c.Points1().Clear();
  c.Points2().Clear();
  for (int i = 0; i < n; ++i) {
    const RPoint3DDbl r{u(rng), u(rng), u(rng) / 4};
    RPoint3DDbl b{m[0] * r.X + m[1] * r.Y + m[2] * r.Z + m[3], m[4] * r.X + m[5] * r.Y + m[6] * r.Z + m[7],
                  m[8] * r.X + m[9] * r.Y + m[10] * r.Z + m[11]};
    if (noise > 0) {
      b.X += e(rng);
      b.Y += e(rng);
      b.Z += e(rng);
    }
    c.Points1().AddPoint(std::to_string(i), b.X, b.Y, b.Z);
    c.Points2().AddPoint(std::to_string(i), r.X, r.Y, r.Z);
    if (aReg)
      aReg->push_back(r);
    if (aBase)
      aBase->push_back(b);
  }
}

} // namespace

// Round trips against Eigen's closed-form least-squares similarity: large
// turns about the vertical, tilts up to 60 degrees, scales 1 +- 1e-4, noise
// 0 to 1 mm, 3 to 20 pairs.
TEST(PntTrsCalculator, IterativeSolutionEqualsClosedFormLeastSquares) {
  std::mt19937 rng(20);
  std::uniform_real_distribution<double> aDist(91.0, 179.0), tilt(-60.0, 60.0), shift(-1000.0, 1000.0),
      ds(-1e-4, 1e-4);
  int cases = 0;
  for (int n : {3, 4, 8, 20})
    for (double noise : {0.0, 0.0005, 0.001})
      for (bool scale : {false, true})
        for (int rep = 0; rep < 4; ++rep) {
          const double sign = rep % 2 ? -1.0 : 1.0;
          const Pose p{sign * aDist(rng) * kDeg, tilt(rng) * kDeg, tilt(rng) * kDeg, shift(rng), shift(rng),
                       shift(rng) / 10, scale ? 1.0 + ds(rng) : 1.0};
          TPntTrsCalculator c;
          c.SetAngleAccuracy(1e-10);
          c.SetCalcScale(scale);
          std::vector<RPoint3DDbl> reg, base;
          MakePairs(c, p, n, noise, rng, &reg, &base);
          c.Calculate(true);
          SCOPED_TRACE(testing::Message() << "n=" << n << " noise=" << noise << " scale=" << scale << " A="
                                          << p.A / kDeg << " W=" << p.W / kDeg << " K=" << p.K / kDeg);
          ASSERT_EQ(c.ErrorCode(), 0);
          Eigen::Matrix3Xd src(3, n), dst(3, n);
          for (int i = 0; i < n; ++i) {
            src.col(i) << reg[i].X, reg[i].Y, reg[i].Z;
            dst.col(i) << base[i].X, base[i].Y, base[i].Z;
          }
          const Eigen::Matrix4d ref = Eigen::umeyama(src, dst, scale);
          for (int i = 0; i < 3; ++i) {
            for (int j = 0; j < 3; ++j)
              EXPECT_NEAR(c.TransformMatrix()[i * 4 + j], ref(i, j), 1e-9) << i << "," << j;
            EXPECT_NEAR(c.TransformMatrix()[i * 4 + 3], ref(i, 3), 1e-7) << "shift " << i;
          }
          EXPECT_EQ(c.TransformMatrix()[15], 1.0);
          if (noise == 0.0) {
            EXPECT_NEAR(c.Scale(), p.M, 1e-12);
            EXPECT_LT(c.MaxDeltaAbs(), 1e-9);
          }
          EXPECT_GT(c.Angles().Z, -180.0);
          EXPECT_LE(c.Angles().Z, 180.0);
          ++cases;
        }
  EXPECT_EQ(cases, 96);
}

// Poses drawn uniformly over all rotations (most turn by more than 90
// degrees, about any axis), turns within a hair of 180 degrees and exactly
// 180, with and without a scale, on 4 to 12 pairs: every solution is the
// known transform, and the iteration settles well inside its step limit.
TEST(PntTrsCalculator, EveryRotationConvergesToTheKnownTransform) {
  std::mt19937 rng(24);
  std::normal_distribution<double> g(0.0, 1.0);
  std::uniform_real_distribution<double> shift(-5000.0, 5000.0);
  // A rotation matrix from a unit quaternion (w, x, y, z).
  auto fromQuaternion = [](double w, double x, double y, double z) {
    const double n = std::sqrt(w * w + x * x + y * y + z * z);
    w /= n, x /= n, y /= n, z /= n;
    return Eigen::Matrix3d{{w * w + x * x - y * y - z * z, 2 * (x * y - w * z), 2 * (x * z + w * y)},
                           {2 * (x * y + w * z), w * w - x * x + y * y - z * z, 2 * (y * z - w * x)},
                           {2 * (x * z - w * y), 2 * (y * z + w * x), w * w - x * x - y * y + z * z}};
  };
  auto aboutAxis = [&](double deg, Eigen::Vector3d axis) {
    return Eigen::Matrix3d(Eigen::AngleAxisd(deg * kDeg, axis.normalized()));
  };
  std::vector<std::pair<std::string, Eigen::Matrix3d>> turns;
  for (int i = 0; i < 20; ++i)
    turns.emplace_back("random " + std::to_string(i), fromQuaternion(g(rng), g(rng), g(rng), g(rng)));
  const Eigen::Vector3d axes[] = {Eigen::Vector3d::UnitX(), Eigen::Vector3d::UnitY(), Eigen::Vector3d::UnitZ(),
                                  Eigen::Vector3d(1, -2, 0.5)};
  for (const Eigen::Vector3d &axis : axes)
    for (double deg : {179.999, 180.0, -179.9, 135.0}) {
      std::ostringstream name;
      name << deg << " about (" << axis.transpose() << ")";
      turns.emplace_back(name.str(), aboutAxis(deg, axis));
    }
  int cases = 0;
  for (const auto &[name, rot] : turns)
    for (double scale : {1.0, 1.0001, 0.6, 1.8})
      for (int n : {4, 12}) {
        const bool calcScale = scale != 1.0 || n == 12;
        SCOPED_TRACE(testing::Message() << name << " scale=" << scale << " n=" << n);
        const Eigen::Vector3d t(shift(rng), shift(rng), shift(rng) / 50);
        TPntTrsCalculator c;
        c.SetCalcScale(calcScale);
        std::uniform_real_distribution<double> u(-40.0, 40.0);
        for (int i = 0; i < n; ++i) {
          const Eigen::Vector3d r(u(rng), u(rng), u(rng) / 4);
          const Eigen::Vector3d b = scale * rot * r + t;
          c.Points1().AddPoint(std::to_string(i), b.x(), b.y(), b.z());
          c.Points2().AddPoint(std::to_string(i), r.x(), r.y(), r.z());
        }
        c.Calculate(true);
        ASSERT_EQ(c.ErrorCode(), 0);
        EXPECT_NEAR(c.Scale(), scale, 1e-9);
        for (int i = 0; i < 3; ++i) {
          for (int j = 0; j < 3; ++j)
            EXPECT_NEAR(c.TransformMatrix()[i * 4 + j], scale * rot(i, j), 1e-9) << i << "," << j;
          EXPECT_NEAR(c.TransformMatrix()[i * 4 + 3], t(i), 1e-6);
        }
        EXPECT_LT(c.MaxDeltaAbs(), 1e-6);
        EXPECT_LT(c.Iterations(), 10);
        ++cases;
      }
  EXPECT_EQ(cases, 36 * 8);
}

// Pairs whose scan points lie on one line (or in one spot) fix no turn about
// that line: 40001, whatever the scale option, never a matrix.
TEST(PntTrsCalculator, PairsOnOneLineAreRefused) {
  struct RCase {
    const char *Name;
    std::vector<RPoint3DDbl> Reg;
  } cases[] = {
      {"three on a line", {{0, 0, 0}, {1, 2, 3}, {2, 4, 6}}},
      {"five on a line, uneven", {{-3, 1, 2}, {-1, 1, 2}, {0.5, 1, 2}, {4, 1, 2}, {10, 1, 2}}},
      {"national grid, on a line", {{512345.1, 6123456.2, 140.1}, {512355.1, 6123466.2, 141.1},
                                    {512365.1, 6123476.2, 142.1}, {512375.1, 6123486.2, 143.1}}},
      {"one spot", {{5, 5, 5}, {5, 5, 5}, {5, 5, 5}}},
  };
  for (const RCase &k : cases)
    for (bool scale : {false, true}) {
      SCOPED_TRACE(testing::Message() << k.Name << " scale=" << scale);
      TPntTrsCalculator c;
      c.SetCalcScale(scale);
      std::vector<int32_t> errors;
      c.SetOnError([&](int32_t e) { errors.push_back(e); });
      for (size_t i = 0; i < k.Reg.size(); ++i) {
        const RPoint3DDbl &r = k.Reg[i];
        // Turned by 150 degrees about the vertical and shifted.
        const double ca = std::cos(150 * kDeg), sa = std::sin(150 * kDeg);
        c.Points2().AddPoint(std::to_string(i), r.X, r.Y, r.Z);
        c.Points1().AddPoint(std::to_string(i), ca * r.X - sa * r.Y + 7, sa * r.X + ca * r.Y - 3, r.Z + 1);
      }
      c.Calculate(true);
      EXPECT_EQ(c.ErrorCode(), kErrPntTrsPairs);
      EXPECT_EQ(errors, (std::vector<int32_t>{0, kErrPntTrsPairs}));
      EXPECT_EQ(c.Delta().Count(), 0);
      EXPECT_EQ(c.TransformMatrix()[15], 0.0);
    }
}

// The sign and scale conventions against PROJ's Helmert transform in the
// position-vector convention with the exact rotation matrix: X' = T + (1 + s
// ppm) * R * X. The fitted matrix must reproduce cct's output and its scale.
TEST(PntTrsCalculator, MatrixAgreesWithProjHelmertPositionVector) {
  struct Row {
    double x, y, z, rx, ry, rz, s; // metres, arc seconds, ppm
  };
  const Row rows[] = {
      {0, 0, 0, 0, 0, 648000 - 3600, 0},        // 179 degrees about Z
      {12.5, -7.25, 3.0, 0, 0, -400000, 100},   // negative turn, scale 1 + 1e-4
      {-500, 250, 10, 108000, -72000, 36000, -100},
      {1000, 2000, -30, -216000, 216000, 500000, 50},
      {0.1, 0.2, 0.3, 5, -7, 11, 1.5},          // small angles
  };
  const std::vector<RPoint3DDbl> pts = {{1, 2, 3},    {-10, 5, 1},  {20, -15, -2}, {7, 30, 4},
                                        {-25, -5, 6}, {14, 11, -3}, {3, -28, 2}};
  // One cct run per transform, all at once (each run waits mostly on its
  // start-up), each writing its own file.
  cvxtest::TempDir dir;
  std::ostringstream script;
  script.precision(17);
  for (size_t k = 0; k < std::size(rows); ++k) {
    const Row &r = rows[k];
    std::ostringstream in;
    in.precision(17);
    for (const RPoint3DDbl &p : pts)
      in << p.X << ' ' << p.Y << ' ' << p.Z << " 0\n";
    for (const char *unit : {"1 0 0 0\n", "0 1 0 0\n", "0 0 1 0\n"})
      in << unit;
    script << "printf '" << in.str() << "' | cct -d 13 +proj=helmert +exact +convention=position_vector +x=" << r.x
           << " +y=" << r.y << " +z=" << r.z << " +rx=" << r.rx << " +ry=" << r.ry << " +rz=" << r.rz
           << " +s=" << r.s << " > " << cvxtest::Quote((dir / std::to_string(k)).string()) << " &\n";
  }
  script << "wait\n";
  int status = 0;
  cvxtest::Shell(script.str(), &status);
  ASSERT_EQ(status, 0) << script.str();
  for (size_t k = 0; k < std::size(rows); ++k) {
    const Row &r = rows[k];
    std::istringstream res(cvxtest::ReadFileBytes(dir / std::to_string(k)));
    std::vector<RPoint3DDbl> outPts;
    double x, y, z, t;
    while (res >> x >> y >> z >> t)
      outPts.push_back({x, y, z});
    ASSERT_EQ(outPts.size(), pts.size() + 3) << "transform " << k << " of the script:\n" << script.str();

    TPntTrsCalculator c;
    c.SetAngleAccuracy(1e-12);
    c.SetCalcScale(true);
    for (size_t i = 0; i < pts.size(); ++i) {
      c.Points1().AddPoint("P" + std::to_string(i), outPts[i].X, outPts[i].Y, outPts[i].Z);
      c.Points2().AddPoint("P" + std::to_string(i), pts[i].X, pts[i].Y, pts[i].Z);
    }
    c.Calculate(true);
    SCOPED_TRACE(testing::Message() << "transform " << k);
    ASSERT_EQ(c.ErrorCode(), 0);
    EXPECT_NEAR(c.Scale(), 1.0 + r.s * 1e-6, 1e-11);
    EXPECT_NEAR(c.TransformMatrix()[3], r.x, 1e-8);
    EXPECT_NEAR(c.TransformMatrix()[7], r.y, 1e-8);
    EXPECT_NEAR(c.TransformMatrix()[11], r.z, 1e-8);
    // cct on the unit vectors gives T + sR e_j: column j of the matrix.
    for (int j = 0; j < 3; ++j) {
      const RPoint3DDbl &e = outPts[pts.size() + static_cast<size_t>(j)];
      EXPECT_NEAR(c.TransformMatrix()[0 * 4 + j], e.X - r.x, 1e-10);
      EXPECT_NEAR(c.TransformMatrix()[1 * 4 + j], e.Y - r.y, 1e-10);
      EXPECT_NEAR(c.TransformMatrix()[2 * 4 + j], e.Z - r.z, 1e-10);
    }
    EXPECT_LT(c.MaxDeltaAbs(), 1e-9);
  }
}

TEST(PntTrsCalculator, PairCountsPerAlgorithm) {
  TPntTrsCalculator c;
  // Two pairs turned by 30 degrees about the vertical and shifted.
  const double k = 30 * kDeg;
  auto add = [&](const char *n, double x, double y, double z) {
    c.Points2().AddPoint(n, x, y, z);
    c.Points1().AddPoint(n, std::cos(k) * x - std::sin(k) * y + 5, std::sin(k) * x + std::cos(k) * y - 2, z + 1);
  };
  add("a", 1, 0, 0);
  add("b", 0, 3, 2);
  c.SetAlgorithmNumber(0);
  c.Calculate(true);
  EXPECT_EQ(c.ErrorCode(), 0);
  EXPECT_NEAR(c.Angles().Z, 30.0, 1e-9);
  EXPECT_NEAR(c.MaxDeltaAbs(), 0.0, 1e-12);
  EXPECT_NEAR(c.TransformMatrix()[3], 5.0, 1e-12);
  EXPECT_NEAR(c.TransformMatrix()[11], 1.0, 1e-12);

  std::vector<int32_t> errors;
  c.SetOnError([&](int32_t e) { errors.push_back(e); });
  c.SetAlgorithmNumber(1);
  c.Calculate(true);
  EXPECT_EQ(c.ErrorCode(), kErrPntTrsPairs);
  EXPECT_EQ(errors, (std::vector<int32_t>{0, kErrPntTrsPairs}));
  EXPECT_EQ(c.Delta().Count(), 0);
  for (int i = 0; i < 16; ++i)
    EXPECT_EQ(c.TransformMatrix()[i], 0.0);

  c.SetAlgorithmNumber(0);
  c.Points2().Point(1)->UsePoint = false;
  c.Calculate(true);
  EXPECT_EQ(c.ErrorCode(), kErrPntTrsPairs);
}

// Already aligned point sets give the identity, not a cleared matrix; three
// points on one line fix no rotation and are refused.
TEST(PntTrsCalculator, IdenticalSetsGiveIdentityAndCollinearAreRefused) {
  for (int alg : {0, 1}) {
    TPntTrsCalculator c;
    c.SetAlgorithmNumber(alg);
    for (int i = 0; i < 5; ++i) {
      const double x = i * 3.0 - 4, y = (i * i) % 5 - 1.0, z = i % 2;
      c.Points1().AddPoint(std::to_string(i), x, y, z);
      c.Points2().AddPoint(std::to_string(i), x, y, z);
    }
    c.Calculate(true);
    ASSERT_EQ(c.ErrorCode(), 0) << alg;
    for (int i = 0; i < 16; ++i)
      EXPECT_NEAR(c.TransformMatrix()[i], (i % 5 == 0) ? 1.0 : 0.0, 1e-12) << alg << " " << i;
    EXPECT_NEAR(c.MaxDeltaAbs(), 0.0, 1e-12);
    EXPECT_EQ(c.Delta().Count(), 5);
  }
  TPntTrsCalculator c;
  for (int i = 0; i < 4; ++i) {
    c.Points1().AddPoint(std::to_string(i), i, 2.0 * i, 0.5 * i);
    c.Points2().AddPoint(std::to_string(i), i + 1.0, 2.0 * i, 0.5 * i);
  }
  c.Calculate(true);
  EXPECT_EQ(c.ErrorCode(), kErrPntTrsPairs);
  EXPECT_EQ(c.Delta().Count(), 0);
  EXPECT_EQ(c.TransformMatrix()[15], 0.0);
}

// Pairs need both points in use; names only in the scan list are ignored;
// the first scan point of a name answers. MaxDeltaAbs is one coordinate and
// MaxDeltaAbsNum indexes the scan list; SKP is the spread about the mean
// residual over n.
TEST(PntTrsCalculator, PairingResidualsAndMaxima) {
  TPntTrsCalculator c;
  std::mt19937 rng(3);
  MakePairs(c, Pose{2.0, 0.1, -0.2, 10, 20, 3, 1.0}, 7, 0.0, rng);
  // An outlier on point "4" and extra points that must not pair.
  c.Points1().Point(4)->Y += 0.05;
  c.Points2().AddPoint("only-scan", 1, 2, 3);
  c.Points1().AddPoint("off", 0, 0, 0);
  c.Points1().Point(c.Points1().Count() - 1)->UsePoint = false;
  c.Points2().AddPoint("off", 0, 0, 0);
  // Scan list in another order than the base list.
  RBasePoint moved = *c.Points2().Point(4);
  c.Points2().DeletePoint(4);
  c.Points2().AddPoint(moved);
  c.Calculate(true);
  ASSERT_EQ(c.ErrorCode(), 0);
  ASSERT_EQ(c.Delta().Count(), 7);
  double mean[3] = {0, 0, 0}, maxAbs = 0;
  for (int i = 0; i < 7; ++i) {
    const RBasePoint &d = c.Delta().At(i);
    mean[0] += d.X / 7;
    mean[1] += d.Y / 7;
    mean[2] += d.Z / 7;
    maxAbs = std::max({maxAbs, std::fabs(d.X), std::fabs(d.Y), std::fabs(d.Z)});
  }
  double ss = 0;
  for (int i = 0; i < 7; ++i)
    ss += std::pow(c.Delta().At(i).Y - mean[1], 2);
  EXPECT_NEAR(c.SKP().Y, std::sqrt(ss / 7), 1e-15);
  EXPECT_DOUBLE_EQ(c.MaxDeltaAbs(), maxAbs);
  EXPECT_EQ(c.Points2().Point(c.MaxDeltaAbsNum())->Name, "4");
  EXPECT_EQ(c.MaxDeltaAbsNum(), c.Points2().Count() - 1);
  EXPECT_GT(c.MaxDelta().Y, 0.0); // signed
}

TEST(PntTrsCalculator, GivenAnglesOfZeroClearTheMatrix) {
  TPntTrsCalculator c;
  c.CalculateMatrix(0, 0, 0, 0, 0, 0, 1);
  for (int i = 0; i < 16; ++i)
    EXPECT_EQ(c.TransformMatrix()[i], 0.0);
  c.CalculateMatrix(90 * kDeg, 0, 0, 1, 2, 3, 2);
  const RPoint3DDbl p = c.TransformPoint({1, 0, 0});
  EXPECT_NEAR(p.X, 1, 1e-12);
  EXPECT_NEAR(p.Y, 4, 1e-12); // turned onto +Y, scaled by 2, shifted
  EXPECT_NEAR(p.Z, 3, 1e-12);
  EXPECT_NEAR(c.Angles().Z, 90.0, 1e-12);
  EXPECT_EQ(c.Scale(), 2.0);
}

TEST(PntTrsBasePoints, TextFormRoundTrip) {
  EXPECT_EQ(PntTrsRealText(1.5), " 1.50000000000000E+0000");
  EXPECT_EQ(PntTrsRealText(-0.000123), "-1.23000000000000E-0004");
  EXPECT_EQ(PntTrsRealText(0.0), " 0.00000000000000E+0000");
  EXPECT_EQ(PntTrsRealText(6378137.125).size(), 23u);

  cvxtest::TempDir dir;
  TPntTrsBasePoints p;
  p.SetFileName((dir / "p.txt").string());
  p.AddPoint("T1", 1.5, -2.25, 1e-7);
  p.AddPoint("Base_2", 6378137.125, 0, -12.5);
  ASSERT_TRUE(p.WritePoints());
  EXPECT_EQ(cvxtest::ReadFileBytes(dir / "p.txt").substr(0, 76),
            "T1\t 1.50000000000000E+0000\t-2.25000000000000E+0000\t 1.00000000000000E-0007\r\n");
  TPntTrsBasePoints q;
  q.SetFileName(p.FileName());
  ASSERT_TRUE(q.ReadPoints());
  ASSERT_EQ(q.Count(), 2);
  EXPECT_EQ(q.At(1).Name, "Base_2");
  EXPECT_EQ(q.At(1).X, 6378137.125);
  EXPECT_EQ(q.At(0).Z, 1e-7);
  EXPECT_TRUE(q.At(0).UsePoint);

  // Lines without a blank are skipped; the rest of a line is ignored; a bad
  // number stops the reading with the points before it kept.
  cvxtest::WriteFileBytes(dir / "r.txt", "header\nA 1 2 3 comment\r\nB  4\t5 6\nC 7 x 9\nD 1 1 1\n");
  q.SetFileName((dir / "r.txt").string());
  EXPECT_FALSE(q.ReadPoints());
  ASSERT_EQ(q.Count(), 2);
  EXPECT_EQ(q.At(1).Name, "B");
  EXPECT_EQ(q.At(1).Y, 5.0);
  EXPECT_THROW(q.Point(2), std::out_of_range);
  q.SetFileName((dir / "missing" / "x.txt").string());
  EXPECT_FALSE(q.ReadPoints());
  p.SetFileName((dir / "missing" / "x.txt").string());
  EXPECT_FALSE(p.WritePoints());
}
