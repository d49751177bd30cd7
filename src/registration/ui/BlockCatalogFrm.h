#pragma once
// "Catalog of block points": the averaged targets of the active block and,
// for the selected target, the block's scans that observed it; the catalog can
// be read from and written to a text file.
#include <QDialog>
#include <QStringList>

#include <cstdint>

class QListWidget;
class QPushButton;
class QTableWidget;
class TQsMarkCatalogKeeper;
class TQsRBlock;
class TScanPointsCatalogKeeper;

class TBlockCatalogForm : public QDialog {
  Q_OBJECT
public:
  // aNames: every open scan, in catalog order; aScans: the open scans, whose
  // point and mark files "Save..." does not write over.
  TBlockCatalogForm(TQsRBlock &aBlock, TQsMarkCatalogKeeper &aMarks, TScanPointsCatalogKeeper *aScans,
                    const QStringList &aNames, QWidget *aParent = nullptr);

  void ShowPoints();
  void ShowMark();
  void btnOpenClick();
  void btnSaveClick();

  QTableWidget *strgrdMarks = nullptr;
  QListWidget *chklstbxPoints = nullptr;
  QPushButton *btnOpen = nullptr;
  QPushButton *btnSave = nullptr;
  QPushButton *btnOk = nullptr;

protected:
  void resizeEvent(QResizeEvent *aEvent) override;

private:
  void FormResize();

  TQsRBlock &FBlock;
  TQsMarkCatalogKeeper &FMarks;
  TScanPointsCatalogKeeper *FScans;
  QStringList FNames;
};
