#pragma once
// Pieces the ortho page's tool and settings dialogs share: the up-down
// arrows beside a read-only box, the cell-size text of the blur and
// interpolation dialogs, and showing numbers the way the user types them.
// Typed reals are read with the dialogs' shared ParseDialogReal.
#include <QString>
#include <QStringList>
#include <QWidget>

#include <cstdint>

class QComboBox;
class QHBoxLayout;
class QLineEdit;
class QToolButton;

// A pair of arrow buttons holding a position in a range. Only the arrows
// and MoveTo (a value typed for it) fire PositionChanged; SetPosition is
// silent, so a handler that moves a second up-down does not start a chain of
// changes.
class TUpDown : public QWidget {
  Q_OBJECT
public:
  TUpDown(int aMin, int aMax, QWidget *aParent = nullptr);

  int Position() const { return FPosition; }
  // Clamped into the range.
  void SetPosition(int aValue);
  // Clamped into the range; fires PositionChanged when the position moved.
  void MoveTo(int aValue);
  int Min() const { return FMin; }
  int Max() const { return FMax; }
  QToolButton *UpButton() const { return FUp; }
  QToolButton *DownButton() const { return FDown; }
  // The Up and Down keys in aBox step the position as the arrows do.
  void Associate(QWidget *aBox);

signals:
  void PositionChanged(int aPosition);

protected:
  void changeEvent(QEvent *aEvent) override;
  bool eventFilter(QObject *aObject, QEvent *aEvent) override;

private:
  void Step(int aDelta);

  int FMin = 0;
  int FMax = 0;
  int FPosition = 0;
  QToolButton *FUp = nullptr;
  QToolButton *FDown = nullptr;
  QWidget *FBox = nullptr;
};

// aBox with aUpDown at its right, the box's Up and Down keys stepping it.
QHBoxLayout *BoxWithArrows(QWidget *aBox, TUpDown *aUpDown);

// The window of a smoothing position n: "n+1. (2n+3x2n+3)".
QString CellSizeText(int32_t aPosition);
// The position of a typed window: the number shown first ("4", "4." or
// "4. (9x9)") or the window itself ("9x9", an odd side of 3 or more).
bool CellSizeFromText(const QString &aText, int32_t &aPosition);
// Lets the user type into aBox, a box showing CellSizeText of aUpDown: Enter
// or leaving the box moves aUpDown to the typed window (clamped into its
// range); text that names no window shows the current one again.
void TypedCellSize(QLineEdit *aBox, TUpDown *aUpDown);

// A number as the user sees it, with the program's decimal separator.
QString LocaleNumber(double aValue);
// A typed whole number; blanks around it allowed.
bool ReadWhole(const QString &aText, int32_t &aValue);

// A combo box the user may also type into.
QComboBox *EditableCombo(const QStringList &aItems, const QString &aText, QWidget *aParent);

// The error box for a refused value; the dialog stays open with the focus
// on aField.
void RefuseValue(QWidget *aField, const QString &aMessage);

// A read-only box in the button colour, as the dialogs show results and
// derived values.
void MakeReadOnlyBox(QWidget *aBox);
