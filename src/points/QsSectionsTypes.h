#pragma once
// Sections of the top surface of the open scans: longitudinal sections run
// along X at fixed Y values, diametrical (cross) sections along Y at fixed X
// values. The creator cuts them from a top-view height raster of all visible
// scans, the corrector removes spikes from them interactively (always from a
// copy, so it can run again with other parameters), and the volume
// calculator integrates them above or below a level.
//
// Error codes of the creator: 1 stopped by the user; 30205 the height raster
// could not be built or cleaned; 30206 the sections could not be extracted.
// A run that stops or fails leaves both lists as they were.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <utility>
#include <string>
#include <vector>

#include "foundation/vrx3DObjects.h"
#include "foundation/vrx3DTypes.h"
#include "foundation/vrxProgress.h"
#include "foundation/vrxSystem.h"

class TScanPointsCatalogKeeper;
class TQsScanPointsProcessor;
class TQsOrthoCreator;
class TQsOrthoNoiseCorrector;
class TQsOrtho;
class TQsSectionsCoverage;

inline constexpr int32_t kErrSectionsStopped = 1;
inline constexpr int32_t kErrSectionsRaster = 30205;
inline constexpr int32_t kErrSectionsExtract = 30206;
// Most of the points stand alone: no volume is given (FarApart tells how
// far apart they lie).
inline constexpr int32_t kErrSectionsFarApart = 30207;
// The larger side of the height raster stays within this many cells.
inline constexpr double kSectionsMaxCells = 10000;
// A run that would make more sections than this (both families together)
// is put to the user first: scans far apart (a local one beside one at
// national-grid coordinates) make a region of millions of steps.
inline constexpr int64_t kSectionsAskCount = 10000;

// The widest band a section reaches for vertices where the points are
// sparse, in metres: points further apart sample no ground the steps the
// dialog offers can follow.
inline constexpr double kSectionsWidestBand = 10;

// The memory one section takes without vertices: its object and line, and
// their places in the lists and the layout.
inline constexpr int64_t kSectionBytes = int64_t(sizeof(T3DObject) + sizeof(T3DLine)) + 128;
// The sections of a family whose vertices are found side by side at once
// (one for each of up to 8 threads), and the memory each takes per cell
// along its line until it is made: its vertices, the cells near it and
// their places, its ground's runs (one for every two cells at most) and
// their stretches along the line, with room for the lists' growth, while
// it is bridged its vertices merged anew beside a byte a cell, then its
// vertices along the line and in the plane. Short sections go more to a
// batch, up to kCutBatchCells cells of them: each batch wakes the threads
// once.
inline constexpr int32_t kCutBatch = 8;
inline constexpr int32_t kCutBatchMost = 64;
inline constexpr int64_t kCutBatchCells = 16384;
inline constexpr int64_t kCutCellBytes = 16 + 2 * 4 + 16 + 16 + 8 + 1 + 8 + 24;
// The sections of a batch along lines of aLength cells.
inline int32_t CutBatch(int64_t aLength) {
  return int32_t(std::clamp<int64_t>(kCutBatchCells / std::max<int64_t>(aLength + 1, 1), kCutBatch, kCutBatchMost));
}
// The memory one vertex of a section takes.
inline constexpr int64_t kSectionVertexBytes = int64_t(sizeof(RPoint3DDbl));
// The memory a view draws one segment of a section with, at each redraw:
// two points of x, y, z as floats.
inline constexpr int64_t kSectionDrawBytes = 6 * int64_t(sizeof(float));
// A block of vertices this large or larger is given whole pages by the
// system: up to one page more than its vertices.
inline constexpr int64_t kSectionLargeBlock = 128 * 1024;
inline constexpr int64_t kSectionPageBytes = 4096;

// The memory a section of aVertexes vertices takes, filled to its length.
int64_t SectionMemory(int64_t aVertexes);
// The memory a deep copy of the sections of aList takes.
int64_t SectionsMemory(const T3DObjectsKeeper *aList);
// The vertices of the sections of aList.
int64_t SectionsVertexes(const T3DObjectsKeeper *aList);

