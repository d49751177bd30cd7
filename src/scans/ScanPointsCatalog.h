#pragma once
// One open scan: the object over one point catalog file. The file is mapped
// once as a whole (read-only to check it, then read-write), and levels of
// detail are handed out in sessions of at most 10,000,000 records as pointers
// into that mapping. Every count, offset and size read from the file is
// checked against the file's real size when the catalog opens, so the
// pointers handed out never reach past the file.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/vrx3DTypes.h"
#include "foundation/vrxClasses.h"
#include "foundation/vrxSystem.h"
#include "platform/FileMapping.h"
#include "platform/System.h"
#include "scans/CatalogFile.h"
#include "scans/ScanPointsUpLayer.h"

enum class TDataMapType : int { dmtOriginal, dmtCopy, dmtBoth, dmtPyramides };

// Reports a catalog by its identifier.
using TScanPointsCatalogEvent = std::function<void(double aID)>;
// TColor (a colour with red in the low byte) is the platform colour of
// foundation/vrxClasses.h, so scene code can use both units.

// Error codes of the point catalogs.
inline constexpr int32_t kErrStopped = 1;
inline constexpr int32_t kErrCreateCopy = 2013;
inline constexpr int32_t kErrCreateView = 2015;
inline constexpr int32_t kErrFileNotFound = 2016;
inline constexpr int32_t kErrFileSize = 2017;
inline constexpr int32_t kErrVersion = 2018;
inline constexpr int32_t kErrAddressing = 2019;
inline constexpr int32_t kErrFileOpen = 2020;
inline constexpr int32_t kErrFileRead = 2021;
inline constexpr int32_t kErrFileSave = 2022;
inline constexpr int32_t kErrWriteBuffer = 2023;
// The file under the scan's name is no longer the one opened (a conversion
// or another program replaced it): a save there would go into the replaced
// file and be lost.
inline constexpr int32_t kErrFileReplaced = 2038;
// Another program is saving the scan's file right now: this save would
// replace its content, or be replaced by it.
inline constexpr int32_t kErrSavedElsewhere = 2042;
// The scan's folder takes no new file, so the save would write into the
// scan's file itself, which a crash or kill during the save would leave
// half old, half new: nothing was written, and the user decides first
// (SetSaveInPlaceAllowed, or a save under another name).
inline constexpr int32_t kErrAskSaveInPlace = 2044;
// The save is in the file under the scan's name, but the scan could not
// open that file again: it keeps its edits marked until a later save opens
// the file (or the scan is opened again).
inline constexpr int32_t kErrSavedNotReopened = 2045;
// Process code of opening a catalog.
inline constexpr int32_t kProcOpenCatalog = 2012;

// One level of detail of one cube.
class TScanPointsLayer {
public:
  uint8_t *Points() const { return FPoints; }
  void SetPoints(uint8_t *p) { FPoints = p; }
  uint8_t *PointsCopy() const { return FPointsCopy; }
  void SetPointsCopy(uint8_t *p) { FPointsCopy = p; }
  int64_t OffSet() const { return FOffSet; }
  void SetOffSet(int64_t v) { FOffSet = v; }
  uint8_t *Layer() const { return FLayer; }
  void SetLayer(uint8_t *p) { FLayer = p; }
  uint32_t CountPoints() const { return FCountPoints; }
  void SetCountPoints(uint32_t v) { FCountPoints = v; }
  int32_t CountDeleted() const { return FCountDeleted; }
  void SetCountDeleted(int32_t v) { FCountDeleted = v; }
  uint32_t LayerSize() const { return FLayerSize; }
  void SetLayerSize(uint32_t v) { FLayerSize = v; }
  void *LayerCopy() const { return FLayerCopy; }
  void SetLayerCopy(void *p) { FLayerCopy = p; }
  void *PointsPyramid() const { return FPointsPyramid; }
  void SetPointsPyramid(void *p) { FPointsPyramid = p; }
  int64_t PyramidLength() const { return FPyramidLength; }
  void SetPyramidLength(int64_t v) { FPyramidLength = v; }
  int64_t PyramidOffset() const { return FPyramidOffset; }
  void SetPyramidOffset(int64_t v) { FPyramidOffset = v; }
  // The Int32 index list of a level 1 and up of the versions 10000 and 11000.
  uint8_t *Numbers() const { return FNumbers; }
  void SetNumbers(uint8_t *p) { FNumbers = p; }
  int32_t Number(uint32_t aIndex) const { return LoadI32(FNumbers + 4 * size_t(aIndex)); }

