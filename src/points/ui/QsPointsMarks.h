#pragma once
// The target marks of the points page: the "Scan Registration" panel (the
// "Set Marks" mode and the mark buttons) and the marks grid below the view,
// which lists the viewed mark catalogue: the catalogue of the scan chosen in
// the scan tabs, or the geodetic catalogue for "All Scans".
//
// The page hosts both: it puts this widget into its "Scan Registration"
// panel and gives the constructor the widget below the view that holds the
// grid (its height is 143 in marks mode and 0 otherwise). Services of the
// page (pointer commands, redraws, the tool panels, the register commands)
// are events the page fills. The new-mark and mark-picking dialogs belong to
// the registration module and come in through hooks as well.
#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <functional>

#include "foundation/QsSettings.h"
#include "foundation/vrx3DTypes.h"
#include "foundation/vrxSystem.h"

class QLabel;
class QTableWidget;
class QToolButton;
class TQsInterface;
class TQsMarkCatalog;
class TQsMarkCreatorCustom;
class TQsViewer;

// What the new-mark dialog hands back on OK.
struct RQsNewMark {
  int32_t ID = 0;
  bool SetCoords = false;   // true: Position holds typed coordinates
  RPoint3DDbl Position;
  TQsMarkType MarkType = TQsMarkType::smtZF;
  double MarkSize = 0;      // metres
};
// Shows the new-mark dialog; false on Cancel.
using TQsNewMarkDialog = std::function<bool(RQsNewMark &aMark)>;
// Shows the mark-picking dialog for the fitter's result with aID preset;
// false on Cancel, else aID is the ID the user confirmed.
using TQsSelectMarkDialog = std::function<bool(TQsMarkCreatorCustom &aCreator, int32_t &aID)>;
using TQsMarkCatalogAction = std::function<void(TQsMarkCatalog *aMarkCatalog)>;
using TQsMarksModeEvent = std::function<void(bool aMarksMode)>;

class TQsMarksPanel : public QWidget {
  Q_OBJECT
public:
  // aRoot is the module root, not owned; the grid is built inside aMarksListHost.
  TQsMarksPanel(TQsInterface *aRoot, QWidget *aMarksListHost, QWidget *aParent = nullptr);
  ~TQsMarksPanel() override;

  bool MarksMode() const;
  // Also enable "Set Marks" and the register buttons exactly while scans are
  // open (the page fills the grid whenever its scan lists change and leaves
  // marks mode when the last scan is closed).
  void EnterMarksMode();
  void LeaveMarksMode();
  void FillMarksGrid();
  void SizeMarksGridColumns();
  // The release of a click in the pick command: true when a mark was added
  // (the page goes back to selecting), false when nothing lay under the
  // pointer or the fit failed (the pick command stays).
  bool PickMark(int32_t X, int32_t Y);
  // "Remove Mark" and Delete in marks mode; false when not in marks mode or
  // the viewed catalogue has no marks (the key is then the page's).
  bool RemoveSelectedMarks();
  void RemoveAllMarks();
  void AddMark();
  void SaveMarkCatalog();
  void SaveAllMarkCatalogs();
  void ImportMarkCatalog();
  // Safe from any thread: the work moves to the user-interface thread.
  void MarkCatalogChangeActive(int32_t aCatalogNumber);
  // The viewed catalogue; null when it does not exist.
  TQsMarkCatalog *ViewMarkCatalog() const;

  // Page services.
  void SetOnPickCommand(TEvent aValue) { FOnPickCommand = std::move(aValue); }
  void SetOnSelectCommand(TEvent aValue) { FOnSelectCommand = std::move(aValue); }
  void SetOnUpdateActiveView(TEvent aValue) { FOnUpdateActiveView = std::move(aValue); }
  void SetOnRedrawActiveView(TEvent aValue) { FOnRedrawActiveView = std::move(aValue); }
  // The "Tools" group collapses and is disabled in marks mode.
  void SetOnMarksModeChange(TQsMarksModeEvent aValue) { FOnMarksModeChange = std::move(aValue); }
  void SetOnExportCatalog(TQsMarkCatalogAction aValue) { FOnExportCatalog = std::move(aValue); }
  // Runs the panel's commands that ask or change marks (the page keeps them
  // out of a running drawing); without it they run at once.
  void SetOnCommand(std::function<void(TEvent)> aValue) { FOnCommand = std::move(aValue); }
  // A command or dialog not there leaves its button disabled.
  void SetOnRegister(TEvent aValue) {
    FOnRegister = std::move(aValue);
    SetMarkButtonsEnabled();
  }
  void SetOnUnRegister(TEvent aValue) {
    FOnUnRegister = std::move(aValue);
    SetMarkButtonsEnabled();
  }
  // Dialogs of the registration module.
  void SetNewMarkDialog(TQsNewMarkDialog aValue) {
    FNewMarkDialog = std::move(aValue);
    SetMarkButtonsEnabled();
  }
  void SetSelectMarkDialog(TQsSelectMarkDialog aValue) { FSelectMarkDialog = std::move(aValue); }
  // "Set Marks" and the register buttons by the open scans and the commands there.
  void UpdateScanButtons();

  QToolButton *spdbtnRegistration = nullptr;
  QToolButton *spdbtnAddMark = nullptr, *spdbtnRemoveMark = nullptr, *spdbtnSaveMarkCatalog = nullptr,
              *spdbtnRemoveAll = nullptr, *spdbtnSaveAllMarkCatalogs = nullptr, *spdbtnOpenCatalog = nullptr,
              *spdbtnExportCatalog = nullptr, *spdbtnRegister = nullptr, *spdbtnUnRegister = nullptr;
  QWidget *pnlPolintList = nullptr;
  QLabel *lblPointCatalog = nullptr;
  QLabel *lblMarksUnits = nullptr;
  QTableWidget *strgrdMarks = nullptr;

protected:
  bool eventFilter(QObject *aObject, QEvent *aEvent) override;

private:
  TQsViewer *ActiveViewer() const;
  // aShown (as the grid shows aCatalog's marks) in the scan's own
  // coordinates; a transform with no inverse is told and gives false.
  static bool OwnFramePosition(const TQsMarkCatalog &aCatalog, const RPoint3DDbl &aShown, RPoint3DDbl &aOwn);
  void GridClicked();
  void SelectActiveRow(TQsMarkCatalog *aCatalog);
  void SetMarkButtonsEnabled();
  void RunPanelCommand(TEvent aCommand);

  TQsInterface *FRoot = nullptr;
  int32_t FMarksGridColCount = 5;
  bool FFilling = false;
  TEvent FOnPickCommand, FOnSelectCommand, FOnUpdateActiveView, FOnRedrawActiveView, FOnRegister, FOnUnRegister;
  TQsMarksModeEvent FOnMarksModeChange;
  TQsMarkCatalogAction FOnExportCatalog;
  std::function<void(TEvent)> FOnCommand;
  TQsNewMarkDialog FNewMarkDialog;
  TQsSelectMarkDialog FSelectMarkDialog;
};
