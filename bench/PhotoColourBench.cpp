// Colouring a 25-million-cell ortho (5000 x 5000 cells of 1 cm on a 50 m
// facade with relief) from 10 photographs of 24 megapixels, against the
// time libjpeg alone needs to decode those 10 photographs. The photographs
// are generated once into $CVX_BENCH_DIR (default /tmp/cvx_photo_bench) and
// reused. Peak resident memory is reported as a counter (file pages of the
// mapped rasters included).
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "foundation/vrxArray.h"
#include "foundation/vrxGraphics.h"
#include "ortho/QsOrthoColorCreator.h"
#include "platform/Jpeg.h"
#include "scans/QsOrtho.h"

namespace {

constexpr int32_t kSide = 5000;      // ortho cells a side
constexpr int32_t kW = 6000, kH = 4000; // 24 MP
constexpr double kFocus = 3750;      // pixels: 32 x 21 m from 20 m
constexpr double kX0 = 1000, kY0 = 2000, kZ0 = 100, kDist = 20;

std::filesystem::path Dir() {
  const char *e = std::getenv("CVX_BENCH_DIR");
  return e && *e ? std::filesystem::path(e) : std::filesystem::path("/tmp/cvx_photo_bench");
}

uint8_t Tex(double x, double z, int ch) {
  return uint8_t(128 + 100 * std::sin(0.9 * x + 0.3 * ch) * std::cos(0.7 * z - 0.2 * ch));
}

// Local depth of the facade (metres in front of the base plane).
double Relief(double x, double z) { return 0.05 * std::sin(0.5 * x) * std::sin(0.3 * z); }

struct Cam {
  double x, z;
};
std::vector<Cam> Cameras() {
  std::vector<Cam> c;
  for (double z : {5.0, 15.0, 25.0, 35.0, 45.0})
    for (double x : {12.5, 37.5})
      c.push_back({x, z});
  return c;
}

std::vector<std::string> MakeProjects() {
  std::vector<std::string> folders;
  const auto cams = Cameras();
  std::vector<uint8_t> row(size_t(kW) * 3);
  for (size_t k = 0; k < cams.size(); ++k) {
    const std::filesystem::path p = Dir() / ("p" + std::to_string(k));
    folders.push_back(p.string() + "/");
    if (std::filesystem::exists(p / "Image/Image0.jpg"))
      continue;
    std::filesystem::create_directories(p / "Image");
    std::filesystem::create_directories(p / "Calibr");
    const Cam c = cams[k];
    platform::EncodeJpeg(p / "Image/Image0.jpg", kW, kH, platform::TJpegPixels::BGR, 90, [&](int32_t y) {
      for (int32_t x = 0; x < kW; ++x) {
        // The ray through the pixel meets the facade at about kDist.
        const double wx = c.x + (x - kW / 2) * kDist / kFocus, wz = c.z + (kH / 2 - y) * kDist / kFocus;
        for (int ch = 0; ch < 3; ++ch)
          row[size_t(x) * 3 + size_t(2 - ch)] = Tex(wx, wz, ch);
      }
      return row.data();
    });
    std::ofstream f(p / "Calibr/OEI.txt");
    f.precision(17);
    f << "* Orientation Elements Info File *\n[IMAGE INFO]\nWidth=" << kW << "\nHeight=" << kH
      << "\nResolution=1000\n[ELEMENTS INFO]\nOrientation=0\nXs=" << kX0 + c.x << "\nYs=" << kY0 - kDist
      << "\nZs=" << kZ0 + c.z << "\nAlpha=0\nOmega=0\nKappa=0\nFocus=" << kFocus << "\nXo=0\nYo=0\n";
  }
  return folders;
}

// The frontal ortho of the facade: column X, row from the top Z, depth Y.
void MakeOrtho(TQsOrtho &o) {
  RQsOrthoHeader h;
  h.Width = h.Height = kSide;
  h.Scale = 10;
  h.FileAccuracy = 1000; // 100 cells a metre
  h.Range = TRect{int32_t(kX0 * 100), int32_t((kZ0 + 50) * 100) - 1, int32_t(kX0 * 100) + kSide - 1,
                  int32_t(kZ0 * 100) + 50 * 100 - kSide};
  h.Matrix = TQsViewerTransformMatrix{{1, 0, 0, 0, 1, 0, 0, 0, 1}};
  o.CreateOrtho(h, true);
  for (int32_t r = 0; r < kSide; ++r) {
    uint32_t *ci = reinterpret_cast<uint32_t *>(o.ValueI()->GetScanLine(r));
    uint32_t *cz = reinterpret_cast<uint32_t *>(o.ValueZ()->GetScanLine(r));
    const double z = (h.Range.Top - r) / 100.0 - kZ0;
    for (int32_t c = 0; c < kSide; ++c) {
      const double x = (h.Range.Left + c) / 100.0 - kX0;
      ci[c] = MakeRGBA(90, 90, 90, 0);
      cz[c] = uint32_t(std::lround((kY0 + Relief(x, z)) * 100 * 100));
    }
  }
}

double PeakRssMB() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss / 1024.0;
}

