#pragma once
// The scan colouring tool: colours the points of the viewed scan (or of all
// visible scans) from oriented photographs. Each point takes the colour of
// the photograph that sees it best (the nearest; among equally near ones
// the one whose pixel lies nearest its centre); points no photograph sees
// keep their word with StayGrayScalePoints and are deleted without it. The
// run is one modifying visit of the point visitor, so the caller's undo
// action records it whole.
//
// Process codes: 30316 reading the photographs, 30305 the photographs'
// depth buffers, 30311 choosing each point's photograph, 30313/30314 taking
// the colours. Error codes: those of the
// photographs' reading (base), 30317 a project never oriented
// (NotOrientedProject names it), 30309 the work file could not be made, 30310
// a photograph could not be read or an exception, 30314 the work file could
// not be read back; 1 stopped by the user.
#include <cstdint>
#include <string>
#include <vector>

#include "points/QsPhotoMerge.h"
#include "points/QsScanColoring.h"

class TScanPointsCatalogKeeper;
class TQsScanPointsProcessor;
class TQsCubeDumper;

class TQsColorScanCreator : public TQsPhotoMerge {
public:
  TQsColorScanCreator();
  ~TQsColorScanCreator() override;

  void Run();
  // Stops the photographs' reading and the visits.
  void StopProc();
  // Pauses or resumes the photographs' reading and the visits.
  void SetPause(bool aValue);
  bool Pause() const { return TQsPhotoMerge::Pause(); }

  // The project list the dialog edits: folder "=" image name.
  std::vector<std::string> &ImageList() { return FilesList(); }
  TScanPointsCatalogKeeper *PointsCatalogs() const { return FPointsCatalogs; }
  void SetPointsCatalogs(TScanPointsCatalogKeeper *v) { FPointsCatalogs = v; }
  TQsScanPointsProcessor *ScanPointsProcessor() const { return FProcessor; }
  void SetScanPointsProcessor(TQsScanPointsProcessor *v) { FProcessor = v; }
  int32_t ViewScanNumber() const { return FViewScanNumber; }
  void SetViewScanNumber(int32_t v) { FViewScanNumber = v; }
  // The photograph being worked on (from 0) and the count of photographs
  // whose orientation was read.
  int32_t PhotoNumber() const { return FColorer.PhotoNumber(); }
  int32_t PhotoCount() const { return FPhotoCount; }
  // What the last run did: points coloured, points no photograph sees, and
  // points whose photograph's file was smaller than its orientation says.
  int64_t Coloured() const { return FColorer.Coloured(); }
  int64_t Unseen() const { return FColorer.Unseen(); }
  // Points no photograph sees that the run deleted (StayGrayScalePoints
  // off); part of Unseen.
  int64_t Deleted() const { return FColorer.Deleted(); }
  int64_t OutsideImage() const { return FColorer.OutsideImage(); }
  // The folder of the project that ended the last run with 30317.
  const std::string &NotOrientedProject() const { return FNotOriented; }

  void SetOnHistoryActionEnd(TEvent e) { FOnHistoryActionEnd = std::move(e); }

  // Cell side, in pixels, of the photographs' depth buffers.
  static constexpr int32_t cDepthCell = 4;

private:
  // How each photograph sees a world point sampled aSpacing apart: in
  // front and inside its usable border; the photograph the choice among
  // them falls on is one in which no nearer surface of the scans hides it.
  void Sight(const RPoint3DDbl &aPoint, double aSpacing, const uint8_t *aActive, RPhotoSight *aSights) const;
  // The photographs' depth buffers: per cell of cDepthCell x cDepthCell
  // pixels the distance of the nearest surface the scans measured there.
  // Each point covers its footprint, the square of its spacing as the
  // photograph sees it, so a surface has no gaps between its points.
  bool PrepareDepth();
  // Closes the gaps between stripes of one thinly sampled surface; false
  // when its memory could not be had.
  bool DepthDone();
  void AddDepth(const RPoint3DDbl *aPoints, const RDepthRun *aRuns, size_t aRunCount);
  // The cells of photograph i's map that each point covers, and its distance.
  struct RFootprint {
    int32_t X0, Y0, X1, Y1;
    float D;
    // The footprint's side in pixels.
    float Side;
  };
  void Footprints(int32_t i, const RPoint3DDbl *aPoints, size_t aCount, double aSpacing,
                  std::vector<RFootprint> &aOut) const;
  // Points whose footprints are taken together.
  static constexpr size_t cFootprintChunk = 16384;
  // Whether a point sampled aSpacing apart, at aDist from photograph i, on
  // pixel aPixel, lies behind the nearest surface there.
  bool Hidden(int32_t i, const RPixel &aPixel, double aDist, double aSpacing) const;
  // False when photograph i surely sees nothing inside the corners' hull.
  bool MaySee(int32_t i, const RPoint3DDbl *aCorners) const;

  TScanPointsCatalogKeeper *FPointsCatalogs = nullptr;
  TQsScanPointsProcessor *FProcessor = nullptr;
  int32_t FViewScanNumber = -1;
  int32_t FPhotoCount = 0;
  std::string FNotOriented;
  TQsScanColorer FColorer;
  struct RDepthBuffer {
    int32_t W = 0, H = 0;
    std::vector<float> D;
    // Per cell the footprint side, in pixels, of the point nearest there:
    // how wide a gap its surface's sampling explains.
    std::vector<float> S;
  };
  std::vector<RDepthBuffer> FDepth;
  // Each photograph's projection centre in world coordinates, for the
  // sights of every point.
  std::vector<RPoint3DDbl> FCentreWorld;
  TEvent FOnHistoryActionEnd;
};
