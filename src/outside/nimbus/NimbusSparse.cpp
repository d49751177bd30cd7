#include "NimbusSparse.h"

#include "NimbusFocal.h"
#include "NimbusFocalChoice.h"
#include "NimbusMatch.h"
#include "outside/features/PhotoCheck.h"
#include "platform/Exif.h"

#include <opencv2/imgcodecs.hpp>
#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <deque>
#include <functional>
#include <limits>
#include <map>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace nimbus {

namespace {

constexpr int kSimpleRadial = 2;          // colmap's camera model number
constexpr int kUncalibrated = 3;          // colmap's two-view configuration number
constexpr int64_t kPairFactor = 2147483647; // colmap's pair id: id1 * factor + id2

int64_t PairId(int64_t aId1, int64_t aId2) { return aId1 * kPairFactor + aId2; }

struct TDb {
  sqlite3 *Db = nullptr;
  ~TDb() {
    if (Db)
      sqlite3_close(Db);
  }
  bool Exec(const char *aSql) { return sqlite3_exec(Db, aSql, nullptr, nullptr, nullptr) == SQLITE_OK; }
};

struct TStmt {
  sqlite3_stmt *S = nullptr;
  TStmt(sqlite3 *aDb, const char *aSql) { sqlite3_prepare_v2(aDb, aSql, -1, &S, nullptr); }
  ~TStmt() {
    if (S)
      sqlite3_finalize(S);
  }
  bool Step() {
    const int rc = sqlite3_step(S);
    sqlite3_reset(S);
    sqlite3_clear_bindings(S);
    return rc == SQLITE_DONE;
  }
};

struct TImageInfo {
  int Width = 0, Height = 0;
  int ExifWidth = 0, ExifHeight = 0; // the pixel size the EXIF recorded; 0: none
  int KeyIndex = -1; // entry of the match table's key list
};

// Which key file of the match table belongs to each photograph: by order when
// both lists are alike in length, otherwise by the photograph's name.
void MapKeys(const std::vector<TImageEntry> &aImages, const TMatchTable &aTable, std::vector<TImageInfo> &aInfo) {
  if (aTable.KeyFiles.size() == aImages.size()) {
    // Photographs of one name in different folders share a key file name; the
    // file holds the features of the last one written, so only that one keeps it.
    std::map<fs::path, size_t> last;
    for (size_t i = 0; i < aImages.size(); ++i)
      last[ResolvePath(aTable.KeyFiles[i])] = i;
    for (size_t i = 0; i < aImages.size(); ++i)
      aInfo[i].KeyIndex = last[ResolvePath(aTable.KeyFiles[i])] == i ? int(i) : -1;
    return;
  }
  for (size_t i = 0; i < aImages.size(); ++i) {
    std::string want = aImages[i].File.stem().string() + ".key";
    std::transform(want.begin(), want.end(), want.begin(), ::tolower);
    for (size_t k = 0; k < aTable.KeyFiles.size(); ++k) {
      std::string name = ResolvePath(aTable.KeyFiles[k]).filename().string();
      std::transform(name.begin(), name.end(), name.begin(), ::tolower);
      if (name == want) {
        aInfo[i].KeyIndex = int(k);
        break;
      }
    }
  }
}

std::array<double, 9> QuatToR(double w, double x, double y, double z) {
  const double n = std::sqrt(w * w + x * x + y * y + z * z);
  w /= n, x /= n, y /= n, z /= n;
  return {1 - 2 * (y * y + z * z), 2 * (x * y - z * w),     2 * (x * z + y * w),
          2 * (x * y + z * w),     1 - 2 * (x * x + z * z), 2 * (y * z - x * w),
          2 * (x * z - y * w),     2 * (y * z + x * w),     1 - 2 * (x * x + y * y)};
}

// The features of aBundle's placed photographs that take part in a verified
// match between two of them: no model of theirs can hold more in its points.
int64_t MatchedFeatures(const TMatchTable &aTable, const std::vector<TImageInfo> &aInfo,
                        const std::vector<TKeyFile> &aKeys, const TBundle &aBundle) {
  const size_t n = aInfo.size();
  if (aBundle.Cameras.size() != n)
    return 0;
  std::vector<int> imageOfKey(aTable.KeyFiles.size(), -1);
  for (size_t i = 0; i < n; ++i)
    if (aInfo[i].KeyIndex >= 0)
      imageOfKey[size_t(aInfo[i].KeyIndex)] = int(i);
  std::vector<std::vector<char>> seen(n);
  for (size_t i = 0; i < n; ++i)
    seen[i].assign(aKeys[i].Points.size(), 0);
  int64_t count = 0;
  auto see = [&](int aImage, int32_t aKey) {
    auto &s = seen[size_t(aImage)];
    if (aKey >= 0 && size_t(aKey) < s.size() && !s[size_t(aKey)]) {
      s[size_t(aKey)] = 1;
      ++count;
    }
  };
  for (const auto &p : aTable.Pairs) {
    if (p.I < 0 || p.J < 0 || size_t(p.I) >= imageOfKey.size() || size_t(p.J) >= imageOfKey.size())
      continue;
    const int a = imageOfKey[size_t(p.I)], b = imageOfKey[size_t(p.J)];
    if (a < 0 || b < 0 || a == b || !aBundle.Cameras[size_t(a)].Placed() || !aBundle.Cameras[size_t(b)].Placed())
      continue;
    for (const auto &m : p.Matches) {
      see(a, m[0]);
      see(b, m[1]);
    }
  }
  return count;
}

// Each database camera's principal point (index: camera id - 1) as the
// cameras.txt of a model in aTxt gives it; NaN for a camera it lacks.
std::vector<std::array<double, 2>> ReadPrincipalPoints(const fs::path &aTxt, size_t aCameras) {
  const double none = std::numeric_limits<double>::quiet_NaN();
  std::vector<std::array<double, 2>> out(aCameras, {none, none});
  std::string text;
  if (!ReadText(aTxt / "cameras.txt", text))
    return out;
  for (const auto &l : SplitLines(text)) {
    if (l.empty() || l[0] == '#')
      continue;
    const auto f = SplitBlanks(l);
    int64_t id;
    double cx, cy;
    if (f.size() >= 7 && ParseInt(f[0], id) && id >= 1 && id <= int64_t(aCameras) && ParseDouble(f[5], cx) &&
        ParseDouble(f[6], cy))
      out[size_t(id - 1)] = {cx, cy};
  }
  return out;
}

} // namespace

fs::path FindColmap() {
  const char *path = std::getenv("PATH");
  if (!path)
    return {};
  std::string_view p(path);
  while (!p.empty()) {
    const size_t c = p.find(':');
    const std::string dir(p.substr(0, c));
    p = c == std::string_view::npos ? std::string_view() : p.substr(c + 1);
    if (dir.empty())
      continue;
    const fs::path exe = fs::path(dir) / "colmap";
    if (::access(exe.c_str(), X_OK) == 0)
      return exe;
  }
  return {};
}

