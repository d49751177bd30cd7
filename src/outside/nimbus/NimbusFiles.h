#pragma once
// Files the library exchanges with its caller: paths as the caller writes
// them, key files, image lists, the match table and the bundle file.
#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace nimbus {

namespace fs = std::filesystem;

// "\" becomes "/"; a path that does not exist as written is looked up
// ignoring letter case, one level at a time (the caller names the key list
// "keylist.txt" in a folder "cloud" made as "Cloud" and a file written as
// "KeyList.txt"). A part that matches nothing is kept as written, so a new
// file can be made there.
fs::path ResolvePath(std::string_view aPath);

// Numbers of text files are read with "." or "," as decimal separator.
bool ParseDouble(std::string_view aText, double &aValue);
bool ParseInt(std::string_view aText, int64_t &aValue);
std::string FormatDouble(double aValue, int aPrecision = 17);
// Splits on blanks and tabs; CR is dropped.
std::vector<std::string_view> SplitBlanks(std::string_view aLine);
// Whole-file read of a regular file; false when it is none or cannot be read,
// with the reason in aWhy. A FIFO or a device is refused without reading it.
bool ReadText(const fs::path &aPath, std::string &aText, std::string *aWhy = nullptr);
// "cannot read the <what> <path> (<why>)".
std::string CannotRead(const std::string &aWhat, const fs::path &aPath, const std::string &aWhy);
std::vector<std::string> SplitLines(const std::string &aText); // CR LF or LF; empty last line dropped
// Written under a temporary name and renamed, so a reader never sees half a file.
bool WriteText(const fs::path &aPath, const std::string &aText);

struct TKeyPoint {
  float X = 0, Y = 0; // column, row in pixels (pixel centres at integers)
  float Scale = 0, Orientation = 0;
};

struct TKeyFile {
  std::vector<TKeyPoint> Points;
  std::vector<float> Descriptors; // Points.size() x 128, unit length
};

// Reads a keypoint text file: "count 128", then per feature row, column,
// scale, orientation and 128 descriptor values. Any malformed or missing
// value, or a count that the file cannot hold, fails with a reason.
bool ReadKeyFile(const fs::path &aPath, TKeyFile &aKeys, std::string &aError);

// The photographs of the bundle adjustment: "path=0=focal" (focal in pixels,
// 0 when unknown) or a bare path.
struct TImageEntry {
  std::string Path;   // as the caller wrote it
  fs::path File;      // resolved
  double Focal = 0;
};
bool ReadImageList(const fs::path &aPath, std::vector<TImageEntry> &aImages, std::string &aError);

// Verified matches between key files i < j.
struct TPairMatches {
  int32_t I = 0, J = 0;
  std::vector<std::array<int32_t, 2>> Matches;
};
struct TMatchTable {
  std::vector<std::string> KeyFiles; // as listed in the key list
  std::vector<TPairMatches> Pairs;
};
bool WriteMatchTable(const fs::path &aPath, const TMatchTable &aTable);
bool ReadMatchTable(const fs::path &aPath, TMatchTable &aTable, std::string &aError);

// A camera of the bundle file: x_cam = R X + t, looking down -z with y up;
// a pixel is (cx + f * d * px, cy - f * d * py) with p = -x_cam / z_cam and
// d = 1 + k1 |p|^2 + k2 |p|^4. Focal 0 means the photograph was not placed.
struct TBundleCamera {
  double Focal = 0, K1 = 0, K2 = 0;
  std::array<double, 9> R{}; // row-major
  std::array<double, 3> T{};
  bool Placed() const { return Focal > 0; }
};
struct TBundleView {
  int32_t Camera = 0, Key = 0;
  double X = 0, Y = 0; // pixels from the image centre, y up
};
struct TBundlePoint {
  std::array<double, 3> Position{};
  std::array<uint8_t, 3> Colour{};
  std::vector<TBundleView> Views;
};
struct TBundle {
  std::vector<TBundleCamera> Cameras;
  std::vector<TBundlePoint> Points;
};
bool WriteBundle(const fs::path &aPath, const TBundle &aBundle);
bool ReadBundle(const fs::path &aPath, TBundle &aBundle, std::string &aError);

// The principal points the bundle file has no place for, in a file of our
// own beside it: "# principal points", the camera count, then per camera of
// the bundle its focal length (to tell the file of another bundle) and the
// principal point's offset from the photograph's middle in pixels, x right,
// y down ("0 0 0" for one not placed).
struct TPrincipalOffset {
  double X = 0, Y = 0;
};
fs::path PrincipalPointsFile(const fs::path &aBundle);
bool WritePrincipalPoints(const fs::path &aPath, const TBundle &aBundle, const std::vector<TPrincipalOffset> &aOffsets);
// One offset per camera of aBundle: all at the middle where the file is
// missing, and where it cannot be read, is malformed or belongs to another
// bundle, with the reason in aWhy.
std::vector<TPrincipalOffset> ReadPrincipalPoints(const fs::path &aPath, const TBundle &aBundle, std::string &aWhy);

} // namespace nimbus
