/*
 * Implements the ortho module's action log and its facade. TQsOrthoReporter appends one
 * tab-separated line of action name and result code per action to report.log in the temp folder.
 * TQsOrthoInterface owns the catalog, exporter, tools, converters and creators, and its
 * constructor wires their error, progress and report events to its own hooks. Errors from the
 * parts wired to it pass through DoError, and reports through DoReport. It also exports and
 * imports base points, either as geographic coordinates or as cell positions converted through the
 * active ortho.
 */
#include "ortho/QsOTypes.h"

#include "ortho/QsOrthoColorCreator.h"

#include <exception>
#include <fstream>
#include <sstream>
#include <vector>

#include "foundation/vrxRound.h"
#include "photo/KvText.h"

// ---------------------------------------------------------------- reporter

std::string TQsOrthoReporter::ActionName(int32_t aActionCode) {
  // Unlisted codes are logged by number, e.g. 42 as "42".
  switch (aActionCode) {
  case 1: return "Error";
  case 2: return "Open Ortho";
  case 3: return "Save Ortho";
  case 4: return "Close Ortho";
  case 5: return "Export Ortho (TXT)";
  case 6: return "Export Ortho (IMG)";
  case 7: return "Export Ortho (QPF)";
  case 8: return "Delete Points";
  case 9: return "Crop";
  case 10: return "Tool Contour";
  case 11: return "Interpolation";
  case 12: return "Noise Corection";
  case 13: return "Merge Ortho";
  case 14: return "Preudo Colouring";
  case 15: return "Tool Difference";
  case 16: return "Tool Negative";
  case 17: return "Tool Shift Channels";
  case 18: return "Tool Blur";
  case 19: return "Tool Square";
  default: return std::to_string(aActionCode);
  }
}

void TQsOrthoReporter::SetTempDir(const std::filesystem::path &aValue) {
  FTempDir = aValue;
  FFileName = aValue / "report.log";
}

void TQsOrthoReporter::InitReport() {
  try {
    // trunc creates or empties the file and the stream closes at once. Any exception is swallowed,
    // so a failed log never stops the module.
    std::ofstream f(FFileName, std::ios::binary | std::ios::trunc);
  } catch (...) {
  }
}

void TQsOrthoReporter::AddAction(int32_t aActionCode, int32_t aResultCode) {
  try {
    if (FFileName.empty())
      return;
    // Opened per line in append mode, so nothing stays open between actions, e.g. a line reads
    // "Crop\t0".
    std::ofstream f(FFileName, std::ios::binary | std::ios::app);
    f << ActionName(aActionCode) << '\t' << aResultCode << '\n';
  } catch (...) {
  }
}

bool TQsOrthoReporter::SaveToFile(const std::filesystem::path &aFileName) const {
  return CopyFileByBlocks(FFileName.string(), aFileName.string());
}

// ---------------------------------------------------------------- facade

