/*
 * Builds the Yes/No/Cancel questions and reports that stand between a mark catalog and its file,
 * and routes each save through the catalog's SaveChecked with those questions as callbacks.
 * SaveModifiedMarks sorts the modified catalogs three ways: all modified ones, those whose only
 * change is a registration's replaced IDs, and those with both edits and replaced IDs. From the
 * answers it picks which catalogs to write and whether the files' own IDs are kept. It then
 * collects the failed and kept writes into one closing message. ListedLines caps every catalog
 * list so that a long selection still fits in a message box.
 */
#include "points/ui/QsMarkSave.h"

#include <algorithm>
#include <filesystem>
#include <functional>

#include "foundation/ui/vrxDialogs.h"
#include "points/ui/QsSaveInPlace.h"
#include "scans/ScanPointsCatalog.h"

namespace {
constexpr uint16_t kYesNo = 3;        // Yes and No of the message box table
constexpr uint16_t kYesNoCancel = 11; // Yes, No and Cancel
constexpr uint16_t kOk = 4;
constexpr int kListedCatalogs = 11; // the question names at most this many

QString FileNameOf(const TQsMarkCatalog &aCatalog) {
  return QString::fromStdString(std::filesystem::path(aCatalog.FileName()).filename().string());
}
} // namespace

// Gives "1 mark" for exactly one and the plural otherwise: 0 gives "0 marks", 5 gives "5 marks".
QString MarkCountText(int32_t aCount) {
  return aCount == 1 ? QStringLiteral("1 mark") : QStringLiteral("%1 marks").arg(aCount);
}

QString MarkCatalogScanName(const TQsMarkCatalog &aCatalog) {
  if (aCatalog.PointsCatalog())
    return QString::fromStdString(aCatalog.PointsCatalog()->Name());
  // A catalog with no points catalog and the file "dir/st4.qpm" is named "st4".
  return QString::fromStdString(std::filesystem::path(aCatalog.FileName()).stem().string());
}

bool AskWritePartlyReadMarks(const TQsMarkCatalog &aCatalog, const QString &aScanName) {
  const QString file = QString::fromStdString(std::filesystem::path(aCatalog.FileName()).filename().string());
  const QString scan = aScanName.isEmpty() ? MarkCatalogScanName(aCatalog) : aScanName;
  // An ErrorLine of zero or less means no damaged line is known. The question then says the file
  // could not be read at all, instead of naming a line and a count of lost lines.
  if (aCatalog.ErrorLine() <= 0)
    return ShowDlg(QStringLiteral("The mark file %2 of scan \"%1\" could not be read; the scan now holds %3 marks. "
                                  "Writing them replaces the file and whatever it holds.\nWrite %2 all the same?")
                       .arg(scan, file)
                       .arg(aCatalog.Count()),
                   dkWarning, kYesNo) == mrYes;
  // QString::arg fills the lowest-numbered placeholders first, so arg(scan, file) takes %1 and %2.
  // The later calls take %3 (error line), %4 (mark count) and %5 (unread lines).
  return ShowDlg(QStringLiteral("The mark file %2 of scan \"%1\" was read only up to its damaged line %3; the scan "
                                "now holds %4 marks. Writing them replaces the file and loses its %5 lines from "
                                "line %3 on.\nWrite %2 all the same?")
                     .arg(scan, file)
                     .arg(aCatalog.ErrorLine())
                     .arg(aCatalog.Count())
                     .arg(aCatalog.UnreadLines()),
                 dkWarning, kYesNo) == mrYes;
}

