#pragma once
// The dialog that adds a conversion task or edits the active one: its name,
// the profile (format) of its files, the units, the files, the scanner
// position check with its report file and the target search.
#include <QDialog>

#include <cstdint>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QListWidget;
class QPushButton;
class TQsCInterface;
class TQsCTask;

class TTaskForm : public QDialog {
  Q_OBJECT
public:
  explicit TTaskForm(TQsCInterface &aInterface, QWidget *aParent = nullptr);

  // Before showing: a new task (True) or the active one (False).
  void SetNewTask(bool aValue);
  bool NewTask() const { return FNewTask; }
  // Turns the dialog's content into a task; False (with a message) when it
  // lists no file.
  bool TaskAdding();

  QComboBox *TaskNameCombo() const { return FcmbxTaskName; }
  QComboBox *ProfileCombo() const { return FcmbxProfiles; }
  QComboBox *UnitsCombo() const { return FcmbxUnits; }
  QListWidget *FileList() const { return FlstbxFiles; }
  QPushButton *AddProfileButton() const { return FbtnAddProfile; }
  QPushButton *AddButton() const { return FbtnAdd; }
  QPushButton *RPRButton() const { return FbtnRPRFile; }
  QPushButton *DeleteButton() const { return FbtnDelete; }
  QCheckBox *CheckScanPosBox() const { return FchkbxScanPos; }
  QLineEdit *ReportFileEdit() const { return FedtReportFile; }
  QPushButton *ReportFileButton() const { return FbtnReportFile; }
  QCheckBox *FindMarkBox() const { return FchkbxFindMark; }
  QComboBox *MarkTypeCombo() const { return FcmbxMarkType; }
  QPushButton *OkButton() const { return FbtnOk; }
  QPushButton *CancelButton() const { return FbtnCancel; }

protected:
  void showEvent(QShowEvent *aEvent) override;
  void keyPressEvent(QKeyEvent *aEvent) override;

private:
  void ApplyProfileRules(bool aUserChange);
  void StartNextTask();
  void AddFiles();
  void DeleteFiles();
  void ChooseReportFile();
  void AddProfileFromLayout();
  void OpenProfileDialog();
  void UpdateReportEnabled();
  void SetProfileIndex(int aIndex);
  // The task of the listed files, read as profile aProfile.
  bool TaskAdding(int aProfile);

  TQsCInterface &FInterface;
  bool FNewTask = true;
  bool FUpdating = false;
  bool FReportAllowed = true;
  int FShownProfile = 0; // the profile before the current change
  QComboBox *FcmbxTaskName = nullptr;
  QComboBox *FcmbxProfiles = nullptr;
  QComboBox *FcmbxUnits = nullptr;
  QListWidget *FlstbxFiles = nullptr;
  QPushButton *FbtnAddProfile = nullptr;
  QPushButton *FbtnAdd = nullptr;
  QPushButton *FbtnRPRFile = nullptr;
  QPushButton *FbtnDelete = nullptr;
  QCheckBox *FchkbxScanPos = nullptr;
  QLineEdit *FedtReportFile = nullptr;
  QPushButton *FbtnReportFile = nullptr;
  QCheckBox *FchkbxFindMark = nullptr;
  QComboBox *FcmbxMarkType = nullptr;
  QPushButton *FbtnOk = nullptr;
  QPushButton *FbtnCancel = nullptr;
};