  int64_t CountVisible() const { return int64_t(FCountPoints) - FCountDeleted; }
  int32_t SessionCount() const {
    return static_cast<int32_t>((int64_t(FCountPoints) + kSessionPoints - 1) / kSessionPoints);
  }
  // Records of the session (at most 10,000,000; 0 past the last session).
  uint32_t GetCountPointsInSession(int32_t aSessionNumber) const;
  // Records reachable through Points() since the last mapping.
  uint32_t MappedCount() const { return FMappedCount; }
  void SetMappedCount(uint32_t v) { FMappedCount = v; }

  void DeletePoint() { ++FCountDeleted; }
  void UnDeletePoint() { --FCountDeleted; }
  // Counts from and into the level record the Layer pointer shows.
  void ReadLayerInfo();
  void WriteLayerInfo();
  // The 20-byte record at aNumber of the mapped session (older versions);
  // an index outside the session throws std::out_of_range.
  RScanPoint GetPoint(uint32_t aNumber) const;

  bool NumbersChecked() const { return FNumbersChecked; }
  void SetNumbersChecked(bool v) { FNumbersChecked = v; }

private:
  uint8_t *FPoints = nullptr;
  uint8_t *FPointsCopy = nullptr;
  int64_t FOffSet = 0;
  uint8_t *FLayer = nullptr;
  uint32_t FCountPoints = 0;
  int32_t FCountDeleted = 0;
  uint32_t FLayerSize = 0;
  void *FLayerCopy = nullptr;
  void *FPointsPyramid = nullptr;
  int64_t FPyramidLength = 0;
  int64_t FPyramidOffset = 0;
  uint8_t *FNumbers = nullptr;
  uint32_t FMappedCount = 0;
  bool FNumbersChecked = false;
};

// One spatial cube with its levels.
class TScanPointsCube {
public:
  TScanPointsLayer *GetLayer(int32_t aNumber) const;
  // Levels this cube holds. A cube opened from a 20000 file holds them up to
  // the last with a non-zero record, so it may hold fewer than its catalog's
  // LayerCount: the levels above it hold no point.
  int32_t LayerCount() const { return FLayerCount; }
  void SetLayerCount(int32_t aCount);
  // Takes aCount levels from its catalog's shared blocks, which outlive the
  // cube.
  void UseLayers(TScanPointsLayer *aLayers, int32_t aCount);

  int32_t FileAccuracy() const { return FFileAccuracy; }
  void SetFileAccuracy(int32_t v) { FFileAccuracy = v; }
  double MinX() const { return FMinX; }
  double MaxX() const { return FMaxX; }
  double MinY() const { return FMinY; }
  double MaxY() const { return FMaxY; }
  double MinZ() const { return FMinZ; }
  double MaxZ() const { return FMaxZ; }
  void SetMinX(double v) { FMinX = v; }
  void SetMaxX(double v) { FMaxX = v; }
  void SetMinY(double v) { FMinY = v; }
  void SetMaxY(double v) { FMaxY = v; }
  void SetMinZ(double v) { FMinZ = v; }
  void SetMaxZ(double v) { FMaxZ = v; }
  int64_t OffSet() const { return FOffSet; }
  void SetOffSet(int64_t v) { FOffSet = v; }
  uint32_t CubeSize() const { return FCubeSize; }
  void SetCubeSize(uint32_t v) { FCubeSize = v; }
  uint8_t *CubePointer() const { return FCubePointer; }
  void SetCubePointer(uint8_t *p) { FCubePointer = p; }
  RPoint3DDbl CubeCenter() const { return FCubeCenter; }
  void SetCubeCenter(const RPoint3DDbl &v) { FCubeCenter = v; }
  uint32_t Granularity() const { return FGranularity; }
  void SetGranularity(uint32_t v) { FGranularity = v; }
  int32_t ErrorCode() const { return FErrorCode; }
  const TErrorEvent &OnError() const { return FOnError; }
  void SetOnError(TErrorEvent e) { FOnError = std::move(e); }
  bool Modified() const { return FModified; }
  void SetModified(bool v) { FModified = v; }
  void *CubeCopyPointer() const { return FCubeCopyPointer; }
  void SetCubeCopyPointer(void *p) { FCubeCopyPointer = p; }
  // Sum of the counts of levels 1 and up (64-bit: a huge cube must not wrap).
  int64_t PointCount() const { return FPointCount; }
  int64_t PyramidLength() const { return FPyramidLength; }
  int64_t PyramidOffset() const { return FPyramidOffset; }
  void SetPyramidOffset(int64_t v) { FPyramidOffset = v; }
  void *CubePyramidPointer() const { return FCubePyramidPointer; }
  void SetCubePyramidPointer(void *p) { FCubePyramidPointer = p; }
  double Size() const { return FSize; }
  void SetSize(double v) { FSize = v; }
  int64_t OffSetCopy() const { return FOffSetCopy; }
  void SetOffSetCopy(int64_t v) { FOffSetCopy = v; }
  uint32_t SizeCopy() const { return FSizeCopy; }
  void SetSizeCopy(uint32_t v) { FSizeCopy = v; }