bool AskReplaceChangedMarks(const TQsMarkCatalog &aCatalog, const QString &aScanName) {
  const QString file = QString::fromStdString(std::filesystem::path(aCatalog.FileName()).filename().string());
  const QString scan = aScanName.isEmpty() ? MarkCatalogScanName(aCatalog) : aScanName;
  // Only the opening clause depends on whether the file was read. Both forms share the counts and
  // the question.
  const QString what = aCatalog.FileRead()
                           ? QStringLiteral("The mark file %2 of scan \"%1\" changed on disk since the scan read it")
                           : QStringLiteral("The mark file %2 of scan \"%1\" was not read by the scan");
  return ShowDlg((what + QStringLiteral(": it holds %3, the scan %4. Writing the scan's marks replaces the file "
                                        "and loses whatever else it holds.\nWrite %2 all the same?"))
                     .arg(scan, file, MarkCountText(aCatalog.FileMarkCount()), QString::number(aCatalog.Count())),
                 dkWarning, kYesNo) == mrYes;
}

bool AskReplaceModifiedGeoMarks(const TQsMarkCatalog &aGeoCatalog, const QString &aFileName) {
  // An unmodified geodetic catalog loses nothing, so the replacement goes ahead without asking.
  if (!aGeoCatalog.Modified())
    return true;
  return ShowDlg(QStringLiteral("The project's control marks were changed (%1) and are not saved in the project: "
                                "reading %2 replaces them.\nReplace them all the same?")
                     .arg(MarkCountText(aGeoCatalog.Count()),
                          QString::fromStdString(std::filesystem::path(aFileName.toStdString()).filename().string())),
                 dkWarning, kYesNo) == mrYes;
}

QString MarkWriteFailureText(const TQsMarkCatalog &aCatalog, const QString &aFile) {
  // The catalog's write fault goes on its own line, and only when it is not empty.
  return QStringLiteral("Writing file error!\nNot written: ") + aFile +
         (aCatalog.WriteFault().empty() ? QString() : "\n" + QString::fromStdString(aCatalog.WriteFault()));
}

QString KeptMarksReason(const TQsMarkCatalog &aCatalog) {
  // The checks run in order and the first one that holds gives the reason. A catalog that has a
  // file, was not declined in place and is unchanged on disk is reported as read only up to a
  // damaged line.
  if (!aCatalog.HasFile())
    return QStringLiteral("its scan is kept only in memory: save the scan first, its marks are written beside it");
  if (aCatalog.InPlaceDeclined())
    return QStringLiteral("its folder takes no new file, and the file itself was not to be written");
  if (!aCatalog.FileChangedOnDisk())
    return QStringLiteral("read only up to a damaged line, kept as the file holds them");
  return aCatalog.FileRead() ? QStringLiteral("its file changed on disk, kept as it is")
                             : QStringLiteral("its file was not read, kept as it is");
}

bool AskWriteMarksInPlace(const TQsMarkCatalog &aCatalog) {
  return AskSaveInPlace(QString::fromStdString(aCatalog.FileName()), TInPlaceSubject::ipMarks) == mrYes;
}

TQsMarkCatalog::TSaveResult SaveMarkCatalogAsking(TQsMarkCatalog &aCatalog, bool aKeepFileIDs) {
  // SaveChecked decides which of the three questions, if any, it asks. Each lambda uses the
  // default scan name, and the catalog reference lives for the whole call.
  return aCatalog.SaveChecked([&aCatalog] { return AskWritePartlyReadMarks(aCatalog); },
                              [&aCatalog] { return AskReplaceChangedMarks(aCatalog); }, aKeepFileIDs,
                              [&aCatalog] { return AskWriteMarksInPlace(aCatalog); });
}

namespace {
// One line per catalog (aLine), at most kListedCatalogs, then how many more.
QString ListedLines(const std::vector<TQsMarkCatalog *> &aCatalogs,
                    const std::function<QString(const TQsMarkCatalog &)> &aLine) {
  QString list;
  for (size_t i = 0; i < aCatalogs.size(); ++i) {
    if (int(i) == kListedCatalogs) {
      list += QStringLiteral("\n... (%1 more)").arg(aCatalogs.size() - i);
      break;
    }
    list += QLatin1Char('\n') + aLine(*aCatalogs[i]);
  }
  return list;
}
} // namespace

