#pragma once
// Edits the module's view, grid, logo, unit and camera-folder settings; OK writes them, Cancel keeps only the unit.
// Run: TSettingsOrthoForm f(settings); if (f.exec() == QDialog::Accepted) /* apply the mark colour and width */;
#include <QDialog>

#include "foundation/vrxClasses.h"

class QCheckBox;
class QComboBox;
class QFrame;
class QLineEdit;
class QPushButton;
class QSlider;
class QStackedWidget;
class QTreeWidget;
class TQsOSettings;
class TUpDown;

class TSettingsOrthoForm : public QDialog {
  Q_OBJECT
public:
  // aSettings is the ortho module's settings object; not owned.
  explicit TSettingsOrthoForm(TQsOSettings &aSettings, QWidget *aParent = nullptr);

  // Shows page aIndex (0 module, 1 paths) and remembers it in ActivePage.
  void ShowPage(int aIndex);
  TColor ShapeColor(const QFrame *aShape) const;

  QTreeWidget *tvSettings = nullptr;
  QStackedWidget *pgctrlSettings = nullptr;
  QSlider *trkbrMarkWidth = nullptr;
  QLineEdit *edtMarkWidth = nullptr;
  QFrame *shpMarkColor = nullptr;
  QFrame *shpRegionColor = nullptr;
  QFrame *shpBGColor = nullptr;
  QFrame *shpOrthoPointActiveColor = nullptr;
  QFrame *shpOrthoPointPassiveColor = nullptr;
  QComboBox *cmbxGridStep = nullptr;
  QFrame *shpGridColor = nullptr;
  QCheckBox *chkbxSaveGrid = nullptr;
  QCheckBox *chkbxSaveLabel = nullptr;
  TUpDown *udbtnGridWeight = nullptr;
  QLineEdit *edtGridWeight = nullptr;
  TUpDown *udbtnFontSize = nullptr;
  QLineEdit *edtFontSize = nullptr;
  QCheckBox *chkbxSaveLogo = nullptr;
  QComboBox *cmbxUnits = nullptr;
  QLineEdit *edtCamerasPath = nullptr;
  QPushButton *btnCamerasPath = nullptr;
  QPushButton *btnDefault = nullptr;
  QPushButton *btnOk = nullptr;
  QPushButton *btnCancel = nullptr;

protected:
  bool eventFilter(QObject *aObject, QEvent *aEvent) override;

private:
  QWidget *MakePage(const QString &aTitle);
  void LoadControls(const TQsOSettings &aSettings);
  void SaveGridChanged();
  void MarkWidthExit();
  // The box of an up-down after a change: a whole number in range moves
  // the up-down, anything else is replaced by the up-down's position.
  static void UpDownBoxChanged(QLineEdit *aBox, TUpDown *aUpDown);
  void BrowseCamerasPath();
  void LoadDefaults();
  void OkClick();

  TQsOSettings &FSettings;
};
