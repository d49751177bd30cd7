/*
 * Declares the about dialog, which is filled entirely through its setters. SetAppInfo writes the
 * name, version, makers and legal notice; each site setter keeps an address and shows it;
 * SetPicture fills the picture area. The click handlers open the kept addresses and are called
 * from the dialog's own eventFilter.
 */
#pragma once
// The about box: the splash picture, the application name, version with the
// platform, the makers, the legal notice and two web links.
#include <QDialog>
#include <QImage>

class QLabel;
class QPushButton;
class TApplicationInfo;

class TAboutForm : public QDialog {
  Q_OBJECT
public:
  explicit TAboutForm(QWidget *aParent = nullptr);

  const TApplicationInfo *AppInfo() const { return FAppInfo; }
  // Fills the labels from aValue (not owned).
  void SetAppInfo(const TApplicationInfo *aValue);
  const QString &ProgramSite() const { return FProgramSite; }
  void SetProgramSite(const QString &aValue);
  const QString &VendroluxSite() const { return FVendroluxSite; }
  void SetVendroluxSite(const QString &aValue);
  void SetPicture(const QImage &aPicture);

  // These expose the dialog's labels and button to outside code; the dialog owns all of them.
  QLabel *lblApplicationName() const { return FlblApplicationName; }
  QLabel *lblVersion() const { return FlblVersion; }
  QLabel *lblCreators() const { return FlblCreators; }
  QLabel *lblCopyright() const { return FlblCopyright; }
  QLabel *lblProgramSite() const { return FlblProgramSite; }
  QLabel *lblSite() const { return FlblSite; }
  QPushButton *btnOk() const { return FbtnOk; }

  // Each opens the kept address of its link and is called by eventFilter when a mouse button is
  // released over the matching label.
  void lblProgramSiteClick();
  void lblSiteClick();

protected:
  bool eventFilter(QObject *aObject, QEvent *aEvent) override;
  void keyPressEvent(QKeyEvent *aEvent) override;

private:
  // Not owned: whatever it points to must outlive any read through AppInfo().
  const TApplicationInfo *FAppInfo = nullptr;
  QString FProgramSite;
  QString FVendroluxSite;
  QLabel *FimgSplash = nullptr;
  QLabel *FlblApplicationName = nullptr;
  QLabel *FlblVersion = nullptr;
  QLabel *FlblCreators = nullptr;
  QLabel *FlblCopyright = nullptr;
  QLabel *FlblProgramSite = nullptr;
  QLabel *FlblSite = nullptr;
  QPushButton *FbtnOk = nullptr;
};
