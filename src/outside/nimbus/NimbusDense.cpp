#include "NimbusDense.h"

#include "NimbusMatch.h"
#include "outside/features/PhotoCheck.h"

#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <numeric>
#include <string_view>
#include <unordered_set>

namespace nimbus {

namespace {

// A placed photograph as an ideal pinhole view: pixel centres at integers,
// x right, y down, looking down +z; x_cam = R X + t.
struct TView {
  int Index = 0;       // view number (file names)
  int Camera = 0;      // camera of the bundle file
  int Width = 0, Height = 0;
  std::string Path;
  cv::Matx33d K, R;
  cv::Vec3d T;
  cv::Vec3d Centre() const { return -(R.t() * T); }
};

std::string Number8(int aIndex) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%08d", aIndex);
  return buf;
}

// The bundle camera in the view's terms: the bundle's camera looks down -z with y up.
void ViewFromBundle(const TBundleCamera &aCam, int aWidth, int aHeight, TView &aView) {
  aView.Width = aWidth;
  aView.Height = aHeight;
  aView.K = cv::Matx33d(aCam.Focal, 0, (aWidth - 1) / 2.0, 0, aCam.Focal, (aHeight - 1) / 2.0, 0, 0, 1);
  for (int r = 0; r < 3; ++r) {
    const double s = r == 0 ? 1.0 : -1.0;
    for (int c = 0; c < 3; ++c)
      aView.R(r, c) = s * aCam.R[size_t(r * 3 + c)];
    aView.T[r] = s * aCam.T[size_t(r)];
  }
}

bool ReadBundleAndImages(const fs::path &aImagesList, const fs::path &aBundle, std::vector<TImageEntry> &aImages,
                         TBundle &aB, std::string &aError) {
  if (!ReadImageList(aImagesList, aImages, aError) || !ReadBundle(aBundle, aB, aError))
    return false;
  if (aB.Cameras.size() != aImages.size()) {
    aError = "the bundle file holds " + std::to_string(aB.Cameras.size()) + " cameras for " +
             std::to_string(aImages.size()) + " photographs in the image list";
    return false;
  }
  return true;
}

bool WriteViews(const fs::path &aCloudDir, const std::vector<TView> &aViews) {
  std::string out = "# views\n" + std::to_string(aViews.size()) + "\n";
  for (const auto &v : aViews)
    out += std::to_string(v.Index) + " " + std::to_string(v.Camera) + " " + std::to_string(v.Width) + " " +
           std::to_string(v.Height) + " " + v.Path + "\n";
  return WriteText(aCloudDir / "options" / "views.txt", out);
}

// The view list with each view's camera file.
bool ReadViews(const fs::path &aCloudDir, std::vector<TView> &aViews, std::string &aError) {
  aViews.clear();
  std::string text, why;
  const fs::path list = aCloudDir / "options" / "views.txt";
  if (!ReadText(list, text, &why)) {
    aError = CannotRead("view list", list, why) + "; the photographs were not prepared";
    return false;
  }
  const auto lines = SplitLines(text);
  int64_t n = 0;
  if (lines.size() < 2 || lines[0] != "# views" || !ParseInt(lines[1], n) || n < 0 ||
      n > int64_t(lines.size()) - 2) {
    aError = "the view list " + list.string() + " is malformed";
    return false;
  }
  for (int64_t k = 0; k < n; ++k) {
    const std::string &l = lines[size_t(k + 2)];
    auto f = SplitBlanks(l);
    int64_t idx, cam, w, h;
    if (f.size() < 5 || !ParseInt(f[0], idx) || !ParseInt(f[1], cam) || !ParseInt(f[2], w) || !ParseInt(f[3], h) ||
        idx < 0 || idx > 99999999 || cam < 0 || w <= 0 || h <= 0 || w > 100000 || h > 100000) {
      aError = "the view list " + list.string() + " is malformed at line " + std::to_string(k + 3);
      return false;
    }
    TView v;
    v.Index = int(idx);
    v.Camera = int(cam);
    v.Width = int(w);
    v.Height = int(h);
    v.Path = std::string(l.substr(size_t(f[4].data() - l.data())));
    // The camera file: "CONTOUR", then the 3 x 4 projection K [R | t].
    std::string cam_text;
    const fs::path camFile = aCloudDir / "txt" / (Number8(v.Index) + ".txt");
    if (!ReadText(camFile, cam_text, &why)) {
      aError = CannotRead("camera file", camFile, why);
      return false;
    }
    auto tok = SplitBlanks(cam_text);
    double p[12];
    bool ok = tok.size() >= 13 && tok[0] == "CONTOUR";
    for (int i = 0; ok && i < 12; ++i)
      ok = ParseDouble(tok[size_t(i + 1)], p[i]);
    if (!ok) {
      aError = "the camera file " + camFile.string() + " is malformed";
      return false;
    }
    // K is upper triangular with K(2,2) = 1: split P by an RQ decomposition.
    cv::Mat P(3, 4, CV_64F, p), K, R, t4;
    const double det = cv::determinant(P.colRange(0, 3));
    if (!std::isfinite(det) || std::abs(det) < 1e-12) {
      aError = "the camera file " + camFile.string() + " holds no usable camera";
      return false;
    }
    cv::decomposeProjectionMatrix(P, K, R, t4);
    K = K / K.at<double>(2, 2);
    v.K = cv::Matx33d(K);
    v.R = cv::Matx33d(R);
    const cv::Vec3d C(t4.at<double>(0) / t4.at<double>(3), t4.at<double>(1) / t4.at<double>(3),
                      t4.at<double>(2) / t4.at<double>(3));
    v.T = -(v.R * C);
    if (!std::isfinite(v.K(0, 0)) || v.K(0, 0) <= 0 || !std::isfinite(C[0] + C[1] + C[2])) {
      aError = "the camera file " + camFile.string() + " holds no usable camera";
      return false;
    }
    aViews.push_back(v);
  }
  return true;
}

struct TDepthMap {
  bool Valid = false;
  int Partner = -1;   // view matched with
  cv::Matx33d K;      // rectified camera
  cv::Matx33d R;      // world -> rectified frame
  cv::Vec3d C;        // centre
  double FocalBase = 0; // focal length x baseline: a depth z is known to z^2 / FocalBase of a pixel
  bool Writes = true;   // false: checks and refines the depths of other pairs only
  cv::Mat Depth;      // CV_32F, 0 where none
  cv::Mat Colour;     // CV_8UC3, rectified
  cv::Mat Beside;     // CV_8U, nonzero where a depth was kept beside a small hole
};

cv::Mat Scaled(const cv::Mat &aImage, double aScale) {
  if (aScale == 1.0)
    return aImage;
  cv::Mat out;
  cv::resize(aImage, out, cv::Size(), aScale, aScale, cv::INTER_AREA);
  return out;
}

} // namespace

