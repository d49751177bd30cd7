/*
 * Runs the five steps of the cloud pipeline, each in a detached worker thread that loads the cloud
 * library, looks up the step's exports and calls them through a handle the library creates.
 * TCloudThreadWrapper makes one worker per step, gives it the temporary folder, the window record
 * and its file paths, wires its callbacks and remembers it. The worker posts progress, errors and
 * its end events to the main thread through Deliver. A stop sets a flag and, under FCallLock,
 * calls the library's stop export on the live handle. Teardown terminates every started worker and
 * waits for each.
 */
#include "cloud/CThreadWrapper.h"

#include <cstddef>
#include <exception>
#include <thread>

#include "foundation/vrxRound.h"
#include "outside/nimbus/Nimbus32.h"
#include "platform/MessagePump.h"
#include "platform/SharedLibrary.h"

// The window record is the library's own, field for field.
static_assert(sizeof(RCloudWindow) == sizeof(TNimbusWindow));
static_assert(offsetof(RCloudWindow, PostMessage) == offsetof(TNimbusWindow, PostMessage));
static_assert(offsetof(RCloudWindow, PostText) == offsetof(TNimbusWindow, PostText));

namespace {

// The library's exports as the workers call them.
extern "C" {
using THandle = uint32_t;
using TCreateNewSparseCloud = THandle (*)();
using TProcessMessage = void (*)(THandle, const RCloudWindow *);
using TDeleteSparseCloud = void (*)(THandle);
using TKeysMatch = int32_t (*)(THandle, const char *, const char *, int32_t);
using TProcessOptions = int32_t (*)(THandle, int32_t, const char *const *);
using TReadImagesFile = int32_t (*)(THandle, const char *);
using TOnInit = int32_t (*)(THandle);
using TThreePaths = int32_t (*)(THandle, const char *, const char *, const char *);
using TClusterDenseCloud = int32_t (*)(THandle, const char *, int32_t, int32_t);
using TDenseCloud = int32_t (*)(THandle, const char *);
using TStop = void (*)(THandle);
}

// Only the low byte of a library result counts.
bool Failed(int32_t aResult) { return (aResult & 0xFF) != 0; }

// Libraries of the dense operations stay loaded for the rest of the run, as
// their operations may leave work of their own behind.
void KeepLoaded(platform::TSharedLibrary &&aLibrary) {
  // A mutex guards the list because workers of different steps can end at the same time.
  static std::mutex m;
  static std::vector<platform::TSharedLibrary> kept;
  std::lock_guard<std::mutex> lock(m);
  // A library already held under the same path is not added again; the duplicate object is dropped
  // when aLibrary goes out of scope.
  for (const platform::TSharedLibrary &k : kept)
    if (k.Path() == aLibrary.Path())
      return; // the same object is already held; this reference goes
  kept.push_back(std::move(aLibrary));
}

} // namespace

TCloudThread::TCloudThread(uint8_t aMode) : FMode(aMode) {}

TCloudThread::~TCloudThread() = default;

std::vector<std::string> TCloudThread::BundleOptions(const std::string &T) {
  return {"parameters",
          "--match_table=" + T + "cloud\\matches\\matches.txt",
          "--output=bundle.out",
          "--output_all=bundle_",
          "--output_dir=" + T + "cloud\\sparse",
          "--key_dir=" + T + "cloud\\keys",
          "--variable_focal_length",
          "--use_focal_estimate",
          "--constrain_focal",
          "--constrain_focal_weight=0.0001",
          "--estimate_distortion",
          "--ray_angle_threshold=2.0",
          "--temp_path=" + T + "cloud",
          "--run_bundle"};
}

// A second Start does nothing. The thread holds its own shared pointer, so the worker lives until
// Execute and the done flag are through, even if the wrapper drops it. The worker must already be
// owned by a shared_ptr for shared_from_this to work.
void TCloudThread::Start() {
  {
    std::lock_guard<std::mutex> lock(FDoneMutex);
    if (FStarted)
      return;
    FStarted = true;
  }
  std::shared_ptr<TCloudThread> self = shared_from_this();
  std::thread([self] {
    self->Execute();
    {
      std::lock_guard<std::mutex> lock(self->FDoneMutex);
      self->FDone = true;
    }
    self->FDoneCv.notify_all();
  }).detach();
}

