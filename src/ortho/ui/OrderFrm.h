#pragma once
// "Define Order": the order in which the files of a merged opening are read,
// and the two merge options. The dialog reorders the caller's list itself.
#include <QDialog>
#include <QStringList>

class QCheckBox;
class QListWidget;
class QPushButton;
class QToolButton;

class TOrderForm : public QDialog {
  Q_OBJECT
public:
  // aFiles (full file names) is not owned and must outlive the dialog.
  explicit TOrderForm(QStringList &aFiles, QWidget *aParent = nullptr);

  QStringList &Files() { return FFiles; }

  QListWidget *lstbxFiles = nullptr;
  QToolButton *spdbtnImageFirst = nullptr;
  QToolButton *spdbtnImageUp = nullptr;
  QToolButton *spdbtnImageDown = nullptr;
  QToolButton *spdbtnImageLast = nullptr;
  QCheckBox *chkbxByScanPos = nullptr;
  QCheckBox *chkbxAverageColor = nullptr;
  QPushButton *btnOk = nullptr;

private:
  // Moves the selected file to aTarget (clamped); the selection follows it.
  void MoveSelected(int aTarget);
  void FillList(int aSelected);
  void ByScanPosClick();

  QStringList &FFiles;
};