  // Counts a deleted point with number aNumber in every level it belongs to.
  void DeletePoint(uint32_t aNumber);
  // Where levels 1 and up would lie as 20-byte records, one cube after another.
  void GeneratePyramidInfo();

private:
  // The levels: the catalog's shared block, or FOwnLayers after SetLayerCount.
  TScanPointsLayer *FLayers = nullptr;
  int32_t FLayerCount = 0;
  std::unique_ptr<TScanPointsLayer[]> FOwnLayers;
  int32_t FFileAccuracy = 0;
  double FMaxX = 0, FMinX = 0, FMaxZ = 0, FMaxY = 0, FMinZ = 0, FMinY = 0;
  int64_t FOffSet = 0;
  uint32_t FCubeSize = 0;
  uint8_t *FCubePointer = nullptr;
  RPoint3DDbl FCubeCenter;
  uint32_t FGranularity = 0;
  TErrorEvent FOnError;
  int32_t FErrorCode = 0;
  bool FModified = false;
  void *FCubeCopyPointer = nullptr;
  int64_t FPointCount = 0;
  int64_t FPyramidLength = 0;
  int64_t FPyramidOffset = 0;
  void *FCubePyramidPointer = nullptr;
  double FSize = 0;
  int64_t FOffSetCopy = 0;
  uint32_t FSizeCopy = 0;
};

// One open scan. Abstract: the version classes fill the layout-dependent
// operations; an operation a version does not fill throws std::logic_error.
class TScanPointsCatalog {
public:
  TScanPointsCatalog();
  virtual ~TScanPointsCatalog();
  TScanPointsCatalog(const TScanPointsCatalog &) = delete;
  TScanPointsCatalog &operator=(const TScanPointsCatalog &) = delete;

  // Layout-dependent operations.
  virtual void ReadCubeInfo(int32_t aNumber) = 0;
  virtual void CreateNewUpLayer(bool aCopy);
  virtual void InitCube(int32_t aNumber) = 0;
  virtual uint8_t *InitHeader();
  virtual void InitLayersAll(int32_t aCubeNumber);
  virtual void InitLayerData(int32_t aCubeNumber, int32_t aLayerNumber, int32_t aSessionNumber,
                             TDataMapType aMapType) = 0;
  virtual void InitLayerHeader(int32_t aCubeNumber, int32_t aLayerNumber);
  virtual void LoadTransformMatrix();
  // The common first part: error 0, process 2012, progress 0, flags cleared.
  virtual void Open(bool aOpenHeader);
  virtual void Save() = 0;
  // What became of the opened file since this catalog last read or wrote
  // it, as far as the name and the descriptor kept from the opening tell.
  // A share that numbers files by path (sshfs) shows another machine's
  // rename over the name as the same file with new bytes; the kept
  // descriptor still reads the opened file's own bytes then, and the new
  // ones only where the file itself was written.
  enum class TFileChange : int {
    fcNone,
    fcReplaced,    // the name names another file, or none
    fcRenamedOver, // the same file number, but another file (a share's rename)
    fcTouched,     // only its time changed
    fcAppended,    // longer, its beginning as it was
    fcCutShort,    // shorter than the scan's mapping
    fcWrittenInto, // its own bytes changed (or cannot be read around a cache)
    fcLookFailed   // the name could not be looked at (twice): an I/O error
  };
  // aErrno, when given, gets why a look failed.
  TFileChange FileChange(int *aErrno = nullptr) const;
  // The scan's name no longer names the file that was opened (also where a
  // share shows another file at the same number).
  bool FileReplaced() const;
  // The name still names the opened file, but another program wrote into it
  // since this catalog last read or wrote it (a save into the file itself, a
  // copy over it, an append, a touch): its time, size or header changed.
  // What the mapping shows may then be that program's points, or end before
  // the scan's records do, so no cube is read from it (a stat, a header read
  // through the name and one through the descriptor kept from the opening).
  bool FileWrittenElsewhere() const;

