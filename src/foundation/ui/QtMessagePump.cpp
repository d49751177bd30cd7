#include "foundation/ui/QtMessagePump.h"

#include "platform/MessagePump.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QMetaObject>

#include <utility>

void InstallQtMessagePump() {
  platform::SetProcessMessagesHook([] {
    if (QCoreApplication::instance())
      QCoreApplication::processEvents(QEventLoop::AllEvents);
  });
  platform::SetPostHook([](std::function<void()> aFn) {
    QCoreApplication *app = QCoreApplication::instance();
    if (!app)
      return;
    // Queued on the application object, so the call runs on its thread.
    QMetaObject::invokeMethod(app, std::move(aFn), Qt::QueuedConnection);
  });
}

void UninstallQtMessagePump() {
  platform::SetProcessMessagesHook(nullptr);
  platform::SetPostHook(nullptr);
}

void HandleMessage() {
  if (QCoreApplication::instance())
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}