// Clearing the flag only resets it. Setting it also calls the library's stop export on the live
// handle, under FCallLock, so RunLibrary cannot clear or drop the handle during that call.
void TCloudThread::SetStopped(bool v) {
  FStopped = v;
  if (!v)
    return;
  std::lock_guard<std::mutex> lock(FCallLock);
  if (FStopCall && FHandle != 0)
    FStopCall(FHandle);
}

// Returns at once for a worker that was never started; otherwise it blocks until the thread sets
// FDone.
void TCloudThread::WaitFor() {
  std::unique_lock<std::mutex> lock(FDoneMutex);
  FDoneCv.wait(lock, [this] { return !FStarted || FDone; });
}

bool TCloudThread::Finished() const {
  std::lock_guard<std::mutex> lock(FDoneMutex);
  return !FStarted || FDone;
}

// Posts aFn to the main thread and keeps the worker alive meanwhile. FTerminated is checked both
// when posting and when running, so a termination in between still suppresses the call.
void TCloudThread::Deliver(std::function<void()> aFn) {
  if (FTerminated)
    return;
  std::shared_ptr<TCloudThread> self = shared_from_this();
  platform::PostToMainThread([self, fn = std::move(aFn)] {
    if (!self->FTerminated)
      fn();
  });
}

// The code is always recorded for Execute's result. It is reported only when it is nonzero, a
// handler is set and the worker is neither terminated nor stopped, and the stop flag is checked
// again when the report runs.
void TCloudThread::SetError(int32_t aCode) {
  FErrorCode = aCode;
  if (aCode == 0 || !FOnError || FTerminated || FStopped)
    return;
  Deliver([this, aCode] {
    if (FOnError && !FStopped)
      FOnError(aCode);
  });
}

void TCloudThread::ReportProgress(int32_t aPos) {
  FProcPos = aPos;
  if (FOnProcChange)
    Deliver([this, aPos] {
      if (FOnProcChange)
        FOnProcChange(aPos);
    });
}

// Modes 1 to 5 run a library step and then fire that mode's end event with the result; any other
// mode only fires FOnThreadEnd. An exception from RunLibrary skips the mode's end event and is
// reported as kCloudErrCall.
void TCloudThread::Execute() {
  try {
    if (FMode >= 1 && FMode <= 5) {
      if (!FTerminated && !FStopped)
        RunLibrary();
      // A step succeeded when it ran to its end without a stop and without
      // an error: a library that is missing or failed must not let the
      // pipeline move on as if it had. A dense cloud the library made in
      // full is made, even when a stop arrived too late to end it.
      const bool result = FMode == 5 ? FMade && FErrorCode == 0 : !FStopped && FErrorCode == 0;
      TSparseCloudMadeEvent *event = nullptr;
      switch (FMode) {
      case 1: event = &FOnSCMThreadEnd; break;
      case 2: event = &FOnKMThreadEnd; break;
      case 3: event = &FOnBTPThreadEnd; break;
      case 4: event = &FOnRUThreadEnd; break;
      default: event = &FOnDCThreadEnd; break;
      }
      if (*event)
        Deliver([event, result] {
          if (*event)
            (*event)(result);
        });
    }
  } catch (const std::exception &) {
    SetError(kCloudErrCall);
  } catch (...) {
    SetError(kCloudErrCall);
  }
  // Fired last in every case, including after an exception.
  if (FOnThreadEnd)
    Deliver([this] {
      if (FOnThreadEnd)
        FOnThreadEnd();
    });
}

