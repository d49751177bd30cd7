#pragma once
// Widgets may be touched only on the user-interface thread, but some model
// events (a mark catalog filled by the target search) fire on worker
// threads. Handlers of such events call RunOnUiThread: on the user-interface
// thread the work runs at once, elsewhere it is posted there.
#include <QCoreApplication>
#include <QThread>

#include <functional>

#include "platform/MessagePump.h"

inline bool OnUiThread() {
  const QCoreApplication *app = QCoreApplication::instance();
  return !app || QThread::currentThread() == app->thread();
}

inline void RunOnUiThread(std::function<void()> aWork) {
  if (OnUiThread())
    aWork();
  else
    platform::PostToMainThread(std::move(aWork));
}
