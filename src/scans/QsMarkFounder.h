#pragma once
// The automatic target search that a batch conversion may run over its new
// catalogs. The search, its correlation patterns and the mark catalogs it fills
// belong to the registration module, which this module cannot include: the
// program installs a maker of the search once at start-up
// (SetConvertMarkSearchMaker), and every conversion facade created afterwards
// owns one search made by it.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/vrxSystem.h"

class TScanPointsCatalogKeeper;

// A conversion facade was created before any target search was installed:
// the program wires the search at start-up, so this is a fault of the wiring.
inline constexpr int32_t kErrMarkSearchUnavailable = 30408;

class TQsCMarkSearch {
public:
  virtual ~TQsCMarkSearch() = default;
  // Sets the folder of the pattern files (ending with a separator) and loads
  // them.
  virtual void LoadMarkFilters(const std::string &aPath) = 0;
  // Searches the targets of every scan of aScans and writes each scan's marks
  // beside it, the scan's file name with the extension ".qpm".
  virtual void RunFound(TScanPointsCatalogKeeper &aScans) = 0;
  virtual int32_t ErrorCode() const = 0;
  // What the last RunFound did with the marks the scans' files held, and the
  // files it did not write, one line each.
  virtual std::vector<std::string> Notes() const { return {}; }
  virtual void SetOnError(TErrorEvent aEvent) = 0;
  virtual void SetOnProcChange(TProcChangeEvent aEvent) = 0;
};

using TQsCMarkSearchMaker = std::function<std::unique_ptr<TQsCMarkSearch>()>;

// Installs the maker (empty removes it).
void SetConvertMarkSearchMaker(TQsCMarkSearchMaker aMaker);
const TQsCMarkSearchMaker &ConvertMarkSearchMaker();
