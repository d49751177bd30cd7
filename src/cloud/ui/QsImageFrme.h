#pragma once
// The photo list of the photo cloud: adds photos one by one or a folder at a
// time, removes the selected ones or all, shows the chosen photo below the
// list. Holds no model state: the photo catalogue lives in the facade.
#include <QWidget>

#include <cstdint>
#include <vector>

#include "cloud/QsITypes.h"

class QGroupBox;
class QKeyEvent;
class QLabel;
class QTableWidget;

class TQsImageFrame : public QWidget {
  Q_OBJECT
public:
  explicit TQsImageFrame(QWidget *aParent = nullptr);

  void InitFrame();
  void ShowImages();
  // Delete removes the selected photos while the list has the focus; Ctrl+A
  // selects every photo. True when the key was taken.
  bool FrameKeyDown(QKeyEvent *aEvent);
  void WMClose();
  void acnOpenImages();
  void acnOpenImagesFolder();
  void acnDeleteImage();
  void acnDeleteAllImages();
  // Shows every selected photo in turn in the preview (the last one stays).
  void strgrdCloudImagesDblClick();

  QWidget *MainForm() const { return FMainForm; }
  void SetMainForm(QWidget *v) { FMainForm = v; }
  QTableWidget *strgrdCloudImages() const { return FstrgrdCloudImages; }
  QLabel *imgImage() const { return FimgImage; }
  void SetOnDeleteCatalog(TImageCatalogsEvent e) { FOnDeleteCatalog = std::move(e); }
  // Fired after the list was filled anew (photos added or removed).
  void SetOnImagesChange(TEvent e) { FOnImagesChange = std::move(e); }

protected:
  void resizeEvent(QResizeEvent *aEvent) override;

private:
  // Adds aFiles in order with the progress window open. A file that is no
  // regular file or cannot be read is left out and the others added; the
  // photo being read when the user stopped is removed again and ends the
  // adding. A file that is a photograph already listed or offered under
  // another name (a link to it) is left out. Every file left out (those of
  // aLeftOut, "file: reason", too) is named with its reason in one message at
  // the end, followed by aNotes.
  void AddFiles(const QStringList &aFiles, bool aAdvancedEnabled, const QString &aStep, QStringList aLeftOut = {},
                const QString &aNotes = QString());
  void SelectionFromGrid();
  void FrameResize();
  TQsIImageCatalog *Catalog() const;

  QGroupBox *FGroup = nullptr;
  QTableWidget *FstrgrdCloudImages = nullptr;
  QLabel *FlblImage = nullptr;
  QLabel *FimgImage = nullptr;
  std::vector<bool> FDumpSelection;
  int32_t FLastRow = 0;
  bool FFilling = false;
  bool FAdding = false;
  std::vector<int32_t> FAddErrors; // the catalogue's errors while one photo is added
  QWidget *FMainForm = nullptr;
  TImageCatalogsEvent FOnDeleteCatalog;
  TEvent FOnImagesChange;
};

// The program-wide photo list frame (set by the main window).
extern TQsImageFrame *QsImageFrame;

// The image files of a folder listing ("*.jpg", any letter case), the
// subfolders first and depth first, each folder's names in sorted order.
// The listing stays inside aFolder and reads each folder once, under its own
// path: links to folders are not followed, and those that lead out of
// aFolder (up to "/") go to aOutsideLinks when given. Regular files only: other entries of
// that name that are not folders (a FIFO, a device, a broken link) go to
// aNotRegular when given.
std::vector<std::string> QsFindImageFiles(const std::string &aFolder, std::vector<std::string> *aNotRegular = nullptr,
                                          std::vector<std::string> *aOutsideLinks = nullptr);
