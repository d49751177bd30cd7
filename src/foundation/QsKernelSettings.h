#pragma once
// The root of all settings: the application key, the kernel's own values,
// the temporary folders of this run, and one settings object per module.
//
// Temporary folders: the application temporary folder holds one instance
// folder per running program, "Qs_" followed by the start time as a day
// number with its decimal point replaced by "_". A running program marks its
// instance folder in use by an flock on the folder's "Index.log" (an open
// file alone would not stop another program from deleting it here).
#include "foundation/QsSettingsStored.h"
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "foundation/QsCSettings.h"
#include "foundation/QsISettings.h"
#include "foundation/QsOSettings.h"
#include "foundation/QsPSettings.h"
#include "foundation/QsRSettings.h"
#include "foundation/QsSettings.h"
#include "foundation/vrxSystem.h"

class TQsKernelSettings {
public:
  // Creates the module settings objects, then SetDefaults.
  TQsKernelSettings();
  ~TQsKernelSettings();
  TQsKernelSettings(const TQsKernelSettings &) = delete;
  TQsKernelSettings &operator=(const TQsKernelSettings &) = delete;

  void SetDefaults();
  // The per-user default application temporary folder: "QsTemp_<uid>" in
  // the system temporary folder, created with mode 0700. A folder of that name that is not a directory
  // owned by this user (for example a symbolic link planted by someone else)
  // is not used: a fresh private folder is made beside it instead.
  void SetDefaultTempDirApp();
  // Takes a stored application temporary folder. The default's own name is
  // made and checked as on a first start; any other folder is used only when
  // it is this user's own writable folder and not a link. A refused one gives
  // way to the default and leaves a message for the user (TempDirMessage).
  void SetStoredTempDirApp(const std::filesystem::path &aValue);
  // Why a stored folder was refused in this run; empty when none was.
  const std::string &TempDirMessage() const { return FTempDirMessage; }
  // Reads the kernel's values (failure 30113), then has every module object
  // take its key and this run's instance folder and read its own values.
  void ReadSettings();
  // Gives every module settings object this run's instance folder (TempDir).
  void HandTempDirToModules();
  // Writes the mark settings, then the kernel's values (failure 30114).
  void WriteSettings();

  TQsSettings *QsSettings() const { return FQsSettings.get(); }
  // Folder stored at shutdown; a changed folder takes effect at the next start.
  const std::filesystem::path &TempDirApplicationWrite() const { return FTempDirApplicationWrite; }
  void SetTempDirApplicationWrite(const std::filesystem::path &aValue) { FTempDirApplicationWrite = aValue; }
  // This run's application temporary folder, with a trailing separator.
  const std::filesystem::path &TempDirApplication() const { return FTempDirApplication; }
  // Also sets TempDirApplicationWrite and names a new instance folder TempDir.
  void SetTempDirApplication(const std::filesystem::path &aValue);
  // This run's instance folder, with a trailing separator.
  const std::filesystem::path &TempDir() const { return FTempDir; }
  const std::string &RegKey() const { return FRegKey; }
  int32_t ActivePage() const { return FActivePage; }
  void SetActivePage(int32_t aValue) { FActivePage = aValue; }
  const std::string &ApplicationName() const { return FApplicationName; }
  void SetApplicationName(const std::string &aValue) { FApplicationName = aValue; }
  const TErrorEvent &OnError() const { return FOnError; }
  void SetOnError(TErrorEvent aEvent) { FOnError = std::move(aEvent); }
  int32_t ErrorCode() const { return FErrorCode; }
  TQsPSettings *QsPSettings() const { return FQsPSettings.get(); }
  TQsOSettings *QsOSettings() const { return FQsOSettings.get(); }
  TQsCSettings *QsCSettings() const { return FQsCSettings.get(); }
  TQsRSettings *QsRSettings() const { return FQsRSettings.get(); }
  bool BlockConvertExpanded() const { return FBlockConvertExpanded; }
  void SetBlockConvertExpanded(bool aValue) { FBlockConvertExpanded = aValue; }
  bool BlockRegExpanded() const { return FBlockRegExpanded; }
  void SetBlockRegExpanded(bool aValue) { FBlockRegExpanded = aValue; }
  int32_t AcadVersion() const { return FAcadVersion; }
  void SetAcadVersion(int32_t aValue) { FAcadVersion = aValue; }
  TQsLSettings *QsLSettings() const { return FQsLSettings.get(); }
  TQsClSettings *QsClSettings() const { return FQsClSettings.get(); }
  TQsISettings *QsISettings() const { return FQsISettings.get(); }

