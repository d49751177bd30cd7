#pragma once
// "Import data package": the photographs to import, the camera XML file and
// the image-data (".kvb") file of an outside photogrammetry run. The dialog
// reads both files as they are chosen; OK needs the camera of every listed
// photograph (the orientation may stay empty: such photographs come in
// without orientation).
#include <QDialog>
#include <QStringList>

#include "ortho/QsImageDataImport.h"

class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;

class TImportImageDataForm : public QDialog {
  Q_OBJECT
public:
  explicit TImportImageDataForm(QWidget *aParent = nullptr);
  ~TImportImageDataForm() override;

  // The listed photograph aNumber's camera (none without camera data) and
  // orientation.
  TKvCamera *GetCamera(int32_t aNumber) const { return FPackage.GetCamera(aNumber); }
  REVO GetEVO(int32_t aNumber) const { return FPackage.GetEVO(aNumber); }
  const TImageDataPackage &Package() const { return FPackage; }
  int ImageCount() const;

  // The work of the buttons once their file dialogs have answered.
  void SetImageFiles(const QStringList &aFiles);
  void OpenDataXML(const QString &aFileName);
  void OpenDataKVB(const QString &aFileName);

  QListWidget *lstbxImages = nullptr;
  QPushButton *btnAddImage = nullptr;
  QPushButton *btnDeleteImage = nullptr;
  QLineEdit *edtDataXML = nullptr;
  QPushButton *btnOpenDataXML = nullptr;
  QLineEdit *edtDataKVB = nullptr;
  QPushButton *btnOpenDataKVB = nullptr;
  // How many listed photographs the image data left without orientation,
  // and how many of its records named no listed photograph.
  QLabel *lblKVBInfo = nullptr;
  QPushButton *btnOk = nullptr;
  QPushButton *btnCancel = nullptr;

protected:
  void keyPressEvent(QKeyEvent *aEvent) override;

private:
  void btnAddImageClick();
  void btnDeleteImageClick();
  void btnOpenDataXMLClick();
  void btnOpenDataKVBClick();
  void btnOkClick();
  QString OpenFileName(const QString &aFilter);
  // The list changed: what was read no longer fits it.
  void ImagesChanged();
  void ShowKVBInfo();

  TImageDataPackage FPackage;
};
