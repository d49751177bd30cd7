#pragma once
// The dialog in which the user describes a delimited text point file: the
// delimiter, the head lines to skip, the intensity range and the role of
// every column, tried out on the head of a sample file. It appends a new
// profile to the program-wide profiles when it is first shown; Cancel
// removes it again.
#include <QDialog>
#include <QStringList>

#include <cstdint>

class QComboBox;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QTableWidget;
class TQsSpecificConverterProfile;
class TQsSpecificConverterParameters;
class TQsSpecificConverterDelimeters;

class TSpecificProfileForm : public QDialog {
  Q_OBJECT
public:
  // Delimiter kinds in the order of the radio items.
  enum TDelimKind : int { dkTab, dkSemiColon, dkOther, dkPoint, dkSpace };

  explicit TSpecificProfileForm(TQsSpecificConverterProfile &aProfile, QWidget *aParent = nullptr);

  // The profile being made (its index in the program-wide profiles).
  int32_t ProfileNumber() const { return FNumber; }
  // Column roles as shown (row 1 of the grid).
  QString RoleText(int aColumn) const;
  int ColumnCount() const;
  // The role drop-down of a column: opens it, then applies item aItem as if chosen.
  void ChooseRole(int aColumn, int aItem);

  QRadioButton *DelimButton(TDelimKind aKind) const { return FDelim[aKind]; }
  QLineEdit *OtherEdit() const { return FedtOther; }
  QSpinBox *ColumnCountEdit() const { return FudColumns; }
  QSpinBox *HideRowsEdit() const { return FudHideRows; }
  QSpinBox *MinIntensityEdit() const { return FudMinI; }
  QSpinBox *MaxIntensityEdit() const { return FudMaxI; }
  QPlainTextEdit *ViewField() const { return FmemView; }
  QTableWidget *Grid() const { return FGrid; }
  QPushButton *SelectFileButton() const { return FbtnSelectFile; }
  QPushButton *DivideButton() const { return FbtnDivide; }
  QPushButton *OkButton() const { return FbtnOk; }
  QPushButton *ImportButton() const { return FbtnImport; }
  QPushButton *ExportButton() const { return FbtnExport; }
  QPushButton *CancelButton() const { return FbtnCancel; }

  void reject() override;

protected:
  void showEvent(QShowEvent *aEvent) override;

private:
  TQsSpecificConverterParameters *Params() const;
  TQsSpecificConverterDelimeters *Delims() const;
  void DelimChosen(TDelimKind aKind);
  void OtherLeft();
  void MinLeft();
  void MaxLeft();
  void SelectFile();
  void Divide();
  void ColumnCountChanged(int aValue);
  void HideRowsChanged(int aValue);
  void CellClicked(int aRow, int aColumn);
  void ApplyRole(int aColumn, int aItem);
  void OkClick();
  void ExportClick();
  void ImportClick();
  int CoordinateColumns() const;
  // Sets the grid's column count, adding or removing profile columns to match.
  void SetGridColumns(int aCount, bool aFollowProfile);
  void RenumberHeaders();
  void SetRole(int aColumn, const QString &aText);
  void FillRow(int aRow, const QString &aLine);
  void WidenFor(int aColumn, const QString &aText);

  TQsSpecificConverterProfile &FProfile;
  int32_t FNumber = -1;
  int32_t FLastBefore = -1; // the last-profile index before the dialog added its profile
  bool FActivated = false;
  QStringList FLines; // the memo's lines
  QRadioButton *FDelim[5] = {};
  QLineEdit *FedtOther = nullptr;
  QSpinBox *FudColumns = nullptr;
  QSpinBox *FudHideRows = nullptr;
  QSpinBox *FudMinI = nullptr;
  QSpinBox *FudMaxI = nullptr;
  QPlainTextEdit *FmemView = nullptr;
  QTableWidget *FGrid = nullptr;
  QComboBox *FcmbxRole = nullptr;
  int FRoleColumn = -1;
  QPushButton *FbtnSelectFile = nullptr;
  QPushButton *FbtnDivide = nullptr;
  QPushButton *FbtnOk = nullptr;
  QPushButton *FbtnImport = nullptr;
  QPushButton *FbtnExport = nullptr;
  QPushButton *FbtnCancel = nullptr;
  bool FUpdating = false;
};

// The role items of the column drop-down, in order, and their column codes.
const QStringList &ProfileRoleItems();
int32_t ProfileRoleCode(int aItem);
