#pragma once
// The points page's commands that send points and drawings outside: export
// to a file (point catalog, DXF, PTS, TXT), a copy of the visible points to
// the CAD program, a mark catalog to the CAD program, and plan vectorisation.
// Each opens its dialogs and the progress window over aOwner (the main
// window) and runs the tools; errors reach the page through the tool hub's
// error event. The page redraws after each.
#include <QString>

#include <cstdint>
#include <string>

class QWidget;
class TQsPSettings;
class TQsTools;
class TQsScanPointsProcessor;
class TQsObjectKeeper;
class TScanPointsCatalogKeeper;
class TQsMarkCatalog;
class TQsProject;
class TScanPointsCatalog;

// What the commands work on: the module root's pieces.
class TQsMarkCatalogKeeper;

struct RPointExportTools {
  TQsPSettings *Settings = nullptr;          // export and tracer settings, ViewScan, viewer units, TempDir
  TQsTools *Tools = nullptr;                 // PointExporter, PointsCatalogConverter, SectionTracer
  TQsScanPointsProcessor *Processor = nullptr;
  TQsObjectKeeper *Objects = nullptr;        // the limit box
  TScanPointsCatalogKeeper *Keeper = nullptr;
  TQsProject *Project = nullptr;             // the catalogs clipboard scans were saved to
  TQsMarkCatalogKeeper *Marks = nullptr;     // the open scans' mark catalogs
};

// The frame an export of aMarks writes, for its dialog: "registered frame"
// for a registered scan's marks, "the scan's own coordinates" for another
// scan's, "control marks" for the geodetic catalogue.
QString MarkExportFrame(const TQsMarkCatalog &aMarks);
// Why aFile may not take an export of marks, for a message; empty when it
// may. An open scan's points or mark file written over by an export would
// be pulled from under its scan, or would take marks in the registered
// frame and the registration's IDs past the catalog's own save and its
// questions.
QString MarkExportTargetFault(const RPointExportTools &aTools, const std::string &aFile);

// A write to aFile, the catalog an open clipboard scan other than aWriter
// was saved to (and that still holds it), asks first: written over, that
// scan is in memory only again. True when there is none or the user agrees.
bool AskWriteOverClipboardScan(const TQsProject &aProject, const std::string &aFile,
                               const TScanPointsCatalog *aWriter = nullptr);

// How a command ended.
enum class TExportCommandResult : int { ecrCancelled, ecrDone, ecrFailed };

// What the progress window says at the end of an export that wrote aCount
// points (or voxels): the count, and in plain words when it is none.
QString ExportWrittenText(int64_t aCount);

// The save dialog's filter of the export command.
extern const char *const kPointExportFilter;

// ActionExport: the save dialog, then RunPointExport.
TExportCommandResult ActionExportPoints(const RPointExportTools &aTools, QWidget *aOwner);
// The export filter (1..4) of a name's extension; 0 for any other.
int ExportFilterOfName(const QString &aFileName);
// ActionExport after the save dialog: aFileName chosen with filter
// aFilterIndex (1 point catalog, 2 DXF, 3 PTS, 4 TXT; any other, "All
// Files", takes the format from the name's extension and says when it has
// none of the four). Shows the parameters dialog, exports and waits for the
// user's OK.
TExportCommandResult RunPointExport(const RPointExportTools &aTools, QWidget *aOwner, const QString &aFileName,
                                    int aFilterIndex);
// ActionCopyToAutoCAD: counts, asks, exports the visible points to a DXF
// file in the temporary folder and imports it into a new CAD drawing.
TExportCommandResult RunCopyToAutoCAD(const RPointExportTools &aTools, QWidget *aOwner);
// ActionExportMarkCatalogToACAD: the save dialog, then
// RunExportMarkCatalogToACAD.
TExportCommandResult ActionExportMarkCatalogToACAD(const RPointExportTools &aTools, QWidget *aOwner,
                                                   TQsMarkCatalog &aMarkCatalog);
// Writes the catalog as DXF to aFileName and imports it into the CAD
// program; ends with "Complete success!" or the error box.
TExportCommandResult RunExportMarkCatalogToACAD(const RPointExportTools &aTools, QWidget *aOwner,
                                                TQsMarkCatalog &aMarkCatalog, const QString &aFileName);
// ActionSectionTracer: "Plan vectorization" modally.
void RunSectionTracer(const RPointExportTools &aTools, QWidget *aOwner);
