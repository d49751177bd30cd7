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
  // Adds aFiles in order with the progress window open; the photo whose
  // reading failed or was stopped is removed again.
  void AddFiles(const QStringList &aFiles, bool aAdvancedEnabled, const QString &aStep);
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
  QWidget *FMainForm = nullptr;
  TImageCatalogsEvent FOnDeleteCatalog;
  TEvent FOnImagesChange;
};

// The program-wide photo list frame (set by the main window).
extern TQsImageFrame *QsImageFrame;

// The image-file masks of a folder listing ("*.jpg", any letter case), the
// subfolders first and depth first, each folder's names in sorted order.
std::vector<std::string> QsFindImageFiles(const std::string &aFolder);