QString RenumberedLines(const std::vector<TQsMarkCatalog *> &aCatalogs) {
  return ListedLines(aCatalogs, [](const TQsMarkCatalog &c) {
    // Shows the replaced ID count out of the catalog's total marks, and notes when the catalog
    // also holds edits.
    return QStringLiteral("%1 (scan \"%2\", %3 of %4 marks%5)")
        .arg(FileNameOf(c), MarkCatalogScanName(c))
        .arg(c.ReplacedIDCount())
        .arg(c.Count())
        .arg(c.Changes().Edited ? QStringLiteral(", also edited") : QString());
  });
}

TRegistrationIDs AskRegistrationIDs(const std::vector<TQsMarkCatalog *> &aCatalogs, const QString &aLead) {
  std::vector<TQsMarkCatalog *> renumbered;
  bool edited = false;
  // Null entries are skipped. Only modified catalogs that have a file and at least one replaced ID
  // are named. edited records whether any named catalog also carries edits, which decides the
  // closing clause of the question.
  for (TQsMarkCatalog *c : aCatalogs)
    if (c && c->Modified() && c->HasFile() && c->ReplacedIDCount() > 0) {
      renumbered.push_back(c);
      edited = edited || c->Changes().Edited;
    }
  if (renumbered.empty())
    return TRegistrationIDs::riNone;
  // The files' IDs name the targets in the user's other records: a
  // registration's numbering written over them makes one ID name different
  // targets in different files.
  const int32_t answer =
      ShowDlg((aLead.isEmpty() ? QString() : aLead + QLatin1Char('\n')) +
                  QStringLiteral("A registration replaced the IDs their files hold of marks in these mark catalogs:") +
                  RenumberedLines(renumbered) +
                  QStringLiteral("\nWrite the registration's IDs into the files? No keeps the IDs the files hold") +
                  (edited ? QStringLiteral(" and writes the other changes with them.") : QStringLiteral(".")),
              dkConfirmation, kYesNoCancel);
  // Any answer other than Yes or No, such as Cancel or closing the box, gives riCancel.
  if (answer == mrYes)
    return TRegistrationIDs::riWrite;
  if (answer == mrNo)
    return TRegistrationIDs::riKeepFileIDs;
  return TRegistrationIDs::riCancel;
}

namespace {
// "file (scan "name", N marks[, what])" lines, at most kListedCatalogs.
QString CatalogLines(const std::vector<TQsMarkCatalog *> &aCatalogs, bool aNoteRenumbering) {
  return ListedLines(aCatalogs, [aNoteRenumbering](const TQsMarkCatalog &c) {
    QString what;
    if (aNoteRenumbering) {
      const TQsMarkCatalog::RChanges changes = c.Changes();
      if (changes.IDsReplaced)
        what = changes.Edited ? QStringLiteral(", changed, and IDs replaced by a registration")
                              : QStringLiteral(", IDs replaced by a registration");
    }
    return QStringLiteral("%1 (scan \"%2\", %3%4)")
        .arg(FileNameOf(c), MarkCatalogScanName(c), MarkCountText(c.Count()), what);
  });
}
} // namespace

