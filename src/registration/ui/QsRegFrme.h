#pragma once
// The command panel of target search and scan registration on the data-control
// page: searching targets, building and registering blocks, geo-referencing
// them to the control points and putting the results into the scans. It keeps
// no model state: every command works on the registration facade's objects.
#include <QPointer>
#include <QPushButton>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <vector>

class QCheckBox;
class QComboBox;
class QEvent;
class QGroupBox;
class QKeyEvent;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QTimer;
class QToolButton;
class QVBoxLayout;
class TQsRInterface;
class TQsRBlock;

class TQsRegFrame : public QWidget {
  Q_OBJECT
public:
  explicit TQsRegFrame(QWidget *aParent = nullptr);
  ~TQsRegFrame() override;

  // Subscribes to the facade, its block keeper, search driver and mark
  // catalogs; shows the stored options; starts with no block and an empty
  // geodetic catalog.
  void InitFrame();
  // The set of open scans changed.
  void PointsCatalogsChange();
  // The geodetic catalog changed.
  void GeoCatalogsChange();
  // Scan aNumber's marks changed (on the user-interface thread): once
  // nothing runs but the event loop (no command, window, menu, drawing or
  // progress), the blocks follow them; a block command before that follows
  // them first.
  void MarkCatalogChange(int32_t aNumber);
  // Every application event while the data-control page is shown: a left
  // release inside the open report dialog goes to that dialog.
  void ApplicationMessage(QObject *aReceiver, QEvent *aEvent, bool &aHandled);
  void FrameKeyDown(int aKey, Qt::KeyboardModifiers aShift);
  // The program closes: the options are stored.
  void WMClose();

  QWidget *MainForm() const { return FMainForm; }
  void SetMainForm(QWidget *aValue) { FMainForm = aValue; }
  // Stops the points page's drawing: a command pressed under it runs once
  // it has ended.
  void SetOnStopDrawing(std::function<void()> aValue) { FOnStopDrawing = std::move(aValue); }

  // Command handlers (the buttons call them).
  void btnFindMarksInAllClick();
  void btnFindMarksInScanClick();
  void btnSaveMarksClick();
  void btnCheckDoublesClick();
  void btnMakeMarksIDClick();
  void cmbxUnitsChange();
  void chkbxUseDHeightClick();
  void chkbxPlaneRotateClick();
  void lstbxBlocksClick();
  void btnAddBlockClick();
  void btnAddScanClick();
  void btnMarkCatalogClick();
  void btnClearBlockClick();
  void btnClearBlocksClick();
  void btnRegisterBlockClick();
  void btnAutoBlockRegClick();
  void btnSaveBlockRegClick();
  void btnGeoCatalogClick();
  void btnBlockToGeoClick();
  void btnScansToGeoClick();
  void btnBlocksToGeoClick();

