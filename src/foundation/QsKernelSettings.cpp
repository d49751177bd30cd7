/*
 * Builds the settings tree of the kernel and the temporary folders of a run. The constructor
 * creates one object per module, gives two of them the global settings and applies defaults.
 * ReadSettings loads the kernel's values from FStored under the application key and resolves the
 * application temporary folder. It then records the result with HoldValues, hands the instance
 * folder path to every module, and has each stored module read under its own subkey.
 * TQsInstanceFolder makes and locks the folder of this run, and CleanTempDirApplication deletes
 * only instance folders whose Index.log lock nobody holds, so the two agree through flock on that
 * file.
 */
#include "foundation/QsKernelSettings.h"

#include <cerrno>
#include <charconv>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "foundation/QsSettingsIO.h"
#include "platform/System.h"

namespace {

const char *const kAppKeyBase = "\\SOFTWARE\\Vendrolux\\";

// Appends one '/' unless the text is empty or already ends in one: "/tmp/QsTemp" becomes
// "/tmp/QsTemp/". Callers can then join names by plain string concatenation, as
// SetTempDirApplication does.
std::filesystem::path WithSeparator(const std::filesystem::path &aPath) {
  std::string s = aPath.string();
  if (!s.empty() && s.back() != '/')
    s += '/';
  return s;
}

// Accepts "Qs_" followed by digits, then optionally one "_" and more digits, the shape
// InstanceFolderName produces. "Qs_45123_5" and "Qs_45123" pass, while "Qs_", "Qs_45123_", "Qs__5"
// and "Qs_1_2_3" fail. The underscore counts only after at least one digit, and digits is reset
// there, so a trailing underscore ends false.
bool IsInstanceFolderName(const std::string &aName) {
  if (aName.rfind("Qs_", 0) != 0 || aName.size() == 3)
    return false;
  bool digits = false, separator = false;
  for (size_t i = 3; i < aName.size(); ++i) {
    const char c = aName[i];
    if (c >= '0' && c <= '9') {
      digits = true;
    } else if (c == '_' && digits && !separator) {
      separator = true;
      digits = false;
    } else {
      return false;
    }
  }
  return digits;
}

// Matches a name of at least five characters that starts with '~' and ends in ".tmp" in any letter
// case. So "~.tmp", "~ab.TMP" and "~x.Tmp" match, while "a~.tmp" does not. Only ASCII capitals are
// lowered.
bool IsLooseTempFileName(const std::string &aName) {
  if (aName.size() < 5 || aName[0] != '~')
    return false;
  std::string ext = aName.substr(aName.size() - 4);
  for (char &c : ext)
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  return ext == ".tmp";
}

} // namespace

// ---------------------------------------------------------------------------

TQsKernelSettings::TQsKernelSettings()
    : FQsSettings(std::make_unique<TQsSettings>()), FQsPSettings(std::make_unique<TQsPSettings>()),
      FQsOSettings(std::make_unique<TQsOSettings>()), FQsCSettings(std::make_unique<TQsCSettings>()),
      FQsRSettings(std::make_unique<TQsRSettings>()), FQsLSettings(std::make_unique<TQsLSettings>()),
      FQsClSettings(std::make_unique<TQsClSettings>()), FQsISettings(std::make_unique<TQsISettings>()) {
  // The points and loft settings get a non-owning pointer to the global settings owned here.
  FQsPSettings->SetGlobalSettings(FQsSettings.get());
  FQsLSettings->SetGlobalSettings(FQsSettings.get());
  SetDefaults();
}

TQsKernelSettings::~TQsKernelSettings() {
  FQsSettings.reset();
  FQsPSettings.reset();
  FQsOSettings.reset();
  FQsCSettings.reset();
  FQsRSettings.reset();
  FQsLSettings.reset();
  FQsClSettings.reset();
  FQsISettings.reset();
}

void TQsKernelSettings::SetDefaults() {
  FBlockConvertExpanded = false;
  FBlockRegExpanded = false;
  FAcadVersion = 0;
  SetDefaultTempDirApp();
}

void TQsKernelSettings::SetDefaultTempDirApp() {
  // Not the runtime folder: it is small and held in memory, and this folder
  // takes working copies, undo files and mapped rasters of many gigabytes.
  const std::filesystem::path base = platform::TempPath();
  // PrivateUserTempDir is asked for a folder under the system temporary path. When it returns an
  // empty path, the fallback is "QsTemp_" plus the effective user id beside it, e.g. "QsTemp_1000"
  // for uid 1000, which SetStoredTempDirApp recognises as this user's default.
  std::filesystem::path folder = platform::PrivateUserTempDir(base, "QsTemp");
  if (folder.empty())
    folder = base / ("QsTemp_" + std::to_string(::geteuid()));
  SetTempDirApplication(folder);
}

