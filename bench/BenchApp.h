#pragma once
// One application for the benchmarks that show widgets or draw through GL:
// shared contexts and Qt's event processing as the message pump (so long
// work that pumps sees timers and presses).
#include "foundation/ui/QtMessagePump.h"

#include <QApplication>

namespace benchapp {

inline void App() {
  if (QCoreApplication::instance())
    return;
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  static int argc = 1;
  static char arg0[] = "bench";
  static char *argv[] = {arg0, nullptr};
  new QApplication(argc, argv);
  InstallQtMessagePump();
}

} // namespace benchapp
