#pragma once
// Connects the platform's message pump to Qt: long work that calls
// platform::ProcessMessages() handles pending Qt events, and
// platform::PostToMainThread() dispatches through Qt's event loop. The GUI
// installs it once at start-up, after creating its QApplication.

// Installs Qt's event processing and queued invocation as the platform hooks.
void InstallQtMessagePump();
// Removes them again (the platform's no-op hook and internal queue).
void UninstallQtMessagePump();
// Waits for at least one event and handles what is pending: the loop in which a
// caller waits for the progress window's OK.
void HandleMessage();
