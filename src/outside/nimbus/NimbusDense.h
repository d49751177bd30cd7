#pragma once
// The dense side of the library: the placed photographs as ideal pinhole
// views (camera files and undistorted images), clusters of neighbouring
// views, and the dense cloud by semi-global matching, written as binary
// point files (x, y, z as 32-bit floats, red, green, blue, one spare byte).
#include "NimbusSparse.h"

#include <atomic>

namespace nimbus {

struct TDenseOptions {
  int MaxImages = 50;  // views per cluster
  int Processors = 0;  // 0: every core
  int MaxSide = 1600;  // views are matched at most this large
  // The dense cloud ends between pairs once this is set, and writes nothing.
  const std::atomic<bool> *Stop = nullptr;
};

// Camera files "txt/NNNNNNNN.txt" and the view list "options/views.txt".
bool PrepareViews(const fs::path &aImagesList, const fs::path &aBundle, const fs::path &aCloudDir,
                  const TProgress &aProgress, std::string &aError, std::string &aNote);
// Undistorted images "visualize/NNNNNNNN.png" of the placed photographs,
// each with its principal point (PrincipalPointsFile beside aBundle, else
// the middle) moved to its middle. aNote says why a principal points file
// there was not used.
bool UndistortViews(const fs::path &aImagesList, const fs::path &aBundle, const fs::path &aCloudDir,
                    const TProgress &aProgress, std::string &aError, std::string &aNote);
// "options/clusters.txt": one line of view numbers per cluster.
bool ClusterViews(const fs::path &aCloudDir, const TDenseOptions &aOptions, const TProgress &aProgress,
                  std::string &aError, std::string &aNote);
// Point files "dense/cluster-NNNN.bin" listed in "options/scans.txt".
bool DenseCloud(const fs::path &aCloudDir, const TDenseOptions &aOptions, const TProgress &aProgress,
                std::string &aError, std::string &aNote);

// The binary point record the scans module reads.
constexpr size_t kBinRecord = 16;

} // namespace nimbus
