#pragma once
// Saving a scan's mark catalog from any page: every command that writes a
// ".qpm" goes through the catalog's one check (SaveChecked) and, for a
// catalog read only up to a damaged line or a file changed on disk since it
// was read, through the questions here.
#include <QString>

#include <vector>

#include "points/QsMarkCatalog.h"

// "1 mark", "N marks".
QString MarkCountText(int32_t aCount);
// The scan's name: its points catalog's, else the mark file's name without
// its extension.
QString MarkCatalogScanName(const TQsMarkCatalog &aCatalog);
// Asks whether a catalog read only up to a damaged line may replace its
// file, naming the line and the lines that would be lost. Yes: true.
bool AskWritePartlyReadMarks(const TQsMarkCatalog &aCatalog, const QString &aScanName = QString());
// Asks whether the catalog may replace its file that changed on disk since
// the catalog read it (or that it never read), naming the marks of both.
bool AskReplaceChangedMarks(const TQsMarkCatalog &aCatalog, const QString &aScanName = QString());
// Asks whether aCatalog's file, whose folder takes no new file, may be
// written in place (the question a scan's save asks). Yes: true.
bool AskWriteMarksInPlace(const TQsMarkCatalog &aCatalog);
// A failed write of aCatalog's marks to aFile (its file, or an export's):
// "Writing file error!", the file, and the cause the catalog found.
QString MarkWriteFailureText(const TQsMarkCatalog &aCatalog, const QString &aFile);
// Why SaveChecked kept aCatalog off its file (srKept), for a report line.
QString KeptMarksReason(const TQsMarkCatalog &aCatalog);
// Saves aCatalog through its check, asking as above; with aKeepFileIDs
// with the IDs its file holds where a registration renumbered the marks.
TQsMarkCatalog::TSaveResult SaveMarkCatalogAsking(TQsMarkCatalog &aCatalog, bool aKeepFileIDs = false);
// What a writer does with a registration's IDs.
enum class TRegistrationIDs : int32_t { riNone, riWrite, riKeepFileIDs, riCancel };
// Before a writer puts aCatalogs into their files: those of them that
// carry a registration's IDs in place of the IDs their files hold are named
// (aLead opens the question) in one Yes / No / Cancel question. Yes writes
// the new IDs, No keeps the files' IDs (and writes any other change with
// them). riNone when none carries such IDs: nothing is asked.
TRegistrationIDs AskRegistrationIDs(const std::vector<TQsMarkCatalog *> &aCatalogs, const QString &aLead = QString());
// "st4.qpm (scan "st4", 8 of 9 marks[, also edited])" lines.
QString RenumberedLines(const std::vector<TQsMarkCatalog *> &aCatalogs);
// Before a door drops catalogs (Exit, closing scans, opening a project,
// importing over them): the modified ones among aCatalogs are named in one
// Yes / No / Cancel question, those whose IDs a registration replaced said
// so, and Yes saves each as above. Where some carry nothing but a
// registration's new IDs beside others with edits, Yes asks once more
// whether the new IDs go too: No leaves the files of those renumbered only
// as they are, and writes the edited ones with the IDs their files hold. True lets the
// door go on: nothing modified, No, or every one written. Cancel, or a
// catalog not written (a failed write is told, as is a file the user kept),
// gives false: nothing is to be dropped then; aNotDone (else a line for
// closing) ends the message that says so.
bool SaveModifiedMarks(const std::vector<TQsMarkCatalog *> &aCatalogs, const QString &aNotDone = QString());
// Before the marks of aFileName replace the geodetic catalogue (the
// project's control marks): changes not saved in the project are named in a
// Yes / No question. True when there are none or on Yes.
bool AskReplaceModifiedGeoMarks(const TQsMarkCatalog &aGeoCatalog, const QString &aFileName);
