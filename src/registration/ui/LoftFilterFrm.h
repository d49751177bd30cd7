#pragma once
// The loft filter dialog: the hardness of the range test, "Show filter mask"
// (build and show the mask only) or OK (delete the masked points), for the
// active loft's scan or all scans.
#include <QDialog>

class QCheckBox;
class QGroupBox;
class QLabel;
class QPushButton;
class QSlider;

class TLoftFilterForm : public QDialog {
  Q_OBJECT
public:
  static constexpr int cHardMin = 1;
  static constexpr int cHardMax = 11;

  explicit TLoftFilterForm(QWidget *aOwner = nullptr);

  bool CreateMask() const { return FCreateMask; }
  void SetCreateMask(bool v) { FCreateMask = v; }
  bool FilterScan() const { return FFilterScan; }
  // Without an active loft there is no mask to show, whatever the check box.
  void SetMaskAllowed(bool v);

  QGroupBox *grpbxOptions = nullptr;
  QLabel *lblHardness = nullptr;
  QSlider *trkbrHardFactor = nullptr;
  QPushButton *btnCreateMask = nullptr, *btnOk = nullptr, *btnCancel = nullptr;
  QCheckBox *chkbxUseAllScans = nullptr;

protected:
  void keyPressEvent(QKeyEvent *aEvent) override;

private:
  bool FCreateMask = false;
  bool FFilterScan = false;
  bool FMaskAllowed = true;
};
