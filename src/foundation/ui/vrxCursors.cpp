/*
 * Builds each cursor from an XPM picture in Qt's resources with its hot spot, and keeps it in a
 * function-local map so that each picture loads only once.
 */
#include "foundation/ui/vrxCursors.h"

#include <QPixmap>

#include <map>

namespace {

struct RCursorPicture {
  const char *File;
  int HotX, HotY;
};

RCursorPicture Picture(TResourceCursor aCursor) {
  switch (aCursor) {
  case TResourceCursor::crHandFlat:
    return {":/cursors/hand_flat.xpm", 14, 14};
  case TResourceCursor::crHandGrab:
    return {":/cursors/hand_grab.xpm", 15, 15};
  case TResourceCursor::crSelector:
    return {":/cursors/selector.xpm", 15, 15};
  case TResourceCursor::crSelector2:
    // crSelector2, and any value outside the enum, falls through to the selector2 picture.
    break;
  }
  return {":/cursors/selector2.xpm", 15, 15};
}

} // namespace

QCursor ResourceCursor(TResourceCursor aCursor) {
  static std::map<TResourceCursor, QCursor> made;
  if (const auto it = made.find(aCursor); it != made.end())
    return it->second;
  const RCursorPicture p = Picture(aCursor);
  const QPixmap picture(QString::fromLatin1(p.File));
  // A picture that did not load leaves the plain arrow rather than no pointer.
  const QCursor cursor = picture.isNull() ? QCursor(Qt::ArrowCursor) : QCursor(picture, p.HotX, p.HotY);
  // A failed load is kept as well, so that cursor stays the arrow on later calls.
  made.emplace(aCursor, cursor);
  return cursor;
}
