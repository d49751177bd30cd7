#pragma once
// The select-mark dialog: the plane image of a target just fitted, with the
// fitted lines (or cross) and the centre, which the user may move with the
// mouse or, while the hidden list box has the focus, the arrow keys by one
// screen pixel; it shows the centre's coordinates and asks for the mark's ID.
#include <QDialog>

#include <memory>

class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class TQsMarkCreatorByOrtho;
class TQsOViewer;
class TQsOSettingsGrid;
class TQsOSettingsViewer;

class TSelectMarkForm : public QDialog {
  Q_OBJECT
public:
  explicit TSelectMarkForm(QWidget *aOwner = nullptr);
  ~TSelectMarkForm() override;

  TQsMarkCreatorByOrtho *MarkCreator() const { return FMarkCreator; }
  // Shows the fitter's plane image with its lines and centre.
  void SetMarkCreator(TQsMarkCreatorByOrtho *aValue);
  TQsOViewer &MarkViewer() const { return *FMarkViewer; }

  QGroupBox *grpbxMarkInfo = nullptr;
  QLabel *lblScan = nullptr, *lblMarkID = nullptr, *lblPos = nullptr, *lblInfo = nullptr, *lblMark = nullptr;
  QLineEdit *edtScan = nullptr, *edtMarkID = nullptr, *edtX = nullptr, *edtY = nullptr, *edtZ = nullptr;
  QWidget *pnlMark = nullptr;
  QWidget *imgMark = nullptr;
  QListWidget *chklstbxActive = nullptr;
  QPushButton *btnOk = nullptr, *btnCancel = nullptr;

  // The centre to image pixel (aX, aY) of the shown picture.
  void MoveCenterTo(int aX, int aY);

protected:
  void keyPressEvent(QKeyEvent *aEvent) override;

private:
  void ShowCenter();
  void btnOkClick();

  std::unique_ptr<TQsOSettingsGrid> FSettingsGrid;
  std::unique_ptr<TQsOSettingsViewer> FSettingsViewer;
  std::unique_ptr<TQsOViewer> FMarkViewer;
  TQsMarkCreatorByOrtho *FMarkCreator = nullptr;
};
