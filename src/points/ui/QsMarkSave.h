#pragma once
// Saving a scan's mark catalog from any page: every command that writes a
// ".qpm" goes through the catalog's one check (SaveChecked) and, for a
// catalog read only up to a damaged line, through the one question here.
#include <QString>

#include "points/QsMarkCatalog.h"

// The scan's name: its points catalog's, else the mark file's name without
// its extension.
QString MarkCatalogScanName(const TQsMarkCatalog &aCatalog);
// Asks whether a catalog read only up to a damaged line may replace its
// file, naming the line and the lines that would be lost. Yes: true.
bool AskWritePartlyReadMarks(const TQsMarkCatalog &aCatalog, const QString &aScanName = QString());
// Saves aCatalog through its check, asking as above.
TQsMarkCatalog::TSaveResult SaveMarkCatalogAsking(TQsMarkCatalog &aCatalog);