  // ---- The drawing's look at the file ----
  // Whether another program wrote into the opened file since this catalog
  // last read or wrote it, asked by every drawing. The name is looked at (a
  // stat) at most once a second of ForeignWriteClock; the file is opened,
  // and its header read, only when that look shows another size, time of
  // change or file than the last one did. Only another size or header is
  // such a write: a changed time alone is a touch, and every save of this
  // program packs its header with a fresh key. A file renamed over the name
  // is not one (the mapping keeps the scan's own). Once seen, the write
  // stays seen until this catalog opens or writes the file again. Never
  // reads the scan's points.
  bool ForeignWriteSeen();
  // The write ForeignWriteSeen saw cut the file short under the mapping: a
  // file under another name cannot take the scan's points then. No I/O.
  bool ForeignWriteCutShort() const { return FForeignLook.Seen && FForeignLook.CutShort; }
  using TForeignWriteClock = std::function<std::chrono::steady_clock::time_point()>;
  // The clock of those looks (empty: the steady clock); returns the one
  // before, so a test can put its own for a while.
  static TForeignWriteClock SetForeignWriteClock(TForeignWriteClock aClock);
  static constexpr std::chrono::seconds kForeignWriteLookInterval{1};
  // Another program wrote into the file itself since this catalog last read
  // or wrote it (the kept descriptor reads other bytes than were read): the
  // mapping may show that program's points among the scan's own. SaveAs
  // still saves the edits, and says in SaveNotice that the parts not edited
  // may hold that program's writes.
  bool WrittenIntoElsewhere() const;
  // A copy of the opened file may hold another program's writes beside the
  // scan's own bytes: it wrote into the file, or changed its time only
  // (which a write that keeps the size and header does too).
  bool MayHoldOthersWrites() const;
  // The edits can go into a file under another name: false only where the
  // file was cut short under the mapping.
  bool SavableUnderAnotherName() const;
  // Saves into a new file aFileName: the opened file's bytes are copied
  // there (under a temporary name, then renamed), the scan goes on with the
  // copy and the edits are saved into it. The scan's name becomes aFileName.
  virtual void SaveAs(const std::string &aFileName);

  // Frees the cubes and the up layer, releases the mappings and deletes the
  // working copy. Never throws.
  void Close();
  TScanPointsCube *GetCube(int32_t aNumber) const;
  void InitUpLayer(TDataMapType aMapType);
  void DeInitData();

  // Working copy (one colour word per point; the 20000 layout only).
  void CreateCopyFile();
  void WriteBuffer(int32_t aCubeNumber, const void *aBuf, uint32_t aBufSize, uint32_t aSessionOffSet);
  void UpdateScanPos(const RPoint3DDbl &aScanPos);

