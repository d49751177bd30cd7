#pragma once
// The root of the program's object graph: the settings, the application
// information, this run's instance folder and the module facades, created in
// a fixed order, wired to each other, and freed in a fixed order at shutdown.
//
// A run's life: TQsKernel() (settings read, instance folder made and held in
// use) -> InitApplication (start codes, clean-up of ended runs' folders) ->
// StartApplication (facades created and wired, Enabled) -> destruction
// (facades freed, instance folder deleted, settings freed).
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/QsKernelOrtho.h"
#include "foundation/QsKernelSettings.h"
#include "foundation/vrxSystem.h"
#include "scans/CatalogFile.h"

class TQsCInterface;
class TQsLInterface;
class TQsRInterface;
class TQsInterface;
class TQsOrthoInterface;
class TQsIInterface;
class TQsClInterface;

// A deferred action of the main window: no arguments, no result.
using TMainFormActionMethod = std::function<void()>;

// The language of interface texts and of the language-specific pictures.
enum class TInterfaceLanguage : int { ilRussian = 0, ilEnglish = 1 };

// Start-progress codes fired through TQsKernel::OnStartAction.
inline constexpr int32_t QsStartRunning = 30102;     // splash appears
inline constexpr int32_t QsStartDeletingTemp = 30104; // before the clean-up
inline constexpr int32_t QsStartInitialization = 30105;

// What the program is: its name, version, years and makers.
class TApplicationInfo {
public:
  const std::string &ApplicationName() const { return FApplicationName; }
  void SetApplicationName(const std::string &aValue) { FApplicationName = aValue; }
  int32_t Version() const { return FVersion; }
  void SetVersion(int32_t aValue) { FVersion = aValue; }
  int32_t SubVersion() const { return FSubVersion; }
  void SetSubVersion(int32_t aValue) { FSubVersion = aValue; }
  int32_t ReleaseNumber() const { return FReleaseNumber; }
  void SetReleaseNumber(int32_t aValue) { FReleaseNumber = aValue; }
  int32_t BuildNumber() const { return FBuildNumber; }
  void SetBuildNumber(int32_t aValue) { FBuildNumber = aValue; }
  int32_t YearStart() const { return FYearStart; }
  void SetYearStart(int32_t aValue) { FYearStart = aValue; }
  int32_t YearEnd() const { return FYearEnd; }
  void SetYearEnd(int32_t aValue) { FYearEnd = aValue; }
  const std::string &Creators() const { return FCreators; }
  void SetCreators(const std::string &aValue) { FCreators = aValue; }
  TInterfaceLanguage InterfaceLanguage() const { return FInterfaceLanguage; }
  void SetInterfaceLanguage(TInterfaceLanguage aValue) { FInterfaceLanguage = aValue; }
  int32_t ErrorCode() const { return FErrorCode; }
  void SetOnError(TErrorEvent aEvent) { FOnError = std::move(aEvent); }

  // Version, sub-version, release and build joined by "." ("3.2.0.1").
  std::string VersionText() const;
  // The years of the legal notice: "2008-2017", or one year when both are equal.
  std::string YearsText() const;

private:
  std::string FApplicationName;
  int32_t FVersion = 0;
  int32_t FSubVersion = 0;
  int32_t FReleaseNumber = 0;
  int32_t FBuildNumber = 0;
  int32_t FYearStart = 0;
  int32_t FYearEnd = 0;
  std::string FCreators;
  TInterfaceLanguage FInterfaceLanguage = TInterfaceLanguage::ilEnglish;
  int32_t FErrorCode = 0;
  TErrorEvent FOnError;
};

// The format key pair that every holder of a point-catalog key carries for
// the whole run.
inline constexpr RSecKey QsKernelSecKey = CatalogSecKey;

// The names of this run's photo-cloud work folders under "Cloud", in the
// order they are made.
inline constexpr const char *QsCloudFolders[] = {"sparse", "keys",  "matches",   "dense",
                                                 "options", "txt", "visualize", "other"};

