#pragma once
// A session manager's request to save before the session ends, as a test
// sends it to the main window, and the end of the session that follows.
#include <QCoreApplication>
#include <QEvent>

#include "app/ui/QsMainFrm.h"

namespace cvxtest {

// Grants the user or not, and records what the window answered.
struct TSessionRequest final : TSessionSaveRequest {
  explicit TSessionRequest(bool aInteraction) : Interaction(aInteraction) {}
  bool AllowsInteraction() override {
    ++Asked;
    return Interaction;
  }
  void Cancel() override { Cancelled = true; }
  void Release() override { Released = !Cancelled; }
  bool Interaction;
  int Asked = 0;
  bool Cancelled = false, Released = false;
};

// The save request of a session manager that may not ask the user: true
// when the window lets the session end.
inline bool SessionMayEnd(TQsMainForm &aForm) {
  TSessionRequest request(false);
  return aForm.SessionMayEnd(request) && !request.Cancelled;
}

// The session manager's Die, as the toolkit delivers it: a quit event to the application.
inline void SessionDies() {
  QEvent quit(QEvent::Quit);
  QCoreApplication::sendEvent(QCoreApplication::instance(), &quit);
}

} // namespace cvxtest
