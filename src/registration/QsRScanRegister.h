#pragma once
// The engine of target-based registration: finds which targets of a scan
// are the physical targets of a base catalog by comparing the distances
// between targets (distance voting), solves the scan's seven-parameter
// transform from the identified targets with outlier rejection, merges a
// registered scan's targets into a base catalog by weighted averaging, and
// builds registration blocks and geo-references them from these steps.
//
// Conventions on the shared mark catalogs: ID -1 = not identified; UseMark
// false keeps a mark out of every solution; a catalog's BlockID is -1 for a
// scan in no block, 1.0 for a member of the block being built, otherwise
// its block's BlockID; a base mark's Weight counts the observations
// averaged into it. Solver points are named with the decimal text of the
// mark's ID.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/vrxSystem.h"
#include "points/QsMarkCatalog.h"
#include "points/QsMarkCatalogKeeper.h"
#include "registration/PntTrsTypes.h"
#include "registration/QsRBlocks.h"
#include "registration/QsRVoting.h"

class TScanPointsCatalogKeeper;

// The use flags of every mark of every scan, by catalog and mark.
using TUseMarks = std::vector<std::vector<bool>>;

// No identified target in the scan catalog.
inline constexpr int32_t kErrRegNoTargets = 33003;
// Fewer than 3 targets left after rejection.
inline constexpr int32_t kErrRegFewTargets = 33005;
// Process code of block registration.
inline constexpr int32_t kProcBlockRegistration = 33001;
// The report file could not be written.
inline constexpr int32_t kErrRegReportWrite = 33006;
// BlockID of the members of the block being built.
inline constexpr double kBlockBuilding = 1.0;

class TQsRScanRegister {
public:
  TQsRScanRegister();
  ~TQsRScanRegister();
  TQsRScanRegister(const TQsRScanRegister &) = delete;
  TQsRScanRegister &operator=(const TQsRScanRegister &) = delete;

  // Identification and solution.
  // Identifies the scan catalog's targets against aBaseCatalog; the number
  // of targets newly identified.
  int32_t AnalizeMarks(TQsMarkCatalog &aBaseCatalog);
  // (base mark, scan mark) pairs with equal IDs; unidentified marks never pair.
  int32_t CountSameID(const TQsMarkCatalog &aBaseCatalog) const;
  // Catalog with that BlockID and the most marks (first on ties); -1 none.
  int32_t MaxMarkCount(double aBlockID) const;
  // Catalog of the block being built sharing the most IDs (more than 2)
  // with aBaseCatalog; -1 none. Leaves the scan catalog at the last candidate.
  int32_t MaxScanSimilarity(const TQsMarkCatalog &aBaseCatalog);
  // Identifies the scan catalog against BaseCatalog by voting and solves it
  // with rejection at aTolerance (0: no rejection); targets kept.
  int32_t ProcessScan(double aTolerance);
  // Solves the scan catalog against aBaseCatalog with the IDs it has.
  int32_t ProcessScan_2(TQsMarkCatalog &aBaseCatalog, double aTolerance);
  // Merges the marks of catalog aCatalogNumber into aBaseCatalog.
  void ImportBasePoints_2(int32_t aCatalogNumber, bool aTransformPoints, TQsMarkCatalog &aBaseCatalog,
                          bool MakeIDs);
  // Builds BaseCatalogMini from a scan and up to aMarkCatNum - 1 scans before it.
  void RecoordinatePoints(int32_t aCatalogNumber, int32_t aMarkCatNum);
  void CalculateParams() { FCalculator->Calculate(true); }
  void InitBlockCatalog();
  void InitGeoCatalog() { FBaseCatalog = FGeoCatalog; }
  void CreatePreBaseCatalog();
  void DeletePreBaseCatalog();
  void StopProc() {
    FPause = false;
    FStopProc = true;
  }

