#include "foundation/ui/QtMessagePump.h"

#include "platform/MessagePump.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QMetaObject>
#include <QTimer>

#include <thread>
#include <utility>

void InstallQtMessagePump() {
  platform::SetProcessMessagesHook([] {
    if (QCoreApplication::instance())
      QCoreApplication::processEvents(QEventLoop::AllEvents);
  });
  platform::SetWaitForEventsHook(QtWaitForEvents);
  platform::SetPostHook([](std::function<void()> aFn) {
    QCoreApplication *app = QCoreApplication::instance();
    if (!app)
      return;
    // Queued on the application object, so the call runs on its thread.
    QMetaObject::invokeMethod(app, std::move(aFn), Qt::QueuedConnection);
  });
}

void QtWaitForEvents(std::chrono::milliseconds aLimit) {
  if (!QCoreApplication::instance()) {
    std::this_thread::sleep_for(aLimit);
    return;
  }
  // Sleeps in the event dispatcher until an event comes; the timer bounds
  // the sleep so that a flag changed without an event is still seen.
  QTimer limit;
  limit.setSingleShot(true);
  limit.start(aLimit);
  QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

void UninstallQtMessagePump() {
  platform::SetProcessMessagesHook(nullptr);
  platform::SetWaitForEventsHook(nullptr);
  platform::SetPostHook(nullptr);
}

void HandleMessage() {
  // A wait in a command's own loop is a nested loop like any other pump.
  const platform::RPumpScope depth;
  if (QCoreApplication::instance())
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}
