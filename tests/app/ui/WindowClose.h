#pragma once
// Asks a top-level window to close as a window manager does when the user
// presses its close box: the X11 protocol's WM_DELETE_WINDOW message sent to
// the window, which the program receives through its connection to the X
// server (a modal window blocks it there, as for the user).
#include <QEventLoop>
#include <QGuiApplication>
#include <QTimer>
#include <QWidget>

#include "../../scans/ui/UiBoxes.h"

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

namespace cvxtest {

inline xcb_atom_t XAtom(xcb_connection_t *aConnection, const char *aName) {
  const xcb_intern_atom_cookie_t cookie = xcb_intern_atom(aConnection, 0, uint16_t(std::strlen(aName)), aName);
  xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(aConnection, cookie, nullptr);
  const xcb_atom_t atom = reply ? reply->atom : XCB_ATOM_NONE;
  std::free(reply);
  return atom;
}

inline void CloseThroughWindowSystem(QWidget *aWindow) {
  auto *x11 = qApp ? qApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  if (!x11 || !aWindow || !aWindow->isVisible()) {
    ADD_FAILURE() << "no X11 window to close";
    return;
  }
  xcb_connection_t *c = x11->connection();
  xcb_client_message_event_t e;
  std::memset(&e, 0, sizeof e);
  e.response_type = XCB_CLIENT_MESSAGE;
  e.format = 32;
  e.window = xcb_window_t(aWindow->window()->winId());
  e.type = XAtom(c, "WM_PROTOCOLS");
  e.data.data32[0] = XAtom(c, "WM_DELETE_WINDOW");
  e.data.data32[1] = XCB_CURRENT_TIME;
  xcb_send_event(c, 0, e.window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char *>(&e));
  xcb_flush(c);
}

// Presses the close box and handles events until the box that answers it
// has been closed with OK; returns that box's text (empty when none came).
inline QString PressCloseBoxAnsweredOk(QWidget *aWindow) {
  QString said;
  AnswerBox(&said);
  CloseThroughWindowSystem(aWindow);
  for (int i = 0; i < 4000 && said.isEmpty(); ++i) {
    QEventLoop loop;
    QTimer::singleShot(5, &loop, &QEventLoop::quit);
    loop.exec();
  }
  return said;
}

} // namespace cvxtest
