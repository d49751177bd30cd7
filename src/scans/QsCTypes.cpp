/*
 * Holds the conversion task list and the interface that runs it. Tasks are added, replaced and
 * deleted, each change firing change and active-entry events. RunConvert walks the tasks in order,
 * converting each task's files that the user does not keep and, when asked, searching the
 * converted catalogs for targets. Errors from the converter and the search both land in DoError,
 * which keeps the last code and fires the error event.
 */
#include "scans/QsCTypes.h"

#include <algorithm>
#include <filesystem>

#include "scans/QsConvertTypes.h"
#include "scans/QsMarkFounder.h"
#include "scans/QsUserProfile.h"
#include "scans/ScanPointsCatalogKeeper.h"

const std::array<std::string, QsCFilterCount> &QsCFilters() {
  static const std::array<std::string, QsCFilterCount> filters = {
      "Defined by the user (*.",
      "Points catalog files (*.asc)|*.asc|",
      "Cyclone Point Cloud files(*.pts)|*.pts|",
      "Cyclone Point Cloud files (*.ptx)|*.ptx|",
      "Points catalog files (*.xyz)|*.xyz|",
      "Text files (*.txt)|*.txt|",
      "Corvanexis Points files(*.qpf)|*.qpf|",
      "Binary file of the directory of points (*.xyb)|*.xyb|",
      "File of polygon model (*.obj)|*.obj|",
      "Surphaser scanner file (*.c3d)|*.c3d|",
      "All files(*.*)|*.*",
  };
  return filters;
}

// A blank task is appended and then filled through AssignTask, so the change event fires before
// the new task becomes active.
void TQsCTaskList::AddTask(const TQsCTask &aTask) {
  FTasks.push_back(std::make_unique<TQsCTask>());
  AssignTask(Count() - 1, aTask);
  SetActiveNumber(Count() - 1);
}

void TQsCTaskList::AssignTask(int32_t aNumber, const TQsCTask &aTask) {
  TQsCTask *t = GetTask(aNumber);
  if (!t)
    return;
  *t = aTask;
  Fire(FOnChange);
}

// The active index stays if it is still in range; otherwise it moves to the last task, or -1 when
// none is left. After deleting a task before the active one, the same index names the next task.
void TQsCTaskList::DeleteTask(int32_t aNumber) {
  if (!GetTask(aNumber))
    return;
  FTasks.erase(FTasks.begin() + aNumber);
  Fire(FOnChange);
  SetActiveNumber(FActiveNumber < Count() ? FActiveNumber : Count() - 1);
}

void TQsCTaskList::Clear() {
  FTasks.clear();
  Fire(FOnChange);
  SetActiveNumber(-1);
}

TQsCTask *TQsCTaskList::GetTask(int32_t aNumber) const {
  if (aNumber < 0 || aNumber >= Count())
    return nullptr;
  return FTasks[static_cast<size_t>(aNumber)].get();
}

void TQsCTaskList::SetActiveNumber(int32_t aValue) {
  FActiveNumber = aValue;
  Fire(FOnChangeActive);
}

TQsCInterface::TQsCInterface(TQsCSettings *aSettings)
    : FConverter(std::make_unique<TQsPointsCatalogConverter>()), FSettings(aSettings),
      FTasks(std::make_unique<TQsCTaskList>()), FSpecificProfile(std::make_unique<TQsSpecificConverterProfile>()),
      FFounderScans(std::make_unique<TScanPointsCatalogKeeper>()) {
  FConverter->SetOnError([this](int32_t aCode) { DoError(aCode); });
  FConverter->SetSpecificProfile(FSpecificProfile.get());
  if (ConvertMarkSearchMaker())
    FMarkSearch = ConvertMarkSearchMaker()();
  // The search clears its code (0) at the start of each run; that must not
  // clear a failure of an earlier task of this run.
  if (FMarkSearch)
    FMarkSearch->SetOnError([this](int32_t aCode) {
      if (aCode != 0)
        DoError(aCode);
    });
}

// The founder catalogs are cleared first; the members are then released in this explicit order
// rather than in reverse declaration order.
TQsCInterface::~TQsCInterface() {
  FFounderScans->Clear();
  FMarkSearch.reset();
  FFounderScans.reset();
  FConverter.reset();
  FTasks.reset();
}

void TQsCInterface::DoError(int32_t aCode) {
  FErrorCode = aCode;
  Fire(FOnError, aCode);
}

