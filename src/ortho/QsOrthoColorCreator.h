#pragma once
// Colours an orthophoto from oriented photographs. For every photograph it
// first finds the ortho cells the photograph really sees (its coloration zone:
// inside the usable part of the photograph, not black, not hidden in image
// space or along the line of sight over the ortho's relief); then, optionally,
// balances the photographs' colours by fitted colour polynomials; chooses per
// cell the photograph that sees it best (and a second one near seams); paints
// the cells, the photograph's index + 1 in each cell's top byte; and feathers
// the seams between photographs.
//
// Every temporary raster (zone masks, work array, seam mask, decoded
// photographs) has a unique name in TempDir and is deleted when Run returns,
// whatever ended the run.
//
// Error codes: 1 stopped; 30304 depth minima; 30305 image ranges; 30306 colour
// smoothing; 30307 seam mask; 30308 coarse ortho; 30309 the work array cannot
// be created (also: no ortho to colour); 30310 coloration zones; 30311 photos
// of different handedness; 30312 no photograph covers the ortho; 30313
// painting; 30314 photo choice; 30315 reading photo data; 30317 a project
// not oriented.
// Process codes: 30316 reading, 30305 image ranges, 30304 depth minima, 30308
// coarse ortho, 30310 zones, 30315 per-photo zone passes, 30307 tie points,
// 30312 photo choice, 30309 seam mask, 30313 painting, 30306 blending.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/vrx3DTypes.h"
#include "ortho/QsOToolsTypes.h"
#include "points/QsPhotoMerge.h"

class TQsOrtho;
class TBMPHardLine;
class TArray;

inline constexpr int32_t kOccErrDepthMinima = 30304;
inline constexpr int32_t kOccErrRange = 30305;
inline constexpr int32_t kOccErrColorCorrection = 30306;
inline constexpr int32_t kOccErrBoundMask = 30307;
inline constexpr int32_t kOccErrSmallOrtho = 30308;
inline constexpr int32_t kOccErrDataArray = 30309;
inline constexpr int32_t kOccErrZones = 30310;
inline constexpr int32_t kOccErrNotCovered = 30312;
inline constexpr int32_t kOccErrPaint = 30313;
inline constexpr int32_t kOccErrFill = 30314;
// A ticked image project has no orientation yet (NotOrientedProject names it).
inline constexpr int32_t kOccErrNotOriented = kErrPhotoNotOriented;

inline constexpr int32_t kOccProcRange = 30305;
inline constexpr int32_t kOccProcDepthMinima = 30304;
inline constexpr int32_t kOccProcSmallOrtho = 30308;
inline constexpr int32_t kOccProcZones = 30310;
inline constexpr int32_t kOccProcZonePass = 30315;
inline constexpr int32_t kOccProcTiePoints = 30307;
inline constexpr int32_t kOccProcFill = 30312;
inline constexpr int32_t kOccProcBoundMask = 30309;
inline constexpr int32_t kOccProcPaint = 30313;
inline constexpr int32_t kOccProcBlend = 30306;

// The report action of a colouring run (result 0 at the start, 1 at the end).
inline constexpr int32_t kOccActionMerge = 13;

// Values of a zone mask cell.
inline constexpr uint8_t kZoneSeen = 200;
inline constexpr uint8_t kZoneEdge = 100;

// The image projects a run colours from, in order: the folders (ending with
// "/") of the projects the user ticked.
using TQsProjectFoldersEvent = std::function<std::vector<std::string>()>;

// A photograph that sees a cell, for the choice among photographs: its image
// scale (rounded to hundredths) and its pixel's distance from the image
// centre.
struct RQsPhotoCandidate {
  int32_t Photo = -1;
  double Dist = 0;
  double DistPix = 0;
  RPixel Pixel;
};

class TQsOrthoColorCreator : public TQsPhotoMerge {
public:
  static constexpr int32_t cFactor = 10;
  static constexpr double cTolerance = 2.0;
  // The coarse cell (of FFactor fine ones a side, the first centred on fine
  // cell 0) that holds fine cell aFine.
  int32_t CoarseCell(int32_t aFine) const {
    const int32_t v = aFine + FFactor / 2;
    return v >= 0 ? v / FFactor : -((-v + FFactor - 1) / FFactor);
  }
  static constexpr double cDivFactor = 2.0;
  static constexpr int32_t cRangeSample = 20;
  static constexpr int32_t cMaxPhotos = 255;
  // The steepest incidence (tan, about 84 degrees) a surface's slope is
  // taken at when a cell's visibility is decided.
  static constexpr double cMaxSlope = 10.0;

  TQsOrthoColorCreator();
  ~TQsOrthoColorCreator() override;

