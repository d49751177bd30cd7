// One point catalog opened as the points page opens it: the keeper, the
// objects (limit box, sections) and the processor wired to them.
#pragma once

#include <cstdlib>
#include <filesystem>

#include "foundation/QsPSettings.h"
#include "points/QsObjectsTypes.h"
#include "points/QsScanPointsProcessorTypes.h"
#include "scans/ScanPointsCatalogKeeper.h"

namespace benchcat {

struct TOpenScan {
  TQsPSettings Settings;
  TScanPointsCatalogKeeper Keeper;
  TQsObjectKeeper Objects;
  TQsScanPointsProcessor Processor;
  int64_t Points = 0;

  // aWork: the folder for the keeper's temporary files (made here).
  TOpenScan(const std::filesystem::path &aCatalog, const std::filesystem::path &aWork) {
    std::filesystem::create_directories(aWork);
    Keeper.SetTempDir(aWork.string() + "/");
    Processor.SetPointsCatalogs(&Keeper);
    Processor.CubesSelector().SetPointsCatalogs(&Keeper);
    Processor.CubesSelector().SetLimitBox(Objects.LimitBox());
    const int32_t n = Keeper.AddCatalog(aCatalog.string(), true);
    Keeper.Catalog(n)->Open(false);
    if (Keeper.Catalog(n)->ErrorCode() != 0)
      std::abort();
    Points = Keeper.Catalog(n)->PointCount();
  }
};

} // namespace benchcat
