#pragma once
// The general settings dialog: the AutoCAD variant and the application
// temporary folder, the two kernel settings that belong to no module.
#include <QDialog>
#include <QStringList>

#include <functional>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;
class QTreeWidget;
class TQsKernelSettings;

// The AutoCAD variants in the order of their stored numbers.
const QStringList &AcadVersionCaptions();

// Chooses a folder (caption, start folder); empty when cancelled. Tests set a
// hook that answers in place of the dialog.
using TFolderDialogHook = std::function<QString(const QString &aCaption, const QString &aFolder)>;
void SetFolderDialogHook(TFolderDialogHook aHook);

class TQsSettingsForm : public QDialog {
  Q_OBJECT
public:
  // aSettings is the kernel's, not owned.
  explicit TQsSettingsForm(TQsKernelSettings *aSettings, QWidget *aParent = nullptr);

  // Whether the controls of a page are enabled; writing sets them all.
  bool PageEnabled(int aPage) const;
  void SetPageEnabled(int aPage, bool aValue);
  int ActivePage() const;

  QTreeWidget *trvExplorer() const { return FtrvExplorer; }
  QComboBox *cmbxAutoCADVersion() const { return FcmbxAutoCADVersion; }
  QLineEdit *edtTempPath() const { return FedtTempPath; }
  QPushButton *btnTempPath() const { return FbtnTempPath; }
  QPushButton *btnDefault() const { return FbtnDefault; }
  QPushButton *btnOk() const { return FbtnOk; }
  QPushButton *btnCancel() const { return FbtnCancel; }

  void trvExplorerClick();
  void btnTempPathClick();
  void btnDefaultClick();
  void btnOkClick();

protected:
  void keyPressEvent(QKeyEvent *aEvent) override;

private:
  TQsKernelSettings *FSettings;
  QTreeWidget *FtrvExplorer = nullptr;
  QStackedWidget *FPageControl = nullptr;
  QComboBox *FcmbxAutoCADVersion = nullptr;
  QLineEdit *FedtTempPath = nullptr;
  QPushButton *FbtnTempPath = nullptr;
  QPushButton *FbtnDefault = nullptr;
  QPushButton *FbtnOk = nullptr;
  QPushButton *FbtnCancel = nullptr;
};
