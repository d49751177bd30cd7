#pragma once
// The grid dialog: step, colour, whether the grid is shown and whether it is
// labelled. The caller sets the properties (and AllowGridLabel false for a
// grid without labels), shows it modally and reads them back after OK.
#include <QDialog>

#include "foundation/vrxClasses.h"

class QCheckBox;
class QComboBox;
class QFrame;
class QPushButton;

class TGridForm : public QDialog {
  Q_OBJECT
public:
  explicit TGridForm(QWidget *aParent = nullptr);

  bool AllowGridLabel() const { return FAllowGridLabel; }
  void SetAllowGridLabel(bool aValue);
  TColor GridColor() const { return FGridColor; }
  void SetGridColor(TColor aValue);
  bool GridLabel() const;
  void SetGridLabel(bool aValue);
  bool GridShow() const;
  void SetGridShow(bool aValue);
  // The step box's text as a number (either separator); 0 when it is none.
  double GridStep() const;
  // Writes the shortest text of the value.
  void SetGridStep(double aValue);

  QComboBox *cmbxGridStep = nullptr;
  QFrame *shpGridColor = nullptr;
  QCheckBox *chkbxShowGrid = nullptr;
  QCheckBox *chkbxLabelGrid = nullptr;
  QPushButton *btnOk = nullptr;
  QPushButton *btnCancel = nullptr;

protected:
  bool eventFilter(QObject *aObject, QEvent *aEvent) override;

private:
  void UpdateLabelEnabled();
  void Ok();

  bool FAllowGridLabel = true;
  TColor FGridColor = 0;
};

// A real typed by the user, "," or "." as the separator; false when the
// text is no number.
bool ParseUserReal(const QString &aText, double &aValue);