  // Transform, range and display levels.
  bool UseMatrix() const { return FTransformMatrix[15] == 1.0; }
  void SetUseMatrix(bool v) { FTransformMatrix[15] = v ? 1.0 : 0.0; }
  const TTransformMatrix &TransformMatrix() const { return FTransformMatrix; }
  // Recomputes the inverse (all zero when it does not exist) and returns it.
  const TTransformMatrix &UnTransformMatrix();
  void ApplyMatrix(const TTransformMatrix &aTransformMatrix);
  void ClearTransformMatrix();
  // Puts aMatrix in place as it stands (undo of a registration).
  void SetTransformMatrix(const TTransformMatrix &aMatrix);
  void CopyTransformMatrix() { FTransformMatrixCopy = FTransformMatrix; }
  void SetCopyTransformMatrix();
  RPoint3DDbl TransformPoint(const RPoint3DDbl &aPoint) const;
  RPoint3DDbl UnTransformPoint(const RPoint3DDbl &aPoint);
  void SetRange(double aMinX, double aMinY, double aMinZ, double aMaxX, double aMaxY, double aMaxZ);
  const RPoint3DDbl &RangeBox(int aCorner) const { return FRangeBox[aCorner]; }
  double MinX() const { return RangeValue(0, false); }
  double MaxX() const { return RangeValue(0, true); }
  double MinY() const { return RangeValue(1, false); }
  double MaxY() const { return RangeValue(1, true); }
  double MinZ() const { return RangeValue(2, false); }
  double MaxZ() const { return RangeValue(2, true); }
  RBox3DDbl Range() const;
  RPoint3DDbl CatalogCenter() const;
  RPoint3DDbl ScanerPos() const;
  bool MatrixChanged() const { return FMatrixChanged; }
  void SetMatrixChanged(bool v);
  void CreateUpLayerBuffer();
  void RecalculateUpLayerBuffer(bool aUnTransform);
  bool UpLayerModified() const { return FUpLayerModified; }
  void SetUpLayerModified(bool v);
  // Drops the working copy's overview and shows the file's own again, with
  // the point count its header holds; false when the header cannot be read.
  bool RestoreFileUpLayer();
  // Counts the saves begun on this catalog: after one, the file's colours
  // may no longer be the ones an earlier edit started from.
  int64_t SaveCount() const { return FSaveCount; }
  // What the last failed save could not have, for the user (the room a full
  // disk lacks, a folder that takes no new file); empty when it has nothing
  // to add to its code.
  const std::string &SaveFault() const { return FSaveFault; }
  // What the last save has to tell beside its result, once a run for each
  // folder: that the folder's share gives no locks. Empty when nothing.
  const std::string &SaveNotice() const { return FSaveNotice; }
  // What the last save under another name put there beside the scan's own
  // bytes and edits: the words that another program wrote the opened file,
  // whose writes the parts not edited may hold. Empty when nothing.
  const std::string &SaveHoldsOthers() const { return FSaveHoldsOthers; }
  // A save found that the scan's folder takes no new file: its saves write
  // into the file itself, unprotected against a crash or kill.
  bool SavesInPlace() const { return FSavesInPlace; }
  // The user agreed to saves into the file itself for this opening of the
  // scan; until then such a save stops with kErrAskSaveInPlace.
  bool SaveInPlaceAllowed() const { return FSaveInPlaceAllowed; }
  void SetSaveInPlaceAllowed(bool v) { FSaveInPlaceAllowed = v; }
  // The last save was asked to stop after it had begun writing into the
  // file itself, and went on to the end: stopped there, the file would be
  // neither the old scan nor the edited one.
  bool StopRefused() const { return FStopRefused; }
  int32_t MinI() const { return FMinI; }
  int32_t MaxI() const { return FMaxI; }
  void SetMinI(int32_t v);
  void SetMaxI(int32_t v);
  void SetLevels(int32_t aMinI, int32_t aMaxI);
  uint32_t PointColor(uint16_t aIntensiveHi, uint16_t aIntensiveLo) const;
  TColor Color() const { return FColor; }
  void SetColor(TColor v) { FColor = v; }

  // Plain properties.
  int32_t CatalogVersion() const { return FCatalogVersion; }
  bool CopyCreated() const { return FCopyCreated; }
  int32_t CubeAccuracy() const { return FCubeAccuracy; }
  void SetCubeAccuracy(int32_t v) { FCubeAccuracy = v; }
  int32_t CubeCount() const { return static_cast<int32_t>(FCubes.size()); }
  int32_t ErrorCode() const { return FErrorCode; }
  int32_t FileAccuracy() const { return FFileAccuracy; }
  void SetFileAccuracy(int32_t v) { FFileAccuracy = v; }
  const std::string &FileName() const { return FFileName; }
  void SetFileName(const std::string &v) { FFileName = v; }
  const std::string &FileCopyName() const { return FFileCopyName; }
  bool FileReadOnly() const { return FFileReadOnly; }
  int64_t FileSize() const { return FFileSize; }
  uint32_t Granularity() const { return FGranularity; }
  double ID() const { return FID; }
  void SetID(double v) { FID = v; }
  int32_t LayerCount() const { return FLayerCount; }
  bool LoftExist() const;
  std::string LoftFileName() const;
  int32_t LoftWidth() const { return FLoftWidth; }
  TScanPointMapper *Mapper() const { return FMapper; }
  void SetMapper(TScanPointMapper *v) { FMapper = v; }
  bool Modified() const;
  std::string Name() const;
  const std::string &NameID() const { return FNameID; }
  bool Pause() const { return FPause.load(); }
  void SetPause(bool v) { FPause.store(v); }
  // Asks the running operation to stop: Pause off, stop flag on.
  void StopProc();
  bool StopRequested() const { return FStopProc.load(); }
  uint32_t PointCount() const { return FPointCount; }
  int32_t PointSize() const { return FPointSize; }
  void SetPointSize(int32_t v) { FPointSize = v; }
  RSecKey &SecKey() { return FSecKey; }
  const RSecKey &SecKey() const { return FSecKey; }
  bool Selected() const { return FSelected; }
  void SetSelected(bool v) { FSelected = v; }
  const std::string &TempDir() const { return FTempDir; }
  void SetTempDir(const std::string &v) { FTempDir = v; }
  bool Visible() const { return FVisible; }
  void SetVisible(bool v);
  TScanPointsUpLayer &UpLayer() { return *FUpLayer; }
  const TScanPointsUpLayer &UpLayer() const { return *FUpLayer; }
  uint8_t *UpLayerData() const { return FUpLayerData; }
  uint8_t *UpLayerCopyData() const { return FUpLayerCopyData; }
  int32_t UpLayerNumber() const { return FUpLayerNumber; }
  void SetUpLayerNumber(int32_t v) { FUpLayerNumber = v; }
  // The catalog file exists on disk (a scan kept only in memory has none).
  bool FileOnDisk() const;

