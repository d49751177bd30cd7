/*
 * Provides the pieces the settings dialogs share. Each page is a child of the stack, with a bold
 * title label at the top of its vertical layout. A swatch keeps its colour in two places: as an
 * int property, which SwatchColor reads back, and as the palette's Window colour, which it paints
 * with. SetSwatchColor must run before a click can open the colour dialog, because PickSwatchColor
 * ignores swatches that have no colour property yet. The owner's event filter hands swatch events
 * to PickSwatchColor.
 */
#include "foundation/ui/SettingsPages.h"

#include <QDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QStackedWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "foundation/ui/vrxColorDialog.h"

namespace {
// This is the dynamic property name that holds a swatch's colour word; a swatch without it has not
// been coloured yet.
const char *const kColorProperty = "cvxColor";
}

QWidget *AddSettingsPage(QStackedWidget *aPages, const QString &aTitle, Qt::Alignment aTitleAlign) {
  auto *page = new QWidget(aPages);
  auto *l = new QVBoxLayout(page);
  auto *title = new QLabel(aTitle, page);
  QFont f = title->font();
  f.setBold(true);
  title->setFont(f);
  // An empty alignment, the default, leaves the label's own alignment in place.
  if (aTitleAlign)
    title->setAlignment(aTitleAlign);
  l->addWidget(title);
  aPages->addWidget(page);
  return page;
}

QFrame *MakeColorSwatch(QWidget *aParent, QObject *aClickFilter) {
  auto *s = new QFrame(aParent);
  s->setFrameShape(QFrame::Box);
  s->setFixedSize(40, 20);
  s->setAutoFillBackground(true);
  s->setCursor(Qt::PointingHandCursor);
  s->installEventFilter(aClickFilter);
  return s;
}

void SetSwatchColor(QFrame *aSwatch, TColor aColor) {
  // The colour is stored as an int, and SwatchColor turns it back with TColor(int).
  aSwatch->setProperty(kColorProperty, int(aColor));
  QPalette p = aSwatch->palette();
  p.setColor(QPalette::Window, TColorToQColor(aColor));
  aSwatch->setPalette(p);
}

TColor SwatchColor(const QFrame *aSwatch) { return TColor(aSwatch->property(kColorProperty).toInt()); }

bool PickSwatchColor(QWidget *aOwner, QObject *aObject, QEvent *aEvent) {
  auto *swatch = qobject_cast<QFrame *>(aObject);
  // Only a left press on a coloured swatch is consumed; every other event returns false and goes
  // on to the caller's own handling.
  if (!swatch || aEvent->type() != QEvent::MouseButtonPress ||
      static_cast<QMouseEvent *>(aEvent)->button() != Qt::LeftButton || !swatch->property(kColorProperty).isValid())
    return false;
  TColor c = SwatchColor(swatch);
  // A cancelled dialog leaves the colour unchanged, but the press is still consumed.
  if (ExecuteColorDialog(aOwner, c))
    SetSwatchColor(swatch, c);
  return true;
}

void LayOutSettingsDialog(QDialog *aDialog, QTreeWidget *aTree, QStackedWidget *aPages, QPushButton *aDefault,
                          QPushButton *aOk, QPushButton *aCancel) {
  auto *top = new QHBoxLayout;
  top->addWidget(aTree);
  // Stretch factor 1 gives the pages all the width the tree does not take.
  top->addWidget(aPages, 1);
  auto *buttons = new QHBoxLayout;
  buttons->addWidget(aDefault);
  buttons->addStretch();
  buttons->addWidget(aOk);
  buttons->addWidget(aCancel);
  auto *layout = new QVBoxLayout(aDialog);
  layout->addLayout(top, 1);
  layout->addLayout(buttons);
}
