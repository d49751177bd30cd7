#pragma once
// The root of the orthophoto module: owns the catalog of open orthos and the
// module's tools, gathers their errors, progress and reports into one set of
// events, serves the points module (a new empty ortho for its creators, and
// the removal of one that failed), and reads and writes the base-point text
// files of the ortho page. TQsOrthoReporter is the module's action log.
//
// The 2-D views live in the user interface: the facade tells them through
// OnAddViewer and OnDeleteViewer, so views and orthos stay in step by index.
//
// Error codes: 12101 the base-point file could not be written (or there are
// base points but no active ortho); 31001 a base-point file could not be
// read or parsed, or a position lies outside the raster.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "foundation/QsOSettings.h"
#include "foundation/vrxSystem.h"
#include "ortho/QsAngularImages.h"
#include "ortho/QsOCatalog.h"
#include "ortho/QsOrthoBlurer.h"
#include "ortho/QsOrthoContour.h"
#include "ortho/QsOrthoConverter.h"
#include "ortho/QsOrthoExporter.h"
#include "ortho/QsOrthoInterpolator.h"
#include "ortho/QsOrthoSquare.h"
#include "ortho/QsOrthoTools.h"
#include "ortho/QsPrjImageManager.h"
#include "photo/KvCalculatorByPointsBatch.h"
#include "photo/KvCalculatorPreValues.h"
#include "photo/KvPoints.h"
#include "points/QsOrthoTool.h"

inline constexpr int32_t kErrExportBasePoints = 12101;
inline constexpr int32_t kErrImportBasePoints = 31001;

// Action codes of the log besides the tools' own.
inline constexpr int32_t kActError = 1;
inline constexpr int32_t kActOpenOrtho = 2;
inline constexpr int32_t kActSaveOrtho = 3;
inline constexpr int32_t kActCloseOrtho = 4;

class TQsOrthoReporter {
public:
  // The name of an action code in the log.
  static std::string ActionName(int32_t aActionCode);

  // Creates (or empties) the log file.
  void InitReport();
  // Appends "<name>\t<result>" to the log; failures are swallowed.
  void AddAction(int32_t aActionCode, int32_t aResultCode);
  // Copies the log file; false on failure.
  bool SaveToFile(const std::filesystem::path &aFileName) const;

  const std::filesystem::path &TempDir() const { return FTempDir; }
  // The log becomes aValue/"report.log".
  void SetTempDir(const std::filesystem::path &aValue);
  const std::filesystem::path &FileName() const { return FFileName; }

private:
  std::filesystem::path FTempDir;
  std::filesystem::path FFileName;
};

using TOrthoViewerAddEvent = std::function<void(TQsOrtho *aOrtho)>;
using TOrthoViewerDeleteEvent = std::function<void(int32_t aNumber, int32_t aActiveNumber)>;

class TQsOrthoColorCreator;

class TQsOrthoInterface {
public:
  // aSettings is not owned and must outlive the facade.
  explicit TQsOrthoInterface(TQsOSettings *aSettings);
  ~TQsOrthoInterface();
  TQsOrthoInterface(const TQsOrthoInterface &) = delete;
  TQsOrthoInterface &operator=(const TQsOrthoInterface &) = delete;

  // Closes every ortho; the log gets action 4 at start and end.
  void Close();
  // The points module's request for a new empty ortho in the catalog.
  void SetOrthoMethod(TQsOrtho *&aOrtho);
  // Frees the catalog's last ortho, without events.
  void DeleteOrthoMethod();
  void ExportPointsByOrtho(const std::filesystem::path &aFileName);
  // Both imports replace the base points with the whole file, or refuse it
  // and leave them as they were; ImportErrorLine then names the bad line
  // (from 1; 0 for a file that could not be read at all, or one without a
  // point line: ImportFileEmpty).
  void ImportPoints(const std::filesystem::path &aFileName);
  void ImportPointsByOrtho(const std::filesystem::path &aFileName);
  int32_t ImportErrorLine() const { return FImportErrorLine; }
  bool ImportFileEmpty() const { return FImportFileEmpty; }
  const std::string &ImportErrorText() const { return FImportErrorText; }

