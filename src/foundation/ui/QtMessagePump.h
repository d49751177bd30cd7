#pragma once
#include <chrono>
// Connects the platform's message pump to Qt: long work that calls
// platform::ProcessMessages() handles pending Qt events, and
// platform::PostToMainThread() dispatches through Qt's event loop. The GUI
// installs it once at start-up, after creating its QApplication.

// Installs Qt's event processing and queued invocation as the platform hooks.
void InstallQtMessagePump();
// Removes them again (the platform's no-op hook and internal queue).
void UninstallQtMessagePump();
// The wait the installed pump gives platform::WaitForEvents: sleeps in the
// event dispatcher until an event comes or aLimit has passed.
void QtWaitForEvents(std::chrono::milliseconds aLimit);
// Waits for at least one event and handles what is pending: the loop in which a
// caller waits for the progress window's OK.
void HandleMessage();
