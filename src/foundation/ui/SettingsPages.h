#pragma once
// Pieces the settings dialogs share: titled pages in a stack, colour
// swatches that open the colour dialog on a left click, and the common
// tree | pages / Default ... OK Cancel arrangement.
#include <Qt>

#include "foundation/vrxClasses.h"

class QDialog;
class QEvent;
class QFrame;
class QObject;
class QPushButton;
class QStackedWidget;
class QString;
class QTreeWidget;
class QWidget;

// Adds a page with a bold title over a vertical layout to aPages.
QWidget *AddSettingsPage(QStackedWidget *aPages, const QString &aTitle, Qt::Alignment aTitleAlign = {});

// A colour swatch; aClickFilter gets its mouse events (see PickSwatchColor).
QFrame *MakeColorSwatch(QWidget *aParent, QObject *aClickFilter);
void SetSwatchColor(QFrame *aSwatch, TColor aColor);
TColor SwatchColor(const QFrame *aSwatch);

// For an event filter: a left press on a coloured swatch runs the colour
// dialog over aOwner and takes the colour chosen. True when the event was
// a swatch click and is consumed.
bool PickSwatchColor(QWidget *aOwner, QObject *aObject, QEvent *aEvent);

// Lays aDialog out as the page tree beside the pages over the button row.
void LayOutSettingsDialog(QDialog *aDialog, QTreeWidget *aTree, QStackedWidget *aPages, QPushButton *aDefault,
                          QPushButton *aOk, QPushButton *aCancel);