  // Controls, for the main window and tests.
  QCheckBox *chkbxSaveMarks = nullptr;
  QComboBox *cmbxMarkType = nullptr;
  QPushButton *btnFindMarksInAll = nullptr;
  QPushButton *btnFindMarksInScan = nullptr;
  QPushButton *btnSaveMarks = nullptr;
  QPushButton *btnCheckDoubles = nullptr;
  QListWidget *lstbxFreeScans = nullptr;
  QPushButton *btnMakeMarksID = nullptr;
  QGroupBox *grpbxOptions = nullptr;
  QLineEdit *edtToleranceD = nullptr;
  QLineEdit *edtToleranceH = nullptr;
  QComboBox *cmbxUnits = nullptr;
  QCheckBox *chkbxUseDHeight = nullptr;
  QLineEdit *edtAccuracy = nullptr;
  QCheckBox *chkbxPlaneRotate = nullptr;
  QListWidget *lstbxBlocks = nullptr;
  QListWidget *lstbxAddedScans = nullptr;
  QPushButton *btnAddBlock = nullptr;
  QPushButton *btnAddScan = nullptr;
  QPushButton *btnMarkCatalog = nullptr;
  QPushButton *btnClearBlock = nullptr;
  QPushButton *btnClearBlocks = nullptr;
  QPushButton *btnRegisterBlock = nullptr;
  QPushButton *btnAutoBlockReg = nullptr;
  QPushButton *btnSaveBlockReg = nullptr;
  QPushButton *btnGeoCatalog = nullptr;
  QPushButton *btnBlockToGeo = nullptr;
  QPushButton *btnScansToGeo = nullptr;
  QPushButton *btnBlocksToGeo = nullptr;

private:
  class TTransformUndo;
  // Reads the option boxes into the settings and the scan register; false
  // (with "Invalid value!" when asked) at the first box that is no number.
  bool ReadOptions(bool aShowMessages);
  void FindMarks(bool aSelectedOnly);
  // The pattern file the target search lacks; empty when all are there.
  static QString MissingMarkPattern();
  // What a finished search of aAsked scans found, and what became of the
  // marks they held.
  static QString FoundMarksText(int32_t aAsked, int64_t aRejected);
  // The search's progress in the scan it is at: the scan's bar, and the
  // "Total" bar by the scans the run is done with.
  void SearchProcChange(int32_t aPos);
  // Why scan aScan was not searched (the search's code) and what it kept.
  QString SearchFailureText(int32_t aScan, int32_t aCode) const;
  void SetCaptions();
  void ShowBlocks();
  void ActiveBlockChange();
  void ShowFreeScans();
  // The scans' marks as a registration command left them are its numbering.
  void NoteRegistrationIDs();
  // Before a command that may renumber the scans' marks.
  void NoteIDsBeforeRegistration();
  // What a search did to IDs a registration gave the marks, for its account.
  QString SearchIDsText(bool aKeptFileIDs) const;
  // What the search did to the scans' mark files, a line per file not
  // written (the file and the cause); empty without "Save marks".
  QStringList SearchFileLines() const;
  void ShowBlockScans();
  // Before a block is used: the blocks built anew where their scans' marks
  // changed; the scans that had to leave are named. Without aTell the
  // names wait for the next command that uses a block.
  void FollowMarks(bool aTell = true);
  // Names the blocks (by number) that a command registered again before it
  // applied their transforms.
  void TellRegisteredAgain(const std::vector<int32_t> &aBlocks);
  // From the event loop's top: the blocks follow the marks, then the command
  // pressed inside a drawing runs; elsewhere it looks again later.
  void RunAtTop();
  void RunRegCommand(void (TQsRegFrame::*aHandler)());
  // The block's registration, then its geo-reference, into its scans'
  // transforms; aUndo keeps each scan's transform before.
  void ApplyBlockTransforms(TQsRBlock &aBlock, TTransformUndo &aUndo);
  // The blocks' transforms into their scans as one step the points page can undo.
  void ApplyBlocks(const std::vector<TQsRBlock *> &aBlocks);
  void ProcChange(int32_t aPos);
  void ProcStart(int32_t aCode);
  // The first scan with fewer than 3 marks is named; false then.
  bool EnoughMarks();
  // Opens the report dialog on the last registration.
  void ShowReport(bool aBlocks);
  QWidget *Owner();
  QString ScanName(int32_t aNumber) const;
  int32_t UnitsFactor() const;
  QWidget *AddCategory(QVBoxLayout *aLayout, const QString &aName, const QString &aCaption);

  QWidget *FMainForm = nullptr;
  QWidget *FCategories = nullptr;
  QLabel *FlblMark = nullptr;
  QLabel *FlblFreeScans = nullptr;
  QLabel *FlblToleranceD = nullptr;
  QLabel *FlblToleranceH = nullptr;
  QLabel *FlblUnits = nullptr;
  QLabel *FlblAccuracy = nullptr;
  QLabel *FlblBlocks = nullptr;
  QLabel *FlblAddedScans = nullptr;
  bool FShowing = false;
  bool FFollowPending = false;
  QTimer *FtmrTop = nullptr;
  struct RPendingCommand {
    QPointer<QPushButton> Button;
    void (TQsRegFrame::*Handler)() = nullptr;
  };
  RPendingCommand FPendingCommand;
  std::function<void()> FOnStopDrawing;
  // Scans that left their blocks since the user was last told.
  QStringList FLeftBlocks;
  // The run of the target search under way: only the selected scans, and
  // how many scans it covers.
  int32_t FSearchCount = 0;
  int32_t FSearchEnded = 0;
};

// The program-wide registration panel (none until the main window makes it).
extern TQsRegFrame *QsRegFrame;