void TQsKernelSettings::SetStoredTempDirApp(const std::filesystem::path &aValue) {
  std::string stored = aValue.string();
  // Trailing separators are stripped but a lone "/" is kept, so "/tmp/QsTemp_1000//" is compared
  // as "/tmp/QsTemp_1000" with the default names below.
  while (stored.size() > 1 && stored.back() == '/')
    stored.pop_back();
  // The default folder (or this user's fallback beside it) as an earlier run
  // stored it: checked and made again exactly as on a first start.
  const std::filesystem::path storedPath(stored);
  // With uid 1000, the default names are "QsTemp_1000" and anything starting with "QsTemp_1000_"
  // directly in the system temporary folder. "QsTemp_10000" matches neither and goes through the
  // ownership check like any other folder.
  const std::string own = "QsTemp_" + std::to_string(::geteuid());
  const std::string name = storedPath.filename().string();
  // An empty value names no folder: the default, as on a first start.
  if (stored.empty() ||
      (storedPath.parent_path() == platform::TempPath() && (name == own || name.rfind(own + "_", 0) == 0))) {
    SetDefaultTempDirApp();
    return;
  }
  const char *reason = nullptr;
  // Only fcOk adopts the stored folder as it stands; every other result sets a reason and falls
  // through to the default.
  switch (platform::CheckOwnFolder(storedPath)) {
  case platform::TFolderCheck::fcOk: SetTempDirApplication(storedPath); return;
  case platform::TFolderCheck::fcMissing: reason = "it does not exist"; break;
  case platform::TFolderCheck::fcNotFolder: reason = "it is not a folder"; break;
  case platform::TFolderCheck::fcLink: reason = "it is a symbolic link"; break;
  case platform::TFolderCheck::fcOtherOwner: reason = "it belongs to another user"; break;
  case platform::TFolderCheck::fcNotWritable: reason = "it cannot be written"; break;
  }
  // The message is built after the default is set, so it names the folder actually in use,
  // trailing separator included.
  SetDefaultTempDirApp();
  FTempDirMessage = "The temporary folder \"" + stored + "\" cannot be used (" + reason + "); the folder \"" +
                    FTempDirApplication.string() + "\" is used instead.";
}

void TQsKernelSettings::SetTempDirApplication(const std::filesystem::path &aValue) {
  FTempDirApplication = WithSeparator(aValue);
  FTempDirApplicationWrite = FTempDirApplication;
  // Each call names a fresh instance folder from the current time, e.g.
  // "/tmp/QsTemp_1000/Qs_45123_5/", and overwrites any change made through
  // SetTempDirApplicationWrite. Nothing is created on disk here.
  FTempDir = FTempDirApplication.string() + InstanceFolderName(NowDayNumber()) + "/";
}

std::string TQsKernelSettings::InstanceFolderName(double aDayNumber) {
  char buf[64];
  // Fixed format with no precision gives the shortest text that reads back to the same double:
  // 45123.5 becomes "45123.5" and 45123.0 becomes "45123" with no point. The result is then
  // "Qs_45123_5" or "Qs_45123".
  const auto res = std::to_chars(buf, buf + sizeof buf, aDayNumber, std::chars_format::fixed);
  std::string text(buf, res.ec == std::errc() ? res.ptr : buf);
  if (const size_t dot = text.find('.'); dot != std::string::npos)
    text[dot] = '_';
  return "Qs_" + text;
}

double TQsKernelSettings::NowDayNumber() {
  using namespace std::chrono;
  const auto now = system_clock::now();
  const std::time_t t = system_clock::to_time_t(now);
  std::tm lt{};
  ::localtime_r(&t, &lt);
  // The milliseconds come from the UTC clock, but only the sub-second part is used, which a local
  // offset of whole seconds does not change.
  const auto ms = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
  const sys_days date{year{lt.tm_year + 1900} / month{static_cast<unsigned>(lt.tm_mon + 1)} /
                     std::chrono::day{static_cast<unsigned>(lt.tm_mday)}};
  // 25569 days lie between 1899-12-30 and 1970-01-01.
  const double days = static_cast<double>(date.time_since_epoch().count()) + 25569.0;
  const double msOfDay = ((lt.tm_hour * 60.0 + lt.tm_min) * 60.0 + lt.tm_sec) * 1000.0 + static_cast<double>(ms);
  // The time of day becomes a fraction of 86 400 000 ms: 18:00:00.000 adds 0.75, so 1970-01-02
  // 18:00 local gives 25570.75.
  return days + msOfDay / 86400000.0;
}