// What the open scans bring to a run over a region: how many points can
// reach it (-1: not known) and the finest file accuracy among them (units
// a metre, to which the raster's cell is rounded; 0: not known).
struct TQsSectionsScans {
  int64_t Points = -1;
  int32_t FileAccuracy = 0;
  // The combined range of those scans (Reach.X2 < Reach.X1: not known).
  RBox3DDbl Reach{0, -1, 0, -1, 0, -1};
  // The scans' blocks of points that reach the region, as their headers
  // give them: the extent in the plan and the count of each. Empty where a
  // scan's blocks cannot be read (then only Points is known).
  struct TBlock {
    double X1 = 0, X2 = 0, Y1 = 0, Y2 = 0;
    int64_t Points = 0;
  };
  std::vector<TBlock> Blocks;
  // The points beyond what the blocks count.
  int64_t Unplaced = 0;
};

// What a run over a region would make, worked out before anything is made.
// Every byte count is an upper bound: the run and a correction of its
// sections hold no more.
struct TQsSectionsPlan {
  double SizeX = 0, SizeY = 0;  // the region's extent
  // The ground the raster covers: the region, grown where the scans reach
  // beyond it by as far as a point seals, so the points beyond its edge
  // tell what is covered up to it.
  RBox3DDbl RasterRegion;
  double Rounding = 0;          // the precision asked for
  double RasterScale = 0;       // the cell size the raster would get
  int64_t Longitudinal = 0, Diametrical = 0; // sections of each family (at most)
  int64_t RasterWidth = 0, RasterHeight = 0; // cells of the raster (at most)
  int64_t Filled = -1; // cells that can hold a point (-1: any)
  // Vertices the sections can get: at most one a raster cell along each
  // section, and no more cells filled than points reach the region.
  int64_t Vertexes = 0;
  // Sections long enough to be given whole pages.
  int64_t LargeSections = 0;
  // The sections of an earlier run stay until this run replaces them, and
  // the views redraw them while it works: the lines a redraw makes of them
  // (the sections themselves are held already).
  int64_t EarlierDrawBytes = 0;
  int64_t Count() const { return Longitudinal + Diametrical; }
  // Counts the redraw of the sections of both lists, which this run replaces.
  void KeepEarlier(const T3DObjectsKeeper *aLongitudinal, const T3DObjectsKeeper *aDiametrical);
  // The height raster and what it covers, held while the sections are cut.
  int64_t RasterBytes() const;
  // The sections with all their vertices; a correction copies as much.
  int64_t SectionsBytes() const;
  // The lines a view draws the sections as, made at each redraw.
  int64_t DrawBytes() const;
  // The most the work takes at once: the raster beside the sections while
  // they are cut, with the redraw of the earlier sections; the sections
  // beside their copy and the lines a redraw makes while they are
  // corrected.
  int64_t Bytes() const;
  // The raster's cells are coarser than the precision asked for.
  bool Coarsened() const { return RasterScale > Rounding; }
  // Worth asking the user before the run.
  bool Ask() const { return Count() > kSectionsAskCount || Coarsened(); }
};

// Where the sections of one family stand: the coordinate across the family
// of each section made (one per object of the list, in order), the
// region's edges along that coordinate, and the ground along each section
// its points enclose. The volume takes each section for the strip up to
// halfway to its neighbours, the outermost ones out to the points' edge,
// over the stretches of ground the points enclose.
struct TQsSectionsSpan {
  double Lo = 0, Hi = 0;
  std::vector<double> Positions;
  // The edges of the points across the family (PointsHi < PointsLo: not
  // known, the region's edges stand).
  double PointsLo = 0, PointsHi = -1;
  // Per section, the stretches along it over ground the points enclose, as
  // ascending pairs (from, to) of the coordinate along it: section i's from
  // Stretches[StretchAt[i]] up to Stretches[StretchAt[i + 1]]. With
  // StretchAt empty every stretch between vertices counts. A section
  // without vertices that has stretches lies between sections that hold
  // points (their sampling missed it) and is bridged from them.
  std::vector<double> Stretches;
  std::vector<size_t> StretchAt;
  // The coordinates across the family of the raster lines that hold
  // points, ascending (empty: not known).
  std::vector<double> PointLines;
  // The raster lines between a section on the points' ground and the
  // points' edge beyond it (or a neighbour that found none): their
  // coordinates across the family, ascending, and the length of ground
  // along each as a section there would count it. The volume follows the
  // ground's outline there, which the step passes over (a corner of ground
  // turned to the raster lies between the last section and the edge).
  std::vector<double> EdgeLineAt, EdgeLineGround;
  // Where most of the points stand alone, how far apart they lie (metres):
  // they stand for no ground and give no volume. 0: they do.
  double FarApart = 0;
  // Adds the stretches of the next section.
  void AddStretches(const std::vector<std::pair<double, double>> &aStretches);
};

