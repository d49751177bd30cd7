#pragma once
// The scan list of the data-control page: one row per open scan in which the
// user selects scans, shows or hides them and sets their display colours,
// and from which the ribbon's scan and project commands act. Below the list
// it shows the project's file name and information. The frame holds no model
// state: selection, visibility and colour are the scans' own, the scans are
// the module root's keeper and the project is the root's.
//
// The main window creates it, sets MainForm, connects its four events, calls
// InitFrame once, routes the ribbon's scan and project actions to the acn...
// commands, key presses of the data page to FrameKeyDown, the root's
// OnPointsCatalogsChange (through the points page) to ShowScans and the
// mark-catalog keeper's change event to MarkCatalogsChange.
#include <QWidget>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "foundation/vrxSystem.h"

class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QTableWidget;
class TQsInterface;
class TQsMarkCatalog;
class TScanPointsCatalog;

// A scan by its number; a handler may set aErrorCode.
using TQsScanEvent = std::function<void(int32_t aScanNumber, int32_t &aErrorCode)>;

class TQsScansFrame : public QWidget {
  Q_OBJECT
public:
  // aRoot is the module root, not owned.
  explicit TQsScansFrame(TQsInterface *aRoot, QWidget *aParent = nullptr);
  ~TQsScansFrame() override;

  QWidget *MainForm() const { return FMainForm; }
  void SetMainForm(QWidget *aValue) { FMainForm = aValue; }
  const TEvent &OnCloseAllScans() const { return FOnCloseAllScans; }
  void SetOnCloseAllScans(TEvent aValue) { FOnCloseAllScans = std::move(aValue); }
  const TQsScanEvent &OnCloseScan() const { return FOnCloseScan; }
  void SetOnCloseScan(TQsScanEvent aValue) { FOnCloseScan = std::move(aValue); }
  const TEvent &OnOpenLoft() const { return FOnOpenLoft; }
  void SetOnOpenLoft(TEvent aValue) { FOnOpenLoft = std::move(aValue); }
  const TQsScanEvent &OnCreateLoft() const { return FOnCreateLoft; }
  void SetOnCreateLoft(TQsScanEvent aValue) { FOnCreateLoft = std::move(aValue); }

  void InitFrame();
  void ShowScans();
  // Safe from any thread: the work moves to the user-interface thread.
  void MarkCatalogsChange(int32_t aNumber);
  void FrameKeyDown(int aKey, Qt::KeyboardModifiers aShift);
  void FrmMouseWheel() {}
  // The project's information lines into memInfo.
  void ShowProjectInfo();

  // Ribbon commands.
  void acnNewProject();
  void acnOpenProject();
  void acnSaveProject();
  void acnOpenScan();
  void acnOpenScanFolder();
  void acnSaveScan();
  void acnSaveAllScans();
  void acnCloseScan();
  void acnCloseAllScans();
  void acnResetReg();
  void acnOpenLoft();
  // Before the program closes: offers to save the modified scans, mark
  // catalogs and the project's control marks; false when the user cancelled
  // or a save failed.
  bool SaveModifiedScans() { return SaveBeforeClose(AllScans(), true); }
  // What SaveModifiedScans would offer, one line each: modified scans, their
  // modified mark catalogs, unsaved clipboard scans, the project's changed
  // control marks or list of scans. Empty when nothing would be lost.
  QStringList UnsavedWork() const;

