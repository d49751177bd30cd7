#pragma once
// Runs the photo cloud's three stages (features and matches, sparse cloud,
// dense cloud) with the progress window, shows the library's progress and
// reports each stage's outcome and errors. Holds no model state.
#include <QString>
#include <QStringList>
#include <QWidget>

#include <cstdint>
#include <memory>
#include <mutex>

#include "cloud/CThreadWrapper.h"
#include "foundation/vrxProgress.h"
#include "foundation/vrxSystem.h"

// The message text of a photo-cloud error code; empty for 0 and 1.
QString QsCloudErrorText(int32_t aCode);
// What the user reads for an error code now: the text, and for a library
// that did not load where it was looked for, for a photograph that could
// not be processed its name (aPhoto).
QString QsCloudErrorMessage(int32_t aCode, const QString &aPhoto);
// The progress position of a library message: WParam steps done of LParam
// in total, in percent rounded half to even; -1 for LParam 0.
int32_t QsCloudMessagePos(int64_t aWParam, int64_t aLParam);

// The receiver of the library's progress and texts: a record the library
// calls from its thread, relayed to the user-interface thread.
class TQsCloudMessageWindow {
public:
  using TPost = std::function<void(int64_t aWParam, int64_t aLParam)>;
  using TText = std::function<void(const std::string &aText)>;
  TQsCloudMessageWindow(TPost aPost, TText aText);
  // Messages and texts that arrive from now on go nowhere.
  void Release();
  const RCloudWindow *Window() const { return &FWindow; }

private:
  static void PostMessage(void *aContext, intptr_t aWParam, intptr_t aLParam);
  static void PostText(void *aContext, const char *aText);

  RCloudWindow FWindow;
  std::mutex FLock;
  TPost FPost;
  TText FText;
};

class TQsCloudFrame : public QWidget {
  Q_OBJECT
public:
  explicit TQsCloudFrame(QWidget *aParent = nullptr);

  void InitFrame();
  void acnFindFeatures();
  void acnSparseCloud();
  void acnDenseCloud();
  // The library's "WM_MSG": WParam steps done, LParam steps in total.
  void DllProcessMessage(int64_t aWParam, int64_t aLParam);
  // A line from the library for the user; shown with the stage's result.
  void DllText(const QString &aText);

  QWidget *MainForm() const { return FMainForm; }
  void SetMainForm(QWidget *v) { FMainForm = v; }
  void SetOnTextureChange(TEvent e) { FOnTextureChange = std::move(e); }
  // Which stages can run now (the ribbon follows them).
  bool CanFindFeatures() const;
  bool CanSparseCloud() const;
  bool CanDenseCloud() const;
  // Fired after every stage, so the ribbon can follow CloudStep.
  void SetOnStageEnd(TEvent e) { FOnStageEnd = std::move(e); }
  // The clock of the stages' total time (none: the steady clock).
  void SetClock(TProgressClock aClock) { FClock = std::move(aClock); }

private:
  // How a stage ended.
  enum class TStageEnd { seComplete, seAborted, seFailed };

  void BeginStage();
  void EndStage(const QString &aAborted, const QString &aComplete, const QString &aFailed, const QString &aExtra);
  void Step(const QString &aText);
  // Runs one step of a stage that has neither failed nor been stopped; a
  // step that did not do its work ends the stage (aborted after a stop,
  // failed otherwise) and no later step runs.
  bool RunStep(const QString &aText, const std::function<bool()> &aStep);

  QWidget *FMainForm = nullptr;
  std::chrono::steady_clock::time_point Now() const;
  TProgressClock FClock;
  std::chrono::steady_clock::time_point FStartTime;
  // The time the stage waited for the user (a folder dialog), which is no
  // part of its work.
  std::chrono::steady_clock::duration FWaited{};
  QStringList FLibraryTexts;
  TStageEnd FStageEnd = TStageEnd::seComplete;
  TEvent FOnTextureChange;
  TEvent FOnStageEnd;
};

// The program-wide photo-cloud frame (set by the main window).
extern TQsCloudFrame *QsCloudFrame;
