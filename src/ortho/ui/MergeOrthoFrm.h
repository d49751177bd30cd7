#pragma once
// "Create Coloured Orthophotomap": the image projects whose photographs
// colour the active ortho (with the picture of the one last clicked) and the
// options of the colour creator; "Preview" asks for a run on a reduced copy.
// The choices last for the run of the program in the merge settings.
#include <QDialog>

#include <functional>

class QCheckBox;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class TQsOSettingsMerge;
class TQsPrjImageManager;

class TMergeOrthoForm : public QDialog {
  Q_OBJECT
public:
  // aOrthoWidth and aOrthoHeight: the active ortho's size, for the preview's
  // size check. The manager and settings must outlive the dialog.
  TMergeOrthoForm(TQsPrjImageManager &aManager, TQsOSettingsMerge &aSettings, int32_t aOrthoWidth,
                  int32_t aOrthoHeight, QWidget *aParent = nullptr);

  void InitSettings();
  bool Preview() const { return FPreview; }
  // The preview factor that "Preview" accepted.
  int32_t PreviewFactor() const { return FPreviewFactor; }
  void SetScanMerge(bool aValue);
  // The colour-smoothing settings dialog; until one is given "Settings..."
  // stays disabled. It edits the settings and returns whether they changed.
  void SetOnSettings(std::function<bool(TQsOSettingsMerge &)> aEvent);

  void btnRunClick();
  void btnPreviewClick();

  QGroupBox *grpbxImageList = nullptr;
  QListWidget *chklstbxImages = nullptr;
  QPushButton *btnSelectAll = nullptr;
  QPushButton *btnReset = nullptr;
  QGroupBox *grpbxImage = nullptr;
  QFrame *pnlImage = nullptr;
  QLabel *imgImage = nullptr;
  QGroupBox *grpbxParams = nullptr;
  QCheckBox *chkbxPhotoFromScaner = nullptr;
  QCheckBox *chkbxStayGrayScale = nullptr;
  QCheckBox *chkbxUseOrthoChannel = nullptr;
  QCheckBox *chkbxUseBorder = nullptr;
  QLineEdit *edtBorder = nullptr;
  QCheckBox *chkbxUseTransformImage = nullptr;
  QCheckBox *chkbxUseTransformRegion = nullptr;
  QCheckBox *chkbxColorCorrection = nullptr;
  QPushButton *btnSettings = nullptr;
  QLabel *lblPreviewFactor = nullptr;
  QLineEdit *edtPreviewFactor = nullptr;
  QPushButton *btnRun = nullptr;
  QPushButton *btnPreview = nullptr;
  QPushButton *btnCancel = nullptr;

protected:
  void keyPressEvent(QKeyEvent *aEvent) override;

private:
  void chklstbxImagesClick(int aRow);
  void UseTransformImageClick();
  void UpdateSettingsButton();
  void btnSettingsClick();

  TQsPrjImageManager &FManager;
  TQsOSettingsMerge &FSettings;
  int32_t FOrthoWidth, FOrthoHeight;
  bool FPreview = false;
  int32_t FPreviewFactor = 0;
  std::function<bool(TQsOSettingsMerge &)> FOnSettings;
};

// A whole number typed in a box (blanks around it allowed); false otherwise.
bool ParseWholeNumber(const QString &aText, int32_t &aValue);
