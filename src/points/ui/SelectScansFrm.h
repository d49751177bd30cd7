#pragma once
// The scan selection window of the points page: a small stay-on-top window
// that turns scans on and off in the views by check marks. It lists the
// scans that have points inside the current range.
#include <QDialog>

#include "foundation/vrxSystem.h"

class QGroupBox;
class QListWidget;
class QPushButton;
class TQsCubesSelector;
class TQsViewerKeeper;
class TScanPointsCatalogKeeper;

class TSelectScansForm : public QDialog {
  Q_OBJECT
public:
  // None owned; aViewerKeeper may be null (nothing to update then).
  TSelectScansForm(TScanPointsCatalogKeeper *aPointsCatalogs, TQsCubesSelector *aCubesSelector,
                   TQsViewerKeeper *aViewerKeeper, QWidget *aParent = nullptr);

  // Lists the scans with at least one cube in range, all checked.
  void Refresh();
  // Check marks of every listed item.
  void SetAllChecked(bool aChecked);
  // Applies the marks: a listed scan shows as checked, an unlisted one is hidden.
  void TurnOff();
  // Checks every item and shows every scan, listed or not.
  void TurnOn();

  // Raised after visibility changed: the page rebuilds the combined overview.
  const TEvent &OnCreateUpLayer() const { return FOnCreateupLayer; }
  void SetOnCreateUpLayer(TEvent aEvent) { FOnCreateupLayer = std::move(aEvent); }

  QGroupBox *grpbxScanCatalog = nullptr;
  QListWidget *chklstbxScans = nullptr;
  QPushButton *btnTurnOn = nullptr;
  QPushButton *btnTurnOff = nullptr;
  QPushButton *btnRefresh = nullptr;
  QPushButton *btnOk = nullptr;

private:
  // The combined overview is rebuilt and the active view redrawn.
  void VisibilityChanged();

  TScanPointsCatalogKeeper *FPointsCatalogs = nullptr;
  TQsCubesSelector *FCubesSelector = nullptr;
  TQsViewerKeeper *FViewerKeeper = nullptr;
  TEvent FOnCreateupLayer;
};
