#pragma once
// The conversion panel: the task list with the active task's description,
// the Run button and the report of the last run, and the actions that add,
// delete and clear tasks and open the conversion settings.
#include <QDateTime>
#include <QStringList>
#include <QWidget>

#include <cstdint>

class QAction;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class TQsCInterface;
struct RConvertFileReport;

class TQsConvertFrame : public QWidget {
  Q_OBJECT
public:
  explicit TQsConvertFrame(QWidget *aParent = nullptr);

  // Subscribes to the facade, its driver, task list and target founder.
  void InitFrame(TQsCInterface *aInterface);

  QWidget *MainForm() const { return FMainForm; }
  void SetMainForm(QWidget *aValue) { FMainForm = aValue; }
  int32_t CompleteCount() const { return FCompleteCount; }
  const QDateTime &StartTime() const { return FStartTime; }
  const QDateTime &EndTime() const { return FEndTime; }

  QAction *AddTaskAction() const { return FacnAddTask; }
  QAction *DeleteTaskAction() const { return FacnDeleteTask; }
  QAction *ClearTaskAction() const { return FacnClearTask; }
  QAction *ConvertSettingsAction() const { return FacnConvertSettings; }
  QListWidget *TaskList() const { return FlstbxTask; }
  QPlainTextEdit *TaskInfo() const { return FmemTaskInfo; }
  QPushButton *RunButton() const { return FbtnRun; }
  QListWidget *Results() const { return FlstbxResults; }

  void btnRunClick();
  // Adds a report line: the date and time, " -- " and aText; it becomes selected.
  void AddReportLine(const QString &aText);
  // Writes the settings (the frame is closing).
  void WMClose();

  // The report text of an error code; null for codes that add no line.
  static QString ErrorText(int32_t aCode, bool &aAddsLine);
  // Why a file whose every point lies beyond the limit was not converted,
  // with its first point and an origin to subtract.
  static QString BeyondLimitText(const RConvertFileReport &aReport, int32_t aMaxGran);
  // What a texture refused for want of memory needs, and what to do.
  static QString TextureMemoryText(const RConvertFileReport &aReport);

protected:
  void keyPressEvent(QKeyEvent *aEvent) override;

private:
  void acnAddTask();
  void acnDeleteTask();
  void acnClearTask();
  void acnConvertSettings();
  void FillTasks();
  void WriteTaskInfo();
  void ProcStart(int32_t aCode);
  void SetStep(const QString &aText);
  void SetPos(int32_t aPos);
  QWidget *Owner();

  TQsCInterface *FInterface = nullptr;
  QWidget *FMainForm = nullptr;
  int32_t FCompleteCount = 0;
  // "file: reason" of every error of the run.
  QStringList FFailures;
  QDateTime FStartTime;
  QDateTime FEndTime;
  bool FPaused = false;
  QAction *FacnAddTask = nullptr;
  QAction *FacnDeleteTask = nullptr;
  QAction *FacnClearTask = nullptr;
  QAction *FacnConvertSettings = nullptr;
  QListWidget *FlstbxTask = nullptr;
  QPlainTextEdit *FmemTaskInfo = nullptr;
  QPushButton *FbtnRun = nullptr;
  QListWidget *FlstbxResults = nullptr;
};
