/*
 * Asks whether a save may write directly into an existing file whose folder takes no new file. It
 * builds one of two texts, for a scan or for a mark file, naming the file and what an interrupted
 * write would leave, and shows it in a confirmation box. A scan gets Yes, No and Cancel; marks get
 * Yes and No only. The box's modal result is returned unchanged, for the caller to compare with
 * mrYes or mrNo.
 */
#include "points/ui/QsSaveInPlace.h"

#include <QPushButton>

#include <memory>

#include "foundation/ui/vrxDialogs.h"

namespace {
constexpr uint16_t kYesNo = 3;        // Yes and No of the message box table
constexpr uint16_t kYesNoCancel = 11; // Yes, No and Cancel
} // namespace

int32_t AskSaveInPlace(const QString &aFile, TInPlaceSubject aSubject) {
  const bool scan = aSubject == TInPlaceSubject::ipScan;
  const QString text =
      scan ? "The folder of the scan\n" + aFile +
                 "\ntakes no new file, so the save writes into the scan's file itself. It is not protected: a crash, "
                 "a kill or a power cut during the save leaves a file that is neither the old scan nor the edited "
                 "one, and once it has begun the save cannot be cancelled.\n"
                 "Yes writes into the file; \"Save As...\" saves the scan under another name."
           : "The folder of the mark file\n" + aFile +
                 "\ntakes no new file, so the save writes into the mark file itself. It is not protected: a crash, "
                 "a kill or a power cut during the save leaves a file that holds neither the old marks nor the "
                 "edited ones.\nYes writes into the file; No leaves it as it is, and the marks unsaved.";
  bool checked = false;
  std::unique_ptr<TCustomDlgForm> box =
      CreateDlg(text, dkConfirmation, scan ? kYesNoCancel : kYesNo, QString(), checked);
  // The button is found by its caption "No". Only the caption changes, so a click on "Save As..."
  // still returns the No result, which callers read as saving under another name.
  if (scan)
    for (int i = 0; i < box->BtnCount(); ++i)
      if (box->GetButton(i)->text() == QStringLiteral("No"))
        box->GetButton(i)->setText(QStringLiteral("Save As..."));
  return box->exec();
}
