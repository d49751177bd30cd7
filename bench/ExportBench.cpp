// Export of a fully filled 2,000 x 2,000 ortho (four million coloured points)
// into a new point catalog in the temporary folder: cell reading, the point
// sink and the builder's sorting and writing. Run by hand.
#include <benchmark/benchmark.h>

#include <cstring>
#include <filesystem>

#include "scans/QsConvertTypes.h"
#include "scans/QsOrtho.h"

namespace fs = std::filesystem;

namespace {

fs::path BenchDir() {
  const fs::path d = fs::temp_directory_path() / "cvx_export_bench";
  fs::create_directories(d);
  return d;
}

void BM_ExportOrtho(benchmark::State &aState) {
  const int32_t side = int32_t(aState.range(0));
  const fs::path dir = BenchDir();
  TQsOrtho ortho;
  ortho.SetTempDir(dir);
  RQsOrthoHeader h;
  h.Width = h.Height = uint32_t(side);
  h.Scale = 100;
  h.FileAccuracy = 1000;
  h.Range = TRect{0, side - 1, side - 1, 0};
  h.Matrix.M[0] = h.Matrix.M[4] = h.Matrix.M[8] = 1;
  ortho.CreateOrtho(h, false);
  for (int32_t r = 0; r < side; ++r) {
    uint8_t *i = ortho.ValueI()->GetScanLine(r);
    uint8_t *z = ortho.ValueZ()->GetScanLine(r);
    for (int32_t c = 0; c < side; ++c) {
      const uint32_t word = 0x0A000000u | uint32_t(r * 31 + c) % 0xFFFFFFu;
      const int32_t depth = (r * 7 + c * 3) % 5000;
      std::memcpy(i + 4 * c, &word, 4);
      std::memcpy(z + 4 * c, &depth, 4);
    }
  }
  TQsPointsCatalogConverter conv;
  conv.SetTempDir(dir.string());
  conv.SetOrtho(&ortho);
  for (auto _ : aState) {
    conv.ExportOrtho((dir / "ortho.qpf").string());
    if (conv.ErrorCode() != 0)
      aState.SkipWithError("export failed");
  }
  aState.SetItemsProcessed(aState.iterations() * int64_t(side) * side);
  fs::remove(dir / "ortho.qpf");
}
BENCHMARK(BM_ExportOrtho)->Arg(2000)->Unit(benchmark::kMillisecond);

} // namespace
