#pragma once
// The loft page ("Planar View"): one tab per open loft, the active loft in a
// 2-D view with a measuring mark that follows the mouse, and the mark
// catalog of the loft's scan in a grid below it. A left click places a mark
// of the current kind there (a fitted target centre, or a named point),
// stored in the scan's own frame; Delete removes the selected marks. The page
// builds and steps lofts under the progress window and runs the loft filter.
// It holds no model state: it drives the loft workspace (QsLInterface) and
// redraws from its events.
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>

#include "foundation/vrx3DTypes.h"
#include "foundation/vrxSystem.h"

class QLabel;
class QListWidget;
class QTabBar;
class QTableWidget;
class TQsLInterface;
class TQsMarkCatalog;
class TScanPointsCatalog;
class TQsOViewer;
class TQsOViewers;
class TQsLoftImage;
class TLoftFilterForm;

class TQsLoftFrame : public QWidget {
  Q_OBJECT
public:
  static constexpr int cMeasure = 1;
  static constexpr int cMove = 2;

  explicit TQsLoftFrame(QWidget *aParent = nullptr);
  ~TQsLoftFrame() override;

  // Subscribes the page to the workspace (QsLInterface) and shows its lofts.
  void InitFrame();
  // The scans page's request: the scan's loft becomes active, built first
  // when it is not open; aErrorCode gets the build's code then.
  void CreateLoft(int32_t aScanNumber, int32_t &aErrorCode);
  // Previous / next scan: the active loft is rebuilt in place from that scan.
  void ChangeActiveLoft(int32_t aScanNumber);
  void ReplaceLoft();
  void CloseAll();
  void CloseScan(int32_t aScanNumber);
  void acnCloseLoft();
  void acnCloseAllLofts();
  void acnSetMarkZF();
  void acnSetMarkPhoto();
  void acnSetPoint();
  void acnSaveMarkCatalog();
  void acnSaveAllMarkCatalogs();
  void acnUpdateLoft();
  void acnLoftFilter();
  void MarkCatalogChange(int32_t aNumber);
  void MarkCatalogChangeActive(int32_t aNumber);
  void MarkCatalogChangingActive(int32_t aNumber);
  void FrameKeyDown(int &aKey, Qt::KeyboardModifiers aShift);
  void FrmMouseWheel(Qt::KeyboardModifiers aShift, int aWheelDelta, const QPoint &aGlobalPos, bool &aHandled);
  // Ends a pan when the mouse leaves the view while the middle button is held.
  void ApplicationMessage(QObject *aReceiver, QEvent *aEvent, bool &aHandled);

  // The mark of the view at raster position (aX, aY) and the point there.
  bool GetMarkPoint3D(RPoint3DDbl &aPoint) const;
  // Places a mark at the measuring mark's position (the left click).
  void PlaceMark();
  // The measuring mark to image pixel (aX, aY) of the view.
  void MoveMeasuringMark(int aX, int aY);

  TQsOViewers &Viewers() const { return *FViewers; }
  TQsOViewer *ActiveView() const;
  int Command() const { return FCommand; }
  QWidget *MainForm() const { return FMainForm; }
  void SetMainForm(QWidget *v) { FMainForm = v; }
  void SetOnLoftCatalogChange(TEvent e) { FOnLoftCatalogChange = std::move(e); }
  void SetOnLoftCatalogChangeActive(TEvent e) { FOnLoftCatalogChangeActive = std::move(e); }

  QLabel *StatusPanel(int i) const { return FPanels[i]; }
  QTableWidget *strgrdPoints = nullptr;
  QTabBar *tbctrlOrthos = nullptr;
  QWidget *pnlParent = nullptr;
  QWidget *pnlPoints = nullptr;
  QLabel *lblPoints = nullptr;
  QWidget *imgImage = nullptr;
  QListWidget *chklstbxSelect = nullptr;

  // The image widget's input.
  void ImageMouseDown(QMouseEvent *aEvent);
  void ImageMouseMove(QMouseEvent *aEvent);
  void ImageMouseUp(QMouseEvent *aEvent);
  void ImageResized();

protected:
  void resizeEvent(QResizeEvent *aEvent) override;

private:
  void LoftCatalogChange();
  void LoftCatalogChangeActive();
  void ShowScale();
  void ShowLoftSize();
  void MarkPosChange(double aX, double aY);
  void ShowMarks();
  void RedrawLoft();
  void SetCommand(int aCommand);
  void BeginMove(const QPoint &aPoint);
  void EndMove();
  void CancelMove();
  void ProcStart(int32_t aCode);
  void ShowLoftError(int32_t aCode);
  // Why the planar view of aScan did not open, in words, from its build's code.
  static QString LoftFailureText(const TScanPointsCatalog &aScan, int32_t aCode);
  // Builds under the progress window; returns the build's code.
  int32_t RunBuild(int32_t aScanNumber, const std::function<int32_t()> &aBuild);
  void SelectActiveMarkRow();
  void SizeGridColumns();
  TQsMarkCatalog *ActiveMarkCatalog() const;

  bool FMouseMove = false;
  QPoint FMousePoint;
  int FCommand = cMeasure;
  int FSaveCommand = cMeasure;
  QWidget *FMainForm = nullptr;
  TEvent FOnLoftCatalogChange, FOnLoftCatalogChangeActive;
  std::unique_ptr<TQsOViewers> FViewers;
  QLabel *FPanels[5] = {};
  // The last filter's count of deleted points and the scan it filtered (-2:
  // all scans).
  QString FDeletedText;
  int32_t FDeletedScan = -1;
  TQsLoftImage *FImage = nullptr;
  bool FUpdatingTabs = false;
};

// The program-wide loft page, set while it exists.
extern TQsLoftFrame *QsLoftFrame;

// The text of a view scale in percent as the status bar shows it.
QString LoftScaleText(double aScale);