int RunProgram(const fs::path &aProgram, const std::vector<std::string> &aArguments,
               const std::function<void(const std::string &)> &aLine, const std::atomic<bool> *aStop) {
  int fd[2];
  if (::pipe(fd) != 0)
    return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addclose(&actions, fd[0]);
  posix_spawn_file_actions_adddup2(&actions, fd[1], 1);
  posix_spawn_file_actions_adddup2(&actions, fd[1], 2);
  posix_spawn_file_actions_addclose(&actions, fd[1]);
  // The program gets none of the caller's other descriptors (its open
  // catalogs, the instance folder's lock).
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  std::vector<std::string> args{aProgram.string()};
  args.insert(args.end(), aArguments.begin(), aArguments.end());
  std::vector<char *> argv;
  for (auto &a : args)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  // The program runs without a display of its own.
  std::vector<std::string> env;
  for (char **e = environ; e && *e; ++e)
    if (std::strncmp(*e, "QT_QPA_PLATFORM=", 16) != 0)
      env.emplace_back(*e);
  env.emplace_back("QT_QPA_PLATFORM=offscreen");
  std::vector<char *> envp;
  for (auto &e : env)
    envp.push_back(e.data());
  envp.push_back(nullptr);
  // A group of its own, so a stop ends whatever the program started as well
  // (a child still holding the pipe would keep the wait below going).
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, aProgram.c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fd[1]);
  if (rc != 0) {
    ::close(fd[0]);
    return -1;
  }
  std::string pending;
  char buf[4096];
  bool stopped = false;
  int waitedAfterTerm = 0; // poll rounds since SIGTERM
  for (;;) {
    if (aStop) {
      pollfd p{fd[0], POLLIN, 0};
      const int ready = ::poll(&p, 1, 100);
      if (ready < 0 && errno != EINTR)
        break;
      if (aStop->load() && !stopped) {
        stopped = true;
        ::kill(-pid, SIGTERM);
      } else if (stopped && ++waitedAfterTerm == 20) {
        ::kill(-pid, SIGKILL); // two seconds were not enough to end
      }
      if (ready <= 0)
        continue;
    }
    const ssize_t n = ::read(fd[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      break;
    pending.append(buf, size_t(n));
    size_t eol;
    while ((eol = pending.find_first_of("\r\n")) != std::string::npos) {
      if (eol > 0 && aLine)
        aLine(pending.substr(0, eol));
      pending.erase(0, eol + 1);
    }
  }
  if (!pending.empty() && aLine)
    aLine(pending);
  ::close(fd[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (stopped)
    return kProgramStopped;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool WritePoseList(const fs::path &aPath, const std::vector<TImageEntry> &aImages, const TBundle &aBundle) {
  std::string body;
  int blocks = 0;
  auto num = [](double v) { return FormatDouble(v, 15); };
  for (size_t i = 0; i < aImages.size() && i < aBundle.Cameras.size(); ++i) {
    const auto &c = aBundle.Cameras[i];
    if (!c.Placed())
      continue; // a photograph that was not placed gets no pose rather than a made-up one
    ++blocks;
    body += aImages[i].Path + "\r\n";
    body += num(c.Focal) + " " + num(c.K1) + " " + num(c.K2) + "\r\n";
    for (int r = 0; r < 3; ++r)
      body += num(c.R[r * 3]) + " " + num(c.R[r * 3 + 1]) + " " + num(c.R[r * 3 + 2]) + "\r\n";
    body += num(c.T[0]) + " " + num(c.T[1]) + " " + num(c.T[2]) + "\r\n";
  }
  return WriteText(aPath, std::to_string(blocks) + "\r\n" + body);
}

bool RunSparse(const TSparseJob &aJob, const TProgress &aProgress, std::string &aError, std::string &aNote) {
  const size_t n = aJob.Images.size();
  auto progress = [&](int64_t d) {
    if (aProgress)
      aProgress(d, 100);
  };
  if (n == 0) {
    aError = "the image list names no photographs";
    return false;
  }
  {
    std::map<fs::path, size_t> seen;
    for (size_t i = 0; i < n; ++i)
      if (!seen.emplace(fs::absolute(aJob.Images[i].File).lexically_normal(), i).second) {
        aError = "the image list names the photograph " + aJob.Images[i].File.string() + " twice";
        return false;
      }
  }
  const fs::path colmap = FindColmap();
  if (colmap.empty()) {
    aError = "the bundle adjustment needs the program \"colmap\", which is not installed or not on PATH "
             "(Debian package colmap)";
    return false;
  }
  progress(0);
  TMatchTable table;
  if (!ReadMatchTable(aJob.MatchTable, table, aError))
    return false;
  std::vector<TImageInfo> info(n);
  int64_t staleMatches = 0;
  MapKeys(aJob.Images, table, info);
  std::vector<TKeyFile> keys(n);
  std::vector<std::string> errors(n);
  ParallelFor(int(n), [&](int i) {
    const auto &img = aJob.Images[size_t(i)];
    // The size of the pixels the features were found on.
    const cv::Mat m = features::ReadPhotograph(img.File.string(), false);
    if (m.empty()) {
      errors[size_t(i)] = "cannot read the photograph " + img.File.string();
      return;
    }
    info[size_t(i)].Width = m.cols;
    info[size_t(i)].Height = m.rows;
    platform::TExifData exif;
    if (platform::ReadExif(img.File, exif) && exif.PixelXDimension && exif.PixelYDimension &&
        *exif.PixelXDimension <= uint32_t(std::numeric_limits<int>::max()) &&
        *exif.PixelYDimension <= uint32_t(std::numeric_limits<int>::max())) {
      info[size_t(i)].ExifWidth = int(*exif.PixelXDimension);
      info[size_t(i)].ExifHeight = int(*exif.PixelYDimension);
    }
    const int k = info[size_t(i)].KeyIndex;
    if (k >= 0 && !ReadKeyFile(ResolvePath(table.KeyFiles[size_t(k)]), keys[size_t(i)], errors[size_t(i)]))
      return;
  });
  for (const auto &e : errors)
    if (!e.empty()) {
      aError = e;
      return false;
    }
  progress(5);

  // Every input is there: from here on a failed run must not leave the
  // earlier run's poses to be read as its own. Before here a failure leaves
  // that run as it was.
  std::error_code stale;
  fs::remove(aJob.OutputDir / aJob.Output, stale);
  fs::remove(aJob.OutputDir / "list.rd.txt", stale);
  fs::remove(PrincipalPointsFile(aJob.OutputDir / aJob.Output), stale);
  const auto stopped = [&] {
    if (aJob.Stop && aJob.Stop->load()) {
      aError = "stopped";
      return true;
    }
    return false;
  };
  std::error_code ec;
  fs::remove_all(aJob.WorkDir, ec);
  fs::create_directories(aJob.WorkDir, ec);
  const fs::path dbPath = aJob.WorkDir / "database.db";
  std::deque<std::string> tail;
  auto keepTail = [&](const std::string &l) {
    tail.push_back(l);
    if (tail.size() > 6)
      tail.pop_front();
  };
  auto failed = [&](const std::string &what) {
    if (stopped())
      return false;
    aError = "colmap " + what + " failed";
    if (!tail.empty())
      aError += ": " + tail.back();
    return false;
  };
  // colmap would also log each run into files of the user's temporary
  // folder, left there for good: its log goes to the pipe read here instead.
  auto runColmap = [&](std::vector<std::string> aArgs, const std::function<void(const std::string &)> &aLine) {
    aArgs.insert(aArgs.end(), {"--log_to_stderr", "1"});
    return RunProgram(colmap, aArgs, aLine, aJob.Stop);
  };
  if (runColmap({"database_creator", "--database_path", dbPath.string()}, keepTail) != 0)
    return failed("database_creator");
  // The database's cameras (id = index + 1), and each photograph's.
  struct TDbCamera {
    int Width = 0, Height = 0;
    double Given = 0; // the photographs' own focal length; 0: none
    // The EXIF's pixel size where the photographs have another of the same
    // proportion: the catalogue then scaled the EXIF's focal length to
    // theirs, right for a resized copy and wrong for a crop. 0: not scaled.
    int ExifWidth = 0, ExifHeight = 0;
  };
  std::vector<TDbCamera> dbCameras;
  std::vector<int> cameraOf(n, -1);
  {
    TDb db;
    if (sqlite3_open(dbPath.c_str(), &db.Db) != SQLITE_OK || !db.Exec("BEGIN")) {
      aError = "cannot open the colmap database " + dbPath.string();
      return false;
    }
    TStmt cam(db.Db, "INSERT INTO cameras(camera_id, model, width, height, params, prior_focal_length) "
                     "VALUES(?,?,?,?,?,?)");
    TStmt image(db.Db, "INSERT INTO images(image_id, name, camera_id) VALUES(?,?,?)");
    TStmt kp(db.Db, "INSERT INTO keypoints(image_id, rows, cols, data) VALUES(?,?,?,?)");
    TStmt mt(db.Db, "INSERT INTO matches(pair_id, rows, cols, data) VALUES(?,?,?,?)");
    TStmt tv(db.Db, "INSERT INTO two_view_geometries(pair_id, rows, cols, data, config, F, E, H) "
                    "VALUES(?,?,?,?,?,?,?,?)");
    if (!cam.S || !image.S || !kp.S || !mt.S || !tv.S) {
      aError = std::string("the colmap database has an unexpected layout: ") + sqlite3_errmsg(db.Db);
      return false;
    }
    // Photographs of one size and one focal length share a camera, as photos
    // of one camera body and lens do.
    std::map<std::tuple<int, int, double>, int> cameras;
    bool ok = true;
    for (size_t i = 0; i < n && ok; ++i) {
      const auto &img = aJob.Images[i];
      const double given = aJob.UseFocalEstimate ? img.Focal : 0.0;
      const auto key = std::make_tuple(info[i].Width, info[i].Height, given);
      auto it = cameras.find(key);
      if (it == cameras.end()) {
        const int id = int(cameras.size()) + 1;
        const bool known = given > 0;
        const double f = known ? given : 1.2 * std::max(info[i].Width, info[i].Height);
        const double params[4] = {f, info[i].Width / 2.0, info[i].Height / 2.0, 0.0};
        dbCameras.push_back({info[i].Width, info[i].Height, given});
        const int ew = info[i].ExifWidth, eh = info[i].ExifHeight, w = info[i].Width, h = info[i].Height;
        const double longer = std::max(w, h), shorter = std::min(w, h);
        const double exifLonger = std::max(ew, eh), exifShorter = std::min(ew, eh);
        if (known && shorter > 0 && exifShorter > 0 && exifLonger != longer &&
            std::abs(longer / shorter - exifLonger / exifShorter) <= 0.01 * exifLonger / exifShorter) {
          dbCameras.back().ExifWidth = ew;
          dbCameras.back().ExifHeight = eh;
        }
        sqlite3_bind_int64(cam.S, 1, id);
        sqlite3_bind_int(cam.S, 2, kSimpleRadial);
        sqlite3_bind_int(cam.S, 3, info[i].Width);
        sqlite3_bind_int(cam.S, 4, info[i].Height);
        sqlite3_bind_blob(cam.S, 5, params, sizeof params, SQLITE_TRANSIENT);
        sqlite3_bind_int(cam.S, 6, known ? 1 : 0);
        ok = cam.Step();
        it = cameras.emplace(key, id).first;
      }
      // Names relative to "/" keep photographs of different folders apart.
      const std::string name = fs::absolute(img.File).relative_path().string();
      sqlite3_bind_int64(image.S, 1, int64_t(i) + 1);
      sqlite3_bind_text(image.S, 2, name.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_int64(image.S, 3, it->second);
      cameraOf[i] = it->second - 1;
      ok = ok && image.Step();
      // colmap puts the corner of the first pixel at 0, our keys its centre.
      std::vector<float> xy(keys[i].Points.size() * 2);
      for (size_t k = 0; k < keys[i].Points.size(); ++k) {
        xy[2 * k] = keys[i].Points[k].X + 0.5f;
        xy[2 * k + 1] = keys[i].Points[k].Y + 0.5f;
      }
      sqlite3_bind_int64(kp.S, 1, int64_t(i) + 1);
      sqlite3_bind_int64(kp.S, 2, int64_t(keys[i].Points.size()));
      sqlite3_bind_int(kp.S, 3, 2);
      sqlite3_bind_blob(kp.S, 4, xy.data(), int(xy.size() * sizeof(float)), SQLITE_TRANSIENT);
      ok = ok && kp.Step();
    }
    std::vector<int> imageOfKey(table.KeyFiles.size(), -1);
    for (size_t i = 0; i < n; ++i)
      if (info[i].KeyIndex >= 0)
        imageOfKey[size_t(info[i].KeyIndex)] = int(i);
    const double zero[9] = {};
    for (const auto &p : table.Pairs) {
      if (!ok)
        break;
      if (size_t(p.J) >= imageOfKey.size())
        continue;
      int a = imageOfKey[size_t(p.I)], b = imageOfKey[size_t(p.J)];
      if (a < 0 || b < 0 || a == b)
        continue;
      const bool swap = a > b;
      if (swap)
        std::swap(a, b);
      std::vector<uint32_t> data;
      data.reserve(p.Matches.size() * 2);
      for (const auto &m : p.Matches) {
        const uint32_t ka = uint32_t(m[swap ? 1 : 0]), kb = uint32_t(m[swap ? 0 : 1]);
        if (ka >= keys[size_t(a)].Points.size() || kb >= keys[size_t(b)].Points.size()) {
          ++staleMatches; // the key file changed since the matching
          continue;
        }
        data.push_back(ka);
        data.push_back(kb);
      }
      const int64_t pair = PairId(a + 1, b + 1);
      const int rows = int(data.size() / 2);
      sqlite3_bind_int64(mt.S, 1, pair);
      sqlite3_bind_int(mt.S, 2, rows);
      sqlite3_bind_int(mt.S, 3, 2);
      sqlite3_bind_blob(mt.S, 4, data.data(), int(data.size() * 4), SQLITE_TRANSIENT);
      ok = mt.Step();
      sqlite3_bind_int64(tv.S, 1, pair);
      sqlite3_bind_int(tv.S, 2, rows);
      sqlite3_bind_int(tv.S, 3, 2);
      sqlite3_bind_blob(tv.S, 4, data.data(), int(data.size() * 4), SQLITE_TRANSIENT);
      sqlite3_bind_int(tv.S, 5, kUncalibrated);
      for (int c = 6; c <= 8; ++c)
        sqlite3_bind_blob(tv.S, c, zero, sizeof zero, SQLITE_TRANSIENT);
      ok = ok && tv.Step();
    }
    if (!ok || !db.Exec("COMMIT")) {
      aError = std::string("cannot write the colmap database: ") + sqlite3_errmsg(db.Db);
      return false;
    }
  }
  progress(10);
  if (stopped())
    return false;

  // colmap holds or refines the focal lengths of all cameras alike. They are
  // refined first: a camera's focal length in its EXIF is nominal, often a few
  // per cent off. Where the photographs say little about it (a flat facade)
  // refining moves it far; then the photographs' own is held and the
  // photographs placed again with it. Holding needs every photograph's own.
  const bool allKnown = std::all_of(aJob.Images.begin(), aJob.Images.end(), [](const TImageEntry &e) { return e.Focal > 0; });
  const bool mayHold = aJob.UseFocalEstimate && aJob.ConstrainFocal && allKnown;
  enum { kMapped, kFailed, kNoModel, kMapperFailed };
  // A model colmap wrote as text read back into aBundle.
  auto readModel = [&](const fs::path &aTxt, TBundle &aBundle) -> int {
    const fs::path &bestModel = aTxt;
    // The model back in the bundle file's terms: the camera looks down -z with y up.
    aBundle = TBundle{};
    aBundle.Cameras.resize(n);
    std::string text;
    std::map<int64_t, std::array<double, 4>> camParams; // f, cx, cy, k
    if (!ReadText(bestModel / "cameras.txt", text)) {
      aError = "cannot read colmap's cameras of " + bestModel.string();
      return kFailed;
    }
    for (const auto &l : SplitLines(text)) {
      if (l.empty() || l[0] == '#')
        continue;
      auto f = SplitBlanks(l);
      int64_t id;
      std::array<double, 4> prm{};
      if (f.size() == 8 && f[1] == "SIMPLE_RADIAL" && ParseInt(f[0], id) && ParseDouble(f[4], prm[0]) &&
          ParseDouble(f[5], prm[1]) && ParseDouble(f[6], prm[2]) && ParseDouble(f[7], prm[3]))
        camParams[id] = prm;
    }
    if (!ReadText(bestModel / "images.txt", text)) {
      aError = "cannot read colmap's images of " + bestModel.string();
      return kFailed;
    }
    std::vector<std::array<double, 2>> centre(n);
    {
      const auto lines = SplitLines(text);
      bool header = true;
      for (const auto &l : lines) {
        if (!l.empty() && l[0] == '#')
          continue;
        if (!header) {
          header = true; // the line of the image's 2-D points
          continue;
        }
        if (l.empty())
          continue;
        header = false;
        auto f = SplitBlanks(l);
        int64_t id, camId;
        double q[4], t[3];
        if (f.size() < 10 || !ParseInt(f[0], id) || !ParseInt(f[8], camId) || id < 1 || id > int64_t(n))
          continue;
        bool ok = true;
        for (int k = 0; k < 4; ++k)
          ok = ok && ParseDouble(f[size_t(1 + k)], q[k]);
        for (int k = 0; k < 3; ++k)
          ok = ok && ParseDouble(f[size_t(5 + k)], t[k]);
        const auto cp = camParams.find(camId);
        if (!ok || cp == camParams.end())
          continue;
        auto &c = aBundle.Cameras[size_t(id - 1)];
        const auto R = QuatToR(q[0], q[1], q[2], q[3]);
        for (int r = 0; r < 3; ++r) {
          const double s = r == 0 ? 1.0 : -1.0;
          for (int k = 0; k < 3; ++k)
            c.R[size_t(r * 3 + k)] = s * R[size_t(r * 3 + k)];
          c.T[size_t(r)] = s * t[r];
        }
        c.Focal = cp->second[0];
        c.K1 = cp->second[3];
        centre[size_t(id - 1)] = {cp->second[1], cp->second[2]};
      }
    }
    if (ReadText(bestModel / "points3D.txt", text)) {
      for (const auto &l : SplitLines(text)) {
        if (l.empty() || l[0] == '#')
          continue;
        auto f = SplitBlanks(l);
        if (f.size() < 8 || (f.size() - 8) % 2 != 0)
          continue;
        TBundlePoint p;
        bool ok = true;
        for (int k = 0; k < 3; ++k)
          ok = ok && ParseDouble(f[size_t(1 + k)], p.Position[size_t(k)]);
        for (int k = 0; k < 3; ++k) {
          int64_t v;
          ok = ok && ParseInt(f[size_t(4 + k)], v) && v >= 0 && v <= 255;
          p.Colour[size_t(k)] = ok ? uint8_t(v) : 0;
        }
        for (size_t k = 8; ok && k + 1 < f.size(); k += 2) {
          int64_t id, idx;
          if (!ParseInt(f[k], id) || !ParseInt(f[k + 1], idx) || id < 1 || id > int64_t(n) || idx < 0 ||
              idx >= int64_t(keys[size_t(id - 1)].Points.size()))
            continue;
          const auto &kp = keys[size_t(id - 1)].Points[size_t(idx)];
          const auto &cc = centre[size_t(id - 1)];
          p.Views.push_back({int32_t(id - 1), int32_t(idx), kp.X + 0.5 - cc[0], cc[1] - (kp.Y + 0.5)});
        }
        if (ok && !p.Views.empty())
          aBundle.Points.push_back(std::move(p));
      }
    }
    return kMapped;
  };
  // One mapper run into WorkDir/models_<aName>; its best model read back into
  // aBundle (aModel: where colmap keeps it), progress from aFrom to just short
  // of aTo as photographs are registered.
  auto mapModel = [&](const std::string &aName, bool aHold, int64_t aFrom, int64_t aTo, TBundle &aBundle,
                      fs::path &aModel) -> int {
    const fs::path models = aJob.WorkDir / ("models_" + aName);
    fs::create_directories(models, ec);
    int registered = 0;
    auto mapperLine = [&](const std::string &l) {
      keepTail(l);
      if (l.find("Registering image #") != std::string::npos) {
        ++registered;
        progress(aFrom + std::min<int64_t>(aTo - aFrom - 1, (aTo - aFrom) * registered / int64_t(n)));
      }
    };
    if (runColmap({"mapper", "--database_path", dbPath.string(), "--image_path", "/", "--output_path",
                   models.string(), "--Mapper.ba_refine_focal_length", aHold ? "0" : "1"},
                  mapperLine) != 0) {
      failed("mapper");
      return stopped() ? kFailed : kMapperFailed; // colmap ends so when it could place no photograph
    }
    // The model with the most photographs placed.
    fs::path bestModel, bestBinary;
    size_t bestImages = 0;
    for (const auto &entry : fs::directory_iterator(models, ec)) {
      if (!entry.is_directory())
        continue;
      const fs::path txt = aJob.WorkDir / ("txt_" + aName + "_" + entry.path().filename().string());
      fs::create_directories(txt, ec);
      if (runColmap({"model_converter", "--input_path", entry.path().string(), "--output_path", txt.string(),
                     "--output_type", "TXT"},
                    keepTail) != 0) {
        failed("model_converter");
        return kFailed;
      }
      std::string text;
      size_t images = 0;
      if (ReadText(txt / "images.txt", text))
        for (const auto &l : SplitLines(text))
          if (l.empty() || l[0] != '#')
            ++images; // two lines per image, the second empty when it has no points
      if (images / 2 > bestImages) {
        bestImages = images / 2;
        bestModel = txt;
        bestBinary = entry.path();
      }
    }
    if (bestModel.empty())
      return kNoModel;
    aModel = bestBinary;
    return readModel(bestModel, aBundle);
  };
  // A run's model, how many photographs it placed, and what it found for
  // each database camera.
  struct TRun {
    int Status = kNoModel;
    TBundle Bundle;
    fs::path Model; // colmap's own
    size_t Placed = 0;
    std::vector<TFocalFound> Found;
    int64_t JudgedPoints = 0, UsablePoints = 0; // of the deviations
    double Variance = std::numeric_limits<double>::quiet_NaN(); // of a residual, px^2
  };
  // False when a stop ended the judging.
  auto judge = [&](TRun &aRun) {
    aRun.Found.assign(dbCameras.size(), TFocalFound{});
    aRun.Placed = 0;
    for (size_t i = 0; i < n; ++i) {
      const auto &c = aRun.Bundle.Cameras[i];
      if (!c.Placed() || cameraOf[i] < 0)
        continue;
      ++aRun.Placed;
      auto &f = aRun.Found[size_t(cameraOf[i])];
      f.Placed = true;
      ++f.Photographs;
      f.Focal = c.Focal;
      f.K1 = c.K1;
    }
    const auto deviations = FocalDeviations(aRun.Bundle, cameraOf, int(dbCameras.size()), aJob.Stop);
    if (deviations.Stopped)
      return false;
    aRun.JudgedPoints = deviations.Points;
    aRun.UsablePoints = deviations.Usable;
    if (deviations.Freedom > 0)
      aRun.Variance = deviations.Squares / double(deviations.Freedom);
    const auto fit = MeanReprojectionErrors(aRun.Bundle, cameraOf, int(dbCameras.size()));
    for (size_t c = 0; c < aRun.Found.size(); ++c) {
      aRun.Found[c].Sigma = WholeDataSigma(deviations.Sigma[c], deviations.Observations, deviations.UsableObservations);
      aRun.Found[c].Fit = fit[c];
    }
    return true;
  };
  auto run = [&](TRun &aRun, const std::string &aName, bool aHold, int64_t aFrom, int64_t aTo) {
    aRun.Status = mapModel(aName, aHold, aFrom, aTo, aRun.Bundle, aRun.Model);
    if (aRun.Status == kMapped)
      progress(aTo); // placed; the focal lengths are judged
    if (aRun.Status == kMapped && !judge(aRun)) {
      stopped();
      aRun.Status = kFailed;
    }
    return aRun.Status;
  };
  // aFrom's model adjusted once more, the focal lengths held or free, from
  // its own points and poses: the same observations, fitted both ways. The
  // principal points stay at the middle, as every run holds them: freed
  // there too, they take up much of a wrong focal length on a wall, and
  // the test would hold a focal length 2 % off that the photographs fix.
  // aFreeCentre frees them where a crop off the centre moved them
  // (CentresFreed); !aJudge: only the model is wanted, not its deviations.
  auto adjust = [&](const TRun &aFrom, const std::string &aName, bool aRefine, TRun &aRun, bool aFreeCentre = false,
                    bool aJudge = true) {
    const fs::path model = aJob.WorkDir / ("adjusted_" + aName), txt = aJob.WorkDir / ("txt_adjusted_" + aName);
    fs::create_directories(model, ec);
    fs::create_directories(txt, ec);
    if (runColmap({"bundle_adjuster", "--input_path", aFrom.Model.string(), "--output_path", model.string(),
                   "--BundleAdjustment.refine_focal_length", aRefine ? "1" : "0",
                   "--BundleAdjustment.refine_principal_point", aFreeCentre ? "1" : "0"},
                  keepTail) != 0) {
      failed("bundle_adjuster");
      return aRun.Status = kFailed;
    }
    if (runColmap({"model_converter", "--input_path", model.string(), "--output_path", txt.string(), "--output_type",
                   "TXT"},
                  keepTail) != 0) {
      failed("model_converter");
      return aRun.Status = kFailed;
    }
    aRun.Model = model;
    aRun.Status = readModel(txt, aRun.Bundle);
    if (aRun.Status == kMapped && aJudge && !judge(aRun)) {
      stopped();
      aRun.Status = kFailed;
    }
    return aRun.Status;
  };
  // The database's cameras for a run that holds every focal length: the
  // camera data's where aGiven says so, the refined one (and its k1 to start
  // from) for the others.
  auto writeCameras = [&](const std::function<std::array<double, 2>(size_t)> &aFocalK1) {
    TDb db;
    bool ok = sqlite3_open(dbPath.c_str(), &db.Db) == SQLITE_OK && db.Exec("BEGIN");
    {
      TStmt cam(db.Db, "UPDATE cameras SET params = ? WHERE camera_id = ?");
      ok = ok && cam.S;
      for (size_t c = 0; c < dbCameras.size() && ok; ++c) {
        const auto fk = aFocalK1(c);
        const double params[4] = {fk[0], dbCameras[c].Width / 2.0, dbCameras[c].Height / 2.0, fk[1]};
        sqlite3_bind_blob(cam.S, 1, params, sizeof params, SQLITE_TRANSIENT);
        sqlite3_bind_int64(cam.S, 2, int64_t(c) + 1);
        ok = cam.Step();
      }
    }
    if (!ok || !db.Exec("COMMIT")) {
      aError = std::string("cannot write the colmap database: ") + (db.Db ? sqlite3_errmsg(db.Db) : "");
      return false;
    }
    return true;
  };
  auto setCameras = [&](const TRun &aRefined, const std::vector<char> &aGiven) {
    return writeCameras([&](size_t c) -> std::array<double, 2> {
      const TFocalFound &f = aRefined.Found[c];
      const bool given = aGiven[c] || !f.Placed;
      return {given ? dbCameras[c].Given : f.Focal, given ? 0.0 : f.K1};
    });
  };
  auto px = [](double v) { return FormatDouble(std::round(v), 6) + " px"; };
  const std::string looseText = "only loosely (beyond \u00b1" + FormatDouble(100 * kFocalFixedShare, 3) + " %)";

  // What the choice is made on: the camera data, the scene, and the runs.
  TFocalScene scene;
  scene.Cameras.resize(dbCameras.size());
  for (size_t c = 0; c < dbCameras.size(); ++c) {
    auto &s = scene.Cameras[c];
    s.Given = dbCameras[c].Given;
    s.Width = dbCameras[c].Width;
    s.Height = dbCameras[c].Height;
    s.ExifWidth = dbCameras[c].ExifWidth;
    s.ExifHeight = dbCameras[c].ExifHeight;
  }
  auto takeRefined = [&](const TRun &aRun) {
    for (size_t c = 0; c < dbCameras.size(); ++c)
      scene.Cameras[c].Refined = aRun.Found[c];
    scene.RefinedPlaced = aRun.Placed;
    scene.PlaneSquareOn = PlaneSeenSquareOn(aRun.Bundle);
    scene.Spread = PlaneSpread(aRun.Bundle);
  };
  // The held run, and its model adjusted with the focal lengths held and
  // free: the test compares those two on the same views.
  auto takeHeld = [&](const TRun &aHeld, const TRun &aPolished, const TRun &aFreed) {
    scene.HeldMapped = aHeld.Status == kMapped;
    if (!scene.HeldMapped)
      return;
    scene.HeldPlaced = aHeld.Placed;
    // Wrong focal lengths bend a wall out of its plane: a wall the held run
    // shows is a wall, whatever the refined run made of it.
    scene.PlaneSquareOn = scene.PlaneSquareOn || PlaneSeenSquareOn(aHeld.Bundle);
    scene.FreedMade = aPolished.Status == kMapped && aFreed.Status == kMapped;
    if (scene.FreedMade)
      scene.Variance = aFreed.Variance;
    const auto shared = SharedSquares(aFreed.Bundle, aPolished.Bundle, cameraOf, int(dbCameras.size()));
    for (size_t c = 0; c < dbCameras.size(); ++c) {
      auto &s = scene.Cameras[c];
      s.Held = aHeld.Found[c];
      if (!scene.FreedMade)
        continue;
      s.Freed = aFreed.Found[c];
      s.RefinedSquares = shared.First[c];
      s.HeldSquares = shared.Second[c];
      s.DifferenceSquares = shared.Differences[c];
      s.SharedViews = shared.Views[c];
    }
  };

  // A camera whose focal length was scaled from its EXIF's pixel size is
  // placed once more from the other reading (CropReadingBetter): the runs
  // before it share the progress up to 60.
  const bool anyScaled = std::any_of(dbCameras.begin(), dbCameras.end(), [](const TDbCamera &c) { return c.ExifWidth > 0; });
  auto at = [&](int64_t p) { return anyScaled && p > 10 ? 10 + (p - 10) * 5 / 8 : p; };
  TBundle bundle;
  std::string focalNote;
  // The focal words of the refined run's choice, kept to be said again with
  // less confidence where a run from another start does not confirm them.
  TFocalDecision firstDecision;
  TBodiesScene firstBodies;
  bool firstConstrained = false, firstWords = false;
  std::string readingNote; // on the crop's reading, after the focal words
  const TRun *refinedTaken = nullptr; // the model taken, where every focal length in it was refined
  TRun refined;
  run(refined, "refined", false, 10, at(mayHold ? 35 : 90));
  // Where no photograph is placed, the crop's reading may place them.
  if (refined.Status == kFailed || (refined.Status == kMapperFailed && !mayHold && !anyScaled))
    return false;
  if (!mayHold) {
    if (refined.Status != kMapped) {
      if (refined.Status == kNoModel)
        aError = "colmap placed no photographs: they share too few matched features";
      if (!anyScaled)
        return false;
    } else {
      bundle = refined.Bundle;
      refinedTaken = &refined;
      takeRefined(refined);
      firstDecision = ChooseFocal(scene, {});
      firstWords = true;
      focalNote = FocalText(scene, firstDecision, false);
    }
  } else if (refined.Status != kMapped) {
    // Refined, no photograph was placed: they are placed again with the
    // camera data's focal lengths held.
    if (stopped())
      return false;
    TRun held;
    if (run(held, "held", true, at(35), at(90)) == kFailed)
      return false;
    if (held.Status != kMapped) {
      if (held.Status == kNoModel)
        aError = "colmap placed no photographs: they share too few matched features";
      if (!anyScaled)
        return false;
    } else {
      bundle = held.Bundle;
      focalNote = "focal length held as the camera data gives it: refined, it let no photograph be placed";
      if (PlaneSeenSquareOn(held.Bundle))
        focalNote += "; the scene is a flat wall seen square on, which cannot fix the focal length or the principal "
                     "point: the poses and depths are only as good as the camera data's focal length";
    }
  } else {
    // The camera data's focal length is tried where the photographs might
    // not reject it: placed again with it held, it is kept where freeing it
    // on that run's own points and poses lowers the residuals of the same
    // views no more than chance allows.
    takeRefined(refined);
    const std::vector<char> tryGiven = FocalTrials(scene);
    bundle = refined.Bundle;
    TFocalDecision decision = ChooseFocal(scene, tryGiven);
    if (std::any_of(tryGiven.begin(), tryGiven.end(), [](char t) { return t != 0; })) {
      if (stopped() || !setCameras(refined, tryGiven))
        return false;
      TRun held, polished, freed;
      if (run(held, "held", true, at(35), at(75)) == kFailed)
        return false;
      if (held.Status == kMapped &&
          (adjust(held, "held", false, polished) == kFailed || adjust(held, "freed", true, freed) == kFailed))
        return false;
      progress(at(80));
      takeHeld(held, polished, freed);
      decision = ChooseFocal(scene, tryGiven);
      if (decision.Take == TFocalTake::Held) {
        bundle = held.Bundle;
      } else if (decision.Take == TFocalTake::Freed) {
        bundle = freed.Bundle;
      } else if (decision.Take == TFocalTake::Mixed) {
        // Some cameras keep the camera data's, the others their refined one.
        if (stopped() || !setCameras(refined, decision.KeepGiven))
          return false;
        TRun mixed;
        if (run(mixed, "mixed", true, at(80), at(90)) == kFailed && stopped())
          return false;
        if (mixed.Status != kMapped || mixed.Placed < refined.Placed)
          MixedFailed(scene, decision, mixed.Status == kMapped);
        if (decision.Take == TFocalTake::Mixed)
          bundle = mixed.Bundle;
      }
    }
    // With several bodies the mapper frees every focal length or none:
    // each body's camera data is tried alone in our own adjustment of the
    // refined run's model, the others free (JudgeBodies).
    const auto bodies = std::count_if(refined.Found.begin(), refined.Found.end(),
                                      [](const TFocalFound &f) { return f.Placed; });
    TBodiesScene bodiesScene;
    if (decision.Take == TFocalTake::Refined && bodies > 1 && !anyScaled) {
      std::vector<double> given(dbCameras.size());
      for (size_t c = 0; c < dbCameras.size(); ++c)
        given[c] = dbCameras[c].Given;
      TBundle judged;
      if (!JudgeBodies(refined.Bundle, cameraOf, given, bodiesScene, judged, aJob.Stop)) {
        stopped();
        return false;
      }
      if (bodiesScene.Taken) {
        bundle = std::move(judged);
        decision.Take = TFocalTake::Bodies;
        for (size_t c = 0; c < dbCameras.size(); ++c)
          if (bodiesScene.Held[c]) {
            decision.Choice[c] = TFocalChoice::HeldAlone;
            decision.KeepGiven[c] = 1;
          }
        // The words give the focal lengths of the model taken.
        for (size_t i = 0; i < n; ++i)
          if (cameraOf[i] >= 0 && bundle.Cameras[i].Placed() && !bodiesScene.Held[size_t(cameraOf[i])])
            scene.Cameras[size_t(cameraOf[i])].Refined.Focal = bundle.Cameras[i].Focal;
      }
    }
    if (decision.Take == TFocalTake::Refined)
      refinedTaken = &refined;
    focalNote = FocalText(scene, decision, true, &bodiesScene);
    firstDecision = decision;
    firstBodies = bodiesScene;
    firstConstrained = firstWords = true;
    aError.clear(); // a run's failure, overcome by another
  }
  // The focal length each photograph's model was made with, as read.
  std::vector<double> givenOf(n);
  for (size_t i = 0; i < n; ++i)
    givenOf[i] = aJob.Images[i].Focal;
  const TRun *taken = &refined; // whose deviations judge a drift
  TRun cropRun;
  if (anyScaled) {
    // The other reading of a scaled camera data: the EXIF's focal length
    // unscaled, as a crop keeps it, refined from there; the other cameras
    // start from their camera data's as the refined run did.
    TFocalScene cropScene = scene;
    for (size_t c = 0; c < dbCameras.size(); ++c) {
      const TDbCamera &d = dbCameras[c];
      auto &s = cropScene.Cameras[c];
      s = TFocalCamera{};
      s.Width = d.Width;
      s.Height = d.Height;
      s.Given = d.Given;
      if (d.ExifWidth > 0) {
        s.Given = d.Given * double(std::max(d.ExifWidth, d.ExifHeight)) / double(std::max(d.Width, d.Height));
        s.Unscaled = true;
      }
    }
    auto weigh = [&](const TBundle &aBundle, bool aMapped) {
      TReadingModel m;
      m.Mapped = aMapped;
      for (const auto &c : aBundle.Cameras)
        m.Placed += c.Placed() ? 1 : 0;
      for (const auto &p : aBundle.Points)
        m.Observations += int64_t(p.Views.size());
      return m;
    };
    const TReadingModel first = weigh(bundle, !bundle.Cameras.empty());
    // Not made where it cannot change the choice (CropReadingTried).
    TFirstReading firstReading{first, refinedTaken != nullptr, 0, MatchedFeatures(table, info, keys, bundle)};
    TFocalScene firstScene = cropScene;
    for (size_t c = 0; c < dbCameras.size(); ++c)
      if (refinedTaken)
        firstScene.Cameras[c].Refined = refinedTaken->Found[c];
    for (size_t i = 0; i < n; ++i)
      firstReading.Photographs += cameraOf[i] >= 0 ? 1 : 0;
    if (!CropReadingTried(firstScene, firstReading)) {
      readingNote = ReadingSkippedText(firstScene, firstReading);
    } else {
      if (!writeCameras([&](size_t c) -> std::array<double, 2> {
            const double f = cropScene.Cameras[c].Given;
            return {f > 0 ? f : 1.2 * std::max(dbCameras[c].Width, dbCameras[c].Height), 0.0};
          }))
        return false;
      const std::string firstError = aError; // where the first reading placed none
      if (stopped() || run(cropRun, "crop", false, 60, 90) == kFailed)
        return false;
      aError.clear();
      const TReadingModel crop = weigh(cropRun.Bundle, cropRun.Status == kMapped);
      if (crop.Mapped) {
        for (size_t c = 0; c < dbCameras.size(); ++c)
          cropScene.Cameras[c].Refined = cropRun.Found[c];
        cropScene.RefinedPlaced = cropRun.Placed;
        cropScene.PlaneSquareOn = PlaneSeenSquareOn(cropRun.Bundle);
        cropScene.Spread = PlaneSpread(cropRun.Bundle);
      }
      const bool cropTaken = CropReadingBetter(cropScene, first, crop);
      if (cropTaken) {
        bundle = cropRun.Bundle;
        taken = &cropRun;
        refinedTaken = &cropRun;
        for (size_t i = 0; i < n; ++i)
          if (cameraOf[i] >= 0)
            givenOf[i] = cropScene.Cameras[size_t(cameraOf[i])].Given;
        // Taken for want of another, its focal length is said as loose as it is.
        focalNote = FocalText(cropScene, ChooseFocal(cropScene, {}), mayHold && first.Mapped);
        firstWords = false;
      }
      if (bundle.Cameras.empty()) {
        aError = firstError.empty() ? "colmap placed no photographs: they share too few matched features" : firstError;
        return false;
      }
      readingNote = ReadingText(cropScene, first, crop, cropTaken);
    }
  }
  // A run started short of the true focal length can settle short of it
  // in a deep scene, its poses bent to fit: where the refined run shows
  // the signs (AboveRunTried), the photographs are placed once more,
  // refining from above, and that model is taken where it fits the same
  // views better (AboveRunBetter). Only a focal length both runs settle on
  // is said to be fixed by the photographs (StartsConfirm).
  TRun above;
  std::string aboveNote;
  if (aJob.UseFocalEstimate && taken == &refined && refined.Status == kMapped && !bundle.Cameras.empty() &&
      AboveRunTried(scene)) {
    if (stopped() || !writeCameras([&](size_t c) -> std::array<double, 2> {
          const TFocalCamera &k = scene.Cameras[c];
          return {k.Given > 0 ? AboveStart(k) : kAboveStartShare * std::max(k.Width, k.Height), 0.0};
        }))
      return false;
    if (run(above, "above", false, 90, 92) == kFailed && stopped())
      return false;
    aError.clear();
    TAboveFit fit;
    fit.Mapped = above.Status == kMapped;
    for (const auto &c : bundle.Cameras)
      fit.TakenPlaced += c.Placed() ? 1 : 0;
    // Each camera's focal length in the model taken so far: the first run's.
    fit.First.assign(dbCameras.size(), 0.0);
    for (size_t i = 0; i < n && i < bundle.Cameras.size(); ++i)
      if (cameraOf[i] >= 0 && bundle.Cameras[i].Placed())
        fit.First[size_t(cameraOf[i])] = bundle.Cameras[i].Focal;
    if (fit.Mapped)
      fit.Above = above.Found;
    TFocalScene aboveScene = scene;
    if (fit.Mapped) {
      fit.Placed = above.Placed;
      fit.AllFixed = std::all_of(above.Found.begin(), above.Found.end(),
                                 [](const TFocalFound &f) { return !f.Placed || f.Fixed(); });
      const auto shared = SharedSquares(above.Bundle, bundle, cameraOf, int(dbCameras.size()));
      for (size_t c = 0; c < dbCameras.size(); ++c) {
        fit.Squares += shared.First[c];
        fit.TakenSquares += shared.Second[c];
        fit.SharedViews += shared.Views[c];
        aboveScene.Cameras[c].Refined = above.Found[c];
      }
      aboveScene.RefinedPlaced = above.Placed;
      aboveScene.PlaneSquareOn = PlaneSeenSquareOn(above.Bundle);
      aboveScene.Spread = PlaneSpread(above.Bundle);
    }
    const bool aboveTaken = AboveRunBetter(fit);
    // Where the two runs do not confirm each other, neither's focal length
    // is said to be fixed by the photographs.
    const bool confirmed = StartsConfirm(fit);
    if (aboveTaken) {
      bundle = above.Bundle;
      taken = &above;
      refinedTaken = &above;
      TFocalDecision decision = ChooseFocal(aboveScene, {});
      decision.Unconfirmed = !confirmed;
      focalNote = FocalText(aboveScene, decision, mayHold);
    } else if (!confirmed && firstWords) {
      firstDecision.Unconfirmed = true;
      focalNote = FocalText(scene, firstDecision, firstConstrained, &firstBodies);
    }
    aboveNote = AboveText(scene, fit, aboveTaken);
  }
  for (const std::string *note : {&readingNote, &aboveNote})
    if (!note->empty())
      focalNote += (focalNote.empty() ? "" : "; ") + *note;
  // A crop off the centre moved the principal point: the model taken,
  // where it refined every focal length, is adjusted once more with the
  // principal points held and free (CentresFreed).
  TRun centred, offCentre;
  std::vector<TPrincipalOffset> offsets; // per photograph, x right, y down; empty: every one at the middle
  if (anyScaled && refinedTaken) {
    TCentreScene centres;
    centres.Cameras.resize(dbCameras.size());
    bool crop = false, everyScaled = true;
    for (size_t c = 0; c < dbCameras.size(); ++c) {
      TCentreCamera &k = centres.Cameras[c];
      k.Width = dbCameras[c].Width;
      k.Height = dbCameras[c].Height;
      k.Scaled = dbCameras[c].ExifWidth > 0 ? dbCameras[c].Given : 0;
      const TFocalFound &f = refinedTaken->Found[c];
      if (f.Placed) {
        everyScaled = everyScaled && k.Scaled > 0; // the others' are held, as in every set of their EXIF's size
        crop = crop || CropOfLargerFrame(k, f.Focal);
      }
    }
    // A wall seen square on cannot tell a principal point off the middle
    // from a turned camera: it is not tried there.
    if (crop && everyScaled && !PlaneSeenSquareOn(refinedTaken->Bundle)) {
      if (stopped() || adjust(*refinedTaken, "centred", true, centred, false, false) == kFailed ||
          adjust(*refinedTaken, "centres", true, offCentre, true) == kFailed)
        return false;
      if (centred.Status == kMapped && offCentre.Status == kMapped) {
        centres.PlaneSquareOn = PlaneSeenSquareOn(centred.Bundle) || PlaneSeenSquareOn(offCentre.Bundle);
        centres.Variance = offCentre.Variance;
        const auto shared = SharedSquares(offCentre.Bundle, centred.Bundle, cameraOf, int(dbCameras.size()));
        const auto points = ReadPrincipalPoints(aJob.WorkDir / "txt_adjusted_centres", dbCameras.size());
        for (size_t c = 0; c < dbCameras.size(); ++c) {
          TCentreCamera &k = centres.Cameras[c];
          k.Freed = offCentre.Found[c];
          k.X = points[c][0] - k.Width / 2.0;
          k.Y = k.Height / 2.0 - points[c][1];
          k.FreedSquares = shared.First[c];
          k.CentredSquares = shared.Second[c];
          k.DifferenceSquares = shared.Differences[c];
          k.SharedViews = shared.Views[c];
        }
        if (CentresFreed(centres)) {
          bundle = offCentre.Bundle;
          taken = &offCentre;
          offsets.resize(n);
          for (size_t i = 0; i < n; ++i) {
            if (cameraOf[i] < 0 || !bundle.Cameras[i].Placed())
              continue;
            const TCentreCamera &k = centres.Cameras[size_t(cameraOf[i])];
            if (std::isfinite(k.X) && std::isfinite(k.Y))
              offsets[i] = {k.X, -k.Y};
          }
          focalNote += (focalNote.empty() ? "" : "; ") + CentreText(centres);
        }
      }
      aError.clear();
    }
  }
  progress(92);

  if (aJob.UseFocalEstimate && !mayHold) {
    // A focal length that moved far from the photograph's own and that the
    // photographs fix only loosely could not be held: the poses that came
    // with it are not to be trusted, however many photographs were placed.
    int count = 0;
    std::string drifted;
    for (size_t i = 0; i < n; ++i) {
      const auto &c = bundle.Cameras[i];
      const double given = givenOf[i];
      if (!c.Placed() || given <= 0 || std::abs(c.Focal - given) <= kFocalDriftLimit * given ||
          taken->Found[size_t(cameraOf[i])].Fixed())
        continue;
      if (++count <= 3)
        drifted += (drifted.empty() ? "" : ", ") + aJob.Images[i].File.filename().string() + " " + px(c.Focal) +
                   " instead of " + px(given);
    }
    if (count > 3)
      drifted += ", ...";
    if (count > 0) {
      aError = "the bundle adjustment moved the focal length of " + std::to_string(count) + " of " +
               std::to_string(n) + " photographs far from their own (" + drifted +
               "), and the photographs fix it " + looseText +
               ": the poses are not to be trusted and were not written";
      return false;
    }
  }
  fs::create_directories(aJob.OutputDir, ec);
  // The bundle file has no place for a principal point: the dense stage
  // finds one off the middle beside it.
  if (!WriteBundle(aJob.OutputDir / aJob.Output, bundle) ||
      !WritePoseList(aJob.OutputDir / "list.rd.txt", aJob.Images, bundle) ||
      (!offsets.empty() &&
       !WritePrincipalPoints(PrincipalPointsFile(aJob.OutputDir / aJob.Output), bundle, offsets))) {
    aError = "cannot write the bundle file, the pose list or the principal points in " + aJob.OutputDir.string();
    return false;
  }
  size_t placed = 0;
  std::string missing;
  for (size_t i = 0; i < n; ++i) {
    if (bundle.Cameras[i].Placed())
      ++placed;
    else
      missing += (missing.empty() ? "" : ", ") + aJob.Images[i].File.filename().string();
  }
  if (placed < n)
    aNote = std::to_string(placed) + " of " + std::to_string(n) + " photographs were placed; not placed: " + missing;
  else
    aNote = "all " + std::to_string(n) + " photographs were placed, " + std::to_string(bundle.Points.size()) +
            " points";
  if (!focalNote.empty())
    aNote += "; " + focalNote;
  if (taken->Status == kMapped && taken->JudgedPoints > 0 && taken->JudgedPoints < taken->UsablePoints)
    aNote += "; how well the photographs fix the focal length was judged on " +
             std::to_string(taken->JudgedPoints) + " of " + std::to_string(taken->UsablePoints) +
             " points (whole tracks), its deviation scaled to all of them";
  if (staleMatches > 0)
    aNote += "; " + std::to_string(staleMatches) +
             " matches name features their key files no longer hold and were left out (match the keys again)";
  progress(100);
  return true;
}

} // namespace nimbus