bool PrepareViews(const fs::path &aImagesList, const fs::path &aBundle, const fs::path &aCloudDir,
                  const TProgress &aProgress, std::string &aError, std::string &aNote) {
  std::vector<TImageEntry> images;
  TBundle bundle;
  if (!ReadBundleAndImages(aImagesList, aBundle, images, bundle, aError))
    return false;
  std::error_code ec;
  // No earlier views survive a failure, and clusters of earlier views no longer hold.
  fs::remove(aCloudDir / "options" / "views.txt", ec);
  fs::remove(aCloudDir / "options" / "clusters.txt", ec);
  std::vector<int> placed;
  for (size_t i = 0; i < images.size(); ++i)
    if (bundle.Cameras[i].Placed())
      placed.push_back(int(i));
  std::vector<TView> views(placed.size());
  std::vector<std::string> errors(placed.size());
  fs::create_directories(aCloudDir / "txt", ec);
  fs::create_directories(aCloudDir / "options", ec);
  const int total = int(placed.size());
  ParallelFor(
      total,
      [&](int k) {
        const int i = placed[size_t(k)];
        const cv::Mat m = features::ReadPhotograph(images[size_t(i)].File.string(), false);
        if (m.empty()) {
          errors[size_t(k)] = "cannot read the photograph " + images[size_t(i)].File.string();
          return;
        }
        TView &v = views[size_t(k)];
        v.Index = k;
        v.Camera = i;
        v.Path = images[size_t(i)].File.string();
        ViewFromBundle(bundle.Cameras[size_t(i)], m.cols, m.rows, v);
        const cv::Matx34d P = v.K * cv::Matx34d(v.R(0, 0), v.R(0, 1), v.R(0, 2), v.T[0], v.R(1, 0), v.R(1, 1),
                                                v.R(1, 2), v.T[1], v.R(2, 0), v.R(2, 1), v.R(2, 2), v.T[2]);
        std::string out = "CONTOUR\n";
        for (int r = 0; r < 3; ++r)
          out += FormatDouble(P(r, 0)) + " " + FormatDouble(P(r, 1)) + " " + FormatDouble(P(r, 2)) + " " +
                 FormatDouble(P(r, 3)) + "\n";
        if (!WriteText(aCloudDir / "txt" / (Number8(k) + ".txt"), out))
          errors[size_t(k)] = "cannot write the camera files in " + (aCloudDir / "txt").string();
      },
      [&](int done) {
        if (aProgress)
          aProgress(done, total);
      });
  for (const auto &e : errors)
    if (!e.empty()) {
      aError = e;
      return false;
    }
  if (!WriteViews(aCloudDir, views)) {
    aError = "cannot write the view list in " + (aCloudDir / "options").string();
    return false;
  }
  if (placed.size() < images.size())
    aNote = std::to_string(images.size() - placed.size()) + " of " + std::to_string(images.size()) +
            " photographs have no pose and take no part in the dense cloud";
  return true;
}

bool UndistortViews(const fs::path &aImagesList, const fs::path &aBundle, const fs::path &aCloudDir,
                    const TProgress &aProgress, std::string &aError, std::string &aNote) {
  std::vector<TImageEntry> images;
  TBundle bundle;
  if (!ReadBundleAndImages(aImagesList, aBundle, images, bundle, aError))
    return false;
  // Where the sparse stage took a principal point off the middle (a crop off
  // the centre), each photograph is sampled about its own, so every view has
  // its principal point at its middle, as the camera files say.
  std::string why;
  const auto offsets = ReadPrincipalPoints(PrincipalPointsFile(aBundle), bundle, why);
  if (!why.empty())
    aNote = why + ": the principal points are taken at the photographs' middle";
  std::vector<int> placed;
  for (size_t i = 0; i < images.size(); ++i)
    if (bundle.Cameras[i].Placed())
      placed.push_back(int(i));
  std::error_code ec;
  fs::create_directories(aCloudDir / "visualize", ec);
  std::vector<std::string> errors(placed.size());
  const int total = int(placed.size());
  ParallelFor(
      total,
      [&](int k) {
        const int i = placed[size_t(k)];
        const cv::Mat src = features::ReadPhotograph(images[size_t(i)].File.string(), true);
        if (src.empty()) {
          errors[size_t(k)] = "cannot read the photograph " + images[size_t(i)].File.string();
          return;
        }
        const auto &c = bundle.Cameras[size_t(i)];
        const double cx = (src.cols - 1) / 2.0, cy = (src.rows - 1) / 2.0;
        const double px = cx + offsets[size_t(i)].X, py = cy + offsets[size_t(i)].Y;
        cv::Mat mapX(src.size(), CV_32F), mapY(src.size(), CV_32F);
        for (int r = 0; r < src.rows; ++r) {
          float *mx = mapX.ptr<float>(r), *my = mapY.ptr<float>(r);
          const double y = (r - cy) / c.Focal;
          for (int col = 0; col < src.cols; ++col) {
            const double x = (col - cx) / c.Focal;
            const double r2 = x * x + y * y;
            const double d = 1 + c.K1 * r2 + c.K2 * r2 * r2;
            mx[col] = float(px + c.Focal * d * x);
            my[col] = float(py + c.Focal * d * y);
          }
        }
        cv::Mat out;
        cv::remap(src, out, mapX, mapY, cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar());
        if (!cv::imwrite((aCloudDir / "visualize" / (Number8(k) + ".png")).string(), out))
          errors[size_t(k)] = "cannot write the undistorted photographs in " + (aCloudDir / "visualize").string();
      },
      [&](int done) {
        if (aProgress)
          aProgress(done, total);
      });
  for (const auto &e : errors)
    if (!e.empty()) {
      aError = e;
      return false;
    }
  return true;
}

bool ClusterViews(const fs::path &aCloudDir, const TDenseOptions &aOptions, const TProgress &aProgress,
                  std::string &aError, std::string &aNote) {
  std::error_code ec;
  fs::remove(aCloudDir / "options" / "clusters.txt", ec);
  std::vector<TView> views;
  if (!ReadViews(aCloudDir, views, aError))
    return false;
  const int n = int(views.size());
  const int maxImages = std::max(2, aOptions.MaxImages);
  std::vector<std::vector<int>> clusters;
  if (n <= maxImages) {
    clusters.emplace_back(n);
    std::iota(clusters[0].begin(), clusters[0].end(), 0);
  } else {
    // Views in order along the longest spread of the camera centres, cut into
    // overlapping runs, so every neighbouring pair meets in some cluster.
    cv::Mat centres(n, 3, CV_64F);
    for (int i = 0; i < n; ++i) {
      const auto c = views[size_t(i)].Centre();
      for (int k = 0; k < 3; ++k)
        centres.at<double>(i, k) = c[k];
    }
    cv::PCA pca(centres, cv::Mat(), cv::PCA::DATA_AS_ROW, 1);
    std::vector<std::pair<double, int>> order;
    for (int i = 0; i < n; ++i)
      order.push_back({pca.project(centres.row(i)).at<double>(0), i});
    std::sort(order.begin(), order.end());
    const int overlap = std::max(1, maxImages / 5);
    for (int s = 0; s < n; s += maxImages - overlap) {
      std::vector<int> c;
      for (int k = s; k < std::min(n, s + maxImages); ++k)
        c.push_back(order[size_t(k)].second);
      clusters.push_back(c);
      if (s + maxImages >= n)
        break;
    }
  }
  std::string out = "# clusters\n" + std::to_string(clusters.size()) + "\n";
  for (const auto &c : clusters) {
    for (size_t k = 0; k < c.size(); ++k)
      out += (k ? " " : "") + std::to_string(views[size_t(c[k])].Index);
    out += "\n";
  }
  if (!WriteText(aCloudDir / "options" / "clusters.txt", out)) {
    aError = "cannot write the cluster list in " + (aCloudDir / "options").string();
    return false;
  }
  if (aProgress)
    aProgress(1, 1);
  aNote = std::to_string(n) + " views in " + std::to_string(clusters.size()) + " clusters";
  return true;
}