  // Blocks and geo-referencing.
  void AutoRegistrationBlock_2();
  void AutoRegistrationGeo();
  void RegisterActiveBlock();
  // The blocks whose targets were built anew since their scans' transforms
  // were found (the active one alone with aActiveOnly) are registered again
  // as RegisterActiveBlock registers one, after the blocks have followed the
  // marks: their transforms are then as new as their scans' marks. The
  // numbers of the blocks registered again; the active block stays active.
  std::vector<int32_t> RegisterBlocksBehind(bool aActiveOnly);
  void RegisterActiveBlockToGeo();
  void RegisterBlocksToGeo();
  void RegisterScans_2(int32_t aNumber);
  void RegisterScans(int32_t aNumber);

  // The residual tables as an HTML page; residuals above aBadDelta (metres)
  // in red. ErrorCode kErrRegReportWrite when the file cannot be written.
  void GenerateReport(const std::string &aFileName, double aBadDelta);
  // The page's lines, as GenerateReport writes them.
  std::vector<std::string> ReportLines(double aBadDelta) const;

  TQsMarkCatalog *ScanCatalog() const { return FScanCatalog; }
  void SetScanCatalog(TQsMarkCatalog *aValue) { FScanCatalog = aValue; }
  int32_t ErrorCode() const { return FErrorCode; }
  double ToleranceD() const { return FToleranceD; }
  void SetToleranceD(double aValue) { FToleranceD = aValue; }
  double ToleranceH() const { return FToleranceH; }
  void SetToleranceH(double aValue) { FToleranceH = aValue; }
  bool UseDeltaH() const { return FUseDeltaH; }
  void SetUseDeltaH(bool aValue) { FUseDeltaH = aValue; }
  int32_t UnitsFactor() const { return FUnitsFactor; }
  void SetUnitsFactor(int32_t aValue) { FUnitsFactor = aValue; }
  TPntTrsCalculator &PntCalculator() { return *FCalculator; }
  TQsMarkCatalogKeeper *MarksCatalogs() const { return FMarksCatalogs; }
  void SetMarksCatalogs(TQsMarkCatalogKeeper *aValue) { FMarksCatalogs = aValue; }
  TQsMarkCatalog *GeoCatalog() const { return FGeoCatalog; }
  void SetGeoCatalog(TQsMarkCatalog *aValue) { FGeoCatalog = aValue; }
  TQsMarkCatalog *BaseCatalog() const { return FBaseCatalog; }
  void SetBaseCatalog(TQsMarkCatalog *aValue) { FBaseCatalog = aValue; }
  TQsMarkCatalog *BaseCatalogMini() const { return FBaseCatalogMini; }
  void SetBaseCatalogMini(TQsMarkCatalog *aValue) { FBaseCatalogMini = aValue; }
  TQsRBlockKeeper *BlockKeeper() const { return FBlockKeeper; }
  void SetBlockKeeper(TQsRBlockKeeper *aValue) { FBlockKeeper = aValue; }
  // The open scans, for the names of the residual columns.
  TScanPointsCatalogKeeper *PointsCatalogs() const { return FPointsCatalogs; }
  void SetPointsCatalogs(TScanPointsCatalogKeeper *aValue) { FPointsCatalogs = aValue; }
  bool Pause() const { return FPause; }
  void SetPause(bool aValue) { FPause = aValue; }
  TQsRRegisterOrder &RegOrder() { return *FRegOrder; }
  const TQsRRegisterOrder &RegOrder() const { return *FRegOrder; }
  bool UnUseMarkWhileReg() const { return FUnUseMarkWhileReg; }
  void SetUnUseMarkWhileReg(bool aValue) { FUnUseMarkWhileReg = aValue; }
  // The use flags of every scan's marks now / restored (a catalog whose
  // mark count differs is left as it is).
  TUseMarks UseMarks() const;
  void SetUseMarks(const TUseMarks &aFlags);
  // The flags the last automatic block registration started from, so that
  // running it again from them gives the same blocks; empty when another
  // registration came after it.
  const TUseMarks &RunUseMarks() const { return FRunUseMarks; }
  // The scan catalog's distance table of the last identification.
  const std::vector<RRegPointDistance> &DisScan() const { return FDisScan; }

