// INI files of project size: 40,000 marks, each a section of its own with a
// few keys, and one section of 40,000 keys (a list of scans or marks). Each
// run opens the file, reads every key, writes every key anew and saves.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/IniFile.h"

namespace {

constexpr int kEntries = 40000;
const char *const kMarkKeys[] = {"X", "Y", "Z", "Name"};

std::filesystem::path BenchFile() { return std::filesystem::temp_directory_path() / "cvx_bench_ini.ini"; }

std::string SectionName(int i) { return "Mark" + std::to_string(i); }
std::string KeyName(int i) { return "Scan" + std::to_string(i); }

// The file as a project writes it: marks at national-grid coordinates.
void MakeFile(bool aOneSection) {
  std::ofstream f(BenchFile(), std::ios::binary | std::ios::trunc);
  f << "[HEADER]\nCount=" << kEntries << "\n\n";
  if (aOneSection)
    f << "[SCANS]\n";
  for (int i = 0; i < kEntries; ++i) {
    if (aOneSection) {
      f << KeyName(i) << "=/data/project/scans/station_" << i << ".cvx\n";
    } else {
      f << "[" << SectionName(i) << "]\nX=" << 6512345.125 + i << "\nY=" << 2345678.5 + i << "\nZ=" << 112.25
        << "\nName=T" << i << "\n\n";
    }
  }
}

void BM_IniMarksOpenReadWriteSave(benchmark::State &state) {
  const bool oneSection = state.range(0) != 0;
  MakeFile(oneSection);
  size_t read = 0;
  for (auto _ : state) {
    platform::TIniFile ini(BenchFile());
    for (int i = 0; i < kEntries; ++i) {
      if (oneSection) {
        read += ini.ReadString("SCANS", KeyName(i), "").size();
      } else {
        for (const char *k : kMarkKeys)
          read += ini.ReadString(SectionName(i), k, "").size();
      }
    }
    for (int i = 0; i < kEntries; ++i) {
      if (oneSection)
        ini.WriteString("SCANS", KeyName(i), "/data/moved/station_" + std::to_string(i) + ".cvx");
      else
        ini.WriteString(SectionName(i), "Name", "P" + std::to_string(i));
    }
    // New keys and sections, as a project that grew.
    ini.WriteString(oneSection ? "SCANS" : SectionName(kEntries - 1), "Added", "1");
    ini.WriteString("Mark" + std::to_string(kEntries), "X", "0");
    if (!ini.UpdateFile()) {
      state.SkipWithError("cannot write the file");
      break;
    }
  }
  benchmark::DoNotOptimize(read);
  state.SetLabel(oneSection ? "one section of 40,000 keys" : "40,000 sections");
  std::filesystem::remove(BenchFile());
}
BENCHMARK(BM_IniMarksOpenReadWriteSave)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
