#pragma once
// Batch conversion: tasks (each a list of point files of one format with its
// options), the task list, and the facade that runs them all through the
// import driver, each file becoming a point catalog beside it, and then, for
// tasks that ask for it, the target search over the new catalogs.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/QsCSettings.h"
#include "foundation/vrxSystem.h"

class TQsPointsCatalogConverter;
class TQsSpecificConverterProfile;
class TScanPointsCatalogKeeper;
class TQsCMarkSearch;

// Entries of the file-open dialogs' filter list: 0 is completed with the
// user's own extension, 1 to 10 form the standard list.
inline constexpr int32_t QsCFilterCount = 11;
const std::array<std::string, QsCFilterCount> &QsCFilters();

class TQsCTask {
public:
  TScanPointsCatalogFormat CatalogFormat = TScanPointsCatalogFormat::pcfXYZ;
  bool CheckScanPos = false;
  int32_t UnitFactor = 1; // 1 metres, 1000 millimetres
  std::string Name;
  std::vector<std::string> Files; // full names of the input files
  std::string ReportFile;
  bool FindMark = false;
  int32_t MarkType = 0;
  int32_t ScipLinesCount = 0;
  int32_t ParametersNumber = 0; // the user profile of a pcfSpecific task
  std::string RPRFileName;      // kept with the task; no conversion reads it
};

class TQsCTaskList {
public:
  // Appends a copy of aTask and makes it active.
  void AddTask(const TQsCTask &aTask);
  // Copies aTask into task aNumber; fires OnChange. Out of range is ignored.
  void AssignTask(int32_t aNumber, const TQsCTask &aTask);
  // Removes the task; the active number stays, or becomes the last task.
  void DeleteTask(int32_t aNumber);
  void Clear();
  // Null for an index out of range.
  TQsCTask *GetTask(int32_t aNumber) const;
  TQsCTask *ActiveTask() const { return GetTask(FActiveNumber); }
  int32_t Count() const { return static_cast<int32_t>(FTasks.size()); }
  int32_t ActiveNumber() const { return FActiveNumber; }
  // Always fires OnChangeActive, changed or not.
  void SetActiveNumber(int32_t aValue);
  void SetOnChange(TEvent aEvent) { FOnChange = std::move(aEvent); }
  void SetOnChangeActive(TEvent aEvent) { FOnChangeActive = std::move(aEvent); }

private:
  std::vector<std::unique_ptr<TQsCTask>> FTasks;
  int32_t FActiveNumber = -1;
  TEvent FOnChange;
  TEvent FOnChangeActive;
};

class TQsCInterface {
public:
  // aSettings is not owned and must outlive the facade.
  explicit TQsCInterface(TQsCSettings *aSettings);
  ~TQsCInterface();
  TQsCInterface(const TQsCInterface &) = delete;
  TQsCInterface &operator=(const TQsCInterface &) = delete;

  // Runs every task in order; a stop ends the run. Files named by
  // SetKeptCatalogs are left out, their catalogs left as they are.
  void RunConvert();
  // The catalogs the tasks would write that exist already, in task order,
  // each once, with the input files that write them.
  struct RExistingCatalog {
    std::string Catalog;
    std::vector<std::string> Inputs;
  };
  std::vector<RExistingCatalog> ExistingCatalogs() const;
  // Input files not to convert in the next run (their catalogs are kept).
  void SetKeptCatalogs(std::vector<std::string> aInputs) { FKeptInputs = std::move(aInputs); }
  // The input files the last run left out for that.
  int32_t SkippedCount() const { return FSkippedCount; }

  TQsPointsCatalogConverter &Converter() const { return *FConverter; }
  TQsCSettings *Settings() const { return FSettings; }
  TQsCTaskList &Tasks() const { return *FTasks; }
  // The target search made by the installed maker; null when none was
  // installed before the facade was created.
  TQsCMarkSearch *MarkSearch() const { return FMarkSearch.get(); }
  TScanPointsCatalogKeeper &FounderScans() const { return *FFounderScans; }
  // The target searches' notes of the last RunConvert (see TQsCMarkSearch::Notes).
  const std::vector<std::string> &MarkNotes() const { return FMarkNotes; }
  // The program-wide user-defined text profiles.
  TQsSpecificConverterProfile &SpecificProfile() const { return *FSpecificProfile; }
  int32_t ErrorCode() const { return FErrorCode; }

  void SetOnError(TErrorEvent aEvent) { FOnError = std::move(aEvent); }
  void SetOnStartTask(TEvent aEvent) { FOnStartTask = std::move(aEvent); }
  void SetOnStartFind(TEvent aEvent) { FOnStartFind = std::move(aEvent); }

private:
  void DoError(int32_t aCode);
  void FindMarks(const std::vector<std::string> &aFiles);

  std::unique_ptr<TQsPointsCatalogConverter> FConverter;
  TQsCSettings *FSettings;
  std::unique_ptr<TQsCTaskList> FTasks;
  std::unique_ptr<TQsSpecificConverterProfile> FSpecificProfile;
  std::unique_ptr<TScanPointsCatalogKeeper> FFounderScans;
  std::unique_ptr<TQsCMarkSearch> FMarkSearch;
  std::vector<std::string> FMarkNotes;
  int32_t FErrorCode = 0;
  std::vector<std::string> FKeptInputs;
  int32_t FSkippedCount = 0;
  TErrorEvent FOnError;
  TEvent FOnStartTask;
  TEvent FOnStartFind;
};
