#pragma once
// "Select scan": the choice of one open scan, the scan most likely to join
// the active block preselected.
#include <QDialog>
#include <QStringList>

#include <cstdint>
#include <vector>

class QGroupBox;
class QListWidget;
class QPushButton;
class TQsMarkCatalogKeeper;
class TQsRBlockKeeper;
class TQsRScanRegister;

class TSelectScanForm : public QDialog {
  Q_OBJECT
public:
  // aNames: the name of every open scan, in catalog order.
  TSelectScanForm(TQsRScanRegister &aRegister, TQsRBlockKeeper &aBlocks, TQsMarkCatalogKeeper &aMarks,
                  const QStringList &aNames, bool aShowNotRegOnly, QWidget *aParent = nullptr);

  // Fills the list and preselects; runs when the dialog shows.
  void FormShow();
  // The catalog of the chosen entry; -1 without a choice.
  int32_t SelectedCatalog() const;

  QListWidget *lstbxScans = nullptr;
  QPushButton *btnOk = nullptr;

protected:
  void showEvent(QShowEvent *aEvent) override;

private:
  void btnOkClick();

  TQsRScanRegister &FRegister;
  TQsRBlockKeeper &FBlocks;
  TQsMarkCatalogKeeper &FMarks;
  QStringList FNames;
  bool FShowNotRegOnly = false;
  std::vector<int32_t> FCatalogs; // catalog of each list entry
};
