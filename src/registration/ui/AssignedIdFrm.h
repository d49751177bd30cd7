#pragma once
// "Assigned IDs": after the IDs were assigned, which scan holds which target
// ID, and how many chains of scans were formed.
#include <QDialog>
#include <QStringList>

#include <cstdint>

class QLineEdit;
class QPushButton;
class QTableWidget;
class TQsMarkCatalog;
class TQsMarkCatalogKeeper;

class TAssignedIdForm : public QDialog {
  Q_OBJECT
public:
  // aPreBlock: the catalog that handed out the IDs; aNames: every open scan.
  TAssignedIdForm(const TQsMarkCatalogKeeper &aMarks, const TQsMarkCatalog &aPreBlock, const QStringList &aNames,
                  QWidget *aParent = nullptr);

  void FormShow();

  QTableWidget *strgrdMarksId = nullptr;
  QLineEdit *edtPreBlockCount = nullptr;
  QPushButton *btnOk = nullptr;

protected:
  void showEvent(QShowEvent *aEvent) override;
};
