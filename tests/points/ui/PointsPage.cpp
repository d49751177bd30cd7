/*
 * Builds a points frame inside a real window with shared OpenGL contexts, loads scan catalogs
 * built from test points into it, and drives it with synthetic mouse and key events. The TPage
 * constructor sets up the config directory and settings, creates the interface root and the frame,
 * and waits until the GL panel is valid before initializing the frame. After almost every action,
 * WaitIdle pumps events until the active viewer stops drawing and the frame has no pending action.
 * AnswerProgressOk polls for the progress form's Ok button, records the form's text and bar
 * values, then clicks the button.
 */
#include "../../foundation/ui/WindowClick.h"
#include "PointsPage.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include "../PointsScene.h"
#include "../../foundation/ui/UiTestApp.h"
#include "points/QsObjectsTypes.h"
#include "points/view/QsInterfaceViews.h"
#include "points/view/QsViewer.h"
#include "scans/ScanPointsCatalog.h"
#include "scans/ScanPointsCatalogKeeper.h"

namespace pagetest {

void EnsureGlApp() {
  // The context-sharing attribute only takes effect if it is set before the application object
  // exists, so it is set only when there is none yet.
  if (!QCoreApplication::instance())
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  cvxtest::UiApp();
}

// Spins the event loop for a span of wall-clock time, not for a number of passes.
void Pump(int aMilliseconds) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < aMilliseconds)
    QApplication::processEvents(QEventLoop::AllEvents, 5);
}

void AnswerProgressOk(TProgressEnd *aEnd) {
  auto *timer = new QTimer;
  // The counter is shared so that every copy of the lambda sees the same count; 4000 tries at the
  // nominal 5 ms is about 20 seconds.
  auto tries = std::make_shared<int>(0);
  QObject::connect(timer, &QTimer::timeout, [timer, tries, aEnd] {
    QPushButton *ok = ProcForm ? ProcForm->GetButton(TProcButton::pbtnOk) : nullptr;
    if ((!ok || !ok->isEnabled()) && ++*tries < 4000)
      return;
    timer->stop();
    // The timer is deleted from inside its own timeout, so deletion is deferred.
    timer->deleteLater();
    // The snapshot is taken before clicking, and only when the caller passed somewhere to store
    // it.
    if (ok && ok->isEnabled() && aEnd) {
      aEnd->StepText = ProcForm->findChild<QLabel *>("lblProcName")->text();
      aEnd->Bar = ProcForm->findChild<QProgressBar *>("prbProc")->value();
      aEnd->DoubleBar = ProcForm->findChild<QProgressBar *>("prbDoubleProc")->value();
    }
    if (ok && ok->isEnabled())
      cvxtest::ClickThroughWindow(ok);
    else
      cvxtest::FailAndCloseModalWindows("the progress window never waited for the user");
  });
  timer->start(5);
}

TPage::TPage() {
  EnsureGlApp();
  qputenv("CVX_CONFIG_DIR", QByteArray::fromStdString((Dir / "config").string()));
  Settings.SetTempDir(Dir.Path());
  Settings.SetHistoryLimitSize(1);
  InstallPointsViewerKeeper();
  Root = std::make_unique<TQsInterface>(&Settings);
  QsInterface = Root.get();
  Window = std::make_unique<QWidget>();
  auto *layout = new QVBoxLayout(Window.get());
  layout->setContentsMargins(0, 0, 0, 0);
  Frame = new TQsPointsFrame(Window.get());
  layout->addWidget(Frame);
  Window->resize(1000, 700);
  Window->show();
  // Waits for up to 400 passes for the GL panel to become valid, because the frame is initialized
  // only after that.
  for (int i = 0; i < 400 && !Frame->pnlPanelGL->isValid(); ++i)
    QApplication::processEvents(QEventLoop::AllEvents, 5);
  Frame->SetMainForm(Window.get());
  Frame->InitFrame();
  // Errors are recorded, not shown: a test answers no message box.
  Root->SetOnError([this](int32_t c) {
    // Codes 0 and 1 are not recorded.
    if (c > 1)
      Errors.push_back(c);
  });
  Root->SetEnabled(true);
  Pump(150); // the start of drawing
  WaitIdle();
}

TPage::~TPage() {
  // The window and the frame it owns go before Root, and the global QsInterface pointer is cleared
  // before Root is freed.
  WaitIdle();
  Window.reset();
  QsInterface = nullptr;
  Root.reset();
}

int32_t TPage::OpenScan(const std::string &aName, const std::vector<pointstest::TPointIn> &aPoints) {
  const std::string file = (Dir / (aName + ".qpf")).string();
  pointstest::BuildCatalog(file, aPoints);
  TScanPointsCatalogKeeper &k = *Root->PointsCatalogs();
  const int32_t n = k.AddCatalog(file, true);
  // If n is negative, EXPECT records a failure but the code keeps going.
  EXPECT_GE(n, 0);
  k.Catalog(n)->Open(false);
  k.Catalog(n)->SetVisible(true);
  k.SetModified(true);
  Refresh();
  return n;
}

void TPage::Refresh() {
  Frame->PushAction([this] { Frame->ActionOpenScanManager(); });
  WaitIdle();
}

void TPage::WaitIdle() {
  // Up to 2000 passes of at most 5 ms of event processing each.
  for (int i = 0; i < 2000; ++i) {
    QApplication::processEvents(QEventLoop::AllEvents, 5);
    TQsViewer *v = Root->ViewerKeeper()->ActiveViewer();
    if ((!v || !v->Drawing()) && !Frame->ActionPending())
      return;
  }
  ADD_FAILURE() << "the view kept drawing";
}

QImage TPage::Grab() { return Frame->pnlPanelGL->grabFramebuffer(); }

void TPage::Mouse(QEvent::Type aType, Qt::MouseButton aButton, QPoint aAt, Qt::KeyboardModifiers aMods) {
  QWidget *p = Frame->pnlPanelGL;
  // On release no button is held; otherwise only aButton is held.
  const Qt::MouseButtons buttons = aType == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(aButton);
  QMouseEvent e(aType, QPointF(aAt), QPointF(p->mapToGlobal(aAt)), aButton, buttons, aMods);
  QApplication::sendEvent(p, &e);
}

void TPage::Key(int aKey, Qt::KeyboardModifiers aMods) {
  int key = aKey;
  Frame->FrameKeyDown(Frame, key, aMods);
}

} // namespace pagetest
