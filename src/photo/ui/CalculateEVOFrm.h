#pragma once
// "Calculation of elements ": runs the orientation adjustment continuously or
// step by step, shows the elements, their last corrections and the residual
// of every measured point, saves the elements into the project and opens the
// accuracy rating.
//
// The iterations run on a worker thread so the window keeps answering during
// a long run: every finished iteration leaves a copy of what the window
// shows, and the window picks up the newest copy through its event queue.
// Stop, Cancel and Esc end the run after the current iteration.
#include <QDialog>

#include <array>
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "photo/KvCalculatorByPoints.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QTableWidget;
class TBasePoints;
class TKvCalculatorByPointsBatch;
class TKvCalculatorPreValues;
class TKvProject;

class TCalculateEVOForm : public QDialog {
  Q_OBJECT
public:
  // The calculator is the orientation batch's; it must outlive the dialog.
  explicit TCalculateEVOForm(TKvCalculatorByPoints &aCalculator, QWidget *aParent = nullptr);
  ~TCalculateEVOForm() override;

  TKvProject *ImgProject() const { return FProject; }
  void SetImgProject(TKvProject *aProject);
  int ElementsPrecision() const { return FElementsPrecision; }
  int DeltaPrecision() const { return FDeltaPrecision; }
  // True from Run or Step until the worker has ended and the window has
  // taken back its buttons.
  bool Running() const { return FRunning; }

  void RunClick();
  void StepClick();
  void StopClick();
  void SaveClick();
  void AccuracyClick();
  void reject() override;

  std::array<QLabel *, 9> lblValues{};  // lblXs ... lblYo
  std::array<QLabel *, 9> lblDeltas{};  // lblDXs ... lblDYo
  std::array<QLabel *, 9> lblDeltaCaptions{};
  QTableWidget *strgrdDelta = nullptr;
  QLineEdit *edtMaxName = nullptr, *edtMaxDX = nullptr, *edtMaxDY = nullptr;
  QSpinBox *udbtnIterationCount = nullptr;
  QLabel *lblIterationNumberVal = nullptr;
  QSpinBox *udbtnElementsPrecision = nullptr;
  QSpinBox *udbtnDeltaPrecision = nullptr;
  QPushButton *btnRun = nullptr, *btnStep = nullptr, *btnStop = nullptr, *btnSave = nullptr,
              *btnAccuracy = nullptr, *btnCancel = nullptr;

protected:
  void closeEvent(QCloseEvent *aEvent) override;

private:
  // What the window shows of the calculator, copied where it is consistent.
  struct RShown {
    std::array<double, 9> Elements{};
    TElementsDelta Deltas{};
    std::vector<double> L; // empty: the adjustment holds no L
    TPointsDelta PointsDelta;
    int32_t IterationNumber = 0;
  };
  void TakeShown(RShown &aShown);
  void ShowValues();
  void ShowShown(const RShown &aShown);
  void IterationEnd();
  void ShowPending();
  void StartRun(int32_t aIterationCount, bool aStep);
  void RunEnded();
  void JoinWorker();
  void RequestStop();

  TKvCalculatorByPoints &FCalc;
  TKvProject *FProject = nullptr;
  int FElementsPrecision = 6;
  int FDeltaPrecision = 3;
  int FCorrPrecision = 3;
  bool FRunning = false;
  bool FStepping = false;
  std::thread FWorker;
  std::mutex FShownLock;
  RShown FShown;                    // under FShownLock
  std::atomic<bool> FShowPosted{false};
  std::atomic<bool> FStopRequested{false};
  TErrorEvent FSavedOnError;
  TEvent FSavedOnIterationEnd;
};

// The preparation dialog for aProject with the calculation dialog behind its
// Calculate, as the orthophoto page and the image-project manager open it.
void ExecOrientationDialogs(TKvCalculatorByPointsBatch &aBatch, TKvCalculatorPreValues &aPreValues,
                            const TBasePoints &aBasePoints, TKvProject &aProject, QWidget *aParent);