void TQsCInterface::RunConvert() {
  TQsPointsCatalogConverter &c = *FConverter;
  // A stop left from an earlier run must not end this one.
  c.SetStopProc(false);
  FMarkNotes.clear();
  FSkippedCount = 0;
  // A non-stop error in one task does not end the run; the next task still converts, and only a
  // stop returns early.
  for (int32_t i = 0; i < FTasks->Count(); ++i) {
    const TQsCTask &task = *FTasks->GetTask(i);
    // The files whose existing catalogs the user keeps are not converted.
    std::vector<std::string> files;
    for (const std::string &f : task.Files)
      if (std::find(FKeptInputs.begin(), FKeptInputs.end(), f) == FKeptInputs.end())
        files.push_back(f);
    // Counts the skipped files across all tasks; a task whose files are all kept never becomes
    // active.
    FSkippedCount += int32_t(task.Files.size() - files.size());
    if (files.empty())
      continue;
    FTasks->SetActiveNumber(i);
    Fire(FOnStartTask);
    c.SetCatalogFormat(task.CatalogFormat);
    if (task.CatalogFormat == TScanPointsCatalogFormat::pcfSpecific) {
      c.SetSkipLinesCount(task.ScipLinesCount);
      c.SetParametersNumber(task.ParametersNumber);
    }
    if (FSettings)
      c.SetTempDir(FSettings->TempDir().string());
    c.SetUnitFactor(task.UnitFactor);
    c.SetMaxGran(1000);
    c.SetFileNames(files);
    // Data is kept in memory only in storage mode 1, and never for qpf input.
    c.SetMemData(StorageMode == 1 && task.CatalogFormat != TScanPointsCatalogFormat::pcfQPF);
    c.SetCheckScanerPos(task.CheckScanPos);
    c.ReportParser().SetFileName(task.ReportFile);
    c.CheckScanPos();
    // ConvertPoints starts from clear flags: a stop asked for between two
    // tasks (or during the previous task's target search) ends the run here.
    if (c.StopProc()) {
      c.DoError(kErrStopped);
      return;
    }
    c.ConvertPoints(20000);
    if (c.ErrorCode() == kErrStopped)
      return;
    // Targets are searched only after a conversion that left no error code.
    if (c.ErrorCode() == 0 && task.FindMark)
      FindMarks(files);
    if (c.ErrorCode() == kErrStopped)
      return;
  }
}

std::vector<TQsCInterface::RExistingCatalog> TQsCInterface::ExistingCatalogs() const {
  std::vector<RExistingCatalog> out;
  TQsPointsCatalogConverter &c = *FConverter;
  const TScanPointsCatalogFormat kept = c.CatalogFormat();
  for (int32_t i = 0; i < FTasks->Count(); ++i) {
    const TQsCTask &task = *FTasks->GetTask(i);
    // The converter's format is switched per task because the catalog name is asked of it, and it
    // is restored at the end. Inputs that map to the same existing catalog are gathered into one
    // entry, and an error while checking a path counts as not existing.
    c.SetCatalogFormat(task.CatalogFormat);
    for (const std::string &file : task.Files) {
      const std::string target = c.CatalogNameOf(file);
      std::error_code ec;
      if (!std::filesystem::exists(target, ec))
        continue;
      auto at = std::find_if(out.begin(), out.end(), [&](const RExistingCatalog &e) { return e.Catalog == target; });
      if (at == out.end())
        out.push_back({target, {file}});
      else
        at->Inputs.push_back(file);
    }
  }
  c.SetCatalogFormat(kept);
  return out;
}

void TQsCInterface::FindMarks(const std::vector<std::string> &aFiles) {
  Fire(FOnStartFind);
  FFounderScans->Clear();
  for (const std::string &file : aFiles) {
    // Each input's catalog is looked for beside it with the qpf extension. One that cannot be
    // added is skipped, and the keeper is emptied again after the search.
    const int32_t k = FFounderScans->AddCatalog(std::filesystem::path(file).replace_extension(".qpf").string(), true);
    if (k >= 0)
      FFounderScans->Catalog(k)->Open(false);
  }
  if (FMarkSearch) {
    FMarkSearch->RunFound(*FFounderScans);
    // Notes gather over all tasks of a run; RunConvert empties them at its start.
    const std::vector<std::string> notes = FMarkSearch->Notes();
    FMarkNotes.insert(FMarkNotes.end(), notes.begin(), notes.end());
  } else
    DoError(kErrMarkSearchUnavailable);
  FFounderScans->Clear();
}