TQsOrthoInterface::TQsOrthoInterface(TQsOSettings *aSettings)
    : FSettings(aSettings), FOrthoCatalog(std::make_unique<TQsOrthoCatalog>(TQsOrthoType::otOrtho)),
      FOrthoExporter(std::make_unique<TQsOrthoExporter>()),
      FNoiseCorrector(std::make_unique<TQsOrthoNoiseCorrector>()),
      FInterpolator(std::make_unique<TQsOrthoInterpolator>()), FBlurer(std::make_unique<TQsOrthoBlurer>()),
      FTools(std::make_unique<TQsOrthoTools>()), FContour(std::make_unique<TQsOrthoContour>()),
      FVolumeCalculator(std::make_unique<TQsOrthoVolumeCalculator>()),
      FOrthoConverter(std::make_unique<TQsOrthoConverter>()),
      FImageManager(std::make_unique<TQsPrjImageManager>()),
      FColorCreator(std::make_unique<TQsOrthoColorCreator>()),
      FCalculatorByPointsBatch(std::make_unique<TKvCalculatorByPointsBatch>()),
      FCalculatorPreValues(std::make_unique<TKvCalculatorPreValues>()),
      FReporter(std::make_unique<TQsOrthoReporter>()),
      FOrthoScanCreator(std::make_unique<TQsOrthoScanCreator>()),
      FPhotoScanCreator(std::make_unique<TQsPhotoScanCreator>()) {
  // Without settings the folder is empty: every part gets an empty folder and no log is started.
  const std::filesystem::path temp = FSettings ? FSettings->TempDir() : std::filesystem::path();
  auto error = [this](int32_t c) { DoError(c); };
  auto report = [this](int32_t a, int32_t r) { DoReport(a, r); };
  // The catalog and its file handler.
  TQsOrthoCatalog &cat = *FOrthoCatalog;
  // A new ortho is the last one in the catalog, so the ortho at Count() - 1 is the one passed to
  // the viewer hook.
  cat.SetOnAdd([this] { Fire(FOnAddViewer, FOrthoCatalog->GetOrtho(FOrthoCatalog->Count() - 1)); });
  // Passes the deleted index together with the catalog's active index after the deletion.
  cat.SetOnDeleteOrtho([this](int32_t n) { Fire(FOnDeleteViewer, n, FOrthoCatalog->ActiveNumber()); });
  cat.SetOnError(error);
  cat.OrthoHandler().SetOnError(error);
  cat.OrthoHandler().SetOnProcChange([this](int32_t p) { Fire(FOnProcChange, p); });
  cat.OrthoHandler().SetOnProcStart([this](int32_t c) { Fire(FOnProcStart, c); });
  cat.OrthoHandler().SetOnReport(report);
  cat.SetTempDir(temp);
  // The exporter.
  FOrthoExporter->SetOnError(error);
  FOrthoExporter->SetOnProcChange([this](int32_t p) { Fire(FOnProcChange, p); });
  FOrthoExporter->SetOnProcStart([this](int32_t c) { Fire(FOnProcStart, c); });
  FOrthoExporter->SetOnReport(report);
  // The tools.
  for (TQsOrthoTool *tool : {static_cast<TQsOrthoTool *>(FNoiseCorrector.get()),
                             static_cast<TQsOrthoTool *>(FInterpolator.get()), static_cast<TQsOrthoTool *>(FBlurer.get()),
                             static_cast<TQsOrthoTool *>(FTools.get())}) {
    tool->SetOnError(error);
    tool->SetOnProcChange([this](int32_t p) { Fire(FOnProcChange, p); });
    // A tool that starts changing its ortho leaves it modified, even when
    // it is stopped half-way; measuring and tracing change nothing.
    tool->SetOnReport([this, tool](int32_t a, int32_t r) {
      // Result 0 is an action's start report, as in Close, which reports 0 then 1. Square and
      // contour reports, or a tool without an ortho, leave the modified flag alone.
      if (r == 0 && a != kActSquare && a != kActContour && tool->Ortho())
        tool->Ortho()->SetModified(true);
      DoReport(a, r);
    });
    tool->SetTempDir(temp);
  }
  // The contour tool is the auto-tracer: same events, its own base class.
  FContour->SetOnError(error);
  FContour->SetOnProcChange([this](int32_t p) { Fire(FOnProcChange, p); });
  FContour->SetOnReport(report);
  // The tracer names its work files by appending to this text.
  FContour->SetTempDir(temp.empty() ? std::string() : (temp / "").string());
  FVolumeCalculator->SetOnError(error);
  FOrthoConverter->SetOnError(error);
  FOrthoConverter->SetOnProcChange([this](int32_t p) { Fire(FOnProcChange, p); });
  FOrthoConverter->SetTempDir(temp);
  FReporter->SetTempDir(temp);
  // A fresh log for this run, so that saving the report always finds one.
  if (!temp.empty())
    FReporter->InitReport();
  FImageManager->SetOnError(error);
  FImageManager->SetOnProcChange([this](int32_t p) { Fire(FOnProcChange, p); });
  FColorCreator->SetOnError(error);
  FColorCreator->SetOnProcChange([this](int32_t a, int32_t b) { Fire(FOnProcChangeDouble, a, b); });
  FColorCreator->SetOnProcStart([this](int32_t c) { Fire(FOnProcStart, c); });
  // Colouring recolours its ortho (a preview's is a copy of its own).
  FColorCreator->SetOnReport([this](int32_t a, int32_t r) {
    // A run changes its ortho only when it succeeds: a stopped or failed one
    // left it as it was.
    if (r == 1 && a == kOccActionMerge && FColorCreator->Ortho() && FColorCreator->ErrorCode() == 0)
      FColorCreator->Ortho()->SetModified(true);
    DoReport(a, r);
  });
  FColorCreator->SetTempDir(temp);
  // Called back by the colour creator. Returns the project path of each image marked for use, in
  // manager order; a project with several such images appears once per image.
  FColorCreator->SetProjectFolders([this] {
    std::vector<std::string> folders;
    const TQsPrjImageManager &m = *FImageManager;
    for (int32_t i = 0; i < m.ImgCount(); ++i)
      if (m.PrjImage(i).UseImage())
        folders.push_back(m.PrjImage(i).Project().ProjectPath());
    return folders;
  });
  FCalculatorByPointsBatch->SetOnError(error);
  FCalculatorPreValues->SetOnError(error);
  FOrthoScanCreator->SetOnError(error);
  FOrthoScanCreator->SetOnProcChange([this](int32_t p) { Fire(FOnProcChange, p); });
  FPhotoScanCreator->SetOnError(error);
  FPhotoScanCreator->SetOnProcChange([this](int32_t p) { Fire(FOnProcChange, p); });
}