  // "Qs_" + the day number's shortest decimal text with its point replaced by "_".
  static std::string InstanceFolderName(double aDayNumber);
  // The current local date and time as days since 1899-12-30 (millisecond resolution).
  static double NowDayNumber();

private:
  // What the store held when this object last read or wrote.
  TQsSettingsStored FStored;
  // The values as the store keeps them, written to aWriter.
  void WriteValues(TQsSettingsWriter &aWriter) const;
  // Tells FStored the values this object holds now.
  void HoldValues();
  void SetError(int32_t aCode);

  std::unique_ptr<TQsSettings> FQsSettings;
  std::filesystem::path FTempDirApplicationWrite;
  std::filesystem::path FTempDirApplication;
  std::filesystem::path FTempDir;
  std::string FTempDirMessage;
  std::string FRegKey;
  int32_t FActivePage = 0;
  std::string FApplicationName;
  TErrorEvent FOnError;
  int32_t FErrorCode = 0;
  std::unique_ptr<TQsPSettings> FQsPSettings;
  std::unique_ptr<TQsOSettings> FQsOSettings;
  std::unique_ptr<TQsCSettings> FQsCSettings;
  std::unique_ptr<TQsRSettings> FQsRSettings;
  bool FBlockConvertExpanded = false;
  bool FBlockRegExpanded = false;
  int32_t FAcadVersion = 0;
  std::unique_ptr<TQsLSettings> FQsLSettings;
  std::unique_ptr<TQsClSettings> FQsClSettings;
  std::unique_ptr<TQsISettings> FQsISettings;
};

// The in-use mark file of an instance folder.
inline constexpr const char *QsInstanceLogName = "Index.log";

// The steps of TQsInstanceFolder::Create, in order.
enum class TQsInstanceStep : int { isFolderMade, isLogOpened, isLogLocked, isNamed };

// This run's instance folder, held in use from Create until Remove or destruction.
class TQsInstanceFolder {
public:
  TQsInstanceFolder() = default;
  // Releases the mark; the folder stays (the owner removes it with Remove).
  ~TQsInstanceFolder();
  TQsInstanceFolder(const TQsInstanceFolder &) = delete;
  TQsInstanceFolder &operator=(const TQsInstanceFolder &) = delete;

  // Makes the folder (one level, mode 0700; it must not exist yet) with its
  // empty "Index.log" locked. The folder is first made under a name the
  // clean-up never matches (".Qs_new_XXXXXX" beside it), its log created and
  // locked there, and only then renamed to aFolder: a clean-up never sees the
  // folder unlocked. False when any step fails (a name already taken among
  // them); nothing is left behind then.
  bool Create(const std::filesystem::path &aFolder);
  // Deletes the folder with everything in it, then releases the mark.
  bool Remove();
  bool Active() const { return FLockFd >= 0; }
  // The descriptor that holds the mark (-1 when none); a program started
  // with it keeps the mark while it runs.
  int LockFd() const { return FLockFd; }
  const std::filesystem::path &Folder() const { return FFolder; }
  // Called after each step of Create with the step and the folder as it is
  // named at that moment (for tests of clean-ups running in between).
  void SetOnStep(std::function<void(TQsInstanceStep, const std::filesystem::path &)> aEvent) {
    FOnStep = std::move(aEvent);
  }

private:
  std::function<void(TQsInstanceStep, const std::filesystem::path &)> FOnStep;
  std::filesystem::path FFolder;
  int FLockFd = -1;
};

// Removes what earlier runs left in an application temporary folder, and
// nothing else: loose files named "~*.tmp" and instance folders ("Qs_" +
// digits, "_" + digits) whose "Index.log" exists and is not locked by a
// running program. Symbolic links are never followed.
void CleanTempDirApplication(const std::filesystem::path &aFolder);