void TQsKernelSettings::SetError(int32_t aCode) {
  // The code is stored before the event fires, so a handler reading ErrorCode sees the new one.
  FErrorCode = aCode;
  Fire(FOnError, aCode);
}

void TQsKernelSettings::ReadSettings() {
  // FRegKey is rebuilt from the current application name, so SetApplicationName must come before
  // this call.
  FRegKey = kAppKeyBase + FApplicationName;
  {
    // The reader lives only in this block, so it is gone before HoldValues writes to the same
    // FStored.
    TQsSettingsReader r(&FStored);
    if (r.Open(FRegKey + "\\Common")) {
      // The version and TempDir are read only when present. A stored TempDir passes through
      // SetStoredTempDirApp, which may fall back to the default and leave a TempDirMessage, and in
      // every case names a new instance folder.
      if (r.ValueExists("AutoCadVersion"))
        r.Integer("AutoCadVersion", [this](int32_t v) { FAcadVersion = v; });
      if (r.ValueExists("TempDir"))
        r.String("TempDir", [this](const std::string &v) { SetStoredTempDirApp(v); });
    }
    if (r.Open(FRegKey + "\\Interface")) {
      r.Bool("BlockConvert", [this](bool v) { FBlockConvertExpanded = v; });
      r.Bool("BlockRegister", [this](bool v) { FBlockRegExpanded = v; });
    }
    // One failure check covers both keys and reports 30113 through the error event.
    if (r.Failed())
      SetError(30113);
  }
  // Records the values as they stand after reading, including a TempDir already replaced by the
  // default.
  HoldValues();
  // The modules read even when the kernel's own values failed: each must get
  // its key and this run's instance folder in any case.
  HandTempDirToModules();
  // Each stored module gets its subkey of FRegKey before it reads; FQsLSettings and FQsClSettings
  // get no key and read nothing here.
  FQsSettings->SetRegKey(FRegKey + "\\GLOBAL");
  FQsSettings->ReadSettings();
  FQsPSettings->SetRegKey(FRegKey + "\\POINTS");
  FQsPSettings->ReadSettings();
  FQsOSettings->SetRegKey(FRegKey + "\\ORTHO");
  FQsOSettings->ReadSettings();
  FQsCSettings->SetRegKey(FRegKey + "\\CONVERTER");
  FQsCSettings->ReadSettings();
  FQsRSettings->SetRegKey(FRegKey + "\\REGISTER");
  FQsRSettings->ReadSettings();
  FQsISettings->SetRegKey(FRegKey + "\\IMAGE");
  FQsISettings->ReadSettings();
  // The image settings read just above supply the last image path, so this line must follow
  // FQsISettings->ReadSettings.
  FQsClSettings->SetPathLastOpenImage(FQsISettings->PathLastOpenImage());
}

// Every module except the global settings gets the same path. Call it again after any
// SetTempDirApplication, which renames TempDir without passing it on to the modules.
void TQsKernelSettings::HandTempDirToModules() {
  FQsPSettings->SetTempDir(FTempDir);
  FQsOSettings->SetTempDir(FTempDir);
  FQsCSettings->SetTempDir(FTempDir);
  FQsRSettings->SetTempDir(FTempDir);
  FQsLSettings->SetTempDir(FTempDir);
  FQsISettings->SetTempDir(FTempDir);
  FQsClSettings->SetTempDir(FTempDir);
}

void TQsKernelSettings::WriteSettings() {
  // Only the global settings and the kernel's own values are written here; the other module
  // objects' WriteSettings is not called.
  FQsSettings->WriteSettings();
  TQsSettingsWriter w(&FStored);
  WriteValues(w);
  if (!w.Commit())
    SetError(30114);
}

void TQsKernelSettings::WriteValues(TQsSettingsWriter &w) const {
  // The key is rebuilt from the current application name, in the layout ReadSettings reads: the
  // base key, then "Common" and "Interface".
  const std::string key = kAppKeyBase + FApplicationName;
  w.Open(key);
  w.Open(key + "\\Common");
  w.Integer("AutoCadVersion", FAcadVersion);
  // The stored folder is FTempDirApplicationWrite, not the one in use, so a folder chosen during
  // this run is kept for the next start.
  w.String("TempDir", FTempDirApplicationWrite.string());
  w.Open(key + "\\Interface");
  w.Bool("BlockConvert", FBlockConvertExpanded);
  w.Bool("BlockRegister", FBlockRegExpanded);
}

void TQsKernelSettings::HoldValues() {
  // Reuses WriteValues, so the held values follow exactly the layout that is written.
  TQsSettingsWriter held(&FStored, TQsSettingsWriter::wmHold);
  WriteValues(held);
}

