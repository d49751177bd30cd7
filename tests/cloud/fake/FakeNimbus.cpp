// A stand-in of the photo-cloud library for the workers' tests: it records
// its calls, can hold a call until the test lets it go, can fail, and leaves
// small but well-formed results (poses, point files) where the real library
// would. Built twice: complete, and without CLOUDReadOptionsFile.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

extern "C" {
// Callback table the caller hands over through CLOUDProcessMessage; Context is passed back as the
// first argument of both callbacks, and only PostText is checked for null before use.
struct RWindow {
  void *Context;
  void (*PostMessage)(void *, intptr_t, intptr_t);
  void (*PostText)(void *, const char *);
};
}

namespace {

// Guards every variable below; cv wakes both calls held in TCall and tests waiting in
// FakeWaitEntered.
std::mutex m;
std::condition_variable cv;
std::map<std::string, int> calls;
// inFlight counts calls inside a TCall, held ones included, so maxInFlight is the peak overlap;
// entered only grows until FakeReset.
int inFlight = 0, maxInFlight = 0, entered = 0;
std::string blockName; // calls of this export wait until it is cleared or the caller stops
bool stopped = false;  // CLOUDStop was called since the last context was made
// Returned by the exports whose own checks pass and whose name is not failName.
int result = 0;
std::string failName; // this export fails whatever the result is
// Pointer kept from CLOUDProcessMessage; the caller's table must outlive later CLOUDKeysMatch
// calls.
const RWindow *window = nullptr;
std::string tempDir; // the instance folder, from the options

// A path of the caller ("\" separators, "cloud" for "Cloud") made real.
fs::path Real(std::string p) {
  for (char &c : p)
    if (c == '\\')
      c = '/';
  // Only the first "/cloud" is looked at, and only when the lower-case folder is absent.
  const size_t at = p.find("/cloud");
  if (at != std::string::npos && !fs::exists(p.substr(0, at) + "/cloud") && fs::exists(p.substr(0, at) + "/Cloud"))
    p.replace(at, 6, "/Cloud");
  fs::path path = p;
  std::error_code ec;
  // Error-code overloads keep a missing parent from throwing; only the last component is matched
  // without regard to case.
  if (!fs::exists(path, ec) && fs::is_directory(path.parent_path(), ec))
    for (const auto &e : fs::directory_iterator(path.parent_path(), ec)) {
      std::string a = e.path().filename().string(), b = path.filename().string();
      for (char &c : a)
        c = char(std::tolower(static_cast<unsigned char>(c)));
      for (char &c : b)
        c = char(std::tolower(static_cast<unsigned char>(c)));
      if (a == b)
        return e.path();
    }
  return path;
}

// Records one call of an export and, while the test holds that export, blocks its thread until
// FakeSetBlock changes the name or CLOUDStop sets stopped.
struct TCall {
  explicit TCall(const char *aName) {
    std::unique_lock<std::mutex> lock(m);
    ++calls[aName];
    ++inFlight;
    maxInFlight = std::max(maxInFlight, inFlight);
    ++entered;
    // Wakes FakeWaitEntered before this thread may block, so a test can tell the call arrived.
    cv.notify_all();
    const std::string name = aName;
    // The wait releases m, so tests and CLOUDStop can run while the call is held.
    cv.wait(lock, [&name] { return blockName != name || stopped; });
  }
  ~TCall() {
    std::lock_guard<std::mutex> lock(m);
    --inFlight;
  }
};

int Result() {
  std::lock_guard<std::mutex> lock(m);
  return result;
}
bool Stopped() {
  std::lock_guard<std::mutex> lock(m);
  return stopped;
}
// Lets FakeSetFail make one export return 1 while all others keep result.
int Result(const char *aName) {
  std::lock_guard<std::mutex> lock(m);
  return failName == aName ? 1 : result;
}

} // namespace

