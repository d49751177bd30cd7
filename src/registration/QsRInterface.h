#pragma once
// The root object of scan registration: owns the block keeper, the target
// search driver and the scan register, holds the point-cloud module's scans,
// mark catalogs and geodetic catalog by reference, relays the register's
// events, and turns registration results into data (applying or clearing
// the scans' transforms, saving the mark catalogs beside their scans).
//
// Scan i of the scan keeper and mark catalog i of the mark catalog keeper
// belong together. The facade must be freed before the point-cloud facade:
// freeing the blocks writes to the mark catalogs it owns.
#include <cstdint>
#include <functional>
#include <vector>
#include <memory>
#include <string>

#include "foundation/QsRSettings.h"
#include "foundation/vrxSystem.h"
#include "points/QsMarkCatalog.h"
#include "points/QsMarkCatalogKeeper.h"
#include "registration/QsRBlocks.h"
#include "registration/QsRScanRegister.h"
#include "registration/QsMarkFilter.h"
#include "registration/QsMarkFounder.h"

class TScanPointsCatalogKeeper;

// A control-point file names one point twice.
inline constexpr int32_t kErrGeoRepeatedID = 33007;
// A control-point file without a single point.
inline constexpr int32_t kErrGeoEmpty = 33008;
// A control point without an ID (negative): no target can be matched to it.
inline constexpr int32_t kErrGeoNegativeID = 33009;

// What reading a control-point file came to.
struct RGeoReadResult {
  int32_t ErrorCode = 0;    // 0, kErrMarkCatalogRead, kErrGeoRepeatedID, kErrGeoEmpty or kErrGeoNegativeID
  int32_t Line = 0;         // the line that could not be read
  int32_t RepeatedID = 0;   // an ID the file gives more than one point
  int32_t RepeatedCount = 0; // how many IDs are given more than once
  int32_t NegativeID = 0;    // the first negative ID
  int32_t NegativeCount = 0; // how many points have one
  int32_t Count = 0;        // points read
};

class TQsRInterface {
public:
  // Reads the settings; creates the block keeper, the search driver and the
  // register, and routes the register's events to the facade's.
  explicit TQsRInterface(TQsRSettings &aQsRSettings);
  ~TQsRInterface();
  TQsRInterface(const TQsRInterface &) = delete;
  TQsRInterface &operator=(const TQsRInterface &) = delete;

  // Every open scan whose mark catalog is in a block composes the
  // registration's matrix into its transform.
  void ApplyTransformCatalog();
  // Every open scan whose mark catalog is in a block switches its transform off.
  void ClearTransformCatalog();
  // "Save block registration": the blocks built anew since their scans were
  // registered are registered again (TQsRScanRegister::RegisterBlocksBehind),
  // then every scan in a block takes its registration's transform alone. The
  // numbers of the blocks registered again.
  std::vector<int32_t> SaveBlockRegistration();
  // What SaveMarkCatalogs did, scan by scan.
  struct RMarkSaveCounts {
    int32_t Written = 0;
    // Catalogs not changed in the program, or that equal their files already.
    int32_t Unchanged = 0;
    // Scans whose catalog was kept off its file: read only up to a damaged
    // line, or its file changed on disk since it was read.
    std::vector<int32_t> Kept;
    // Scans whose catalog could not be written.
    std::vector<int32_t> Failed;
  };
  // Every open scan's mark catalog is named after the scan (".qpm") and,
  // when modified, written when it differs from that file. A file changed
  // on disk since it was read is replaced only when aReplaceChanged agrees,
  // a catalog read only partly only when aWritePartly does (each asked with
  // the scan's index): the file holds marks the catalog does not. The first
  // failure's code, 0 when all that were to be written were.
  // With aKeepFileIDs, marks a registration renumbered are written with the
  // IDs their files hold (TQsMarkCatalog::SaveChecked). A file whose
  // folder takes no new file is written in place only when aWriteInPlace
  // agrees.
  int32_t SaveMarkCatalogs(const std::function<bool(int32_t aScan)> &aWritePartly = {},
                           RMarkSaveCounts *aCounts = nullptr,
                           const std::function<bool(int32_t aScan)> &aReplaceChanged = {},
                           bool aKeepFileIDs = false,
                           const std::function<bool(int32_t aScan)> &aWriteInPlace = {});

  TScanPointsCatalogKeeper *PointsCatalogs() const { return FPointsCatalogs; }
  void SetPointsCatalogs(TScanPointsCatalogKeeper *aValue);
  TQsMarkFounder &MarkFounder() { return *FMarkFounder; }
  TQsMarkCatalogKeeper *MarksCatalogs() const { return FMarksCatalogs; }
  // Also hands them to the block keeper and the register.
  void SetMarksCatalogs(TQsMarkCatalogKeeper *aValue);
  TQsMarkFilterCatalog *MarkFilters() const { return FMarkFilters; }
  void SetMarkFilters(TQsMarkFilterCatalog *aValue);
  TQsRScanRegister &ScanRegister() { return *FScanRegister; }
  TQsRSettings &Settings() { return FSettings; }
  TQsRBlockKeeper &BlockKeeper() { return *FBlockKeeper; }
  bool Enabled() const { return FEnabled; }
  void SetEnabled(bool aValue) { FEnabled = aValue; }
  TQsMarkCatalog *GeoCatalog() const { return FGeoCatalog; }
  // Also hands it to the register.
  void SetGeoCatalog(TQsMarkCatalog *aValue);

  const TErrorEvent &OnError() const { return FOnError; }
  void SetOnError(TErrorEvent aEvent) { FOnError = std::move(aEvent); }
  const TProcChangeEvent &OnProcChange() const { return FOnProcChange; }
  void SetOnProcChange(TProcChangeEvent aEvent) { FOnProcChange = std::move(aEvent); }
  const TProcStartEvent &OnProcStart() const { return FOnProcStart; }
  void SetOnProcStart(TProcStartEvent aEvent) { FOnProcStart = std::move(aEvent); }

private:
  TScanPointsCatalogKeeper *FPointsCatalogs = nullptr;
  std::unique_ptr<TQsMarkFounder> FMarkFounder;
  TQsMarkCatalogKeeper *FMarksCatalogs = nullptr;
  TQsMarkFilterCatalog *FMarkFilters = nullptr;
  // Declared before the register, so that it is freed after it.
  std::unique_ptr<TQsRBlockKeeper> FBlockKeeper;
  std::unique_ptr<TQsRScanRegister> FScanRegister;
  TErrorEvent FOnError;
  TProcChangeEvent FOnProcChange;
  TProcStartEvent FOnProcStart;
  TQsRSettings &FSettings;
  bool FEnabled = false;
  TQsMarkCatalog *FGeoCatalog = nullptr;
};

// Replaces the marks of aGeoCatalog with the control points of aFileName
// and names it after the file. A file that cannot be read to its end, or
// that gives two points one ID, changes nothing: registration pairs control
// points and targets by ID.
RGeoReadResult ReadGeoCatalog(TQsMarkCatalog &aGeoCatalog, const std::string &aFileName);

// The program-wide facade, set by the kernel.
extern TQsRInterface *QsRInterface;