// The library is loaded afresh on each run. A failing result sets kCloudErrCall, but in mode 1 the
// later calls of the step still run.
void TCloudThread::RunLibrary() {
  FErrorCode = 0;
  platform::TSharedLibrary lib;
  if (!lib.Load(kCloudLibraryName)) {
    SetError(kCloudErrLoad);
    return;
  }
  auto create = lib.Function<TCreateNewSparseCloud>("CLOUDCreateNewSparseCloud");
  auto message = lib.Function<TProcessMessage>("CLOUDProcessMessage");
  auto drop = lib.Function<TDeleteSparseCloud>("CLOUDDeleteSparseCloud");
  // The create, message and delete exports are required in every mode, and each mode adds its own.
  bool have = create && message && drop;
  TProcessOptions options = nullptr;
  TReadImagesFile readImages = nullptr;
  TOnInit onInit = nullptr;
  TKeysMatch keysMatch = nullptr;
  TThreePaths threePaths = nullptr;
  TClusterDenseCloud cluster = nullptr;
  TDenseCloud dense = nullptr;
  switch (FMode) {
  case 1:
    options = lib.Function<TProcessOptions>("CLOUDProcessOptions");
    readImages = lib.Function<TReadImagesFile>("CLOUDReadImagesFile");
    onInit = lib.Function<TOnInit>("CLOUDOnInit");
    // Looked up and required although never called.
    have = have && options && readImages && onInit && lib.Symbol("CLOUDReadOptionsFile");
    break;
  case 2:
    keysMatch = lib.Function<TKeysMatch>("CLOUDKeysMatch");
    have = have && keysMatch;
    break;
  case 3:
    threePaths = lib.Function<TThreePaths>("CLOUDBundleToPMVS");
    have = have && threePaths;
    break;
  case 4:
    threePaths = lib.Function<TThreePaths>("CLOUDRadialUndistortion");
    have = have && threePaths;
    break;
  default:
    if (FCluster)
      cluster = lib.Function<TClusterDenseCloud>("CLOUDClusterDenseCloud");
    else
      dense = lib.Function<TDenseCloud>("CLOUDDenseCloud");
    have = have && (cluster || dense);
    break;
  }
  // A missing export ends the step with kCloudErrExport before any handle is created; the
  // libraries of modes 3 to 5 are still kept loaded.
  if (!have) {
    SetError(kCloudErrExport);
    if (FMode > 2)
      KeepLoaded(std::move(lib));
    return;
  }
  // Progress of the bundle adjustment in thirds: 0, 33, 67, 100.
  double pos = 0;
  // Each call reports the rounded position and then advances by a third, so the calls give 0, 33
  // and 67, and the end reports 100. The third call is skipped after a stop.
  auto third = [&] {
    ReportProgress(int32_t(RoundHalfEven(pos)));
    pos += 100.0 / 3.0;
  };
  if (FMode == 1)
    third();
  const THandle handle = create();
  {
    // A library without the stop call runs its operation to its end.
    std::lock_guard<std::mutex> lock(FCallLock);
    FHandle = handle;
    FStopCall = lib.Function<TStop>("CLOUDStop");
    if (FStopped && FStopCall && handle != 0)
      FStopCall(handle); // asked before the handle existed
  }
  // The stop call and handle are cleared before the handle is deleted, so a concurrent SetStopped
  // never calls stop on a deleted handle.
  const auto forget = [this] {
    std::lock_guard<std::mutex> lock(FCallLock);
    FStopCall = nullptr;
    FHandle = 0;
  };
  try {
    // The window record goes to the library before the step's own call.
    message(handle, FDllWnd);
    switch (FMode) {
    case 1: {
      const std::vector<std::string> args = BundleOptions(FTempDir);
      std::vector<const char *> argv;
      for (const std::string &a : args)
        argv.push_back(a.c_str());
      // The option strings live in args for the whole call; argv only points into them.
      if (Failed(options(handle, int32_t(argv.size()), argv.data())))
        SetError(kCloudErrCall);
      third();
      const std::string list = FTempDir + "cloud\\options\\SparseImagesList.txt";
      if (Failed(readImages(handle, list.c_str())))
        SetError(kCloudErrCall);
      if (!FTerminated && !FStopped) {
        third();
        if (Failed(onInit(handle)))
          SetError(kCloudErrCall);
      }
      break;
    }
    case 2:
      if (Failed(keysMatch(handle, FListFile.c_str(), FFileOut.c_str(), -1)))
        SetError(kCloudErrCall);
      break;
    case 3:
    case 4:
      if (Failed(threePaths(handle, FListFile.c_str(), FBundleFile.c_str(), FPathOut.c_str())))
        SetError(kCloudErrCall);
      break;
    default:
      // FMade is set only when the dense call succeeds, and Execute uses it as the step's result.
      if (cluster ? Failed(cluster(handle, FFilePath.c_str(), FMaxImage, FCPU))
                  : Failed(dense(handle, FFilePath.c_str())))
        SetError(kCloudErrCall);
      else
        FMade = true;
      break;
    }
  } catch (...) {
    forget();
    drop(handle);
    throw;
  }
  forget();
  drop(handle);
  if (FMode == 1)
    ReportProgress(100);
  if (FMode > 2)
    KeepLoaded(std::move(lib));
}

