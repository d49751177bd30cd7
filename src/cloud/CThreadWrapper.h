#pragma once
// Calls into the photo-cloud library "Nimbus32.dll": one worker thread per
// operation (key matching, bundle adjustment, dense preparation, undistortion,
// view clustering, dense cloud), loading the library by name for each, and
// the wrapper through which the photo-cloud driver starts them and hears
// their results on the user-interface thread.
//
// Error codes: 120002 the library cannot be loaded, 120003 an export the
// operation needs is missing, 120004 a library call failed.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/vrxSystem.h"

inline constexpr int32_t kCloudErrLoad = 120002;
inline constexpr int32_t kCloudErrExport = 120003;
inline constexpr int32_t kCloudErrCall = 120004;

// The design name of the library.
inline constexpr const char *kCloudLibraryName = "Nimbus32.dll";

extern "C" {
// The window that receives the library's progress message "WM_MSG" takes on
// this platform the form of a record: PostMessage gets WParam = steps done
// and LParam = steps total, PostText a line the user should read. Both may
// be called from the library's worker thread.
struct RCloudWindow {
  void *Context;
  void (*PostMessage)(void *aContext, intptr_t aWParam, intptr_t aLParam);
  void (*PostText)(void *aContext, const char *aText);
};
}

using TSparseCloudMadeEvent = std::function<void(bool aResult)>;
using TKeyMatchDoneEvent = std::function<void(bool aResult)>;
using TBundleToPMVSEvent = std::function<void(bool aResult)>;
using TRadialUndistortionEvent = std::function<void(bool aResult)>;
using TDenseCloudEvent = std::function<void(bool aResult)>;

// One library operation on a thread of its own. Its events reach their
// subscribers on the user-interface thread in the order fired; once the
// worker is terminated none reaches them any more. The thread never waits
// for the user-interface thread, so waiting for its end there cannot lock.
class TCloudThread : public std::enable_shared_from_this<TCloudThread> {
public:
  explicit TCloudThread(uint8_t aMode);
  ~TCloudThread();
  TCloudThread(const TCloudThread &) = delete;
  TCloudThread &operator=(const TCloudThread &) = delete;

  // Starts the thread (once).
  void Start();
  // The thread's body; Start runs it on the new thread.
  void Execute();
  // Silences every further event; the running library call still ends.
  void Terminate() { FTerminated = true; }
  bool Terminated() const { return FTerminated; }
  // Waits until the thread's body has returned (at once when never started).
  void WaitFor();
  bool Finished() const;

  int32_t ErrorCode() const { return FErrorCode; }
  uint8_t Mode() const { return FMode; }
  // A stop also reaches the library's running operation where the library
  // can end it early.
  void SetStopped(bool v);
  bool Stopped() const { return FStopped; }
  void SetListFile(const std::string &v) { FListFile = v; }
  void SetBundleFile(const std::string &v) { FBundleFile = v; }
  void SetPathOut(const std::string &v) { FPathOut = v; }
  void SetFileOut(const std::string &v) { FFileOut = v; }
  void SetFilePath(const std::string &v) { FFilePath = v; }
  void SetTempDir(const std::string &v) { FTempDir = v; }
  void SetMaxImage(int32_t v) { FMaxImage = v; }
  void SetCPU(int32_t v) { FCPU = v; }
  void SetCluster(bool v) { FCluster = v; }
  void SetDllWnd(const RCloudWindow *v) { FDllWnd = v; }

  void SetOnSCMThreadEnd(TSparseCloudMadeEvent e) { FOnSCMThreadEnd = std::move(e); }
  void SetOnKMThreadEnd(TKeyMatchDoneEvent e) { FOnKMThreadEnd = std::move(e); }
  void SetOnBTPThreadEnd(TBundleToPMVSEvent e) { FOnBTPThreadEnd = std::move(e); }
  void SetOnRUThreadEnd(TRadialUndistortionEvent e) { FOnRUThreadEnd = std::move(e); }
  void SetOnDCThreadEnd(TDenseCloudEvent e) { FOnDCThreadEnd = std::move(e); }
  void SetOnThreadEnd(TEvent e) { FOnThreadEnd = std::move(e); }
  void SetOnError(TErrorEvent e) { FOnError = std::move(e); }
  void SetOnProcChange(TProcChangeEvent e) { FOnProcChange = std::move(e); }

  // The 14 option texts of the bundle adjustment for instance folder aTempDir.
  static std::vector<std::string> BundleOptions(const std::string &aTempDir);

private:
  void RunLibrary();
  void SetError(int32_t aCode);
  void ReportProgress(int32_t aPos);
  // Runs aFn on the user-interface thread unless the worker is terminated by then.
  void Deliver(std::function<void()> aFn);