void BM_DecodeTenPhotosBaseline(benchmark::State &state) {
  const auto folders = MakeProjects();
  std::vector<uint8_t> px(size_t(kW) * kH * 3);
  for (auto _ : state)
    for (const auto &f : folders) {
      const bool ok = platform::DecodeJpeg(
          f + "Image/Image0.jpg", [](int32_t, int32_t, platform::TJpegPixels) { return true; },
          [&](int32_t r) { return &px[size_t(r) * kW * 3]; });
      if (!ok)
        state.SkipWithError("decode failed");
    }
  state.counters["photos"] = double(folders.size());
}

void BM_ColourOrthoFromTenPhotos(benchmark::State &state) {
  const auto folders = MakeProjects();
  TQsOrtho ortho;
  MakeOrtho(ortho);
  std::filesystem::create_directories(Dir() / "tmp");
  TQsOrthoColorCreator cc;
  cc.SetTempDir(Dir() / "tmp");
  cc.SetOrtho(&ortho);
  cc.SetProjectFolders([&] { return folders; });
  cc.SetColorCorrection(state.range(0) != 0);
  cc.SetBlurBounds(state.range(0) != 0);
  cc.SetBoundSize(50);
  // Time per process code, for the breakdown printed with CVX_BENCH_STEPS.
  std::map<int32_t, double> steps;
  auto last = std::chrono::steady_clock::now();
  int32_t current = 0;
  cc.SetOnProcStart([&](int32_t code) {
    const auto now = std::chrono::steady_clock::now();
    steps[current] += std::chrono::duration<double>(now - last).count();
    last = now;
    current = code == kOccProcZonePass ? code * 10 + cc.ImageProcessNumber() : code;
  });
  for (auto _ : state) {
    cc.Run();
    if (cc.ErrorCode() != 0)
      state.SkipWithError(("run failed " + std::to_string(cc.ErrorCode())).c_str());
  }
  int64_t painted = 0;
  // A hash of the coloured raster, so a change meant only to speed the run
  // up can be checked to leave every cell as it was.
  uint64_t hash = 1469598103934665603ull;
  for (int32_t r = 0; r < kSide; ++r) {
    const uint32_t *ci = reinterpret_cast<const uint32_t *>(ortho.ValueI()->GetScanLine(r));
    for (int32_t c = 0; c < kSide; ++c) {
      painted += (ci[c] >> 24) != 0;
      hash = (hash ^ ci[c]) * 1099511628211ull;
    }
  }
  state.counters["painted_cells"] = double(painted);
  state.counters["unseen_cells"] = double(cc.UnseenCells());
  state.counters["peak_rss_MB"] = PeakRssMB();
  steps[current] += std::chrono::duration<double>(std::chrono::steady_clock::now() - last).count();
  if (std::getenv("CVX_BENCH_STEPS"))
    std::fprintf(stderr, "raster hash %016llx\n", static_cast<unsigned long long>(hash));
  if (std::getenv("CVX_BENCH_STEPS"))
    for (const auto &[code, sec] : steps)
      std::fprintf(stderr, "process %d: %.2f s\n", code, sec);
}

} // namespace

BENCHMARK(BM_DecodeTenPhotosBaseline)->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(BM_ColourOrthoFromTenPhotos)->Arg(0)->Arg(1)->Unit(benchmark::kSecond)->Iterations(1);
