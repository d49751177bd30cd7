#pragma once
// The image projects the orthophoto module colours orthos from: one folder
// of projects (each a sub-folder holding "Project.log"), the active project,
// and one common catalog of base points ("BasePoints.dat" in that folder)
// that can be gathered from the projects' own points and written back into
// every project, with every project's measurements renumbered to the common
// IDs.
//
// Error codes: 31106 the projects' coordinate systems differ in handedness,
// 31107 the synchronisation failed. Errors of the projects and of the
// common catalog arrive with their own codes.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/vrxSystem.h"
#include "photo/KvProject.h"

constexpr int32_t QS_ERR_SYSTEM_ORIENTATION = 31106;
constexpr int32_t QS_ERR_SYNCHRONIZATION = 31107;
// The suffix of the files a synchronisation writes beside their targets
// before it renames them all over the targets at once.
inline constexpr const char *kSyncStagingSuffix = ".~sync";

// The common catalog's file in a projects folder.
inline constexpr const char *kCommonBasePointsFile = "BasePoints.dat";

class TPrjImage {
public:
  TPrjImage();
  ~TPrjImage();
  TPrjImage(const TPrjImage &) = delete;
  TPrjImage &operator=(const TPrjImage &) = delete;

  TKvProject &Project() const { return *FProject; }
  // Whether colouring uses this photograph.
  bool UseImage() const { return FUseImage; }
  void SetUseImage(bool aValue) { FUseImage = aValue; }

private:
  std::unique_ptr<TKvProject> FProject;
  bool FUseImage = false;
};

class TQsPrjImageManager {
public:
  TQsPrjImageManager();
  ~TQsPrjImageManager();
  TQsPrjImageManager(const TQsPrjImageManager &) = delete;
  TQsPrjImageManager &operator=(const TQsPrjImageManager &) = delete;

  void Clear();
  // Lists the projects directly below aDir (the folder given with or
  // without a trailing "/").
  void OpenDir(const std::string &aDir);
  // Creates a project for the photograph in PrjPath + its file name without
  // extension; a project that fails leaves the list as it was.
  void AddPrjImage(TImageWriteFormat aWriteFormat, const std::string &aProjectName,
                   const std::string &aImageFileName, const TKvCamera &aCamera, int32_t aRotateAngle,
                   TCoordinateSystemOrientation aSystemOrientation);
  // Gathers every project's base points into the common catalog (one point
  // per exact X, Y, Z), renumbers every project's measurements to the
  // common IDs and writes the common catalog into every project. Every new
  // file is written under a staging name first and all replace their
  // targets only when every one was written: a damaged project file (its
  // name in SyncFailedFile) or a failed write leaves every file as it was.
  void SyncBasePoints();
  // The file the last synchronisation failed on; empty after a success.
  // Valid from the moment OnError fires.
  const std::string &SyncFailedFile() const { return FSyncFile; }
  // Writes the common catalog and copies it over every project's own.
  void WriteBasePoints();

  // aNumber outside 0..ImgCount()-1 is refused with std::out_of_range.
  TPrjImage &GetPrjImage(int32_t aNumber) const;
  TPrjImage &PrjImage(int32_t aNumber) const { return GetPrjImage(aNumber); }
  int32_t ActiveNumber() const { return FActiveNumber; }
  void SetActiveNumber(int32_t aValue);
  // The active project, or none.
  TPrjImage *ActiveProject() const;
  TBasePoints &BasePoints() const { return *FBasePoints; }
  int32_t ImgCount() const { return static_cast<int32_t>(FPrjImages.size()); }
  int32_t ErrorCode() const { return FErrorCode; }
  // The projects folder with a trailing "/", empty when none.
  const std::string &PrjPath() const { return FPrjPath; }
  void SetPrjPath(const std::string &aValue) { FPrjPath = AddBackslash(aValue); }
  // Measurements the last synchronisation had to drop: those of a point its
  // project does not hold (their ID would name another common point), and
  // second measurements of one common point.
  int32_t DroppedDefines() const { return FDroppedDefines; }

  void SetOnChange(TEvent e) { FOnChange = std::move(e); }
  void SetOnChangeActive(TEvent e) { FOnChangeActive = std::move(e); }
  void SetOnChangeDefines(TEvent e) { FOnChangeDefines = std::move(e); }
  const TEvent &OnChangeDefines() const { return FOnChangeDefines; }
  void SetOnChangingActive(TEvent e) { FOnChangingActive = std::move(e); }
  void SetOnError(TErrorEvent e) { FOnError = std::move(e); }
  void SetOnOrientationElementsChange(TEvent e) { FOnOrientationElementsChange = std::move(e); }
  const TEvent &OnOrientationElementsChange() const { return FOnOrientationElementsChange; }
  void SetOnProcChange(TProcChangeEvent e) { FOnProcChange = std::move(e); }
  void SetOnWritingDefines(TDefinePointsWritingEvent e) { FOnWritingDefines = std::move(e); }

private:
  TPrjImage &AppendPrjImage();
  void RemoveLast();
  void DeleteDefineInAll(int32_t aID);
  void DoError(int32_t aCode);
  void DoProcChange(int32_t aPos) { Fire(FOnProcChange, aPos); }
  void DoChange() { Fire(FOnChange); }
  void DoOrientationElementsChange() { Fire(FOnOrientationElementsChange); }
  void DoChangeDefines();
  void DoWritingDefines(const std::string &aFileName, int32_t aCount, bool &aAllowWrite);
  // False (error set) when the projects' handedness differs, a file could
  // not be read or written: nothing was changed then.
  bool SyncSteps();
  // Reads a project's base points (and measurements) for the
  // synchronisation: a missing file holds nothing; false when one is damaged.
  bool ReadForSync(TBasePoints *aPoints, TDefinePoints *aDefines);

  std::vector<std::unique_ptr<TPrjImage>> FPrjImages;
  int32_t FActiveNumber = -1;
  TProcChangeEvent FOnProcChange;
  TErrorEvent FOnError;
  int32_t FErrorCode = 0;
  TEvent FOnChange;
  std::string FPrjPath;
  TEvent FOnChangeActive;
  std::unique_ptr<TBasePoints> FBasePoints;
  TEvent FOnChangingActive;
  TEvent FOnOrientationElementsChange;
  TEvent FOnChangeDefines;
  bool FDefineChange = true;
  TDefinePointsWritingEvent FOnWritingDefines;
  int32_t FDroppedDefines = 0;
  std::string FSyncFile;
  bool FSyncCommonChanged = false;
};