class TQsSectionsCreator {
public:
  TQsSectionsCreator();
  ~TQsSectionsCreator();
  TQsSectionsCreator(const TQsSectionsCreator &) = delete;
  TQsSectionsCreator &operator=(const TQsSectionsCreator &) = delete;

  void Run();
  // The sections and the raster cell a run over aRegion would make; Run
  // follows it. A region or step that is no finite positive size plans
  // nothing.
  static TQsSectionsPlan Plan(const RBox3DDbl &aRegion, double aStep, double aRounding, bool aLongitudinal,
                              bool aDiametrical, const TQsSectionsScans &aScans = {});
  // The visible scans of aCatalogs whose range meets aRegion: their points
  // and finest file accuracy, and (aBlocks) their blocks of points.
  static TQsSectionsScans ScansIn(const TScanPointsCatalogKeeper *aCatalogs, const RBox3DDbl &aRegion,
                                  bool aBlocks = true);
  // Clears Pause and asks the run to stop (ErrorCode 1); the lists stay as
  // they were before the run.
  void StopProc();
  bool Pause() const { return FPause; }
  void SetPause(bool aValue);

  TScanPointsCatalogKeeper *PointsCatalogs() const { return FPointsCatalogs; }
  void SetPointsCatalogs(TScanPointsCatalogKeeper *v) { FPointsCatalogs = v; }
  // The visitor through which the raster is built (its limit box is set to
  // the region for the run and restored afterwards).
  void SetScanPointsProcessor(TQsScanPointsProcessor *v) { FProcessor = v; }
  T3DObjectsKeeper *SectionsLongitudinal() const { return FSectionsLongitudinal; }
  void SetSectionsLongitudinal(T3DObjectsKeeper *v) { FSectionsLongitudinal = v; }
  T3DObjectsKeeper *SectionsDiametrical() const { return FSectionsDiametrical; }
  void SetSectionsDiametrical(T3DObjectsKeeper *v) { FSectionsDiametrical = v; }
  bool CreateLongitudinal() const { return FCreateLongitudinal; }
  void SetCreateLongitudinal(bool v) { FCreateLongitudinal = v; }
  bool CreateDiametrical() const { return FCreateDiametrical; }
  void SetCreateDiametrical(bool v) { FCreateDiametrical = v; }
  const RBox3DDbl &RegionRange() const { return FRegionRange; }
  void SetRegionRange(const RBox3DDbl &v) { FRegionRange = v; }
  double Step() const { return FStep; }
  void SetStep(double v) { FStep = v; }
  double Rounding() const { return FRounding; }
  void SetRounding(double v) { FRounding = v; }
  double RasterScale() const { return FRasterScale; }
  const std::filesystem::path &TempDir() const { return FTempDir; }
  void SetTempDir(const std::filesystem::path &v) { FTempDir = v; }
  TQsOrthoCreator &OrthoCreator() const { return *FOrthoCreator; }
  int32_t ErrorCode() const { return FErrorCode; }
  // The layout of the sections the last run made (empty after a failed run).
  const TQsSectionsSpan &SpanLongitudinal() const { return FSpanLongitudinal; }
  const TQsSectionsSpan &SpanDiametrical() const { return FSpanDiametrical; }
  // The spacing of most of the points the last run cut, in metres (0: no
  // run), and the step of the dialog that suits it where it is sparser
  // than the run's step (0: the step suits the points).
  double Spacing() const { return FSpacing; }
  double SuggestedStep() const { return FSuggestedStep; }
  // The points the last run left out as standing apart from the ground
  // round them (in the air, or far from the other points), in raster cells.
  int64_t Strays() const { return FStrays; }