TQsOrthoInterface::~TQsOrthoInterface() {
  // The views belong to the user interface, which may be gone already: no
  // hook fires from here. The catalog goes last.
  FOnError = nullptr;
  FOnAddViewer = nullptr;
  FOnDeleteViewer = nullptr;
  FOnClearViewers = nullptr;
  // The parts are released before the catalog, so none outlives the orthos it may hold; members
  // not reset here go with the object afterwards.
  FPhotoScanCreator.reset();
  FOrthoScanCreator.reset();
  FReporter.reset();
  FOrthoConverter.reset();
  FVolumeCalculator.reset();
  FContour.reset();
  FTools.reset();
  FBlurer.reset();
  FInterpolator.reset();
  FNoiseCorrector.reset();
  FOrthoExporter.reset();
  FOrthoCatalog.reset();
}

void TQsOrthoInterface::DoError(int32_t aCode) {
  // Every code, 0 and 1 included, is kept as the last error. Only other codes are logged as an
  // Error action and passed to the hook, matching OrthoErrorText's empty text for 0 and 1.
  FErrorCode = aCode;
  if (aCode == 0 || aCode == 1)
    return;
  DoReport(kActError, aCode);
  Fire(FOnError, aCode);
}

void TQsOrthoInterface::Close() {
  // Logged as start (0) and end (1) around the clearing, and the viewers are told to clear only
  // once the catalog is empty.
  DoReport(kActCloseOrtho, 0);
  FEnabled = false;
  FOrthoCatalog->Clear();
  Fire(FOnClearViewers);
  FImageManager->Clear();
  DoReport(kActCloseOrtho, 1);
}

void TQsOrthoInterface::SetOrthoMethod(TQsOrtho *&aOrtho) { aOrtho = FOrthoCatalog->NewOrtho(); }

void TQsOrthoInterface::DeleteOrthoMethod() { FOrthoCatalog->DiscardLastOrtho(); }

void TQsOrthoInterface::ExportPointsByOrtho(const std::filesystem::path &aFileName) {
  try {
    const TBasePoints &bp = BasePoints();
    std::vector<std::string> lines;
    // An empty list writes only "COUNT=0" and needs no active ortho.
    lines.push_back("COUNT=" + std::to_string(bp.Count()));
    if (bp.Count() > 0) {
      const TQsOrthoCatalog &cat = *FOrthoCatalog;
      // Points without an active ortho: nothing is written and the export error is raised.
      if (cat.ActiveNumber() < 0 || cat.ActiveNumber() >= cat.Count()) {
        DoError(kErrExportBasePoints);
        return;
      }
      const TQsOrtho &o = *cat.ActiveOrtho();
      for (int32_t i = 0; i < bp.Count(); ++i) {
        const RBasePoint p = bp.GetPoint(i);
        // Each line holds the name, geographic X Y Z, then GeoToOrtho's X and Y as column and row,
        // separated by spaces.
        const RPoint3DDbl r = o.GeoToOrtho(RPoint3DDbl{p.X, p.Y, p.Z});
        lines.push_back(p.Name + " " + kv::FormatFixed(p.X, 6) + " " + kv::FormatFixed(p.Y, 6) + " " +
                        kv::FormatFixed(p.Z, 6) + " " + kv::FormatFixed(r.X, 6) + " " + kv::FormatFixed(r.Y, 6));
      }
    }
    if (!kv::WriteAnsiLines(aFileName, lines))
      DoError(kErrExportBasePoints);
  } catch (const std::exception &) {
    DoError(kErrExportBasePoints);
  }
}