class TQsKernel {
public:
  // Creates the application information and the settings, reads the settings
  // and makes this run's instance folder.
  TQsKernel();
  // Frees the facades, deletes the instance folder, then frees the settings.
  ~TQsKernel();
  TQsKernel(const TQsKernel &) = delete;
  TQsKernel &operator=(const TQsKernel &) = delete;

  // Fires 30102, keeps the handle, fires 30104, removes what ended runs left
  // in the application temporary folder, fires 30105.
  void InitApplication(uintptr_t aMainFormHandle);
  // Creates the module facades, wires them and sets Enabled.
  void StartApplication();
  // Copies the settings' AutoCAD variant into the point and ortho exporters.
  void SetAcadVersion();
  // The loft filter's history hook: opens a filter-points action in the points history.
  void LoftFilterHistoryActionAdd();

  bool Enabled() const { return FEnabled; }
  void SetEnabled(bool aValue) { FEnabled = aValue; }
  TApplicationInfo &AppInfo() const { return *FAppInfo; }
  int32_t ErrorCode() const { return FErrorCode; }
  TQsKernelSettings *Settings() const { return FSettings.get(); }
  uintptr_t AppHandle() const { return FAppHandle; }
  const TProcStartEvent &OnStartAction() const { return FOnStartAction; }
  void SetOnStartAction(TProcStartEvent aEvent) { FOnStartAction = std::move(aEvent); }
  // True while this run's instance folder exists and is marked in use.
  bool InstanceFolderActive() const { return FInstanceFolder.Active(); }
  // What the user is to be told once the program is up: a stored temporary
  // folder that was refused, an instance folder that could not be made.
  const std::vector<std::string> &StartMessages() const { return FStartMessages; }

private:
  bool CreateTempFolders();
  void CleanInstanceTempFolders();
  void CloseTempFolder();
  void DoStartAction(int32_t aCode);
  void CreateFacades();
  void WireFacades();
  void FreeFacades();

  bool FEnabled = false;
  std::unique_ptr<TApplicationInfo> FAppInfo;
  int32_t FErrorCode = 0;
  std::unique_ptr<TQsKernelSettings> FSettings;
  TProcStartEvent FOnStartAction;
  uintptr_t FAppHandle = 0;
  TQsInstanceFolder FInstanceFolder; // its locked "Index.log" marks the folder in use
  std::vector<std::string> FStartMessages;
  std::unique_ptr<TQsInterface> FQsInterface;
  TQsOrthoFacadePtr FQsOInterface;
  std::unique_ptr<TQsCInterface> FQsCInterface;
  std::unique_ptr<TQsLInterface> FQsLInterface;
  std::unique_ptr<TQsRInterface> FQsRInterface;
  std::unique_ptr<TQsIInterface> FQsIInterface;
  std::unique_ptr<TQsClInterface> FQsClInterface;
  // The photo catalogue and photo cloud (QsKernelCloud.cpp).
  void CreateCloudFacades();
  void WireCloudFacades();
  void FreeCloudFacades();

public:
  TQsRInterface *RInterface() const { return FQsRInterface.get(); }
  TQsLInterface *LInterface() const { return FQsLInterface.get(); }
  TQsInterface *PInterface() const { return FQsInterface.get(); }
  TQsOrthoInterface *OInterface() const { return FQsOInterface.get(); }
  TQsIInterface *IInterface() const { return FQsIInterface.get(); }
  TQsClInterface *ClInterface() const { return FQsClInterface.get(); }
};

// The program-wide roots: the kernel (set by the main window) and the facades
// (set by StartApplication, cleared when the kernel frees them).
extern TQsKernel *QsKernel;
extern TQsCInterface *QsCInterface;
extern TQsOrthoInterface *QsOInterface;

// Starts another run of this program that opens aFile as an orthophoto: the
// program's own file with aFile as its only argument, no shell between.
bool StartInstanceWithFile(const std::filesystem::path &aFile);