  void SetOnError(TErrorEvent e) { FOnError = std::move(e); }
  const TProcChangeEvent &OnProcChange() const { return FOnProcChange; }
  void SetOnProcChange(TProcChangeEvent e) { FOnProcChange = std::move(e); }
  // Where each stage of a run begins on its progress bar (percent): the
  // raster from 0, its cleaning, the judgement of where the points cover
  // the ground, and the cutting of the families (each with its bridges
  // first) up to 100. The bar only moves forward.
  static constexpr int32_t kBarCleaning = 30, kBarCoverage = 40, kBarCutting = 55;

private:
  void DoError(int32_t aCode);
  // The stage that runs takes the bar from aFrom to aTo percent.
  void BarStage(double aFrom, double aTo);
  // Reports aDone (0 to 1) of the stage that runs; never less than the
  // last report.
  void BarAt(double aDone);
  // The top-view height raster of aRegion into aOrtho; false when it
  // failed or was stopped (the error is set).
  // Brings in the pages of aOrtho's large in-memory raster a slice at a
  // time, with the bar, pause and stop between.
  void BringIn(TQsOrtho &aOrtho);
  bool BuildRaster(TQsOrtho &aOrtho, const RBox3DDbl &aRegion, double aScale);
  // The sections of one family from the raster into aList; false when the
  // user stopped.
  bool Extract(TQsOrtho &aOrtho, const TQsSectionsCoverage &aCoverage, double aScale, bool aAlongX,
               T3DObjectsKeeper &aList, TQsSectionsSpan &aSpan, TQsStepCounter &aCounter, int64_t aTotal);

  TScanPointsCatalogKeeper *FPointsCatalogs = nullptr;
  TQsScanPointsProcessor *FProcessor = nullptr;
  T3DObjectsKeeper *FSectionsLongitudinal = nullptr;
  T3DObjectsKeeper *FSectionsDiametrical = nullptr;
  bool FCreateLongitudinal = true, FCreateDiametrical = true;
  RBox3DDbl FRegionRange;
  double FStep = 1, FRounding = 0.1, FRasterScale = 0.1;
  std::filesystem::path FTempDir;
  std::unique_ptr<TQsOrthoCreator> FOrthoCreator;
  std::unique_ptr<TQsOrthoNoiseCorrector> FNoiseCorrector;
  TQsSectionsSpan FSpanLongitudinal, FSpanDiametrical;
  double FSpacing = 0, FSuggestedStep = 0;
  int64_t FStrays = 0;
  double FBarFrom = 0, FBarTo = 100;
  int32_t FBarShown = 0;
  int32_t FErrorCode = 0;
  bool FPause = false, FStopProc = false;
  TErrorEvent FOnError;
  TProcChangeEvent FOnProcChange;
};

// Told of the work a run over sections has done (sections, vertices,
// pieces); false stops it.
using TQsSectionsTick = std::function<bool(int64_t aItems)>;

// What the corrector's copy and the volume share: a run on the user's
// thread that shows its progress and can be paused and stopped.
class TQsSectionsWork {
public:
  // Clears Pause and asks the run to stop.
  void StopProc() {
    FPause = false;
    FStopProc = true;
  }
  bool Pause() const { return FPause; }
  void SetPause(bool aValue) { FPause = aValue; }
  int32_t ErrorCode() const { return FErrorCode; }
  const TProcChangeEvent &OnProcChange() const { return FOnProcChange; }
  void SetOnProcChange(TProcChangeEvent e) { FOnProcChange = std::move(e); }

protected:
  // A new run: no error, no pause, no stop.
  void StartRun() {
    FErrorCode = 0;
    FPause = false;
    FStopProc = false;
  }
  // Counts the items of a run of aTotal in aCounter: at every check the
  // percentage done is reported and a pause waited out; false once a stop
  // was asked for.
  TQsSectionsTick Ticker(TQsStepCounter &aCounter, int64_t aTotal);

  bool FPause = false, FStopProc = false;
  int32_t FErrorCode = 0;
  TProcChangeEvent FOnProcChange;
};

class TQsSectionsCorrector : public TQsSectionsWork {
public:
  TQsSectionsCorrector();
  ~TQsSectionsCorrector();
  TQsSectionsCorrector(const TQsSectionsCorrector &) = delete;
  TQsSectionsCorrector &operator=(const TQsSectionsCorrector &) = delete;

  // Deep copies of both live lists, reporting its progress; false when
  // stopped (ErrorCode 1): then no copy is kept and the live lists are as
  // they were.
  bool CreateCopySections();
  // The memory the copies of both live lists take.
  int64_t CopyBytes() const;
  // The memory the lines a view draws both live lists as take, at each
  // redraw.
  int64_t DrawBytes() const;
  // Empties both copy lists.
  void DeleteCopyes();
  // The live lists become the copies again (the copies are moved back); the
  // copies are dropped.
  void RestoreOriginal();
  // Spike removal from the copies into the live lists.
  void RunCorrect();