void TQsOrthoInterface::ImportPoints(const std::filesystem::path &aFileName) {
  // Reset on every call, so a message never shows an earlier import's details.
  FImportErrorLine = 0;
  FImportErrorText.clear();
  FImportFileEmpty = false;
  try {
    TBasePoints read;
    read.ImportPoints(aFileName.string());
    if (read.ErrorCode() != 0) {
      FImportErrorLine = read.ErrorLine();
      std::vector<std::string> lines;
      if (FImportErrorLine > 0 && kv::ReadAnsiLines(aFileName, lines) && size_t(FImportErrorLine) <= lines.size())
        FImportErrorText = lines[size_t(FImportErrorLine) - 1];
      DoError(kErrImportBasePoints);
      return;
    }
    // A file without a point would only empty the list.
    if (read.Count() == 0) {
      FImportFileEmpty = true;
      DoError(kErrImportBasePoints);
      return;
    }
    // Replaced only after a complete, non-empty read, so a failed import keeps the current points.
    ReplaceBasePoints(read);
  } catch (const std::exception &) {
    DoError(kErrImportBasePoints);
  }
}

void TQsOrthoInterface::ReplaceBasePoints(const TBasePoints &aPoints) {
  TBasePoints &bp = BasePoints();
  bp.Clear();
  for (int32_t i = 0; i < aPoints.Count(); ++i) {
    const RBasePoint p = aPoints.GetPoint(i);
    bp.AddPoint(p.Name, p.Desc, p.X, p.Y, p.Z);
  }
}

void TQsOrthoInterface::ImportPointsByOrtho(const std::filesystem::path &aFileName) {
  FImportErrorLine = 0;
  FImportErrorText.clear();
  FImportFileEmpty = false;
  std::vector<std::string> lines;
  // A refused line: its number and text for the message, then the error.
  auto refuse = [&](size_t aLine) {
    // aLine is 0-based and FImportErrorLine is 1-based.
    FImportErrorLine = int32_t(aLine + 1);
    if (aLine < lines.size())
      FImportErrorText = lines[aLine];
    DoError(kErrImportBasePoints);
  };
  try {
    if (!kv::ReadAnsiLines(aFileName, lines)) {
      DoError(kErrImportBasePoints);
      return;
    }
    int32_t count = 0;
    if (lines.empty() || lines[0].size() < 7 || !kv::ParseInt(std::string_view(lines[0]).substr(6), count) ||
        count < 0)
      return refuse(0);
    const TQsOrthoCatalog &cat = *FOrthoCatalog;
    // Only a positive count needs an active ortho; a count of 0 replaces the list with an empty
    // one.
    if (count > 0 && (cat.ActiveNumber() < 0 || cat.ActiveNumber() >= cat.Count())) {
      DoError(kErrImportBasePoints);
      return;
    }
    // Every line is read before the list changes.
    TBasePoints read;
    for (int32_t i = 1; i <= count; ++i) {
      if (size_t(i) >= lines.size())
        return refuse(size_t(i));
      std::istringstream in(lines[size_t(i)]);
      std::string a, b;
      double col = 0, row = 0;
      // The first two words are read as column and row; any further words on the line are ignored.
      if (!(in >> a >> b) || !kv::ParseReal(a, col) || !kv::ParseReal(b, row))
        return refuse(size_t(i));
      const TQsOrtho &o = *cat.ActiveOrtho();
      int32_t c = 0, r = 0;
      // A column or row that rounds to a negative value, or to the width or height or beyond, is
      // refused.
      if (!TryRound32(col, c) || !TryRound32(row, r) || c < 0 || r < 0 || c >= o.Width() || r >= o.Height())
        return refuse(size_t(i));
      const uint32_t ci = reinterpret_cast<const uint32_t *>(o.ValueI()->GetScanLine(r))[c];
      // An empty cell still adds a point, with -9999 for X, Y and Z, so point numbers keep
      // following line numbers.
      RPoint3DDbl g{-9999, -9999, -9999};
      if (ci != 0) {
        const int32_t z = reinterpret_cast<const int32_t *>(o.ValueZ()->GetScanLine(r))[c];
        // Takes the unrounded column, the cell's stored Z and the unrounded row, in that order.
        g = o.OrthoToGeo(col, z, row);
      }
      // Named Point1, Point2, ... after their line, with an empty description.
      read.AddPoint("Point" + std::to_string(i), "", g.X, g.Y, g.Z);
    }
    ReplaceBasePoints(read);
  } catch (const std::exception &) {
    DoError(kErrImportBasePoints);
  }
}