  std::atomic<int32_t> FErrorCode{0};
  int32_t FProcPos = 0;
  TErrorEvent FOnError;
  TProcChangeEvent FOnProcChange;
  TSparseCloudMadeEvent FOnSCMThreadEnd;
  TKeyMatchDoneEvent FOnKMThreadEnd;
  TBundleToPMVSEvent FOnBTPThreadEnd;
  TRadialUndistortionEvent FOnRUThreadEnd;
  TDenseCloudEvent FOnDCThreadEnd;
  TEvent FOnThreadEnd;
  std::atomic<bool> FStopped{false};
  std::atomic<bool> FMade{false}; // the dense operation's call returned success
  std::atomic<bool> FTerminated{false};
  bool FCluster = false;
  std::string FListFile;
  std::string FFileOut;
  std::string FFilePath;
  std::string FBundleFile;
  std::string FPathOut;
  uint8_t FMode = 0;
  int32_t FMaxImage = 0;
  int32_t FCPU = 0;
  std::string FTempDir;
  const RCloudWindow *FDllWnd = nullptr;

  // The library's stop call and the handle it applies to, while a call runs.
  std::mutex FCallLock;
  void (*FStopCall)(uint32_t) = nullptr;
  uint32_t FHandle = 0;

  mutable std::mutex FDoneMutex;
  std::condition_variable FDoneCv;
  bool FStarted = false;
  bool FDone = false;
};

// Starts the library's workers for the photo-cloud driver.
class TCloudThreadWrapper {
public:
  TCloudThreadWrapper() = default;
  ~TCloudThreadWrapper() { _FreeAndNil(); }
  TCloudThreadWrapper(const TCloudThreadWrapper &) = delete;
  TCloudThreadWrapper &operator=(const TCloudThreadWrapper &) = delete;

  void MakeSparseCloud();
  void MatchKeys();
  void BundleToPMVS();
  void RadialUndistortion();
  void ClusterDenseCloud();
  void NoClusterDenseCloud();
  // Asks the running worker to stop.
  void StopCloud();
  // Drops the error, progress and sparse-cloud subscribers; terminates every
  // worker still running and waits for its end.
  void _FreeAndNil();

  // True while a worker started here has not reported its end.
  bool Running() const { return FCloudObj != nullptr; }
  int32_t ErrorCode() const { return FErrorCode; }
  const std::string &TempDir() const { return FTempDir; }
  void SetTempDir(const std::string &v) { FTempDir = v; }
  void SetDllWnd(const RCloudWindow *v) { FDllWnd = v; }
  void SetOnError(TErrorEvent e) { FOnError = std::move(e); }
  void SetOnThreadEnd(TEvent e) { FOnThreadEnd = std::move(e); }
  void SetOnProcChange(TProcChangeEvent e) { FOnProcChange = std::move(e); }
  void SetOnSparseCloudMade(TSparseCloudMadeEvent e) { FOnSparseCloudMade = std::move(e); }
  void SetOnKeysMatched(TKeyMatchDoneEvent e) { FOnKeysMatched = std::move(e); }
  void SetOnBundleToPMVS(TBundleToPMVSEvent e) { FOnBundleToPMVSMade = std::move(e); }
  void SetOnRadialUndistortion(TRadialUndistortionEvent e) { FOnRadialUndistortionMade = std::move(e); }
  void SetOnDenseCloud(TDenseCloudEvent e) { FOnDenseCloudMade = std::move(e); }

private:
  std::shared_ptr<TCloudThread> NewWorker(uint8_t aMode);
  void Launch(const std::shared_ptr<TCloudThread> &aWorker);

  int32_t FErrorCode = 0;
  std::string FTempDir;
  const RCloudWindow *FDllWnd = nullptr;
  TErrorEvent FOnError;
  TEvent FOnThreadEnd;
  TProcChangeEvent FOnProcChange;
  TSparseCloudMadeEvent FOnSparseCloudMade;
  TKeyMatchDoneEvent FOnKeysMatched;
  TBundleToPMVSEvent FOnBundleToPMVSMade;
  TRadialUndistortionEvent FOnRadialUndistortionMade;
  TDenseCloudEvent FOnDenseCloudMade;
  std::shared_ptr<TCloudThread> FCloudObj;
  std::vector<std::shared_ptr<TCloudThread>> FStarted; // every worker not yet seen to end
};
