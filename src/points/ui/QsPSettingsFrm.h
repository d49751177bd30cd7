#pragma once
// The points settings dialog: a tree of three pages (general, objects,
// paths) over the points module's settings. Nothing reaches the settings
// before OK; OK validates, stores and writes them to the registry.
#include <QDialog>

#include "foundation/vrxClasses.h"

class QCheckBox;
class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;
class QTreeWidget;
class TQsPSettings;

class TQsPSettingsForm : public QDialog {
  Q_OBJECT
public:
  // aSettings is the module root's settings object; not owned.
  explicit TQsPSettingsForm(TQsPSettings *aSettings, QWidget *aParent = nullptr);

  // Shows page aIndex (0..2) and remembers it in the settings' ActivePage.
  void ShowPage(int aIndex);
  int ActivePageIndex() const;
  TColor SwatchColor(const QFrame *aSwatch) const;

  QTreeWidget *tvSettings = nullptr;
  QStackedWidget *pgctrlSettings = nullptr;
  QComboBox *cmbxView3D = nullptr;
  QLineEdit *edtHistorySize = nullptr;
  QCheckBox *chkbxTimerUpdate = nullptr;
  QLineEdit *edtPointCloudSize = nullptr;
  QFrame *shpMeasuringMarkActiveColor = nullptr;
  QFrame *shpMeasuringMarkGeoColor = nullptr;
  QFrame *shpMeasuringMarkScanColor = nullptr;
  QCheckBox *chkbxSaveLimitBox = nullptr;
  QLineEdit *edtMergeProjectPath = nullptr;
  QPushButton *btnMergeProjectPath = nullptr;
  QPushButton *btnDefault = nullptr;
  QPushButton *btnOk = nullptr;
  QPushButton *btnCancel = nullptr;

protected:
  bool eventFilter(QObject *aObject, QEvent *aEvent) override;

private:
  QWidget *MakePage(const QString &aTitle);
  void LoadControls(const TQsPSettings &aSettings);
  void BrowseMergePath();
  void LoadDefaults();
  void Ok();
  // Fails: the first page, the field focused, the error box.
  void Refuse(QLineEdit *aField, const QString &aMessage);

  TQsPSettings *FSettings = nullptr;
};