// ---------------------------------------------------------------------------

TQsInstanceFolder::~TQsInstanceFolder() {
  // Closing the descriptor releases the flock, after which a clean-up may delete the folder.
  if (FLockFd >= 0)
    ::close(FLockFd);
}

bool TQsInstanceFolder::Create(const std::filesystem::path &aFolder) {
  // A second Create on an active object fails without touching the disk.
  if (FLockFd >= 0)
    return false;
  auto step = [this](TQsInstanceStep aStep, const std::filesystem::path &aAt) {
    if (FOnStep)
      FOnStep(aStep, aAt);
  };
  // A log opened but not yet locked would let a clean-up take the folder
  // between the two calls: the folder gets its instance name only once the
  // lock is held. The staging name starts with "." so no clean-up matches it.
  const std::filesystem::path folder = aFolder.has_filename() ? aFolder : aFolder.parent_path();
  // The staging folder sits in the target's parent directory, so the rename stays within that
  // directory. mkdtemp fills in the X's and creates the folder with mode 0700.
  std::string staging = (folder.parent_path() / ".Qs_new_XXXXXX").string();
  if (::mkdtemp(staging.data()) == nullptr)
    return false;
  step(TQsInstanceStep::isFolderMade, staging);
  const std::filesystem::path log = std::filesystem::path(staging) / QsInstanceLogName;
  // O_EXCL and O_NOFOLLOW make the log a new file in the fresh folder and never follow a link;
  // mode 0600 keeps it private.
  const int fd = ::open(log.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd >= 0)
    step(TQsInstanceStep::isLogOpened, staging);
  // The lock is non-blocking: a log that cannot be locked at once fails the whole Create.
  bool ok = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  if (ok) {
    step(TQsInstanceStep::isLogLocked, staging);
    // Never over an existing folder: an empty one of that name would be replaced.
    ok = ::renameat2(AT_FDCWD, staging.c_str(), AT_FDCWD, folder.c_str(), RENAME_NOREPLACE) == 0;
    if (!ok && (errno == EINVAL || errno == ENOSYS)) {
      // A filesystem without no-replace renames: only a folder that is
      // missing or empty can be replaced, and an empty one holds no run.
      ok = ::rename(staging.c_str(), folder.c_str()) == 0;
    }
  }
  // On any failure the descriptor is closed and the staging tree, log included, is removed; errors
  // from that removal are ignored.
  if (!ok) {
    if (fd >= 0)
      ::close(fd);
    std::error_code ec;
    std::filesystem::remove_all(staging, ec);
    return false;
  }
  // FFolder keeps aFolder as given, trailing separator included. The descriptor still locks the
  // log, which moved with the rename.
  FFolder = aFolder;
  FLockFd = fd;
  step(TQsInstanceStep::isNamed, aFolder);
  return true;
}

bool TQsInstanceFolder::Remove() {
  if (FLockFd < 0)
    return false;
  // Delete while the mark is still held, so no clean-up races us.
  std::error_code ec;
  // The lock is released even when deletion fails; the result only says whether remove_all
  // reported no error.
  std::filesystem::remove_all(FFolder, ec);
  ::close(FLockFd);
  FLockFd = -1;
  return !ec;
}

void CleanTempDirApplication(const std::filesystem::path &aFolder) {
  std::error_code ec;
  std::vector<std::filesystem::path> files, folders;
  // An error opening or advancing the iterator quietly ends the scan. Deletion waits until the
  // scan is done, so the folder is not changed while it is being iterated.
  for (std::filesystem::directory_iterator it(aFolder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    std::error_code sec;
    // symlink_status describes a link itself, so a link is neither a regular file nor a directory
    // here and is skipped.
    const auto status = it->symlink_status(sec);
    if (sec)
      continue;
    if (std::filesystem::is_regular_file(status) && IsLooseTempFileName(name))
      files.push_back(it->path());
    else if (std::filesystem::is_directory(status) && IsInstanceFolderName(name))
      folders.push_back(it->path());
  }
  for (const auto &f : files)
    std::filesystem::remove(f, ec);
  for (const auto &folder : folders) {
    const std::filesystem::path log = folder / QsInstanceLogName;
    // No mark file: the folder may be one that a starting program has just made.
    const int fd = ::open(log.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
      continue;
    // Getting the exclusive lock at once means no running program holds it. The folder is removed
    // while this lock is held, and the descriptor is closed either way. flock accepts the
    // read-only descriptor.
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
      std::filesystem::remove_all(folder, ec);
    ::close(fd);
  }
}