  // Events.
  void SetOnChange(TEvent e) { FOnChange = std::move(e); }
  void SetOnChangeLevels(TEvent e) { FOnChangeLevels = std::move(e); }
  void SetOnChangeMatrix(TScanPointsCatalogEvent e) { FOnChangeMatrix = std::move(e); }
  void SetOnChangeRange(TEvent e) { FOnChangeRange = std::move(e); }
  void SetOnError(TErrorEvent e) { FOnError = std::move(e); }
  void SetOnProcChange(TProcChangeEvent e) { FOnProcChange = std::move(e); }
  void SetOnProcStart(TProcStartEvent e) { FOnProcStart = std::move(e); }
  void SetOnVisible(TEvent e) { FOnVisible = std::move(e); }
  const TEvent &OnChange() const { return FOnChange; }
  const TEvent &OnChangeLevels() const { return FOnChangeLevels; }
  const TScanPointsCatalogEvent &OnChangeMatrix() const { return FOnChangeMatrix; }
  const TEvent &OnChangeRange() const { return FOnChangeRange; }
  const TErrorEvent &OnError() const { return FOnError; }
  const TProcChangeEvent &OnProcChange() const { return FOnProcChange; }
  const TProcStartEvent &OnProcStart() const { return FOnProcStart; }
  const TEvent &OnVisible() const { return FOnVisible; }

protected:
  [[noreturn]] static void AbstractCall(const char *aWhat);
  void SetError(int32_t aCode);
  // Releases views, files and cubes before a fresh open.
  void ResetForOpen();
  void ClearCubes();
  // Room for aCount more cubes. Their levels come from shared blocks: a
  // catalog holds up to hundreds of thousands of cubes, and one allocation
  // per cube made opening slow.
  void ReserveCubes(int32_t aCount);
  // A cube with FileAccuracy, Granularity and aLayerCount levels (at most
  // FLayerCount) from the shared blocks.
  std::unique_ptr<TScanPointsCube> NewCube(int32_t aLayerCount);
  // Levels of a 20000 or 12000 cube-table entry up to the last whose record
  // is not all zero, at least one: the levels above hold no point, and a
  // sparse scan's cubes mostly fill two or three of them.
  static int32_t LevelsInEntry20(const uint8_t *aEntry, int32_t aLayerCount);
  // Progress, pause and stop between cubes; false when the user stopped.
  // Without aStoppable a stop request is refused (StopRefused) and the work
  // goes on.
  bool CubeStep(double &aPercent, double aStep, bool aStoppable = true);
  // A mapping of [aOffset, aOffset + aLength) of the catalog file or null.
  uint8_t *FileAt(int64_t aOffset, int64_t aLength) const;
  uint8_t *CopyAt(int64_t aOffset, int64_t aLength) const;
  // Maps the whole catalog file; false on failure.
  bool MapWholeFile(bool aWritable);
  void ReleaseFile();
  // Refuses (kErrFileReplaced) a save into a file that is not the opened one.
  bool SaveTargetIsOpened();
  // The name still names the mapped file, now shorter than the mapping:
  // reading the mapping past the file's end would end the program.
  bool MappingCutShort() const;
  std::string CutShortFault() const;
  // What a copy under aTarget holds beside the edits, where another program
  // wrote into the opened file.
  std::string WrittenIntoNotice(const std::string &aTarget) const;
  // Keeps a descriptor of the file aFd is open on (the mapped file), for
  // FileChange; reads through it go around the page cache where the file
  // system allows it.
  void KeepOpened(int aFd);
  void KeepOpenedOf(const std::string &aPath);
  // The first bytes of the kept file as its descriptor reads them now;
  // false when they cannot be read, or not around a share's cache.
  bool OpenedHeader(std::string &aHeader) const;
  // Levels never grow from one level to the next.
  static bool LevelsNested(const TScanPointsCube &aCube);
  // Maps cube-table entry aNumber of the 20000 layout, which 12000 shares, and
  // points each level at its record inside the entry.
  void MapCubeEntry20(int32_t aNumber);
  // Min/max X, Y, Z from six Int32 words divided by aAccuracy, and the centre.
  static void ReadCubeBounds(TScanPointsCube &aCube, const uint8_t *aWords, double aAccuracy);
  // The cube's bytes lie inside the file and hold its level-0 records of
  // aRecordSize bytes.
  bool CubeWithinFile(const TScanPointsCube &aCube, int64_t aRecordSize) const;
  // Writes the changed up layer back into the file; false with code 2022
  // when it cannot.
  bool SaveUpLayer();
  // A save of the 20000 layout goes into a copy of the opened file beside
  // aTarget (platform::TReplacingFile), which takes aTarget's name only once
  // every change is in it: a stop, a failure or a crash before that leaves
  // the file as it was. Where the folder takes no new file but the opened
  // file may be written, the changes go into the file itself, as before
  // copies were made, once the user allowed it (else 2044), and never into
  // a file another program wrote since this catalog read or wrote it
  // (2038). BeginSaveCopy makes and maps the copy (2040 when the
  // disk has no room for it, 2042 while another program saves the file,
  // else 2022); SaveCopyAt hands out its bytes;
  // CommitSaveCopy writes it to disk, renames it over aTarget and puts it in
  // place of the opened file at the same addresses, so every pointer into
  // the file stays good (false with the file as it was; once renamed the
  // save is made, and a copy that could not be mapped leaves
  // FReopenPending); DropSaveCopy deletes it.
  bool BeginSaveCopy(const std::string &aTarget);
  uint8_t *SaveCopyAt(int64_t aOffset, int64_t aLength) const;
  bool CommitSaveCopy();
  void DropSaveCopy();
  // Maps aPath, which must be the file FFileIdentity names, at the
  // addresses of the present view; false (the view as it was) when it
  // cannot.
  bool ReopenSaved(const std::string &aPath);
  // What the file under the scan's name is as this catalog last read or
  // wrote it: its size, time of change and header bytes. An in-place save
  // by another program keeps the file's identity, but not these.
  void NoteFileStamp();
  bool FileStampUnchanged() const;
  double RangeValue(int aAxis, bool aMax) const;
  // Header words 3..8 as the range was last read; kept so that saving writes
  // back what was read instead of the widened range.
  void RememberStoredRange(const int32_t aWords[6]);
  bool StoredRangeWords(int32_t aWords[6]) const;