extern "C" {

// tempDir is left as it is; the next CLOUDProcessOptions sets it.
__attribute__((visibility("default"))) void FakeReset() {
  std::lock_guard<std::mutex> lock(m);
  calls.clear();
  inFlight = maxInFlight = entered = 0;
  blockName.clear();
  failName.clear();
  result = 0;
  stopped = false;
  window = nullptr;
}
__attribute__((visibility("default"))) void FakeSetBlock(const char *aName) {
  std::lock_guard<std::mutex> lock(m);
  // A null name clears the hold; notifying lets held calls re-check their condition.
  blockName = aName ? aName : "";
  cv.notify_all();
}
__attribute__((visibility("default"))) void FakeSetFail(const char *aName) {
  std::lock_guard<std::mutex> lock(m);
  failName = aName ? aName : "";
}
__attribute__((visibility("default"))) void FakeSetResult(int aResult) {
  std::lock_guard<std::mutex> lock(m);
  result = aResult;
}
// Waits until aCount calls have entered in all.
__attribute__((visibility("default"))) void FakeWaitEntered(int aCount) {
  std::unique_lock<std::mutex> lock(m);
  cv.wait(lock, [aCount] { return entered >= aCount; });
}
__attribute__((visibility("default"))) int FakeCalls(const char *aName) {
  std::lock_guard<std::mutex> lock(m);
  auto it = calls.find(aName);
  return it == calls.end() ? 0 : it->second;
}
__attribute__((visibility("default"))) int FakeMaxConcurrent() {
  std::lock_guard<std::mutex> lock(m);
  return maxInFlight;
}

// Clearing stopped here lets a new context run after an earlier CLOUDStop; the handle is always 7.
__attribute__((visibility("default"))) uint32_t CLOUDCreateNewSparseCloud() {
  TCall c("CLOUDCreateNewSparseCloud");
  std::lock_guard<std::mutex> lock(m);
  stopped = false;
  return 7;
}
// Ends a held call, which then fails without a line, as a stopped operation does.
__attribute__((visibility("default"))) void CLOUDStop(uint32_t) {
  // No TCall: never held and not counted in entered or in the overlap.
  std::lock_guard<std::mutex> lock(m);
  ++calls["CLOUDStop"];
  stopped = true;
  cv.notify_all();
}
__attribute__((visibility("default"))) void CLOUDProcessMessage(uint32_t, const RWindow *aWnd) {
  std::lock_guard<std::mutex> lock(m);
  ++calls["CLOUDProcessMessage"];
  window = aWnd;
}
__attribute__((visibility("default"))) void CLOUDDeleteSparseCloud(uint32_t) {
  std::lock_guard<std::mutex> lock(m);
  ++calls["CLOUDDeleteSparseCloud"];
}
__attribute__((visibility("default"))) int32_t CLOUDKeysMatch(uint32_t, const char *aList, const char *aOut, int32_t) {
  TCall c("CLOUDKeysMatch");
  // A call released by CLOUDStop returns 1 without posting or writing anything.
  if (Stopped())
    return 1;
  if (window) {
    window->PostMessage(window->Context, 3, 8);
    if (window->PostText)
      window->PostText(window->Context, "Fake library: keys matched");
  }
  std::ifstream in(Real(aList));
  // The output is written even when the list cannot be opened; that case then returns 1.
  std::ofstream(Real(aOut)) << "fake matches\n";
  return in ? Result() : 1;
}
// Example: "--temp_path=/tmp/r/cloud" leaves tempDir "/tmp/r/", to which CLOUDOnInit appends
// "cloud\...". Any count other than 14 arguments fails.
__attribute__((visibility("default"))) int32_t CLOUDProcessOptions(uint32_t, int32_t aCount, const char *const *aArgs) {
  TCall c("CLOUDProcessOptions");
  for (int i = 0; i < aCount; ++i) {
    const std::string a = aArgs[i];
    const std::string key = "--temp_path=";
    if (a.rfind(key, 0) == 0) {
      std::lock_guard<std::mutex> lock(m);
      tempDir = a.substr(key.size(), a.size() - key.size() - 5); // drop "cloud"
    }
  }
  return aCount == 14 ? Result() : 1;
}
__attribute__((visibility("default"))) int32_t CLOUDReadImagesFile(uint32_t, const char *aList) {
  TCall c("CLOUDReadImagesFile");
  return fs::exists(Real(aList)) ? Result() : 1;
}
#ifndef FAKE_WITHOUT_READ_OPTIONS
// Returns 0 without counting the call; absent when FAKE_WITHOUT_READ_OPTIONS is defined.
__attribute__((visibility("default"))) int32_t CLOUDReadOptionsFile(uint32_t, const char *) { return 0; }
#endif
// Poses: photo i sits at (i, -1.5, 2.5) turned 45 degrees about x,
// looking towards +y and down at the points.
__attribute__((visibility("default"))) int32_t CLOUDOnInit(uint32_t) {
  TCall c("CLOUDOnInit");
  std::string t;
  {
    std::lock_guard<std::mutex> lock(m);
    t = tempDir;
  }
  // Each photo is the text before the first "=0=" on its line; lines without it are skipped and a
  // trailing CR is dropped.
  std::ifstream in(Real(t + "cloud\\options\\SparseImagesList.txt"));
  std::vector<std::string> photos;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r')
      line.pop_back();
    const size_t eq = line.find("=0=");
    if (eq != std::string::npos)
      photos.push_back(line.substr(0, eq));
  }
  std::ostringstream out;
  out << photos.size() << "\n";
  // The three rows after "0 0 0" are the rotation R, the last line is -R·C; for C = (i, -1.5,
  // 2.5), R·C = (i, 0.7071, 2.8284).
  for (size_t i = 0; i < photos.size(); ++i)
    out << photos[i] << "\n0 0 0\n1 0 0\n0 0.70710678 0.70710678\n0 -0.70710678 0.70710678\n"
        << -double(i) << " -0.70710678 -2.82842712\n";
  // Binary mode keeps "\n" unchanged on every platform.
  std::ofstream(Real(t + "cloud\\sparse\\list.rd.txt"), std::ios::binary) << out.str();
  std::ofstream(Real(t + "cloud\\sparse\\bundle.out"), std::ios::binary) << "fake bundle " << photos.size() << "\n";
  // Both files are written before a failure set by FakeSetFail is returned.
  return Result("CLOUDOnInit");
}
__attribute__((visibility("default"))) int32_t CLOUDBundleToPMVS(uint32_t, const char *, const char *, const char *) {
  TCall c("CLOUDBundleToPMVS");
  return Result("CLOUDBundleToPMVS");
}
__attribute__((visibility("default"))) int32_t CLOUDRadialUndistortion(uint32_t, const char *, const char *,
                                                                      const char *) {
  TCall c("CLOUDRadialUndistortion");
  return Result("CLOUDRadialUndistortion");
}
__attribute__((visibility("default"))) int32_t CLOUDClusterDenseCloud(uint32_t, const char *, int32_t aMax, int32_t aCpu) {
  TCall c("CLOUDClusterDenseCloud");
  return aMax == 50 && aCpu == 4 ? Result("CLOUDClusterDenseCloud") : 1;
}
// A 20 x 20 grid of coloured points on the plane z = 1 as one point file.
__attribute__((visibility("default"))) int32_t CLOUDDenseCloud(uint32_t, const char *aDir) {
  TCall c("CLOUDDenseCloud");
  const fs::path dir = Real(aDir);
  const fs::path bin = dir / "dense" / "part0.bin";
  // 400 records of 16 bytes, three native floats then four colour bytes: 6400 bytes; point (3, 5)
  // is (0.3, 0.5, 1) coloured (30, 50, 100, 0).
  fs::create_directories(bin.parent_path());
  std::ofstream f(bin, std::ios::binary);
  for (int i = 0; i < 20; ++i)
    for (int j = 0; j < 20; ++j) {
      const float xyz[3] = {float(i) * 0.1f, float(j) * 0.1f, 1.0f};
      const uint8_t rgba[4] = {uint8_t(10 * i), uint8_t(10 * j), 100, 0};
      f.write(reinterpret_cast<const char *>(xyz), 12);
      f.write(reinterpret_cast<const char *>(rgba), 4);
    }
  f.close();
  // The options folder is not created here, and the line ends in CR LF.
  std::ofstream(dir / "options" / "scans.txt", std::ios::binary) << bin.string() << "\r\n";
  // Uses the plain result, so FakeSetFail cannot make this export fail.
  return Result();
}
}
