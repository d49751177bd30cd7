#include "RoomScene.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace roomscene {

constexpr double kTexPerMetre = 300;
constexpr int kTexSide = 2048;

std::vector<TRect> Scene() {
  std::vector<TRect> s{
      {2, 0.0, {0, 0}, {4, 4}, {0, 0}},          // floor (x, y)
      {0, 0.0, {0, 0}, {4, 3}, {700, 100}},      // wall x = 0 (y, z)
      {1, 0.0, {0, 0}, {3, 4}, {1300, 900}},     // wall y = 0 (z, x)
  };
  auto box = [&](double x0, double x1, double y0, double y1, double h, double off) {
    s.push_back({0, x0, {y0, 0}, {y1, h}, {off, 50}});
    s.push_back({0, x1, {y0, 0}, {y1, h}, {off + 300, 80}});
    s.push_back({1, y0, {0, x0}, {h, x1}, {off + 600, 400}});
    s.push_back({1, y1, {0, x0}, {h, x1}, {off + 900, 500}});
    s.push_back({2, h, {x0, y0}, {x1, y1}, {off + 150, 1500}});
  };
  box(1.0, 1.8, 1.0, 1.6, 0.8, 100);
  box(2.3, 2.9, 0.5, 1.1, 1.25, 1100);
  return s;
}

// Colour texture with detail at every scale, made from seeded noise and shapes.
cv::Mat Texture() {
  cv::RNG rng(20261213);
  cv::Mat acc = cv::Mat::zeros(kTexSide, kTexSide, CV_32FC3);
  for (int cells : {8, 32, 128, 512}) {
    cv::Mat small(cells, cells, CV_32FC3), big;
    rng.fill(small, cv::RNG::UNIFORM, -1.0, 1.0);
    cv::resize(small, big, acc.size(), 0, 0, cv::INTER_CUBIC);
    acc += big * (cells >= 128 ? 0.9 : 0.5);
  }
  cv::Mat tex;
  acc.convertTo(tex, CV_8UC3, 60, 128);
  for (int k = 0; k < 6000; ++k) {
    const cv::Point c(rng.uniform(0, kTexSide), rng.uniform(0, kTexSide));
    const cv::Scalar col(rng.uniform(0, 255), rng.uniform(0, 255), rng.uniform(0, 255));
    if (k % 2)
      cv::circle(tex, c, rng.uniform(3, 14), col, cv::FILLED, cv::LINE_AA);
    else
      cv::rectangle(tex, c, c + cv::Point(rng.uniform(4, 20), rng.uniform(4, 20)), col, cv::FILLED);
  }
  cv::GaussianBlur(tex, tex, cv::Size(3, 3), 0.8);
  return tex;
}

std::vector<TPose> Poses(int aCount) {
  std::vector<TPose> poses;
  const cv::Vec3d target(1.6, 1.6, 0.8);
  for (int k = 0; k < aCount; ++k) {
    const double az = (20.0 + 50.0 * k / (aCount - 1)) * CV_PI / 180;
    const cv::Vec3d C(target[0] + 4.2 * std::cos(az), target[1] + 4.2 * std::sin(az), 1.2 + 0.5 * k / (aCount - 1));
    const cv::Vec3d look = target + cv::Vec3d(0.15 * std::sin(k * 1.7), 0.15 * std::cos(k * 2.3), 0.1 * std::sin(k));
    cv::Vec3d z = cv::normalize(look - C);
    cv::Vec3d x = cv::normalize(z.cross(cv::Vec3d(0, 0, 1)));
    cv::Vec3d y = z.cross(x);
    // A slight roll, as a hand-held camera has.
    const double roll = 0.04 * std::sin(k * 2.9);
    const cv::Vec3d xr = std::cos(roll) * x + std::sin(roll) * y, yr = -std::sin(roll) * x + std::cos(roll) * y;
    poses.push_back({cv::Matx33d(xr[0], xr[1], xr[2], yr[0], yr[1], yr[2], z[0], z[1], z[2]), C});
  }
  return poses;
}