  std::vector<std::unique_ptr<TScanPointsCube>> FCubes;
  std::vector<std::unique_ptr<TScanPointsLayer[]>> FLayerBlocks;
  TScanPointsLayer *FLayerFree = nullptr;
  int64_t FLayerFreeCount = 0;
  // Cubes announced by ReserveCubes and not made yet: blocks never hold
  // more levels than those cubes could take.
  int64_t FCubesToCome = 0;
  std::string FFileName;
  std::string FFileCopyName;
  platform::TMappedFile FFile;
  platform::TMappedView FView;
  platform::TFileIdentity FFileIdentity; // the file FView maps
  // A descriptor of that file kept open (-1: none), and whether reads
  // through it tell its bytes truly: read directly, or on a local disk.
  int FOpenedFd = -1;
  mutable bool FOpenedDirect = false;
  bool FOpenedLocal = false;
  // The copy a running save writes into, and the name it will take.
  platform::TMappedFile FSaveFile;
  platform::TMappedView FSaveView;
  std::unique_ptr<platform::TReplacingFile> FSaveReplace;
  bool FSaveInPlace = false;
  bool FSavesInPlace = false;
  bool FSaveInPlaceAllowed = false;
  bool FStopRefused = false;
  // The save renamed its copy over the file, but the view still maps the
  // replaced file: the working copy keeps what the scan shows.
  bool FReopenPending = false;
  struct TFileStamp {
    bool Valid = false;
    int64_t Size = 0;
    int64_t ChangeNs = 0;
    std::string Header;
    bool operator==(const TFileStamp &) const = default;
  };
  static TFileStamp FileStampOf(const std::string &aPath);
  TFileStamp FFileStamp;
  std::string FSaveTarget;
  std::string FSaveFault;
  std::string FSaveNotice;
  std::string FSaveHoldsOthers;
  platform::TMappedFile FCopyFile;
  platform::TMappedView FCopyView;
  uint32_t FPointCount = 0;
  int32_t FCubeAccuracy = 0;
  uint32_t FGranularity = 0;
  int32_t FFileAccuracy = 0;
  int32_t FCatalogVersion = 0;
  TErrorEvent FOnError;
  int32_t FErrorCode = 0;
  int32_t FLayerCount = 0;
  TProcChangeEvent FOnProcChange;
  std::atomic<bool> FPause{false};
  std::atomic<bool> FStopProc{false};
  TProcStartEvent FOnProcStart;
  std::string FTempDir;
  bool FVisible = false;
  RPoint3DDbl FScanerPos;
  TTransformMatrix FTransformMatrix;
  TTransformMatrix FTransformMatrixCopy;
  TTransformMatrix FUnTransformMatrix;
  std::unique_ptr<TScanPointsUpLayer> FUpLayer;
  uint8_t *FUpLayerData = nullptr;
  RPoint3DDbl FRangeBox[8];
  bool FMatrixChanged = false;
  TEvent FOnChangeRange;
  TEvent FOnChange;
  uint8_t *FUpLayerCopyData = nullptr;
  bool FUpLayerModified = false;
  int32_t FUpLayerNumber = 0;
  TColor FColor = 0;
  bool FFileReadOnly = false;
  int32_t FMaxI = 0;
  int32_t FMinI = 0;
  bool FCopyCreated = false;
  int64_t FFileSize = 0;
  double FID = 0;
  std::string FNameID;
  TScanPointMapper *FMapper = nullptr;
  RSecKey FSecKey;
  int32_t FPointSize = 20;
  TEvent FOnChangeLevels;
  TEvent FOnVisible;
  TScanPointsCatalogEvent FOnChangeMatrix;
  int32_t FLoftWidth = 0;
  bool FSelected = false;
  // Cube count of the file's header as last opened.
  int32_t FFileCubeCount = 0;
  int64_t FSaveCount = 0;

private:
  bool FStoredRangeValid = false;
  int32_t FStoredRange[6] = {};
  RPoint3DDbl FStoredRangeBox[8];
  TScanPointMapper FOwnMapper; // used until a keeper hands its shared one

