#pragma once
// The correct-sections dialog: two sliders set the spike removal, which runs
// on every change from the copies made when the dialog opened. OK keeps the
// corrected sections; Cancel, Escape and the close box restore the originals.
// The copy is made with a progress window that takes Cancel, and only when
// the memory holds it; otherwise the dialog is not to be shown (Copied).
#include <QDialog>

#include <cstdint>
#include <functional>

class QSlider;
class QPushButton;
class TQsSectionsCorrector;

class TCorrectSectionsForm : public QDialog {
  Q_OBJECT
public:
  // aCorrector is not owned; aRedraw redraws the active view. aMemoryFree:
  // the memory taken as free for the copy (-1: what the system has now).
  TCorrectSectionsForm(TQsSectionsCorrector *aCorrector, std::function<void()> aRedraw,
                       QWidget *aParent = nullptr, int64_t aMemoryFree = -1);

  // The copies are made: false when the memory could not hold them or the
  // copy was cancelled, and the sections are then as they were.
  bool Copied() const { return FCopied; }
  QSlider *ShotCountBar() const { return FtrkbrShotCount; }
  QSlider *ShotLengthBar() const { return FtrkbrShotLength; }
  QPushButton *OkButton() const { return FbtnOk; }
  QPushButton *CancelButton() const { return FbtnCancel; }

  // Left any way but OK, by an exception too, the dialog gives the sections
  // back as they were and lets go of its copies.
  ~TCorrectSectionsForm() override;
  void reject() override;

private:
  bool CopySectionsFirst(QWidget *aOwner, int64_t aMemoryFree);
  void RestoreOriginal();
  void Changed();

  TQsSectionsCorrector *FCorrector;
  std::function<void()> FRedraw;
  QSlider *FtrkbrShotCount = nullptr;
  QSlider *FtrkbrShotLength = nullptr;
  QPushButton *FbtnOk = nullptr;
  QPushButton *FbtnCancel = nullptr;
  bool FCopied = false;
  bool FDone = false;
};
