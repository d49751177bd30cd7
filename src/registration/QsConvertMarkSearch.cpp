#include "registration/QsConvertMarkSearch.h"

#include <filesystem>

#include "scans/QsCTypes.h"
#include "scans/ScanPointsCatalogKeeper.h"

TQsConvertMarkSearch::TQsConvertMarkSearch() {
  FMarkFounder.SetMarkFilters(&FMarkFilters);
  FMarkFounder.SetMarkCatalogs(&FMarkCatalogs);
}

void TQsConvertMarkSearch::LoadMarkFilters(const std::string &aPath) {
  FMarkFilters.SetPath(aPath);
  FMarkFilters.LoadMarkFilters();
}

void TQsConvertMarkSearch::RunFound(TScanPointsCatalogKeeper &aScans) {
  FMarkCatalogs.Clear();
  for (int32_t i = 0; i < aScans.Count(); ++i) {
    FMarkCatalogs.AddCatalog();
    FMarkCatalogs.GetMarkCatalog(i)->SetFileName(
        std::filesystem::path(aScans.Catalog(i)->FileName()).replace_extension(".qpm").string());
  }
  FMarkFounder.SetPointsCatalogs(&aScans);
  FMarkFounder.SetProcCount(4);
  FMarkFounder.SetSaveMarksToFile(true);
  FMarkFounder.RunFound(false);
  FMarkFounder.SetPointsCatalogs(nullptr);
  FMarkCatalogs.Clear();
}

void InstallConvertMarkSearch() {
  SetConvertMarkSearchMaker([] { return std::make_unique<TQsConvertMarkSearch>(); });
}

TQsMarkFilterCatalog *ConvertMarkFilters(TQsCInterface &aInterface) {
  auto *search = dynamic_cast<TQsConvertMarkSearch *>(aInterface.MarkSearch());
  return search ? &search->MarkFilters() : nullptr;
}
