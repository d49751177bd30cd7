#pragma once
// The main window's ribbon: an application-menu button and a row of tabs,
// under them the groups of the current tab, each a captioned box of large
// buttons (icon over caption) and columns of up to three small buttons
// (icon beside caption). Buttons are bound to QActions; a button with items
// is a split button (the face runs the action, the arrow opens the items) or
// a drop-down button (the whole button opens the items).
#include <QFrame>
#include <QList>
#include <QString>

#include <functional>

class QAction;
class QHBoxLayout;
class QLabel;
class QMenu;
class QStackedWidget;
class QTabBar;
class QToolButton;
class QVBoxLayout;

// A picture for an action: a rounded tile in aColor with the caption's
// initials, aSize pixels square.
class QIcon;
QIcon MakeActionIcon(const QString &aCaption, const QColor &aColor, int aSize);
// The picture built into the program for the action named aActionName, or a
// null icon when it has none.
QIcon RibbonActionIcon(const QString &aActionName);

class TQsRibbonGroup : public QFrame {
  Q_OBJECT
public:
  TQsRibbonGroup(const QString &aCaption, QWidget *aParent);

  enum TButtonKind { bkPlain, bkSplit, bkDropDown };
  // A large button in a column of its own.
  QToolButton *AddLarge(QAction *aAction, TButtonKind aKind = bkPlain, const QList<QAction *> &aItems = {});
  // A small button in the current column of small buttons (a new column after three).
  QToolButton *AddSmall(QAction *aAction, TButtonKind aKind = bkPlain, const QList<QAction *> &aItems = {});
  // Any widget in the current column of small items (a label, a combo box).
  void AddSmallWidget(QWidget *aWidget);
  QString Caption() const;
  void SetCaption(const QString &aValue);

private:
  QToolButton *MakeButton(QAction *aAction, TButtonKind aKind, const QList<QAction *> &aItems, bool aLarge);
  QVBoxLayout *SmallColumn();

  QHBoxLayout *FColumns = nullptr;
  QVBoxLayout *FSmallColumn = nullptr;
  int FSmallCount = 0;
  QLabel *FCaption = nullptr;
};

class TQsRibbon : public QFrame {
  Q_OBJECT
public:
  explicit TQsRibbon(QWidget *aParent = nullptr);

  // Appends a tab with an empty row of groups; returns its index.
  int AddTab(const QString &aObjectName, const QString &aCaption);
  void SetTabCaption(int aIndex, const QString &aCaption);
  QString TabCaption(int aIndex) const;
  int TabCount() const;
  // Appends a group to a tab.
  TQsRibbonGroup *AddGroup(int aTab, const QString &aObjectName, const QString &aCaption);

  // Setting the index shows that tab without firing OnTabChange.
  int TabIndex() const;
  void SetTabIndex(int aIndex);
  // Fired when the user picks another tab (new index, old index).
  void SetOnTabChange(std::function<void(int, int)> aEvent) { FOnTabChange = std::move(aEvent); }

  QMenu *ApplicationMenu() const { return FApplicationMenu; }
  QToolButton *ApplicationButton() const { return FApplicationButton; }
  QTabBar *TabBar() const { return FTabs; }
  QString Caption() const { return FCaptionText; }
  void SetCaption(const QString &aValue);
  // A minimised ribbon shows only its tabs.
  bool Minimized() const;
  void SetMinimized(bool aValue);

private:
  QToolButton *FApplicationButton = nullptr;
  QMenu *FApplicationMenu = nullptr;
  QTabBar *FTabs = nullptr;
  QLabel *FCaption = nullptr;
  QString FCaptionText;
  QStackedWidget *FPages = nullptr;
  std::function<void(int, int)> FOnTabChange;
  int FLastIndex = -1;
  bool FSetting = false;
};