  TQsOrthoCatalog &OrthoCatalog() const { return *FOrthoCatalog; }
  TQsOrthoExporter &OrthoExporter() const { return *FOrthoExporter; }
  TQsOrthoNoiseCorrector &NoiseCorrector() const { return *FNoiseCorrector; }
  TQsOrthoInterpolator &Interpolator() const { return *FInterpolator; }
  TQsOrthoBlurer &Blurer() const { return *FBlurer; }
  TQsOrthoTools &Tools() const { return *FTools; }
  TQsOrthoContour &Contour() const { return *FContour; }
  TQsOrthoVolumeCalculator &VolumeCalculator() const { return *FVolumeCalculator; }
  TQsOrthoConverter &OrthoConverter() const { return *FOrthoConverter; }
  TQsOrthoReporter &Reporter() const { return *FReporter; }
  // The angular pictures of a scan and of a photo; no command runs them.
  // The scan creator reads the scans of the keeper its caller gives it.
  TQsOrthoScanCreator &OrthoScanCreator() const { return *FOrthoScanCreator; }
  TQsPhotoScanCreator &PhotoScanCreator() const { return *FPhotoScanCreator; }
  TQsPrjImageManager &ImageManager() const { return *FImageManager; }
  // Colours orthos from the image projects the user ticked.
  TQsOrthoColorCreator &ColorCreator() const { return *FColorCreator; }
  // The orientation calculators of the image projects.
  TKvCalculatorByPointsBatch &CalculatorByPointsBatch() const { return *FCalculatorByPointsBatch; }
  TKvCalculatorPreValues &CalculatorPreValues() const { return *FCalculatorPreValues; }
  // The base points shown on the orthos: the image-project manager's.
  TBasePoints &BasePoints() const { return FImageManager->BasePoints(); }
  TQsOSettings *Settings() const { return FSettings; }
  bool Enabled() const { return FEnabled; }
  void SetEnabled(bool v) { FEnabled = v; }
  int32_t ErrorCode() const { return FErrorCode; }

  void SetOnError(TErrorEvent e) { FOnError = std::move(e); }
  void SetOnProcStart(TProcStartEvent e) { FOnProcStart = std::move(e); }
  void SetOnProcChange(TProcChangeEvent e) { FOnProcChange = std::move(e); }
  void SetOnProcChangeDouble(TProcChangeDoubleEvent e) { FOnProcChangeDouble = std::move(e); }
  // The views: a view for the catalog's new last ortho; view aNumber gone
  // (then the views' active number := aActiveNumber); every view gone.
  void SetOnAddViewer(TOrthoViewerAddEvent e) { FOnAddViewer = std::move(e); }
  void SetOnDeleteViewer(TOrthoViewerDeleteEvent e) { FOnDeleteViewer = std::move(e); }
  void SetOnClearViewers(TEvent e) { FOnClearViewers = std::move(e); }

  // Stores the code; a real error is logged and fired.
  void DoError(int32_t aCode);

  // Whether a file is that of a scan open on the points page: the page's
  // exports write no catalog over it.
  using TCatalogOpenQuery = std::function<bool(const std::string &)>;
  void SetOnCatalogOpen(TCatalogOpenQuery e) { FOnCatalogOpen = std::move(e); }
  bool CatalogOpen(const std::string &aFileName) const { return FOnCatalogOpen && FOnCatalogOpen(aFileName); }

private:
  // The base points become aPoints' (in order, with new IDs).
  void ReplaceBasePoints(const TBasePoints &aPoints);
  void DoReport(int32_t aAction, int32_t aResult) { FReporter->AddAction(aAction, aResult); }

  TQsOSettings *FSettings;
  std::unique_ptr<TQsOrthoCatalog> FOrthoCatalog;
  std::unique_ptr<TQsOrthoExporter> FOrthoExporter;
  std::unique_ptr<TQsOrthoNoiseCorrector> FNoiseCorrector;
  std::unique_ptr<TQsOrthoInterpolator> FInterpolator;
  std::unique_ptr<TQsOrthoBlurer> FBlurer;
  std::unique_ptr<TQsOrthoTools> FTools;
  std::unique_ptr<TQsOrthoContour> FContour;
  std::unique_ptr<TQsOrthoVolumeCalculator> FVolumeCalculator;
  std::unique_ptr<TQsOrthoConverter> FOrthoConverter;
  std::unique_ptr<TQsPrjImageManager> FImageManager;
  std::unique_ptr<TQsOrthoColorCreator> FColorCreator;
  std::unique_ptr<TKvCalculatorByPointsBatch> FCalculatorByPointsBatch;
  std::unique_ptr<TKvCalculatorPreValues> FCalculatorPreValues;
  std::unique_ptr<TQsOrthoReporter> FReporter;
  std::unique_ptr<TQsOrthoScanCreator> FOrthoScanCreator;
  std::unique_ptr<TQsPhotoScanCreator> FPhotoScanCreator;
  bool FEnabled = false;
  int32_t FErrorCode = 0;
  int32_t FImportErrorLine = 0;
  std::string FImportErrorText;
  bool FImportFileEmpty = false;
  TErrorEvent FOnError;
  TProcStartEvent FOnProcStart;
  TProcChangeEvent FOnProcChange;
  TProcChangeDoubleEvent FOnProcChangeDouble;
  TOrthoViewerAddEvent FOnAddViewer;
  TOrthoViewerDeleteEvent FOnDeleteViewer;
  TEvent FOnClearViewers;
  TCatalogOpenQuery FOnCatalogOpen;
};