// The callbacks capture the wrapper, so it must outlive any events its workers post; _FreeAndNil
// terminates and waits for them.
std::shared_ptr<TCloudThread> TCloudThreadWrapper::NewWorker(uint8_t aMode) {
  auto w = std::make_shared<TCloudThread>(aMode);
  TCloudThread *raw = w.get();
  w->SetOnError([this](int32_t aCode) {
    FErrorCode = aCode;
    if (FOnError)
      FOnError(aCode);
  });
  w->SetOnProcChange([this](int32_t aPos) {
    if (FOnProcChange)
      FOnProcChange(aPos);
  });
  w->SetOnThreadEnd([this, raw] {
    // Only the worker started last ends the wait; an earlier one's end is
    // passed on once, too, if it is still the current one.
    if (FCloudObj.get() == raw) {
      FCloudObj.reset();
      if (FOnThreadEnd)
        FOnThreadEnd();
    }
  });
  w->SetTempDir(FTempDir);
  w->SetDllWnd(FDllWnd);
  return w;
}

// Finished workers are pruned first. The new worker becomes the current one, so StopCloud and the
// end event target it.
void TCloudThreadWrapper::Launch(const std::shared_ptr<TCloudThread> &aWorker) {
  // Forget workers that have ended.
  std::erase_if(FStarted, [](const std::shared_ptr<TCloudThread> &w) { return w->Finished(); });
  FCloudObj = aWorker;
  FStarted.push_back(aWorker);
  aWorker->Start();
}

// Each step makes a fresh worker. An earlier worker that is still running keeps going, but its end
// no longer reaches FOnThreadEnd.
void TCloudThreadWrapper::MakeSparseCloud() {
  auto w = NewWorker(1);
  w->SetOnSCMThreadEnd(FOnSparseCloudMade);
  Launch(w);
}

void TCloudThreadWrapper::MatchKeys() {
  auto w = NewWorker(2);
  w->SetOnKMThreadEnd(FOnKeysMatched);
  w->SetListFile(FTempDir + "cloud\\keys\\keylist.txt");
  w->SetFileOut(FTempDir + "cloud\\matches\\matches.txt");
  Launch(w);
}

void TCloudThreadWrapper::BundleToPMVS() {
  auto w = NewWorker(3);
  w->SetOnBTPThreadEnd(FOnBundleToPMVSMade);
  w->SetListFile(FTempDir + "cloud\\options\\ImagesList.txt");
  w->SetBundleFile(FTempDir + "cloud\\sparse\\bundle.out");
  w->SetPathOut(FTempDir + "cloud");
  Launch(w);
}

void TCloudThreadWrapper::RadialUndistortion() {
  auto w = NewWorker(4);
  w->SetOnRUThreadEnd(FOnRadialUndistortionMade);
  w->SetListFile(FTempDir + "cloud\\options\\ImagesList.txt");
  w->SetBundleFile(FTempDir + "cloud\\sparse\\bundle.out");
  w->SetPathOut(FTempDir + "cloud");
  Launch(w);
}

void TCloudThreadWrapper::ClusterDenseCloud() {
  auto w = NewWorker(5);
  w->SetOnDCThreadEnd(FOnDenseCloudMade);
  w->SetCluster(true);
  w->SetFilePath(FTempDir + "cloud");
  // These two numbers are passed unchanged to the cluster export.
  w->SetMaxImage(50);
  w->SetCPU(4);
  Launch(w);
}

void TCloudThreadWrapper::NoClusterDenseCloud() {
  auto w = NewWorker(5);
  w->SetOnDCThreadEnd(FOnDenseCloudMade);
  w->SetCluster(false);
  w->SetFilePath(FTempDir + "cloud");
  Launch(w);
}

// Only the current worker is stopped; earlier ones that are still running are not.
void TCloudThreadWrapper::StopCloud() {
  if (FCloudObj)
    FCloudObj->SetStopped(true);
}

// The handlers are cleared first, and every worker is asked to terminate before any is waited for.
void TCloudThreadWrapper::_FreeAndNil() {
  FOnError = nullptr;
  FOnProcChange = nullptr;
  FOnSparseCloudMade = nullptr;
  for (const std::shared_ptr<TCloudThread> &w : FStarted)
    w->Terminate();
  for (const std::shared_ptr<TCloudThread> &w : FStarted)
    w->WaitFor();
  FStarted.clear();
  FCloudObj.reset();
}
