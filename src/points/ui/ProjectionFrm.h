#pragma once
// The plane projection dialog of the create-ortho command: the range to
// project (the viewed scans or the limit box), the cell size in millimetres
// with an automatic size for about 25 million cells, the size estimate of
// the raster, and the creator's options (pre-pass size, intensity
// levelling, scan-position mask, opening in a new window).
#include <QDialog>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "foundation/vrx3DTypes.h"
#include "scans/QsOrtho.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;

// What the projection dialogs read of the points module.
struct RProjectionSource {
  RBox3DDbl ScanRange;         // the viewed scan's range, or all open scans'
  bool LimitBoxVisible = false;
  RBox3DDbl LimitBoxRange;
  RPoint3DDbl Angles;          // the active view's angles about X, Y, Z
  // The active view's rotation of a world point (its picture plane is the
  // first and third coordinate of the result).
  std::function<RPoint3DDbl(double, double, double)> GeoTransform;
  // More than one scan open and all of them viewed.
  bool LevellingAllowed = false;
  // A second program can show the ortho ("Open in new window").
  bool NewWindowAvailable = false;
  // Steps per metre of the finest scan the ortho is made from (0: not
  // known). A cell is a whole number of these steps.
  int32_t FileAccuracy = 0;
  // Where the creator keeps rasters that do not stay in memory, and the
  // free memory and disk there (-1: asked of the system when needed).
  std::filesystem::path TempDir;
  int64_t MemoryFree = -1, DiskFree = -1;
};

// What making an ortho of aW x aH cells takes: its colour and depth rasters
// and the pre-pass's aPrePassCells, against the free memory and the free
// disk of the temporary folder. An ortho neither can hold is refused; one
// whose size the dialog shows red is asked about. Both texts give the sizes.
struct ROrthoSizeCheck {
  int64_t Bytes = 0;
  std::string Refusal;  // empty: it can be made
  std::string Question; // empty: nothing to ask
};
ROrthoSizeCheck CheckOrthoSize(int64_t aW, int64_t aH, int64_t aPrePassCells, int64_t aMemoryFree,
                               int64_t aDiskFree);

// The colour of the size labels: green below 2 x S < 960,000,000 bytes,
// red from 900,000,000, yellow between.
enum class TOrthoSizeColour { oscGreen, oscYellow, oscRed };
TOrthoSizeColour OrthoSizeColour(int64_t aBytes);
// The automatic cell size in millimetres: about 25,000,000 cells over an
// area of aU x aV metres; never below 1.
int32_t AutoCellSizeMm(double aU, double aV);
// The cell sizes the scale lists offer.
const QStringList &ProjectionScaleItems();
// Shows the size estimate of a raster of aW x aH cells in the five labels,
// or "-" in each when aValid is false.
void ShowProjectionEstimate(QLabel *const (&aLabels)[5], bool aValid, int64_t aW, int64_t aH);
// Fills the six range edits with the shortest text of each bound.
void FillRangeEdits(QLineEdit *const (&aEdits)[6], const RBox3DDbl &aBox);

// What the plane and the cylinder projection dialogs share: the range
// edits with their extents, the size estimate and the actual cell size.
class TProjectionFormBase : public QDialog {
public:
  double MinX() const { return FMinX; }
  double MinY() const { return FMinY; }
  double MinZ() const { return FMinZ; }
  double MaxX() const { return FMaxX; }
  double MaxY() const { return FMaxY; }
  double MaxZ() const { return FMaxZ; }
  double Scale() const { return FScale; }
  double ActualScale() const { return FActualScale; }
  RBox3DDbl Range() const;

  QComboBox *cmbxRange = nullptr, *cmbxScale = nullptr, *cmbxActualScale = nullptr;
  QLineEdit *edtMinXVal = nullptr, *edtMinYVal = nullptr, *edtMinZVal = nullptr, *edtMaxXVal = nullptr,
            *edtMaxYVal = nullptr, *edtMaxZVal = nullptr;
  QLineEdit *edtDX = nullptr, *edtDY = nullptr, *edtDZ = nullptr;
  QLabel *lblWidthVal = nullptr, *lblHeightVal = nullptr, *lblSizeMemVal = nullptr, *lblSizeHDDVal = nullptr,
         *lblPointCountVal = nullptr;
  QCheckBox *chkbxUseActualSize = nullptr, *chckbxIntensiveCorrection = nullptr;
  QLabel *lblPolinomDegree = nullptr;
  QSpinBox *udbtnPolinomDegree = nullptr;
  QPushButton *btnCreate = nullptr, *btnCancel = nullptr;
  // Says what the colour of the size labels means when they are not green.
  QLabel *lblSizeNote = nullptr;

protected:
  explicit TProjectionFormBase(QWidget *aParent) : QDialog(aParent) {}

  // The "Projection Parameters:" box with its grid and the range and scale
  // lists (not yet placed in the grid).
  QGroupBox *NewParametersBox();
  // The "Additional:" box with the actual cell size and intensity levelling
  // in its first three rows of a grid.
  QGroupBox *NewAdditionalBox();
  // The levelling check box is on only when aLevellingAllowed, its degree
  // only while it is ticked; the actual size list only with its check box.
  void LinkAdditionalControls(bool aLevellingAllowed);

  // Reads the range edits into the bounds and shows the extents; false when
  // an edit holds no number or the range has nothing to map.
  bool ReadRange();
  // The estimate shows "-" and Create is off.
  void ShowNoEstimate();
  // Shows the estimate of an aW x aH raster and turns Create on.
  void ShowEstimate(int64_t aW, int64_t aH);
  // With "Use Actual Size" the size listed must be a number no finer than
  // the scale; a refusal is told and focuses the list.
  bool TakeActualScale();
  // An ortho that cannot be made is refused, one shown red is asked about,
  // each with its sizes and the free memory; true to go on.
  bool ConfirmSize(const RProjectionSource &aSource);
  // A label under the estimate for lblSizeNote.
  QLabel *NewSizeNote(QWidget *aParent);

  double FdZ = 0, FdX = 0, FdY = 0;
  double FMinX = 0, FMinY = 0, FMinZ = 0, FMaxX = 0, FMaxY = 0, FMaxZ = 0;
  double FScale = 0, FActualScale = 0;
  int64_t FEstimateWidth = 0, FEstimateHeight = 0;
};

class TProjectionForm : public TProjectionFormBase {
  Q_OBJECT
public:
  explicit TProjectionForm(RProjectionSource aSource, QWidget *aParent = nullptr);

  void AutoSetParams();

  // The estimate's raster size (0 while it shows "-").
  int64_t EstimateWidth() const { return FWidth; }
  int64_t EstimateHeight() const { return FHeight; }

  QLineEdit *edtAX = nullptr, *edtAY = nullptr, *edtAZ = nullptr;
  // Says when the cell typed is not the cell the scans can give.
  QLabel *lblCellNote = nullptr;
  QCheckBox *chkbxByScanPos = nullptr, *chkbxOpenInNewWindow = nullptr;

private:
  void FillRange();
  void UpdateEstimate();
  void Create();
  void AttachEdits(bool aAttach);
  // The spread of the rotated corners of the range in the picture plane.
  void PictureSpread(double &aU, double &aV) const;

  RProjectionSource FSource;
  int64_t FWidth = 0, FHeight = 0;
  bool FEditsAttached = false;
};