bool SaveModifiedMarks(const std::vector<TQsMarkCatalog *> &aCatalogs, const QString &aNotDone) {
  std::vector<TQsMarkCatalog *> modified, renumbered, mixed;
  // renumbered holds catalogs whose only change is replaced IDs. mixed holds those with edits as
  // well. Both are subsets of modified.
  for (TQsMarkCatalog *c : aCatalogs)
    if (c && c->Modified()) {
      modified.push_back(c);
      const TQsMarkCatalog::RChanges changes = c->Changes();
      if (changes.IDsReplaced)
        (changes.Edited ? mixed : renumbered).push_back(c);
    }
  if (modified.empty())
    return true;
  // A registration's IDs written over the file's make its IDs name other
  // targets: the user says apart whether the new IDs go. Where nothing
  // else stands at the door, this question is that one; else Yes asks it.
  const bool idsAsked = renumbered.size() + mixed.size() > 0 && renumbered.size() < modified.size();
  QString lead = QStringLiteral("Modified mark catalogs are present!") + CatalogLines(modified, true) +
                 QStringLiteral("\nSave modified mark catalogs?");
  if (!renumbered.empty() || !mixed.empty())
    lead += idsAsked ? QStringLiteral(" No keeps the IDs their files hold; Yes asks whether the registration's IDs "
                                      "are written.")
                     : QStringLiteral(" Yes writes the registration's IDs; No keeps the IDs their files hold.");
  const int32_t answer = ShowDlg(lead, dkConfirmation, kYesNoCancel);
  // Cancel or a closed box returns before anything is written.
  if (answer != mrYes && answer != mrNo)
    return false;
  // No writes no edit, and keeps the IDs the files hold: of marks that are
  // otherwise as a file held them, only one that file is not (the scan was
  // saved under another name) is written, so that it holds them too.
  bool keepFileIDs = answer == mrNo;
  // Replacing the list leaves every edited and mixed catalog unwritten on No. Only the
  // renumbered-only ones go on to SaveMarkCatalogAsking, with keepFileIDs true.
  if (answer == mrNo)
    modified = renumbered;
  else if (idsAsked) {
    QString question;
    if (!renumbered.empty())
      question = QStringLiteral("A registration replaced the IDs of these mark catalogs; their marks are otherwise "
                                "as their files hold them:") +
                 CatalogLines(renumbered, false);
    if (!mixed.empty())
      question += (question.isEmpty() ? QString() : QStringLiteral("\n")) +
                  QStringLiteral("A registration replaced IDs their files hold in these edited mark catalogs:") +
                  RenumberedLines(mixed);
    question += QStringLiteral("\nWrite their new IDs too? No keeps the IDs their files hold.");
    if (!mixed.empty())
      question += QStringLiteral(" The edits are written with them.");
    // Cancel here also returns before any write. No keeps the files' IDs for every modified
    // catalog, edited ones included.
    const int32_t ids = ShowDlg(question, dkConfirmation, kYesNoCancel);
    if (ids != mrYes && ids != mrNo)
      return false;
    keepFileIDs = ids == mrNo;
  }
  QStringList failed, kept;
  for (TQsMarkCatalog *c : modified)
    switch (SaveMarkCatalogAsking(*c, keepFileIDs)) {
    case TQsMarkCatalog::TSaveResult::srFailed:
      // The write fault, when present, is appended in brackets after the file name.
      failed << FileNameOf(*c) +
                    (c->WriteFault().empty() ? QString() : QStringLiteral(" (%1)").arg(QString::fromStdString(c->WriteFault())));
      break;
    case TQsMarkCatalog::TSaveResult::srKept:
      kept << FileNameOf(*c) + QStringLiteral(" (") + KeptMarksReason(*c) + QStringLiteral(")");
      break;
    default:
      break;
    }
  // Returns true only when every catalog on the list was written, which lets the caller's action
  // go on.
  if (failed.isEmpty() && kept.isEmpty())
    return true;
  QString text;
  if (!failed.isEmpty())
    text += QStringLiteral("Writing file error! Not written: ") + failed.join(QStringLiteral(", ")) +
            QStringLiteral("\n");
  if (!kept.isEmpty())
    text += QStringLiteral("Not written: ") + kept.join(QStringLiteral(", ")) + QStringLiteral("\n");
  // A non-empty aNotDone replaces the default closing line.
  text += aNotDone.isEmpty()
              ? QStringLiteral("Nothing was closed: the marks are still open. Answer No to close without them.")
              : aNotDone;
  // The box shows the error kind when any write failed and the warning kind when files were only
  // kept. Either way the caller is told to stop.
  ShowDlg(text, failed.isEmpty() ? dkWarning : dkError, kOk);
  return false;
}
