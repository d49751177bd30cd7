/*
 * Runs the target search over every open scan for the batch conversion and turns each scan's
 * result into a readable note. The constructor gives the search driver the addresses of the owned
 * pattern and mark catalogs. RunFound then builds one mark catalog per scan, preloaded from the
 * file beside the scan, runs the driver, and reads its Searched and Unwritten lists into FNotes.
 * At the end the driver's link to the scans is dropped and the catalogs are cleared, so only the
 * notes and the driver's error code outlive a run.
 */
#include "registration/QsConvertMarkSearch.h"

#include <filesystem>

#include "registration/QsMarkMerge.h"
#include "scans/QsCTypes.h"
#include "scans/ScanPointsCatalogKeeper.h"

// The driver gets the addresses of members of this same object, so they stay valid for as long as
// the search exists.
TQsConvertMarkSearch::TQsConvertMarkSearch() {
  FMarkFounder.SetMarkFilters(&FMarkFilters);
  FMarkFounder.SetMarkCatalogs(&FMarkCatalogs);
}

// The path must be set first, because LoadMarkFilters reads from it.
void TQsConvertMarkSearch::LoadMarkFilters(const std::string &aPath) {
  FMarkFilters.SetPath(aPath);
  FMarkFilters.LoadMarkFilters();
}

void TQsConvertMarkSearch::RunFound(TScanPointsCatalogKeeper &aScans) {
  // Catalogs and notes from an earlier run go first, so that catalog i is built for scan i of this
  // run.
  FMarkCatalogs.Clear();
  FNotes.clear();
  for (int32_t i = 0; i < aScans.Count(); ++i) {
    FMarkCatalogs.AddCatalog();
    TQsMarkCatalog &marks = *FMarkCatalogs.GetMarkCatalog(i);
    // The mark file takes the scan file's path with its extension changed; for example,
    // "dir/s1.dat" gives "dir/s1.qpm".
    marks.SetFileName(std::filesystem::path(aScans.Catalog(i)->FileName()).replace_extension(".qpm").string());
    // The marks a file beside the catalog holds (placed by hand, numbered)
    // are merged with the found ones rather than written over.
    marks.ReadFromFile();
  }
  // The driver keeps the caller's keeper only for this run; it is set back to null once the notes
  // are built.
  FMarkFounder.SetPointsCatalogs(&aScans);
  FMarkFounder.SetProcCount(4);
  FMarkFounder.SetSaveMarksToFile(true);
  FMarkFounder.RunFound(false);
  auto file = [&](int32_t aScan) {
    return std::filesystem::path(FMarkCatalogs.GetMarkCatalog(aScan)->FileName()).filename().string();
  };
  // A scan gets a note only when its file held marks the search dealt with; for example, Found 12
  // with every other count 0 gives no note.
  for (const TQsMarkFounder::RScanResult &r : FMarkFounder.Searched()) {
    if (r.ReFound + r.Kept + int32_t(r.Beside.size()) + r.Merged == 0)
      continue;
    std::string note = file(r.Scan) + ": " + std::to_string(r.Found) + " targets found; of the marks it held, " +
                       std::to_string(r.ReFound) + " re-found (their IDs kept), " + std::to_string(r.Kept) +
                       " kept where no target was found";
    if (r.Merged > 0)
      note += ", " + std::to_string(r.Merged) + " unnumbered left out as doubles of a numbered mark on their target";
    if (!r.Beside.empty())
      note += ", " + std::to_string(r.Beside.size()) +
              " kept where they were though a found mark lies near them, not on them: " +
              BesideMarksText(r.Beside, "line", 1);
    FNotes.push_back(note + ".");
  }
  // The cases are tried in order and the first that matches gives the note; a FileMarks of -1
  // falls through to the damaged-line case, and then to "cannot be read".
  for (const TQsMarkFounder::RUnwritten &u : FMarkFounder.Unwritten()) {
    const TQsMarkCatalog &m = *FMarkCatalogs.GetMarkCatalog(u.Scan);
    if (!u.Fault.empty())
      FNotes.push_back(file(u.Scan) + " was not written: " + u.Fault);
    else if (u.InPlace)
      FNotes.push_back(file(u.Scan) + " was not written: its folder takes no new file, so it could only be written "
                                      "in place, unprotected; open the scan and save its marks to be asked.");
    else if (u.Changed)
      FNotes.push_back(file(u.Scan) + " was not written: it changed on disk while the scan was searched and holds " +
                       std::to_string(u.FileMarks) + " marks, the search's result " + std::to_string(m.Count()) + ".");
    else if (u.FileMarks >= 0)
      FNotes.push_back(file(u.Scan) + " was not written: it holds " + std::to_string(u.FileMarks) +
                       " marks, the search's result " + std::to_string(m.Count()) + ".");
    else if (m.ErrorLine() > 0)
      FNotes.push_back(file(u.Scan) + " was not written: it was read only up to its damaged line " +
                       std::to_string(m.ErrorLine()) + ", and writing would lose its " +
                       std::to_string(m.UnreadLines()) + " lines from there.");
    else
      FNotes.push_back(file(u.Scan) + " was not written: it cannot be read.");
  }
  FMarkFounder.SetPointsCatalogs(nullptr);
  FMarkCatalogs.Clear();
}

void InstallConvertMarkSearch() {
  // Each facade that is created calls the maker and gets a fresh search of its own.
  SetConvertMarkSearchMaker([] { return std::make_unique<TQsConvertMarkSearch>(); });
}

TQsMarkFilterCatalog *ConvertMarkFilters(TQsCInterface &aInterface) {
  // The dynamic_cast gives null when the facade has no search, or has one of another
  // TQsCMarkSearch type.
  auto *search = dynamic_cast<TQsConvertMarkSearch *>(aInterface.MarkSearch());
  return search ? &search->MarkFilters() : nullptr;
}