  // Colours Ortho from the ticked image projects; result in ErrorCode. The
  // run works on a copy of the ortho and gives it its new rasters only when
  // it succeeds: after a stop or an error the ortho is as it was.
  void Run();

  // The first and second photograph among candidates in index order:
  // a later candidate wins when its scale exceeds the best's by more than 0.2,
  // or when the scales are within 0.2 and its pixel lies nearer the centre.
  static void PickPhotos(const std::vector<RQsPhotoCandidate> &aCandidates, int32_t &aFirst, int32_t &aSecond);
  // Line of sight from cell (aCol, aRow) at depth code aZ to photo i's
  // camera cell over the ortho's relief (needs the depth minima, the camera
  // cell and, unless Preview, the coarse ortho).
  bool IsCellVisible(int32_t i, int32_t aCol, int32_t aRow, int32_t aZ);
  // The corrections to subtract from a pixel's R, G, B: the sums of the
  // colour polynomials of iterations 0 .. aLast of photo i.
  void ApplyColorPolinom(int32_t i, int32_t aLast, int32_t X, int32_t Y, int32_t R, int32_t G, int32_t B,
                         int32_t &dR, int32_t &dG, int32_t &dB) const;
  // The degree a colour polynomial is fitted with from aObservations tie
  // observations: aDegree, lowered until every coefficient has
  // cObservationsPerTerm observations (0, a constant, at the least).
  static int32_t FitDegree(int32_t aObservations, int32_t aDegree);
  static constexpr int32_t cObservationsPerTerm = 5;
  // Raises the seam alpha (byte 3 of each 4-byte cell of aMask, a W x H
  // row-major raster) in a disc of aRadius about (aCol, aRow).
  static void FeatherMaskSpot(uint8_t *const *aRows, int32_t W, int32_t H, int32_t aCol, int32_t aRow,
                              int32_t aRadius);

  // Steps of a run, callable one by one on a prepared run (tests).
  void CalculateDepthMinima();
  void CreateSmallOrtho();
  void SetCameraCell(int32_t i, const std::array<int32_t, 3> &aCell);
  TQsOrtho *SmallOrtho() const { return FSmallOrtho.get(); }
  double MinZ() const { return FMinZ; }
  const TRect &ImageRange(int32_t i) const { return FImageRange.at(size_t(i)); }
  // Zone of photo i at a cell, while a run's masks exist.
  uint8_t Zone(int32_t i, int32_t aCol, int32_t aRow) const;
  // A hook called after each step of a run with the step's process code
  // (tests look at the intermediate state through it).
  void SetOnStepDone(std::function<void(int32_t)> e) { FOnStepDone = std::move(e); }
  // Tie-point count of the last colour smoothing.
  int32_t TiePointCount() const { return FTiePointCount; }
  // Of them, those left out of the fit: their photographs disagree on their
  // colour far beyond how the photographs differ elsewhere.
  int32_t DisagreeingTiePoints() const { return FDisagreeingTiePoints; }
  // The folder of the project the last run found not oriented (its
  // orientation elements all 0); empty when none was.
  const std::string &NotOrientedProject() const { return FNotOriented; }
  // Cells the last run left without a photograph's colour (emptied, or kept
  // grey with StayGrayScalePoints): those no photograph sees.
  int64_t UnseenCells() const { return FUnseenCells; }

  TQsOrtho *Ortho() const { return FOrtho; }
  void SetOrtho(TQsOrtho *v) { FOrtho = v; }
  void SetProjectFolders(TQsProjectFoldersEvent e) { FProjectFolders = std::move(e); }
  bool ColorCorrection() const { return FColorCorrection; }
  void SetColorCorrection(bool v) { FColorCorrection = v; }
  int32_t PolinomDegree() const { return FPolinomDegree; }
  void SetPolinomDegree(int32_t v) { FPolinomDegree = v; }
  int32_t GridStep() const { return FGridStep; }
  void SetGridStep(int32_t v) { FGridStep = v; }
  int32_t IterationCount() const { return FIterationCount; }
  void SetIterationCount(int32_t v) { FIterationCount = v; }
  int32_t BoundSize() const { return FBoundSize; }
  // The seam half-width the last run used.
  int32_t EffectiveBoundSize() const { return FBound; }
  void SetBoundSize(int32_t v) { FBoundSize = v; }
  bool BlurBounds() const { return FBlurBounds; }
  void SetBlurBounds(bool v) { FBlurBounds = v; }
  bool Preview() const { return FPreview; }
  void SetPreview(bool v) { FPreview = v; }
  int32_t PreviewFactor() const { return FPreviewFactor; }
  void SetPreviewFactor(int32_t v) { FPreviewFactor = v; }

private:
  struct RZoneBuffer;

