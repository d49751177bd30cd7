#pragma once
// The set of open scans: creates the catalog class a file's version word
// asks for, relays every catalog's events, keeps the active scan and builds
// the combined overview of the visible scans.
#include <memory>
#include <string>
#include <vector>

#include "scans/ScanPointsCatalog.h"

// Reports a scan by its index.
using TScanPointsCatalogsEvent = std::function<void(int32_t CatalogNumber)>;

inline constexpr int32_t kProcGenerateUpLayer = 2011;

class TScanPointsCatalogKeeper {
public:
  TScanPointsCatalogKeeper();
  ~TScanPointsCatalogKeeper();
  TScanPointsCatalogKeeper(const TScanPointsCatalogKeeper &) = delete;
  TScanPointsCatalogKeeper &operator=(const TScanPointsCatalogKeeper &) = delete;

  // The new scan's index, or -1 (error 2018 or 2020). Created and wired, not opened.
  int32_t AddCatalog(const std::string &aFileName, bool aCheckVersion);
  void DeleteCatalog(int32_t aNumber);
  void DeleteAll();
  void Clear();
  void CalculateMaxMin();
  void GenerateUpLayer();
  void CreateNewUpLayers();
  void ClearUpLayerBuffers();
  void ClearUpLayers();
  void VisibleScans(bool aVisible);
  void StopProc();

  // An index out of range throws std::out_of_range.
  TScanPointsCatalog *GetCatalog(int32_t aNumber) const;
  TScanPointsCatalog *Catalog(int32_t aNumber) const { return GetCatalog(aNumber); }
  int32_t GetCatalogNumber(double aCatalogID) const;
  int32_t CatalogNumber(double aCatalogID) const { return GetCatalogNumber(aCatalogID); }
  bool GetCatalogAdded(const std::string &aFileName) const;
  bool CatalogAdded(const std::string &aFileName) const { return GetCatalogAdded(aFileName); }
  // aFileName is (or names the place of) the file of an open scan: writing
  // it would pull the file from under that scan.
  bool FileOfOpenScan(const std::string &aFileName) const;
  int32_t GetUpLayerScanPointCount(int32_t aScanNumber) const;
  int32_t UpLayerScanPointCount(int32_t aScanNumber) const { return GetUpLayerScanPointCount(aScanNumber); }

  int32_t ErrorCode() const { return FErrorCode; }
  // The file of the scan the last error came from; empty when it came from
  // none (or ErrorCode is 0).
  const std::string &ErrorFile() const { return FErrorFile; }
  TScanPointsCatalog *ActiveCatalog() const;
  int32_t ActiveNumber() const { return FActiveNumber; }
  void SetActiveNumber(int32_t v);
  RPoint3DDbl CatalogCenter() const;
  int32_t Count() const { return static_cast<int32_t>(FCatalogs.size()); }
  int32_t BufferNumber() const;
  double MinX() const;
  double MaxX() const;
  double MinY() const;
  double MaxY() const;
  double MinZ() const;
  double MaxZ() const;
  int32_t MinI() const;
  int32_t MaxI() const;
  int32_t MinLayer() const { return FMinLayer; }
  bool Modified() const { return FModified; }
  void SetModified(bool v) { FModified = v; }
  bool Pause() const;
  void SetPause(bool v);
  RBox3DDbl Range() const;
  // The range of the shown scans only (Range() where none is shown): what
  // the commands that work on the shown points cover.
  RBox3DDbl VisibleRange() const;
  bool ScansModified() const;
  RSecKey &SecKey() { return FSecKey; }
  int32_t SelectedCount() const;
  const std::string &TempDir() const { return FTempDir; }
  void SetTempDir(const std::string &v) { FTempDir = v; }
  TScanPointsUpLayer &UpLayer() { return *FUpLayer; }
  TScanPointMapper &Mapper() { return *FMapper; }

  void SetOnError(TErrorEvent e) { FOnError = std::move(e); }
  void SetOnProcChange(TProcChangeEvent e) { FOnProcChange = std::move(e); }
  void SetOnProcStart(TProcStartEvent e) { FOnProcStart = std::move(e); }
  void SetOnChange(TEvent e) { FOnChange = std::move(e); }
  void SetOnChangeRange(TEvent e) { FOnChangeRange = std::move(e); }
  void SetOnDeleteCatalog(TScanPointsCatalogsEvent e) { FOnDeleteCatalog = std::move(e); }
  void SetOnAddCatalog(TEvent e) { FOnAddCatalog = std::move(e); }
  void SetOnActiveChange(TEvent e) { FOnActiveChange = std::move(e); }
  void SetOnChangeLevels(TEvent e) { FOnChangeLevels = std::move(e); }
  void SetOnChangeVisible(TEvent e) { FOnChangeVisible = std::move(e); }
  void SetOnClear(TEvent e) { FOnClear = std::move(e); }
  void SetOnChangeMatrix(TScanPointsCatalogsEvent e) { FOnChangeMatrix = std::move(e); }
  void SetOnDeletingCatalog(TScanPointsCatalogsEvent e) { FOnDeletingCatalog = std::move(e); }
  const TEvent &OnChange() const { return FOnChange; }

private:
  void SetError(int32_t aCode, const std::string &aFile = {});
  void ChangeRelay();
  // Visible scans whose file exists: those the combined overview is built from.
  bool Contributes(const TScanPointsCatalog &aCatalog) const;
  double Bound(int aAxis, bool aMax) const;
  // Drops scan aNumber's count and its run of points from the combined overview.
  void RemoveFromUpLayer(int32_t aNumber);

  std::vector<std::unique_ptr<TScanPointsCatalog>> FCatalogs;
  TErrorEvent FOnError;
  int32_t FErrorCode = 0;
  std::string FErrorFile;
  TProcChangeEvent FOnProcChange;
  int32_t FActiveNumber = -1;
  int32_t FMinLayer = 0;
  TProcStartEvent FOnProcStart;
  std::string FTempDir;
  TEvent FOnChange;
  std::unique_ptr<TScanPointsUpLayer> FUpLayer;
  TEvent FOnChangeRange;
  bool FModified = false;
  TScanPointsCatalogsEvent FOnDeleteCatalog;
  TEvent FOnAddCatalog;
  TEvent FOnActiveChange;
  std::vector<int32_t> FUpLayerScanNumbers;
  std::unique_ptr<TScanPointMapper> FMapper;
  RSecKey FSecKey = CatalogSecKey;
  TEvent FOnChangeLevels;
  TEvent FOnChangeVisible;
  TEvent FOnClear;
  TScanPointsCatalogsEvent FOnChangeMatrix;
  TScanPointsCatalogsEvent FOnDeletingCatalog;
};
