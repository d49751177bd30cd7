#pragma once
// The correct-sections dialog: two sliders set the spike removal, which runs
// on every change from the copies made when the dialog opened. OK keeps the
// corrected sections; Cancel, Escape and the close box restore the originals.
#include <QDialog>

#include <functional>

class QSlider;
class QPushButton;
class TQsSectionsCorrector;

class TCorrectSectionsForm : public QDialog {
  Q_OBJECT
public:
  // aCorrector is not owned; aRedraw redraws the active view.
  TCorrectSectionsForm(TQsSectionsCorrector *aCorrector, std::function<void()> aRedraw,
                       QWidget *aParent = nullptr);

  QSlider *ShotCountBar() const { return FtrkbrShotCount; }
  QSlider *ShotLengthBar() const { return FtrkbrShotLength; }
  QPushButton *OkButton() const { return FbtnOk; }
  QPushButton *CancelButton() const { return FbtnCancel; }

  void reject() override;

private:
  void Changed();

  TQsSectionsCorrector *FCorrector;
  std::function<void()> FRedraw;
  QSlider *FtrkbrShotCount = nullptr;
  QSlider *FtrkbrShotLength = nullptr;
  QPushButton *FbtnOk = nullptr;
  QPushButton *FbtnCancel = nullptr;
  bool FDone = false;
};