  bool Ok() const { return FErrorCode == 0; }
  bool Feathering() const { return FColorCorrection && FBlurBounds; }
  bool StepStop();
  // Calls aRow(row, thread) for rows r0 .. r1 on the worker threads, aDone
  // (last row done) and the stop check between chunks; false when stopped.
  bool RowLoop(int32_t r0, int32_t r1, const std::function<void(int32_t, int32_t)> &aRow,
               const std::function<void(int32_t)> &aDone);
  void StepDone(int32_t aCode);
  void CalculateImageRanges();
  void CreateMasks();
  void CreateColorationZones();
  void DrawRegionMasks(int32_t i, std::vector<uint8_t> &aRegion, std::vector<uint8_t> &aEdge, bool &aUseRegion);
  void ZonePassA(int32_t i, const std::vector<uint8_t> &aRegion, bool aUseRegion, const std::vector<uint8_t> &aEdge,
                 RZoneBuffer *aBuffer);
  void ZonePassB(int32_t i, RZoneBuffer &aBuffer);
  void ZonePassC(int32_t i, const std::vector<uint8_t> &aEdge, RZoneBuffer &aBuffer);
  void ZonePassD(int32_t i);
  // How much farther from photo i's camera than the nearest cell of its
  // buffer entry a cell at P may lie and still be seen: the distance a
  // surface spans across one entry's footprint at the angle the photograph
  // sees it (from the ortho's neighbouring cells), plus one cell.
  double SurfaceSlack(int32_t i, int32_t aCol, int32_t aRow, const RPoint3DDbl &P, const RPoint3DDbl &S,
                      double aDist) const;
  void RunColorCorrection();
  void CollectTiePoints();
  // Leaves out of the fit the tie points whose photographs disagree far
  // beyond the spread of all sightings: at an occlusion edge one photograph
  // sees the object, another what lies behind it, and no colour fit can
  // reconcile them without tinting the object.
  void DropDisagreeingTiePoints();
  void FitColorPolinoms();
  void CalculateDegrees();
  void FillPhotoIndexes();
  bool ChooseCellPhotos(int32_t aCol, int32_t aRow, int32_t aZ, const std::vector<const uint8_t *> &aLines,
                        int32_t &aFirst, RPixel &aP1, int32_t &aSecond, RPixel &aP2);
  void CreateBoundMask();
  void PaintOrtho();
  void BlendBoundMask();
  void CleanUp();
  // The world point of a depth-buffer entry's cell.
  RPoint3DDbl EntryPoint(uint64_t aEntry, int32_t &aCol, int32_t &aRow) const;
  uint32_t *ColorRow(int32_t r) const;
  int32_t *DepthRow(int32_t r) const;

  TQsOrtho *FOrtho = nullptr;
  TQsProjectFoldersEvent FProjectFolders;
  std::function<void(int32_t)> FOnStepDone;
  int32_t FWOm1 = 0, FHOm1 = 0;
  double FTolerance = cTolerance;
  std::vector<TRect> FImageRange;
  std::vector<std::array<int32_t, 3>> FCameraProjection;
  std::vector<double> FMinZVert;
  double FMinZ = 0;
  std::vector<std::unique_ptr<TBMPHardLine>> FOrthoMasks;
  std::vector<std::filesystem::path> FMaskFiles;
  std::unique_ptr<TQsOrtho> FSmallOrtho;
  std::unique_ptr<RZoneBuffer> FZoneBuffer;
  int32_t FFactor = cFactor;
  // Per iteration, per photo.
  std::vector<std::vector<TQsColorPolinom>> FPolinoms;
  std::vector<std::vector<RCCImagePoint>> FCCImagePoints;
  std::vector<std::vector<double>> FDegrees, FDegreesRGB;
  std::unique_ptr<TCCPoints> FCCPoints;
  int32_t FTiePointCount = 0;
  int32_t FDisagreeingTiePoints = 0;
  std::unique_ptr<TArray> FWorkArray;
  std::filesystem::path FWorkFile;
  int32_t FRecordSize = 6;
  std::unique_ptr<TBMPHardLine> FBoundMask;
  std::filesystem::path FBoundFile;
  int64_t FUnseenCells = 0;
  std::string FNotOriented;
  bool FColorCorrection = false;
  int32_t FPolinomDegree = 3;
  int32_t FGridStep = 50;
  int32_t FIterationCount = 1;
  int32_t FBoundSize = 50;
  // BoundSize as a run uses it: at most the ortho's larger side.
  int32_t FBound = 50;
  bool FBlurBounds = true;
  bool FPreview = false;
  int32_t FPreviewFactor = 10;
};