namespace {

// Depth of the placed features seen by a view, for the disparity range.
std::vector<std::vector<double>> SparseDepths(const fs::path &aCloudDir, const std::vector<TView> &aViews) {
  std::vector<std::vector<double>> depths(aViews.size());
  TBundle bundle;
  std::string error;
  fs::path bundleFile = ResolvePath((aCloudDir / "sparse" / "bundle.out").string());
  if (!ReadBundle(bundleFile, bundle, error))
    return depths;
  std::vector<int> viewOfCamera(bundle.Cameras.size(), -1);
  for (size_t v = 0; v < aViews.size(); ++v)
    if (size_t(aViews[v].Camera) < viewOfCamera.size())
      viewOfCamera[size_t(aViews[v].Camera)] = int(v);
  for (const auto &p : bundle.Points) {
    const cv::Vec3d X(p.Position[0], p.Position[1], p.Position[2]);
    for (const auto &obs : p.Views) {
      const int v = viewOfCamera[size_t(obs.Camera)];
      if (v < 0)
        continue;
      const cv::Vec3d x = aViews[size_t(v)].R * X + aViews[size_t(v)].T;
      if (x[2] > 0)
        depths[size_t(v)].push_back(x[2]);
    }
  }
  return depths;
}

double Quantile(std::vector<double> aValues, double aQ) {
  if (aValues.empty())
    return 0;
  const size_t k = std::min(aValues.size() - 1, size_t(aQ * double(aValues.size())));
  std::nth_element(aValues.begin(), aValues.begin() + long(k), aValues.end());
  return aValues[k];
}

// A range of depths a view is matched over with one partner: searched from
// Near to Far, kept from KeepNear to KeepFar.
struct TBand {
  double Near = 0.1, Far = 1e3;
  double KeepNear = 0, KeepFar = std::numeric_limits<double>::infinity();
  double Depth = 0; // the depth its partner is chosen for
  bool Writes = true; // false: its depths only check and refine those of other pairs
};

// Where the sparse depths of a view span more than this ratio (near ground
// and a far end in one photograph), one partner cannot suit them all: the
// baseline that keeps the near part within reach of the search triangulates
// the far part at a narrow angle. The view is then matched in two bands of
// depth. The far band is matched twice: with the partner that suits its
// near edge, whose points it writes (a wider baseline sees the surfaces
// that recede along the view, side walls and paving, too differently to
// match them), and with the partner that suits its middle, which checks
// and refines them (it knows the far depths more finely).
constexpr double kBandSpan = 4.0;

std::vector<TBand> DepthBands(const std::vector<double> &aDepths) {
  TBand all;
  if (aDepths.empty())
    return {all};
  const double q2 = Quantile(aDepths, 0.02), q98 = Quantile(aDepths, 0.98);
  all.Near = 0.6 * q2;
  all.Far = 1.6 * q98;
  all.Depth = Quantile(aDepths, 0.5);
  if (!(q98 > kBandSpan * q2))
    return {all};
  // Split at the geometric middle; each band searches a little past the
  // split so that a surface there is not matched against the search's edge.
  const double split = std::sqrt(q2 * q98);
  std::vector<double> nearer, farther;
  for (double z : aDepths)
    (z < split ? nearer : farther).push_back(z);
  TBand nearBand = all, farBand = all;
  nearBand.Far = 1.15 * split;
  nearBand.KeepFar = split;
  nearBand.Depth = Quantile(nearer, 0.5);
  farBand.Near = split / 1.15;
  farBand.KeepNear = split;
  farBand.Depth = split;
  TBand fine = farBand;
  fine.Depth = Quantile(farther, 0.5);
  fine.Writes = false;
  return {nearBand, farBand, fine};
}

// The partner of a view: looking the same way, seen under a useful
// triangulation angle, across or up the image alike.
int ChoosePartner(const std::vector<TView> &aViews, const std::vector<int> &aCluster, int aView, double aDepth) {
  const TView &a = aViews[size_t(aView)];
  const cv::Vec3d ca = a.Centre();
  const cv::Vec3d za(a.R(2, 0), a.R(2, 1), a.R(2, 2));
  int best = -1;
  double bestScore = 1e300;
  for (int j : aCluster) {
    if (j == aView)
      continue;
    const TView &b = aViews[size_t(j)];
    const cv::Vec3d zb(b.R(2, 0), b.R(2, 1), b.R(2, 2));
    const double axis = std::acos(std::clamp(za.dot(zb), -1.0, 1.0));
    const cv::Vec3d base = a.R * (b.Centre() - ca); // in the view's frame
    const double length = cv::norm(base);
    if (axis > 0.6 || length <= 0)
      continue;
    const double angle = aDepth > 0 ? length / aDepth : 0.15;
    if (angle < 0.04 || angle > 0.5)
      continue;
    const double score = std::abs(angle - 0.15) + 0.5 * axis;
    if (score < bestScore) {
      bestScore = score;
      best = j;
    }
  }
  return best;
}

// x, y, z as little-endian 32-bit floats, on every host.
void PutPoint(const cv::Vec3d &aPoint, uint8_t *aOut) {
  for (int c = 0; c < 3; ++c) {
    const float value = float(aPoint[c]);
    uint32_t bits;
    std::memcpy(&bits, &value, 4);
    for (int b = 0; b < 4; ++b)
      aOut[c * 4 + b] = uint8_t(bits >> (8 * b));
  }
}

// The view's camera for its photograph scaled by aScale.
cv::Matx33d ScaledK(const TView &aView, double aScale) {
  cv::Matx33d K = aView.K;
  K(0, 0) *= aScale, K(1, 1) *= aScale, K(0, 1) *= aScale;
  K(0, 2) = (K(0, 2) + 0.5) * aScale - 0.5;
  K(1, 2) = (K(1, 2) + 0.5) * aScale - 0.5;
  return K;
}

// A whole per cent, or "under 1 %" for a share that is not nothing.
std::string Percent(int64_t aPart, int64_t aWhole) {
  const int64_t p = aWhole > 0 ? (100 * aPart + aWhole / 2) / aWhole : 0;
  return p == 0 && aPart > 0 ? std::string("under 1 %") : std::to_string(p) + " %";
}

// A kept point's depth, as the pairs that agree on it fix it together, moves
// by at most a 90th of itself for a pixel the disparities err: as finely as
// one pair at a little under the angle partners are chosen for.
// That bounds how far a point strays off its surface where the ray meets it
// square on; where the surface recedes along the ray (ground at a grazing
// angle) an error of depth moves the point along it, and off it only by the
// sine of the angle at which the ray meets it. That sine is taken from the
// depths about the pixel, and not below kLeastSine, so that a pair at a
// very narrow angle is never kept on a surface's say alone.
constexpr double kMinDisparity = 90;
constexpr double kLeastSine = 0.1;

// The sine of the angle at which the ray through pixel (aX, aY) of the map
// meets the surface its depths there describe (from the depths aStep
// pixels to each side); 1 where they leave the surface unknown.
double SineOfIncidence(const TDepthMap &aMap, int aX, int aY, int aStep) {
  const cv::Mat &D = aMap.Depth;
  if (aX < aStep || aY < aStep || aX + aStep >= D.cols || aY + aStep >= D.rows)
    return 1;
  const double z = D.at<float>(aY, aX), l = D.at<float>(aY, aX - aStep), r = D.at<float>(aY, aX + aStep),
               u = D.at<float>(aY - aStep, aX), d = D.at<float>(aY + aStep, aX);
  if (!(z > 0 && l > 0 && r > 0 && u > 0 && d > 0))
    return 1;
  // Points of the map's frame at the four neighbours; the normal is the
  // cross product of the differences across and down.
  const double f = aMap.K(0, 0), cx = aMap.K(0, 2), cy = aMap.K(1, 2);
  auto at = [&](double x, double y, double depth) { return cv::Vec3d((x - cx) * depth / f, (y - cy) * depth / f, depth); };
  const cv::Vec3d across = at(aX + aStep, aY, r) - at(aX - aStep, aY, l), down = at(aX, aY + aStep, d) - at(aX, aY - aStep, u);
  const cv::Vec3d normal = across.cross(down), ray = at(aX, aY, z);
  const double n = cv::norm(normal) * cv::norm(ray);
  return n > 0 ? std::abs(normal.dot(ray)) / n : 1;
}

// How far from a pixel without depth a depth must lie to be kept.
constexpr int kEdgeMargin = 2;

// Neighbouring depths of one surface differ by at most this share of
// themselves: ground seen at a glancing angle recedes by a few per cent a
// row, where a surface facing the view hardly changes.
constexpr double kSurfaceStep = 0.05;

// Gray-level variance below which a matching block counts as blank: the
// noise of a clear sky in a photograph stays under it, any surface texture
// the matcher can follow lies well above.
constexpr float kTextureVariance = 2.0f * 2.0f;

// The variance of the gray levels in each aBlock x aBlock block of aGray.
cv::Mat1f BlockVariance(const cv::Mat &aGray, int aBlock) {
  cv::Mat1f gray, mean, meanSq;
  aGray.convertTo(gray, CV_32F);
  cv::boxFilter(gray, mean, CV_32F, cv::Size(aBlock, aBlock));
  cv::boxFilter(gray.mul(gray), meanSq, CV_32F, cv::Size(aBlock, aBlock));
  return meanSq - mean.mul(mean);
}

// Cells of a view's photograph that hold texture (blank sky is none of the
// scene), and those that points of the view's depth maps reach: what was
// matched of what could be.
class TTextureCells {
public:
  explicit TTextureCells(const cv::Mat &aImage) {
    cv::Mat gray;
    cv::cvtColor(aImage, gray, cv::COLOR_BGR2GRAY);
    const cv::Mat1f variance = BlockVariance(gray, 5);
    FCols = (aImage.cols + kCell - 1) / kCell;
    FRows = (aImage.rows + kCell - 1) / kCell;
    std::vector<int> count(size_t(FCols) * size_t(FRows), 0);
    for (int y = 0; y < aImage.rows; ++y)
      for (int x = 0; x < aImage.cols; ++x)
        count[size_t(y / kCell) * size_t(FCols) + size_t(x / kCell)] += variance(y, x) >= kTextureVariance;
    // A cell counts as textured when most of its pixels are.
    FTextured.resize(count.size());
    for (size_t c = 0; c < count.size(); ++c)
      FTextured[c] = count[c] * 2 > kCell * kCell;
    FReached.assign(count.size(), 0);
  }
  // A point of the view, as the homogeneous pixel K (R X + t).
  void Reach(const cv::Vec3d &aPixel) {
    if (!(aPixel[2] > 0))
      return;
    const double x = aPixel[0] / aPixel[2], y = aPixel[1] / aPixel[2];
    if (!(x >= 0 && y >= 0 && x < FCols * kCell && y < FRows * kCell))
      return;
    FReached[size_t(int(y) / kCell) * size_t(FCols) + size_t(int(x) / kCell)] = 1;
  }
  int64_t Textured() const { return std::count(FTextured.begin(), FTextured.end(), uint8_t(1)); }
  int64_t Bare() const {
    int64_t n = 0;
    for (size_t c = 0; c < FTextured.size(); ++c)
      n += FTextured[c] && !FReached[c];
    return n;
  }

private:
  static constexpr int kCell = 8;
  int FCols = 0, FRows = 0;
  std::vector<uint8_t> FTextured, FReached;
};

// Disparities of aLeft against aRight (the pixel of column x in aLeft lies at
// x - d in aRight) searched over [aMin, aMin + aCount), in pixels, NaN where
// none. The matcher gives no disparity in the first columns of what it is
// handed, as many as the highest disparity searched: the right image is
// shifted by aMin and both are padded by aCount blank columns in front, so
// every column of the photograph is matched whatever the range.
cv::Mat1f Disparities(cv::StereoSGBM &aMatcher, const cv::Mat &aLeft, const cv::Mat &aRight, int aMin, int aCount) {
  const int W = aLeft.cols, H = aLeft.rows;
  cv::Mat left = cv::Mat::zeros(H, W + aCount, aLeft.type()), right = cv::Mat::zeros(H, W + aCount, aRight.type());
  aLeft.copyTo(left(cv::Rect(aCount, 0, W, H)));
  // Column X of the padded right image is column X - aCount - aMin of aRight.
  const int from = std::clamp(aCount + aMin, 0, W + aCount), to = std::clamp(W + aCount + aMin, 0, W + aCount);
  if (to > from)
    aRight(cv::Rect(from - aCount - aMin, 0, to - from, H)).copyTo(right(cv::Rect(from, 0, to - from, H)));
  aMatcher.setMinDisparity(0);
  aMatcher.setNumDisparities(aCount);
  cv::Mat d16;
  aMatcher.compute(left, right, d16);
  cv::Mat1f out(H, W);
  for (int y = 0; y < H; ++y) {
    const short *d = d16.ptr<short>(y) + aCount;
    float *o = out[y];
    for (int x = 0; x < W; ++x)
      o[x] = d[x] < 0 ? std::numeric_limits<float>::quiet_NaN() : float(d[x] / 16.0 + aMin);
  }
  return out;
}

// The matcher's disparities cling to whole pixels: on a surface whose
// disparity hardly changes (a wall seen square on) a whole map errs the
// same fraction of a pixel, up to a quarter, one way, which at a narrow
// angle is centimetres of depth. Each is refined by the sums of absolute
// differences of a window at the whole disparities about it, fitted by two
// lines of equal slope, which follows the fraction without that pull; a
// fit that leaves the pixel the matcher chose, or rests on a curve too
// flat to place its foot, is not taken. Where the disparity changes by
// more than a quarter pixel a row (ground receding at a grazing angle) the
// window straddles several and the fit is pulled instead, while the
// matcher's values, changing row by row, cling to no one pixel: they are
// kept.
void RefineSubpixel(const cv::Mat &aLeft, const cv::Mat &aRight, cv::Mat1f &aDisparity) {
  constexpr int r = 3; // the window's half side
  constexpr float kSlant = 0.25f;
  const int W = aLeft.cols, H = aLeft.rows;
  const cv::Mat1f matched = aDisparity.clone();
  cv::parallel_for_(cv::Range(r, H - r), [&](const cv::Range &aRows) {
    for (int y = aRows.start; y < aRows.end; ++y) {
      float *dy = aDisparity[y];
      const float *up = matched[y - 1], *down = matched[y + 1];
      for (int x = r; x < W - r; ++x) {
        const float d = dy[x];
        if (std::isnan(d) || !(std::abs(down[x] - up[x]) <= 2 * kSlant))
          continue;
        const int d0 = int(std::lround(d));
        if (x - d0 - 2 - r < 0 || x - d0 + 2 + r >= W)
          continue;
        double cost[5];
        for (int k = -2; k <= 2; ++k) {
          int sum = 0;
          for (int v = -r; v <= r; ++v) {
            const uint8_t *a = aLeft.ptr<uint8_t>(y + v) + x - r, *b = aRight.ptr<uint8_t>(y + v) + x - d0 - k - r;
            for (int u = 0; u <= 2 * r; ++u)
              sum += std::abs(int(a[u]) - int(b[u]));
          }
          cost[k + 2] = sum;
        }
        int m = 1;
        for (int k = 2; k <= 3; ++k)
          if (cost[k] < cost[m])
            m = k;
        const double lo = cost[m - 1], c = cost[m], hi = cost[m + 1];
        // A curve that rises less than two grey levels a pixel of the window
        // about its least sum is too flat to place its foot.
        const double rise = std::max(lo, hi) - c;
        if (!(rise >= 2 * (2 * r + 1) * (2 * r + 1)))
          continue;
        const double refined = d0 + (m - 2) + 0.5 * (lo - hi) / rise;
        if (std::abs(refined - d) <= 1.0)
          dy[x] = float(refined);
      }
    }
  });
}

// Whether the depths within aMargin pixels of (aX, aY) lie on one plane: its
// inverse depth is linear across the image, and every depth lies within 2 %
// of the plane fitted to them all (a corner where ground meets a wall bends
// them further).
bool OnOnePlane(const cv::Mat &aDepth, int aX, int aY, int aMargin) {
  cv::Matx33d normal = cv::Matx33d::zeros();
  cv::Vec3d right(0, 0, 0);
  int count = 0;
  for (int dy = -aMargin; dy <= aMargin; ++dy)
    for (int dx = -aMargin; dx <= aMargin; ++dx) {
      const float z = aDepth.at<float>(aY + dy, aX + dx);
      if (!(z > 0))
        continue;
      const cv::Vec3d a(1, dx, dy);
      normal += a * a.t();
      right += a * (1.0 / z);
      ++count;
    }
  cv::Vec3d plane;
  if (count < 6 || !cv::solve(normal, right, plane, cv::DECOMP_CHOLESKY))
    return false;
  for (int dy = -aMargin; dy <= aMargin; ++dy)
    for (int dx = -aMargin; dx <= aMargin; ++dx) {
      const float z = aDepth.at<float>(aY + dy, aX + dx);
      if (z > 0 && !(std::abs(z * (plane[0] + plane[1] * dx + plane[2] * dy) - 1) <= 0.02))
        return false;
    }
  return true;
}

// Depth map of view aView matched with aPartner, by semi-global matching on
// the rectified pair in both directions; only disparities that agree both
// ways are kept.
TDepthMap MatchPair(const std::vector<TView> &aViews, const std::vector<cv::Mat> &aImages,
                    const std::vector<double> &aScale, int aView, int aPartner, const TBand &aBand,
                    const std::atomic<bool> *aStop) {
  TDepthMap m;
  const TView &a = aViews[size_t(aView)], &b = aViews[size_t(aPartner)];
  cv::Mat imA = aImages[size_t(aView)], imB = aImages[size_t(aPartner)];
  cv::Matx33d Ka = ScaledK(a, aScale[size_t(aView)]), Kb = ScaledK(b, aScale[size_t(aPartner)]);
  cv::Matx33d Ra = a.R, Rb = b.R;
  cv::Vec3d Ta = a.T, Tb = b.T;
  // A view turned a quarter: pixel (x, y) of a view W x H goes to
  // (H - 1 - y, x), the camera's x to -y and y to x. Skew is left out; the
  // views have none.
  const cv::Matx33d quarter(0, -1, 0, 1, 0, 0, 0, 0, 1);
  auto turn = [&](cv::Mat &aImage, cv::Matx33d &aK, cv::Matx33d &aR, cv::Vec3d &aT) {
    const double h = aImage.rows;
    aK = cv::Matx33d(aK(1, 1), 0, h - 1 - aK(1, 2), 0, aK(0, 0), aK(0, 2), 0, 0, 1);
    cv::Mat turned;
    cv::rotate(aImage, turned, cv::ROTATE_90_CLOCKWISE);
    aImage = turned;
    aR = quarter * aR;
    aT = quarter * aT;
  };
  // The partner is first turned by the quarters nearest to the pair's
  // relative roll, so both photographs stand the same way up: a portrait
  // photograph stored as the sensor saw it pairs with a landscape one.
  // Rectifying across a quarter roll would turn each view an eighth and
  // leave the baseline on the images' diagonal.
  {
    const cv::Vec3d xa = b.R * cv::Vec3d(a.R(0, 0), a.R(0, 1), a.R(0, 2)); // the view's x in the partner's frame
    const double roll = std::atan2(xa[1], xa[0]);
    const int quarters = ((int(std::lround(-roll / (CV_PI / 2))) % 4) + 4) % 4;
    for (int q = 0; q < quarters; ++q)
      turn(imB, Kb, Rb, Tb);
  }
  // A pair one above the other (photographs from one spot at several
  // heights) is matched with both views a quarter turn about their axes, so
  // its baseline runs across the images like any other pair's.
  const cv::Vec3d across = a.R * (b.Centre() - a.Centre());
  if (std::abs(across[1]) > std::abs(across[0])) {
    turn(imA, Ka, Ra, Ta);
    turn(imB, Kb, Rb, Tb);
  }
  const cv::Matx33d Rab = Rb * Ra.t();
  const cv::Vec3d Tab = Tb - Rab * Ta;
  // The rectifying rotations put the baseline along x. Each rectified camera
  // keeps its photograph's middle in the middle of the frame, rather than
  // sharing one principal point (zero disparity at infinity) or zooming to
  // the pixels both hold: in a converging pair either pushes each photograph
  // to one side and crops it to a small part that no other pair sees. Both
  // rectified images take the view's size; the partner's own size only
  // matters to where its pixels are sampled, so photographs of other sizes pair.
  cv::Mat R1, R2, P1, P2, Q;
  cv::stereoRectify(Ka, cv::noArray(), Kb, cv::noArray(), imA.size(), Rab, Tab, R1, R2, P1, P2, Q, 0, -1,
                    imA.size());
  if (std::abs(P2.at<double>(1, 3)) > 1e-9 * std::abs(P2.at<double>(0, 3)) + 1e-12)
    return m; // still vertical: a baseline along the diagonal of the turned views
  const double f = P1.at<double>(0, 0);
  auto middle = [&](const cv::Matx33d &K, const cv::Mat &Rk, const cv::Size &size) {
    const cv::Vec3d ray = cv::Matx33d(Rk) * (K.inv() * cv::Vec3d((size.width - 1) / 2.0, (size.height - 1) / 2.0, 1));
    return cv::Point2d(f * ray[0] / ray[2], f * ray[1] / ray[2]);
  };
  const cv::Point2d ma = middle(Ka, R1, imA.size()), mb = middle(Kb, R2, imB.size());
  const double cxA = (imA.cols - 1) / 2.0 - ma.x, cxB = (imA.cols - 1) / 2.0 - mb.x;
  const double cy = (imA.rows - 1) / 2.0 - (ma.y + mb.y) / 2;
  const double fTx = P2.at<double>(0, 3);
  P1 = (cv::Mat_<double>(3, 4) << f, 0, cxA, 0, 0, f, cy, 0, 0, 0, 1, 0);
  P2 = (cv::Mat_<double>(3, 4) << f, 0, cxB, fTx, 0, f, cy, 0, 0, 0, 1, 0);
  cv::Mat mapAx, mapAy, mapBx, mapBy, rectA, rectB;
  cv::initUndistortRectifyMap(Ka, cv::noArray(), R1, P1, imA.size(), CV_32FC1, mapAx, mapAy);
  cv::initUndistortRectifyMap(Kb, cv::noArray(), R2, P2, imA.size(), CV_32FC1, mapBx, mapBy);
  cv::remap(imA, rectA, mapAx, mapAy, cv::INTER_LINEAR);
  cv::remap(imB, rectB, mapBx, mapBy, cv::INTER_LINEAR);
  const double baseline = std::abs(fTx) / f;
  // With the partner on the left the pair is matched mirrored.
  const bool mirrored = fTx > 0;
  // Disparities as matched are f * baseline / depth plus this offset of the
  // two principal points.
  const double offset = mirrored ? cxB - cxA : cxA - cxB;
  cv::Mat grayA, grayB;
  cv::cvtColor(rectA, grayA, cv::COLOR_BGR2GRAY);
  cv::cvtColor(rectB, grayB, cv::COLOR_BGR2GRAY);
  if (mirrored) {
    cv::flip(grayA, grayA, 1);
    cv::flip(grayB, grayB, 1);
  }
  const double dMin = f * baseline / aBand.Far + offset, dMax = f * baseline / aBand.Near + offset;
  const int minDisp = int(std::floor(dMin)) - 2;
  int numDisp = int(std::ceil(dMax)) + 2 - minDisp;
  numDisp = std::clamp((numDisp + 15) / 16 * 16, 16, 512);
  const int block = 5;
  auto sgbm = cv::StereoSGBM::create(0, 16, block, 8 * block * block, 32 * block * block, -1, 0, 10, 100, 2,
                                     cv::StereoSGBM::MODE_SGBM);
  // Left image: grayA; right: grayB. The right-based map comes from the mirrored pair.
  cv::Mat1f dl = Disparities(*sgbm, grayA, grayB, minDisp, numDisp);
  RefineSubpixel(grayA, grayB, dl);
  // A stop also ends a pair between its two matchings, each the larger part of its time.
  if (aStop && *aStop)
    return m;
  cv::Mat fa, fb;
  cv::flip(grayB, fb, 1);
  cv::flip(grayA, fa, 1);
  cv::Mat1f dr = Disparities(*sgbm, fb, fa, minDisp, numDisp);
  cv::flip(dr, dr, 1);
  const int W = grayA.cols, H = grayA.rows;
  // The matcher's paths carry disparities across blank areas (a clear sky,
  // the black beyond the photograph's edge) and make surfaces of them that
  // every pair agrees on: a pixel whose block holds no texture gets no depth.
  const cv::Mat1f variance = BlockVariance(grayA, block);
  m.Depth = cv::Mat::zeros(H, W, CV_32F);
  for (int y = 0; y < H; ++y) {
    const float *dly = dl[y], *dry = dr[y], *vy = variance[y];
    float *out = m.Depth.ptr<float>(y);
    for (int x = 0; x < W; ++x) {
      const double d = dly[x];
      if (!(d - offset > 0)) // none, or at or beyond infinity
        continue;
      if (vy[x] < kTextureVariance)
        continue;
      const int xr = int(std::lround(x - d));
      if (xr < 0 || xr >= W || !(std::abs(dry[xr] - d) <= 1.0))
        continue;
      const double z = f * baseline / (d - offset);
      if (z < aBand.KeepNear || z >= aBand.KeepFar)
        continue;
      out[mirrored ? W - 1 - x : x] = float(z);
    }
  }
  // Next to where the pair could not match (an outline against the sky, an
  // occluding edge, a corner) the matcher's blocks straddle two surfaces and
  // its depths run over from one to the other: the depths within
  // kEdgeMargin pixels of such a place are left out. Around a hole too
  // small to hold that margin's square, where the depths about it lie on one
  // plane, they are kept: there it is a patch the pair could not tell apart
  // on one surface, as ground seen obliquely squeezes what it cannot match
  // to a row or two. They are marked, and confirm no other pair's depths.
  const cv::Mat square =
      cv::getStructuringElement(cv::MORPH_RECT, cv::Size(2 * kEdgeMargin + 1, 2 * kEdgeMargin + 1));
  cv::Mat matched = m.Depth > 0, closed, inner, whole;
  cv::erode(matched, inner, square);
  cv::morphologyEx(matched, closed, cv::MORPH_CLOSE, square);
  cv::erode(closed, whole, square);
  m.Beside = cv::Mat::zeros(H, W, CV_8U);
  for (int y = kEdgeMargin; y < H - kEdgeMargin; ++y)
    for (int x = kEdgeMargin; x < W - kEdgeMargin; ++x)
      if (whole.at<uint8_t>(y, x) && !inner.at<uint8_t>(y, x) && matched.at<uint8_t>(y, x) &&
          OnOnePlane(m.Depth, x, y, kEdgeMargin))
        m.Beside.at<uint8_t>(y, x) = 255;
  inner |= m.Beside;
  m.Depth.setTo(0, inner == 0);
  m.Valid = true;
  m.Partner = aPartner;
  m.K = cv::Matx33d(f, 0, cxA, 0, f, cy, 0, 0, 1);
  m.R = cv::Matx33d(R1) * Ra;
  m.C = a.Centre();
  m.FocalBase = f * baseline;
  m.Writes = aBand.Writes;
  m.Colour = rectA;
  return m;
}

// A depth map's view of the surface where a point falls between its pixels.
struct TSurfaceSample {
  double Depth = 0;      // 0: the map has none there
  double Dx = 0, Dy = 0; // how it changes per pixel across the map
};

// The depth of aMap at the image point (aX, aY): where its four pixels
// around the point all have a depth on one surface, the plane through them
// (its inverse depth is linear across the image), which holds on ground
// that recedes a few per cent a row as on a wall; elsewhere the nearest
// pixel's depth, flat.
TSurfaceSample SampleSurface(const cv::Mat &aDepth, double aX, double aY) {
  TSurfaceSample s;
  const int u = int(std::lround(aX)), w = int(std::lround(aY));
  if (u < 0 || w < 0 || u >= aDepth.cols || w >= aDepth.rows)
    return s;
  s.Depth = aDepth.at<float>(w, u);
  if (!(s.Depth > 0))
    return {};
  const int u0 = int(std::floor(aX)), w0 = int(std::floor(aY));
  if (u0 < 0 || w0 < 0 || u0 + 1 >= aDepth.cols || w0 + 1 >= aDepth.rows)
    return s;
  const float *row0 = aDepth.ptr<float>(w0), *row1 = aDepth.ptr<float>(w0 + 1);
  const double d00 = row0[u0], d01 = row0[u0 + 1], d10 = row1[u0], d11 = row1[u0 + 1];
  const double lo = std::min({d00, d01, d10, d11}), hi = std::max({d00, d01, d10, d11});
  if (!(lo > 0 && hi <= (1 + kSurfaceStep) * lo))
    return s;
  const double i00 = 1 / d00, i01 = 1 / d01, i10 = 1 / d10, i11 = 1 / d11;
  const double fu = aX - u0, fw = aY - w0;
  const double inverse = (1 - fw) * ((1 - fu) * i00 + fu * i01) + fw * ((1 - fu) * i10 + fu * i11);
  const double ix = (1 - fw) * (i01 - i00) + fw * (i11 - i10), iy = (1 - fu) * (i10 - i00) + fu * (i11 - i01);
  s.Depth = 1 / inverse;
  s.Dx = -ix * s.Depth * s.Depth;
  s.Dy = -iy * s.Depth * s.Depth;
  return s;
}

// Each view's depth maps, one per band it was matched in.
using TViewMaps = std::vector<std::vector<TDepthMap>>;

// What the other pairs of a cluster make of one depth of a view's map.
struct TRayFusion {
  bool Agreed = false; // another pair sees a surface there
  double Depth = 0;    // along the ray, as the agreeing pairs fix it together
  double Disparity = 0; // pixels the pairs' disparities move together for the depth's own length
};

// The depth aDepth of view aView's map aMap along the ray aRay (a unit step
// of depth, in the world), checked against every other pair's map: agreed
// where one sees a surface within 1 % of the point. The point is then the
// mean along the ray of where the ray meets each agreeing map's surface,
// each weighted by how finely that map fixes it there (its inverse
// variance). A map whose surface runs along the ray, the ray glancing off
// it as that map sees it, fixes no place on the ray and adds nothing.
TRayFusion FuseAlongRay(const TViewMaps &aMaps, const std::vector<int> &aCluster, int aView, const TDepthMap &aMap,
                        const cv::Vec3d &aRay, double aDepth) {
  TRayFusion f;
  const cv::Vec3d X = aMap.C + aDepth * aRay;
  const double own = aMap.FocalBase / (aDepth * aDepth);
  double sum = own * own * aDepth, weights = own * own;
  for (int o : aCluster)
    for (const TDepthMap &q : aMaps[size_t(o)]) {
      // The partner's map of this very pair sees nothing new, nor does the view's own map with the same partner.
      if ((o == aMap.Partner && q.Partner == aView) || (o == aView && q.Partner == aMap.Partner))
        continue;
      const cv::Vec3d p = q.R * (X - q.C);
      if (p[2] <= 0)
        continue;
      const double qx = q.K(0, 0) * p[0] / p[2] + q.K(0, 2), qy = q.K(1, 1) * p[1] / p[2] + q.K(1, 2);
      const TSurfaceSample at = SampleSurface(q.Depth, qx, qy);
      if (!(at.Depth > 0 && std::abs(at.Depth - p[2]) <= 0.01 * p[2]))
        continue;
      // A depth beside a hole of q's is kept as q's own point where others confirm it; it confirms none.
      if (q.Beside.at<uint8_t>(int(std::lround(qy)), int(std::lround(qx))))
        continue;
      f.Agreed = true;
      // Along the ray the point's depth in q grows b for each unit, and its
      // image in q moves, where q's surface depth changes by `along`.
      const cv::Vec3d r = q.R * aRay;
      const double b = r[2];
      if (!(b > 0.5))
        continue;
      const double along = at.Dx * q.K(0, 0) * (r[0] * p[2] - p[0] * b) / (p[2] * p[2]) +
                           at.Dy * q.K(1, 1) * (r[1] * p[2] - p[1] * b) / (p[2] * p[2]);
      const double gain = b - along;
      if (!(gain > 0.5 * b))
        continue;
      const double meets = aDepth + (at.Depth - p[2]) / gain;
      if (!(std::abs(meets - aDepth) <= 0.01 * aDepth))
        continue;
      const double wq = q.FocalBase * gain / (at.Depth * at.Depth);
      sum += wq * wq * meets;
      weights += wq * wq;
    }
  f.Depth = sum / weights;
  f.Disparity = aDepth * std::sqrt(weights);
  return f;
}

// The points one view writes in a cluster, and its counts.
struct TViewPoints {
  std::vector<uint8_t> Records;    // as written
  std::vector<uint8_t> PairPoints; // per record, x, y, z as its own pair triangulates it
  int64_t Refused = 0, Loose = 0;  // depths no other pair saw; seen only too loosely
  int64_t Textured = 0, Bare = 0;  // cells of the photograph with texture; of them, reached by no point
};

// The points of view aView's writing maps (every second pixel) that other
// pairs of the cluster agree on, fused along their rays.
void WriteViewPoints(const TView &aView, const cv::Mat &aImage, double aScale, const TViewMaps &aMaps,
                     const std::vector<int> &aCluster, int aIndex, TViewPoints &aOut) {
  TTextureCells cells(aImage);
  const cv::Matx33d Kv = ScaledK(aView, aScale);
  constexpr int stride = 2;
  for (const TDepthMap &m : aMaps[size_t(aIndex)]) {
    if (!m.Writes)
      continue;
    const cv::Matx33d Rt = m.R.t();
    for (int y = 0; y < m.Depth.rows; ++y) {
      const float *dz = m.Depth.ptr<float>(y);
      // Ground seen at a grazing angle recedes far from one row to the next:
      // where a row lies farther down the surface than the written columns
      // lie across it, the rows between are written too, so the points of
      // far ground are spaced down it about as across it.
      const bool between = y % stride != 0;
      if (between && y + 1 >= m.Depth.rows)
        continue;
      const float *above = between ? m.Depth.ptr<float>(y - 1) : nullptr;
      const float *below = between ? m.Depth.ptr<float>(y + 1) : nullptr;
      for (int x = 0; x < m.Depth.cols; x += stride) {
        const double z = dz[x];
        if (z <= 0)
          continue;
        if (between &&
            !(above[x] > 0 && below[x] > 0 && std::abs(below[x] - above[x]) >= 2 * stride * z / m.K(0, 0)))
          continue;
        const cv::Vec3d local((x - m.K(0, 2)) * z / m.K(0, 0), (y - m.K(1, 2)) * z / m.K(1, 1), z);
        const cv::Vec3d ray = Rt * (local / z);
        const TRayFusion f = FuseAlongRay(aMaps, aCluster, aIndex, m, ray, z);
        if (!f.Agreed) {
          ++aOut.Refused;
          continue;
        }
        // Pairs at narrow angles, far off, fix a depth too loosely to keep.
        if (f.Disparity < kMinDisparity * std::max(kLeastSine, SineOfIncidence(m, x, y, stride))) {
          ++aOut.Loose;
          continue;
        }
        const cv::Vec3d fused = m.C + f.Depth * ray;
        cells.Reach(Kv * (aView.R * fused + aView.T));
        const cv::Vec3b bgr = m.Colour.at<cv::Vec3b>(y, x);
        uint8_t rec[kBinRecord] = {}, paired[12] = {};
        PutPoint(fused, rec);
        rec[12] = bgr[2], rec[13] = bgr[1], rec[14] = bgr[0];
        aOut.Records.insert(aOut.Records.end(), rec, rec + kBinRecord);
        PutPoint(Rt * local + m.C, paired);
        aOut.PairPoints.insert(aOut.PairPoints.end(), paired, paired + 12);
      }
    }
  }
  aOut.Textured = cells.Textured();
  aOut.Bare = cells.Bare();
}

} // namespace