  const TErrorEvent &OnError() const { return FOnError; }
  void SetOnError(TErrorEvent aEvent) { FOnError = std::move(aEvent); }
  const TProcChangeEvent &OnProcChange() const { return FOnProcChange; }
  void SetOnProcChange(TProcChangeEvent aEvent) { FOnProcChange = std::move(aEvent); }
  const TProcStartEvent &OnProcStart() const { return FOnProcStart; }
  void SetOnProcStart(TProcStartEvent aEvent) { FOnProcStart = std::move(aEvent); }

private:
  void DoError(int32_t aCode);
  void DoProcChange(int32_t aPos) { Fire(FOnProcChange, aPos); }
  void DoProcStart(int32_t aCode) { Fire(FOnProcStart, aCode); }
  void BuildTargetDistances(const TQsMarkCatalog &aBase, const TQsMarkCatalog &aScan);
  // Votes, column filter and assignment of IDs to the scan catalog. With
  // aCountNew the number of scan marks that had no ID before, else the
  // number of assignments.
  int32_t MatchTargetsByDistances(const TQsMarkCatalog &aBase, bool aCountNew);
  void InitCalcPoints(const TQsMarkCatalog &aBase, bool aUsedOnly);
  // The rejection loop shared by both solutions; targets kept.
  int32_t SolveWithRejection(double aTolerance, bool aFailOnSolverError);
  // Index of a catalog in the keeper; -1 when it is none of them.
  int32_t CatalogIndex(const TQsMarkCatalog *aCatalog) const;
  std::string ScanName(int32_t aCatalogNumber) const;
  // The residuals of the last solution into a table column, by block target.
  void StoreResiduals(TQsRRegisterScan &aColumn, const TQsMarkCatalog &aBase, TQsRRegisterBlock *aCount);
  // Solves the scan catalog in its block of targets aBase. A target only
  // this scan observes adds nothing to what places the scan (one
  // observation, no redundancy): it is left out of the fit, while three
  // others remain, and then put where the fit puts the scan's mark of it.
  // The indices in aBase of the targets so put.
  std::vector<int32_t> ProcessScanInBlock(TQsMarkCatalog &aBase);
  void RegisterScansCommon(int32_t aNumber, bool aIdentify);
  void RegisterOrderBlockToGeo(int32_t aNumber, double aTolerance);
  // One chain-pass try of scan l through the local catalog of scan l - 1.
  bool TryThroughLocalCatalog(int32_t l, int32_t c, int32_t e);
  int32_t CountInBuild() const;
  // Scan l joins the block being built: its marks go into the block catalog,
  // new targets with new IDs, and how many of each is kept for the report.
  void JoinBuildingBlock(int32_t l);

  TQsMarkCatalog *FScanCatalog = nullptr;
  TErrorEvent FOnError;
  int32_t FErrorCode = 0;
  std::vector<RRegPointDistance> FDisScan;
  double FToleranceD = 0.01;
  double FToleranceH = 0.02;
  std::unique_ptr<TPntTrsCalculator> FCalculator;
  bool FUseDeltaH = true;
  int32_t FUnitsFactor = 1;
  TQsMarkCatalogKeeper *FMarksCatalogs = nullptr;
  TQsMarkCatalog *FGeoCatalog = nullptr;
  TQsMarkCatalog *FBaseCatalog = nullptr;
  TQsMarkCatalog *FBaseCatalogMini = nullptr;
  TQsRBlockKeeper *FBlockKeeper = nullptr;
  bool FPause = false;
  std::unique_ptr<TQsRRegisterOrder> FRegOrder;
  bool FStopProc = false;
  bool FUnUseMarkWhileReg = false;
  TProcChangeEvent FOnProcChange;
  TProcStartEvent FOnProcStart;
  TScanPointsCatalogKeeper *FPointsCatalogs = nullptr;
  std::unique_ptr<TQsMarkCatalog> FPreBase;
  std::unique_ptr<TQsMarkCatalog> FPreBaseMini;
  // The active block's targets as identified with the control points by the
  // last geo-referencing: the scan catalog of that solution.
  std::unique_ptr<TQsMarkCatalog> FGeoProbe;
  TUseMarks FRunUseMarks;
  // Per scan: identified marks and new targets when it joined its block in
  // the last automatic block registration; -1 when it started a block.
  struct RJoin {
    int32_t Identified = -1;
    int32_t NewTargets = -1;
  };
  std::vector<RJoin> FJoins;
  TVoteTable FVotes;
};