  T3DObjectsKeeper *SectionsLongitudinal() const { return FSectionsLongitudinal; }
  void SetSectionsLongitudinal(T3DObjectsKeeper *v) { FSectionsLongitudinal = v; }
  T3DObjectsKeeper *SectionsDiametrical() const { return FSectionsDiametrical; }
  void SetSectionsDiametrical(T3DObjectsKeeper *v) { FSectionsDiametrical = v; }
  int32_t ShotCount() const { return FShotCount; }
  void SetShotCount(int32_t v) { FShotCount = v; }
  int32_t ShotLength() const { return FShotLength; }
  void SetShotLength(int32_t v) { FShotLength = v; }

private:
  void CorrectList(const T3DObjectsKeeper &aCopy, T3DObjectsKeeper &aLive);

  T3DObjectsKeeper *FSectionsLongitudinal = nullptr;
  T3DObjectsKeeper *FSectionsDiametrical = nullptr;
  std::unique_ptr<T3DObjectsKeeper> FCopyLongitudinal, FCopyDiametrical;
  int32_t FShotCount = 1, FShotLength = 10;
};

class TQsVolumeCalculator : public TQsSectionsWork {
public:
  // aPositive: the volume above Level; otherwise the volume below it. A
  // stopped calculation (ErrorCode 1) keeps the results of the last one.
  void Calculate(bool aPositive);
  // The volume of one list (aAlongX: longitudinal). With a span whose
  // positions match the list, every section stands for its strip across
  // the family, the outermost ones out to the points' edge, and, where the
  // span gives its stretches, only over those; without one, the volume
  // runs from the first section with vertices to the last, each between
  // its end vertices. aTick, when given, hears of every section done (its
  // vertices and one more) and of the pieces summed (one each); when it
  // answers false the result is 0.
  static double ListVolume(const T3DObjectsKeeper *aList, bool aAlongX, bool aPositive, double aLevel,
                           const TQsSectionsSpan *aSpan = nullptr, const TQsSectionsTick &aTick = nullptr);
  // The items ListVolume reports for aList.
  static int64_t ListWork(const T3DObjectsKeeper *aList);

  T3DObjectsKeeper *SectionsLongitudinal() const { return FSectionsLongitudinal; }
  void SetSectionsLongitudinal(T3DObjectsKeeper *v) { FSectionsLongitudinal = v; }
  T3DObjectsKeeper *SectionsDiametrical() const { return FSectionsDiametrical; }
  void SetSectionsDiametrical(T3DObjectsKeeper *v) { FSectionsDiametrical = v; }
  // The layouts kept by the creator of the lists (not owned).
  void SetSpans(const TQsSectionsSpan *aLongitudinal, const TQsSectionsSpan *aDiametrical) {
    FSpanLongitudinal = aLongitudinal;
    FSpanDiametrical = aDiametrical;
  }
  double Level() const { return FLevel; }
  void SetLevel(double v) { FLevel = v; }
  double ResultLong() const { return FResultLong; }
  double ResultDiam() const { return FResultDiam; }
  double ResultCommon() const { return FResultCommon; }
  // After a calculation refused with kErrSectionsFarApart: how far apart
  // the points lie (metres), and the words that tell the user.
  double FarApart() const { return FFarApart; }
  std::string FarApartText() const;

private:
  T3DObjectsKeeper *FSectionsLongitudinal = nullptr;
  T3DObjectsKeeper *FSectionsDiametrical = nullptr;
  const TQsSectionsSpan *FSpanLongitudinal = nullptr, *FSpanDiametrical = nullptr;
  double FLevel = 0;
  double FResultLong = 0, FResultDiam = 0, FResultCommon = 0;
  double FFarApart = 0;
};

// Deep copy of every object, line and vertex (lines without range checks),
// each line holding no more room than its vertices; false when aTick
// stopped it (aTarget then holds the sections copied so far).
bool CopySections(const T3DObjectsKeeper &aSource, T3DObjectsKeeper &aTarget, const TQsSectionsTick &aTick = nullptr);
// The delete-sections command: both lists emptied.
void DeleteSections(T3DObjectsKeeper *aLongitudinal, T3DObjectsKeeper *aDiametrical);