  // ---- The drawing's look at the file (ForeignWriteSeen) ----
  // What the name showed: which file, its size and time of change.
  struct TNameLook {
    platform::TFileIdentity Identity;
    int64_t Size = 0;
    int64_t ChangeNs = 0;
    bool operator==(const TNameLook &) const = default;
  };
  struct TForeignWriteLook {
    // The file as this catalog last read or wrote it; another one starts
    // the looks over.
    TFileStamp Base;
    platform::TFileIdentity BaseIdentity;
    bool Looked = false;
    std::chrono::steady_clock::time_point At;
    TNameLook Name; // the last look that found no foreign write
    bool Seen = false;
    bool CutShort = false; // the file seen is shorter than the mapping
  };
  TForeignWriteLook FForeignLook;
};

// Version 20000 (the one new files are written in).
class TScanPointsCatalog_2_0 : public TScanPointsCatalog {
public:
  TScanPointsCatalog_2_0();
  void ReadCubeInfo(int32_t aNumber) override;
  void CreateNewUpLayer(bool aCopy) override;
  void InitCube(int32_t aNumber) override;
  uint8_t *InitHeader() override;
  void InitLayerData(int32_t aCubeNumber, int32_t aLayerNumber, int32_t aSessionNumber,
                     TDataMapType aMapType) override;
  void LoadTransformMatrix() override;
  void Open(bool aOpenHeader) override;
  void Save() override;
  void SaveAs(const std::string &aFileName) override;

private:
  // Save into aTarget: the scan's own file, or a new one (aNew, written even
  // when nothing changed).
  void SaveInto(const std::string &aTarget, bool aNew);
  bool DoCreateNewUpLayer(bool aCopy);
  void BuildHeader(TCatalogHeader &aHeader) const;
};

// 4 x 4 inverse of a row-major matrix; false when it is singular.
bool InvertTransformMatrix(const TTransformMatrix &aMatrix, TTransformMatrix &aInverse);
