#pragma once
// Widget tests share one QApplication per test process, made on first use,
// with Qt's event processing installed as the platform's message pump.
#include "foundation/ui/QtMessagePump.h"
#include "foundation/ui/vrxDialogs.h"

#include <QApplication>
#include <QDir>
#include <QKeyEvent>
#include <QString>
#include <QWidget>

#include <cstdlib>
#include <ostream>

// Readable QStrings in failure messages.
inline void PrintTo(const QString &aText, std::ostream *aOut) { *aOut << '"' << aText.toStdString() << '"'; }

namespace cvxtest {

inline QApplication *UiApp() {
  static int argc = 1;
  static char arg0[] = "test_foundation_ui";
  static char *argv[] = {arg0, nullptr};
  if (!QApplication::instance()) {
    new QApplication(argc, argv); // lives until the process ends
    InstallQtMessagePump();
    KeepDialogsOnScreen(); // as the program does
  }
  return qobject_cast<QApplication *>(QApplication::instance());
}

// Saves a picture of aWidget for a reviewer: into $CVX_SCREENSHOT_DIR, else
// screenshots/ under the working folder. Failing to save is not a test failure.
inline void SaveScreenshot(QWidget *aWidget, const QString &aName) {
  const char *env = std::getenv("CVX_SCREENSHOT_DIR");
  const QString dir = env && *env ? QString::fromLocal8Bit(env) : QDir::current().filePath("screenshots");
  if (!QDir().mkpath(dir))
    return;
  aWidget->grab().save(QDir(dir).filePath(aName));
}

// Sends one key press and release to aWidget (key events climb to the parents
// that want them, as typed keys do).
inline void PressKey(QWidget *aWidget, int aKey, const QString &aText = QString()) {
  QKeyEvent press(QEvent::KeyPress, aKey, Qt::NoModifier, aText);
  QApplication::sendEvent(aWidget, &press);
  QKeyEvent release(QEvent::KeyRelease, aKey, Qt::NoModifier, aText);
  QApplication::sendEvent(aWidget, &release);
}

inline void TypeText(QWidget *aWidget, const QString &aText) {
  for (QChar c : aText)
    PressKey(aWidget, c.toUpper().unicode(), QString(c));
}

} // namespace cvxtest