  QGroupBox *grpbxScanCatalog = nullptr;
  QTableWidget *strgrdScans = nullptr;
  QLabel *lblProjectData = nullptr;
  QLabel *lblFileName = nullptr;
  QLineEdit *edtFileName = nullptr;
  QPlainTextEdit *memInfo = nullptr;

protected:
  bool eventFilter(QObject *aObject, QEvent *aEvent) override;
  void resizeEvent(QResizeEvent *aEvent) override;

private:
  friend class TQsScansGridDelegate;
  int32_t ScanCount() const;
  std::vector<int32_t> AllScans() const;
  TScanPointsCatalog *Scan(int32_t aNumber) const;
  void FillRow(int32_t aNumber);
  void SetRowState(int32_t aNumber);
  void SizeColumns();
  void DeselectAll();
  void Repaint();
  void ChangeMatrix(int32_t aNumber);
  // Opens the files with the mark catalogs beside them; one line per mark
  // catalog that could not be read whole. A file that is a scan open or
  // offered under another name (a link beside it) is opened once; each name
  // left out goes to aLeftOut.
  QStringList OpenFiles(const std::vector<std::string> &aFiles, QStringList *aLeftOut = nullptr);
  // Reads the mark catalog beside scan aScan; a line for the user when it
  // could not be read whole, else empty.
  QString ReadScanMarks(int32_t aScan);
  // aOutsideLinks: links to folders that "Add folder" did not follow.
  void OpenChosenFiles(const std::vector<std::string> &aFiles, const std::vector<std::string> &aOutsideLinks = {});
  // Asks to save the modified scans among aScans before they are closed,
  // then, in one question, their modified mark catalogs; false when the user
  // cancelled or a save failed (nothing is closed then).
  // Clipboard scans among them are asked about one by one: their points
  // live only in memory until they are saved as a catalog. aWithProject: the
  // door drops the project too, so its changed control marks are offered
  // last (SaveModifiedProject), with its list of scans.
  bool SaveBeforeClose(const std::vector<int32_t> &aScans, bool aWithProject = false);
  // The geodetic catalogue (the project's control marks) and the project's
  // list of scans live only in the project file: when either differs from
  // it, asks Yes / No / Cancel; Yes saves the project, asking for its name
  // when it has none. True lets the door go on: unchanged, No, or the
  // project written.
  bool SaveModifiedProject();
  // Offers each unsaved clipboard scan among aScans (SaveClipboardScan with
  // aWhy) until none is left but those answered No; false on Cancel or a
  // failed save.
  bool OfferClipboardScans(const std::vector<int32_t> &aScans, const QString &aWhy);

  // Asks for the project's file name and saves it under it; false when the
  // dialog was cancelled or nothing was written (the old name stays then).
  bool SaveProjectAs(bool aDoorAsked = false);
  // Asks whether to save the clipboard scan aNumber, aWhy saying what is
  // lost otherwise (empty: no question, the user chose to save it); Yes
  // writes it whole to a catalog the user names. True on No or a whole
  // save; false on Cancel, a cancelled file dialog or a failed write.
  bool SaveClipboardScan(int32_t aNumber, const QString &aWhy);
  // Writes every point of the clipboard scan aNumber to the catalog aFile,
  // whatever the view shows, and remembers the file on the scan. A catalog
  // that did not take all of them is removed and the user told; false then.
  bool WriteClipboardScan(int32_t aNumber, const std::string &aFile);
  // The mark catalog of scan aNumber, if the keeper has one.
  TQsMarkCatalog *MarksOf(int32_t aNumber) const;
  // Offers the clipboard scans not saved yet as catalogs, writes the
  // project and offers the modified scans; aDoorAsked: a closing door asked
  // about the scans and clipboard scans already, so neither is asked again.
  // False when the project file was not written (cancelled at a clipboard
  // scan, its write or the project's write failed).
  bool SaveProject(bool aDoorAsked = false);
  bool SaveScans(const std::vector<int32_t> &aScans, bool aStepPerScan);
  // A scan whose file was replaced on disk: asks, then saves it under a new name.
  bool SaveReplacedScan(TScanPointsCatalog &aScan);
  // Asks for a new name and saves the scan there; its marks go with it.
  bool SaveScanUnderAnotherName(TScanPointsCatalog &aScan);
  // Saves one scan into its own file. Where the save must write into the
  // file itself (its folder takes no new file), the user is told first and
  // may choose another name; while such a save runs Cancel is not offered.
  bool SaveScanFile(TScanPointsCatalog &aScan);
  void RunScanSave(TScanPointsCatalog &aScan);
  // What the saves of a command had to tell beside their results (a share
  // without locks), gathered while they run and shown once they are done.
  void NoteSaveNotice(const TScanPointsCatalog &aScan);
  void ShowSaveNotices();
  void ShowScanProgress();
  void ShowProjectProgress();
  QWidget *Owner() const;
  void GridMouseDown(QMouseEvent *aEvent);
  void GridMouseMove(QMouseEvent *aEvent);
  void ChooseColor(int32_t aNumber);

  TQsInterface *FRoot = nullptr;
  QStringList FSaveNotices;
  int32_t FLastRow = 0;
  bool FMouseMove = false;
  QPoint FMousePoint;
  std::vector<bool> FDumpSelection;
  QWidget *FMainForm = nullptr;
  TEvent FOnOpenLoft;
  TQsScanEvent FOnCloseScan;
  TEvent FOnCloseAllScans;
  TQsScanEvent FOnCreateLoft;
};