bool DenseCloud(const fs::path &aCloudDir, const TDenseOptions &aOptions, const TProgress &aProgress,
                std::string &aError, std::string &aNote) {
  std::error_code ec;
  fs::remove(aCloudDir / "options" / "scans.txt", ec); // a failed run lists no earlier point files
  std::vector<TView> views;
  if (!ReadViews(aCloudDir, views, aError))
    return false;
  const int n = int(views.size());
  std::vector<int> viewOfIndex;
  for (int v = 0; v < n; ++v) {
    if (views[size_t(v)].Index >= int(viewOfIndex.size()))
      viewOfIndex.resize(size_t(views[size_t(v)].Index) + 1, -1);
    viewOfIndex[size_t(views[size_t(v)].Index)] = v;
  }
  // Clusters as listed; without a list all views make one.
  std::vector<std::vector<int>> clusters;
  std::string text;
  if (ReadText(aCloudDir / "options" / "clusters.txt", text)) {
    const auto lines = SplitLines(text);
    for (size_t l = 2; l < lines.size(); ++l) {
      std::vector<int> c;
      for (auto t : SplitBlanks(lines[l])) {
        int64_t idx;
        if (ParseInt(t, idx) && idx >= 0 && idx < int64_t(viewOfIndex.size()) && viewOfIndex[size_t(idx)] >= 0)
          c.push_back(viewOfIndex[size_t(idx)]);
      }
      if (!c.empty())
        clusters.push_back(c);
    }
  }
  if (clusters.empty()) {
    clusters.emplace_back(n);
    std::iota(clusters[0].begin(), clusters[0].end(), 0);
  }
  // Clusters overlap so that neighbouring views meet in one; a view of
  // several is matched in each (the others check their depths against it)
  // but writes its points in one only: where it lies farthest from the
  // cluster's ends, with neighbours on both sides to pair and agree with.
  std::vector<size_t> home(size_t(n), clusters.size());
  {
    std::vector<size_t> depth(size_t(n), 0);
    for (size_t ci = 0; ci < clusters.size(); ++ci)
      for (size_t k = 0; k < clusters[ci].size(); ++k) {
        const size_t v = size_t(clusters[ci][k]), inside = std::min(k, clusters[ci].size() - 1 - k);
        if (home[v] == clusters.size() || inside > depth[v]) {
          home[v] = ci;
          depth[v] = inside;
        }
      }
  }
  const auto depths = SparseDepths(aCloudDir, views);
  fs::create_directories(aCloudDir / "dense", ec);
  std::vector<std::string> files;
  int64_t totalPoints = 0, unmatchedViews = 0, refused = 0, loose = 0, textured = 0, bare = 0;
  int64_t step = 0, steps = 0;
  for (const auto &c : clusters)
    steps += int64_t(c.size()) * 2;
  auto report = [&] {
    if (aProgress)
      aProgress(step, steps);
  };
  // A stopped run lists nothing and leaves none of its point files behind.
  auto stopped = [&] {
    if (!aOptions.Stop || !*aOptions.Stop)
      return false;
    for (const auto &f : files)
      fs::remove(f, ec);
    aError = "the dense cloud was stopped";
    return true;
  };
  for (size_t ci = 0; ci < clusters.size(); ++ci) {
    if (stopped())
      return false;
    const auto &cluster = clusters[ci];
    std::vector<cv::Mat> images(static_cast<size_t>(n));
    std::vector<double> scale(size_t(n), 1.0);
    std::vector<std::vector<TDepthMap>> maps(static_cast<size_t>(n)); // a view's maps, one per band
    std::vector<std::string> errors(static_cast<size_t>(n));
    ParallelFor(
        int(cluster.size()),
        [&](int k) {
          const int v = cluster[size_t(k)];
          const fs::path file = aCloudDir / "visualize" / (Number8(views[size_t(v)].Index) + ".png");
          cv::Mat im = cv::imread(file.string(), cv::IMREAD_COLOR);
          if (im.empty()) {
            errors[size_t(v)] = "cannot read the undistorted photograph " + file.string();
            return;
          }
          const int side = std::max(im.cols, im.rows);
          scale[size_t(v)] = side > aOptions.MaxSide ? double(aOptions.MaxSide) / side : 1.0;
          images[size_t(v)] = Scaled(im, scale[size_t(v)]);
        });
    for (const auto &e : errors)
      if (!e.empty()) {
        aError = e;
        return false;
      }
    ParallelFor(
        int(cluster.size()),
        [&](int k) {
          const int v = cluster[size_t(k)];
          int writer = -1; // the partner of the band before
          for (const TBand &band : DepthBands(depths[size_t(v)])) {
            if (aOptions.Stop && *aOptions.Stop)
              return;
            const int partner = ChoosePartner(views, cluster, v, band.Depth);
            // A band that checks the one before with the very same pair would see nothing new.
            const bool same = !band.Writes && partner == writer;
            writer = partner;
            if (partner < 0 || same)
              continue;
            TDepthMap m = MatchPair(views, images, scale, v, partner, band, aOptions.Stop);
            if (m.Valid)
              maps[size_t(v)].push_back(std::move(m));
          }
        },
        [&](int) {
          ++step;
          report();
        },
        aOptions.Stop);
    if (stopped())
      return false;
    // Keep a depth only where another pair of views sees the same surface.
    std::vector<TViewPoints> viewPoints(static_cast<size_t>(n));
    ParallelFor(
        int(cluster.size()),
        [&](int k) {
          const int v = cluster[size_t(k)];
          if (!maps[size_t(v)].empty() && home[size_t(v)] == ci)
            WriteViewPoints(views[size_t(v)], images[size_t(v)], scale[size_t(v)], maps, cluster, v, viewPoints[size_t(v)]);
        },
        [&](int) {
          ++step;
          report();
        });
    // Views that chose each other match the same rectified pair both ways:
    // where their disparities agree they triangulate the very same point.
    // The second of the two leaves out the points the first writes (told
    // apart as their pair triangulates them, before other pairs refine them).
    auto pairs = [&](int aView, int aPartner) {
      for (const TDepthMap &m : maps[size_t(aView)])
        if (m.Partner == aPartner)
          return true;
      return false;
    };
    for (int v : cluster)
      for (int p : cluster) {
        if (p >= v || !pairs(v, p) || !pairs(p, v) || home[size_t(v)] != ci || home[size_t(p)] != ci)
          continue;
        auto key = [](const uint8_t *aPoint) { return std::string_view(reinterpret_cast<const char *>(aPoint), 12); };
        const auto &first = viewPoints[size_t(p)].PairPoints;
        std::unordered_set<std::string_view> written;
        written.reserve(first.size() / 12);
        for (size_t at = 0; at + 12 <= first.size(); at += 12)
          written.insert(key(first.data() + at));
        auto &second = viewPoints[size_t(v)].Records;
        auto &secondPoints = viewPoints[size_t(v)].PairPoints;
        size_t kept = 0;
        for (size_t r = 0; r * kBinRecord < second.size(); ++r)
          if (!written.count(key(secondPoints.data() + r * 12))) {
            std::memmove(second.data() + kept * kBinRecord, second.data() + r * kBinRecord, kBinRecord);
            std::memmove(secondPoints.data() + kept * 12, secondPoints.data() + r * 12, 12);
            ++kept;
          }
        second.resize(kept * kBinRecord);
        secondPoints.resize(kept * 12);
      }
    char name[32];
    std::snprintf(name, sizeof name, "cluster-%04d.bin", int(ci));
    const fs::path file = aCloudDir / "dense" / name;
    const fs::path part = aCloudDir / "dense" / (std::string("~tmp_") + name);
    std::FILE *f = std::fopen(part.c_str(), "wb");
    bool ok = f != nullptr;
    int64_t points = 0;
    for (int v : cluster) {
      if (home[size_t(v)] != ci)
        continue;
      if (maps[size_t(v)].empty())
        ++unmatchedViews;
      const TViewPoints &w = viewPoints[size_t(v)];
      refused += w.Refused;
      loose += w.Loose;
      textured += w.Textured;
      bare += w.Bare;
      const auto &r = w.Records;
      points += int64_t(r.size() / kBinRecord);
      if (ok && !r.empty())
        ok = std::fwrite(r.data(), 1, r.size(), f) == r.size();
    }
    if (f)
      ok = (std::fclose(f) == 0) && ok;
    std::error_code moved;
    if (ok)
      fs::rename(part, file, moved);
    if (!ok || moved) {
      fs::remove(part, moved);
      aError = "cannot write the dense point file " + file.string();
      return false;
    }
    if (points > 0)
      files.push_back(file.string());
    else
      fs::remove(file, ec);
    totalPoints += points;
  }
  std::string list;
  for (const auto &f : files)
    list += f + "\r\n";
  if (!WriteText(aCloudDir / "options" / "scans.txt", list)) {
    aError = "cannot write the point file list " + (aCloudDir / "options" / "scans.txt").string();
    return false;
  }
  aNote = std::to_string(totalPoints) + " dense points in " + std::to_string(files.size()) + " point files; " +
          std::to_string(refused) + " depths refused as seen by no second pair";
  if (loose > 0)
    aNote += "; " + std::to_string(loose) + " as seen only at angles too narrow to fix them";
  if (unmatchedViews > 0)
    aNote += "; " + std::to_string(unmatchedViews) + " views had no partner to match with";
  if (textured > 0)
    aNote += "; " + Percent(bare, textured) + " of the textured area of the matched views was left without depth";
  if (totalPoints == 0) {
    aError = "the dense cloud holds no points: " + aNote;
    return false;
  }
  return true;
}

} // namespace nimbus
