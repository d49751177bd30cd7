#pragma once
// The target search of the batch conversion: the conversion facade owns one
// through the maker that InstallConvertMarkSearch installs. It owns the
// pattern catalog, the search driver and a mark catalog per searched scan.
#include <memory>
#include <string>
#include <vector>

#include "points/QsMarkCatalogKeeper.h"
#include "registration/QsMarkFilter.h"
#include "registration/QsMarkFounder.h"
#include "scans/QsMarkFounder.h"

class TQsCInterface;

class TQsConvertMarkSearch : public TQsCMarkSearch {
public:
  TQsConvertMarkSearch();
  void LoadMarkFilters(const std::string &aPath) override;
  void RunFound(TScanPointsCatalogKeeper &aScans) override;
  int32_t ErrorCode() const override { return FMarkFounder.ErrorCode(); }
  std::vector<std::string> Notes() const override { return FNotes; }
  void SetOnError(TErrorEvent aEvent) override { FMarkFounder.SetOnError(std::move(aEvent)); }
  void SetOnProcChange(TProcChangeEvent aEvent) override { FMarkFounder.SetOnProcChange(std::move(aEvent)); }

  TQsMarkFilterCatalog &MarkFilters() { return FMarkFilters; }
  TQsMarkFounder &MarkFounder() { return FMarkFounder; }
  TQsMarkCatalogKeeper &MarkCatalogs() { return FMarkCatalogs; }

private:
  TQsMarkFilterCatalog FMarkFilters;
  TQsMarkFounder FMarkFounder;
  TQsMarkCatalogKeeper FMarkCatalogs;
  std::vector<std::string> FNotes;
};

// Makes every conversion facade created from now on own a TQsConvertMarkSearch.
void InstallConvertMarkSearch();
// The pattern catalog of a facade's search, which the program hands to the
// other target fitters; null when the facade has no such search.
TQsMarkFilterCatalog *ConvertMarkFilters(TQsCInterface &aInterface);