cv::Mat Render(const std::vector<TRect> &aScene, const cv::Mat &aTex, const TPose &aPose) {
  cv::Mat img(kHeight, kWidth, CV_8UC3);
  const cv::Matx33d Rt = aPose.R.t();
  const double cx = (kWidth - 1) / 2.0, cy = (kHeight - 1) / 2.0;
  auto sample = [&](double u, double v) {
    u = std::fmod(u, double(kTexSide - 1));
    v = std::fmod(v, double(kTexSide - 1));
    const int iu = int(u), iv = int(v);
    const double fu = u - iu, fv = v - iv;
    cv::Vec3d out;
    for (int c = 0; c < 3; ++c)
      out[c] = (1 - fu) * (1 - fv) * aTex.at<cv::Vec3b>(iv, iu)[c] + fu * (1 - fv) * aTex.at<cv::Vec3b>(iv, iu + 1)[c] +
               (1 - fu) * fv * aTex.at<cv::Vec3b>(iv + 1, iu)[c] + fu * fv * aTex.at<cv::Vec3b>(iv + 1, iu + 1)[c];
    return out;
  };
  for (int r = 0; r < kHeight; ++r)
    for (int c = 0; c < kWidth; ++c) {
      cv::Vec3d sum(0, 0, 0);
      for (int s = 0; s < 4; ++s) {
        const double pc = c - 0.25 + 0.5 * (s % 2), pr = r - 0.25 + 0.5 * (s / 2);
        const cv::Vec3d d = Rt * cv::Vec3d((pc - cx) / kFocal, (pr - cy) / kFocal, 1.0);
        double best = 1e300;
        const TRect *hit = nullptr;
        for (const auto &f : aScene) {
          if (std::abs(d[f.Axis]) < 1e-12)
            continue;
          const double t = (f.Value - aPose.C[f.Axis]) / d[f.Axis];
          if (t <= 1e-6 || t >= best)
            continue;
          const cv::Vec3d p = aPose.C + t * d;
          const double u = p[(f.Axis + 1) % 3], v = p[(f.Axis + 2) % 3];
          if (u < f.Lo[0] || u > f.Hi[0] || v < f.Lo[1] || v > f.Hi[1])
            continue;
          best = t;
          hit = &f;
        }
        if (hit) {
          const cv::Vec3d p = aPose.C + best * d;
          const double shade = 0.75 + 0.08 * hit->Axis;
          sum += shade * sample(p[(hit->Axis + 1) % 3] * kTexPerMetre + hit->Offset.x,
                                p[(hit->Axis + 2) % 3] * kTexPerMetre + hit->Offset.y);
        }
      }
      img.at<cv::Vec3b>(r, c) = cv::Vec3b(cv::saturate_cast<uchar>(sum[0] / 4), cv::saturate_cast<uchar>(sum[1] / 4),
                                          cv::saturate_cast<uchar>(sum[2] / 4));
    }
  return img;
}

double DistanceToScene(const std::vector<TRect> &aScene, const cv::Vec3d &aP) {
  double best = 1e300;
  for (const auto &f : aScene) {
    const int u = (f.Axis + 1) % 3, v = (f.Axis + 2) % 3;
    const double du = aP[u] - std::clamp(aP[u], f.Lo[0], f.Hi[0]);
    const double dv = aP[v] - std::clamp(aP[v], f.Lo[1], f.Hi[1]);
    const double da = aP[f.Axis] - f.Value;
    best = std::min(best, std::sqrt(du * du + dv * dv + da * da));
  }
  return best;
}

std::vector<fs::path> Photograph(const fs::path &aFolder, int aCount) {
  fs::create_directories(aFolder);
  const auto scene = Scene();
  const cv::Mat tex = Texture();
  const auto poses = Poses(aCount);
  std::vector<fs::path> files(static_cast<size_t>(aCount));
  std::vector<std::thread> pool;
  for (int k = 0; k < aCount; ++k)
    pool.emplace_back([&, k] {
      char name[32];
      std::snprintf(name, sizeof name, "IMG_%04d.JPG", k + 1);
      files[size_t(k)] = aFolder / name;
      cv::imwrite(files[size_t(k)].string(), Render(scene, tex, poses[size_t(k)]), {cv::IMWRITE_JPEG_QUALITY, 95});
    });
  for (auto &th : pool)
    th.join();
  return files;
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
  cvxtest::WriteFileBytes(aPath, out);
}

} // namespace roomscene
