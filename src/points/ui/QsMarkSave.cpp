#include "points/ui/QsMarkSave.h"

#include <filesystem>

#include "foundation/ui/vrxDialogs.h"
#include "scans/ScanPointsCatalog.h"

namespace {
constexpr uint16_t kYesNo = 3; // Yes and No of the message box table
} // namespace

QString MarkCatalogScanName(const TQsMarkCatalog &aCatalog) {
  if (aCatalog.PointsCatalog())
    return QString::fromStdString(aCatalog.PointsCatalog()->Name());
  return QString::fromStdString(std::filesystem::path(aCatalog.FileName()).stem().string());
}

bool AskWritePartlyReadMarks(const TQsMarkCatalog &aCatalog, const QString &aScanName) {
  const QString file = QString::fromStdString(std::filesystem::path(aCatalog.FileName()).filename().string());
  const QString scan = aScanName.isEmpty() ? MarkCatalogScanName(aCatalog) : aScanName;
  if (aCatalog.ErrorLine() <= 0)
    return ShowDlg(QStringLiteral("The mark file %2 of scan \"%1\" could not be read; the scan now holds %3 marks. "
                                  "Writing them replaces the file and whatever it holds.\nWrite %2 all the same?")
                       .arg(scan, file)
                       .arg(aCatalog.Count()),
                   dkWarning, kYesNo) == mrYes;
  return ShowDlg(QStringLiteral("The mark file %2 of scan \"%1\" was read only up to its damaged line %3; the scan "
                                "now holds %4 marks. Writing them replaces the file and loses its %5 lines from "
                                "line %3 on.\nWrite %2 all the same?")
                     .arg(scan, file)
                     .arg(aCatalog.ErrorLine())
                     .arg(aCatalog.Count())
                     .arg(aCatalog.UnreadLines()),
                 dkWarning, kYesNo) == mrYes;
}

TQsMarkCatalog::TSaveResult SaveMarkCatalogAsking(TQsMarkCatalog &aCatalog) {
  return aCatalog.SaveChecked([&aCatalog] { return AskWritePartlyReadMarks(aCatalog); });
}
