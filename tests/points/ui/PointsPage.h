#pragma once
// The points page on its own under the test X server: a settings object in
// a temporary folder, the module root with its views, and a window hosting
// the page, as the main window would set them up.
#include <QApplication>
#include <QMouseEvent>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/QsPSettings.h"
#include "foundation/ui/ProcFrm.h"
#include "points/QsInterface.h"
#include "points/ui/QsPointsFrme.h"
#include "support/TestSupport.h"

namespace pointstest {
struct TPointIn;
}

namespace pagetest {

// Shared GL contexts, then the one application of the test program.
void EnsureGlApp();
// Lets queued events and timers run for about aMilliseconds.
void Pump(int aMilliseconds);
// What the progress window showed when it waited for the user.
struct TProgressEnd {
  QString StepText;
  int Bar = -1;
  int DoubleBar = -1;
};
// Clicks OK of the progress window once it waits for the user, noting what
// it showed then in aEnd when given.
void AnswerProgressOk(TProgressEnd *aEnd = nullptr);

struct TPage {
  cvxtest::TempDir Dir;
  TQsPSettings Settings;
  std::unique_ptr<TQsInterface> Root;
  std::unique_ptr<QWidget> Window;
  TQsPointsFrame *Frame = nullptr;
  std::vector<int32_t> Errors;

  TPage();
  ~TPage();
  // Builds a catalog of aPoints and opens it as the scans frame does, then
  // runs the page's scan manager.
  int32_t OpenScan(const std::string &aName, const std::vector<pointstest::TPointIn> &aPoints);
  void Refresh();
  // Waits until the active view does not draw.
  void WaitIdle();
  QImage Grab();
  void Mouse(QEvent::Type aType, Qt::MouseButton aButton, QPoint aAt, Qt::KeyboardModifiers aMods = Qt::NoModifier);
  void Click(QPoint aAt) {
    Mouse(QEvent::MouseButtonPress, Qt::LeftButton, aAt);
    Mouse(QEvent::MouseButtonRelease, Qt::LeftButton, aAt);
  }
  void Key(int aKey, Qt::KeyboardModifiers aMods = Qt::NoModifier);
};

} // namespace pagetest
