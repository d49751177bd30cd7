/*
 * Runs one worker job through a SIFT library that is loaded for that job alone. In feature mode it
 * extracts the key points of one photograph. In match mode it extracts two photographs and pairs
 * their key points, optionally tuning the ratio limit until the match count falls near a wanted
 * number. Execute runs the chosen job and then passes its result to the mode's end callback and to
 * the general end callback, each through Synchronize. Each job loads the library, resolves its
 * exports, creates its handles, sets the parameters and checks the GL context. Afterwards it frees
 * its buffers and handles and unloads the library, reporting progress in percent and errors as srd
 * codes along the way.
 */
#include "cloud/SIFTThread.h"

#include "foundation/vrxRound.h"
#include "outside/features/SiftGPU32.h"
#include "platform/SharedLibrary.h"

#include <new>
#include <string>
#include <vector>

namespace {
constexpr int32_t kMatcherSize = 4096;
// Both limits are passed to every GetSiftMatch call.
constexpr float kDistanceLimit = 0.7f;
// The loosest ratio tried; the count search only tightens from here.
constexpr float kRatioLimit = 0.8f;
// Example: a descriptor value of 0.1 becomes 51.2, which is stored as 51.
constexpr double kDescriptorFactor = 512.0;
// With 100 matches wanted, the band is 80 to 120.
constexpr double kCountLow = 0.8;  // of the wanted number of matches
constexpr double kCountHigh = 1.2;
} // namespace

// The resolved function pointers stay valid only while the job's library stays loaded.
struct TSIFTThread::TApi {
  TSIFTGPUCreateNewSiftGPU CreateNewSiftGPU = nullptr;
  TSIFTGPUParseParam ParseParam = nullptr;
  TSIFTGPUSetVerbose SetVerbose = nullptr;
  TSIFTGPUCreateContextGL CreateContextGL = nullptr;
  TSIFTGPURunSIFT1 RunSIFT1 = nullptr;
  TSIFTGPUGetFeatureNum GetFeatureNum = nullptr;
  TSIFTGPUGetFeatureVector GetFeatureVector = nullptr;
  TSIFTGPUDeleteSiftGPU DeleteSiftGPU = nullptr;
  TSIFTMATCHGPUCreateNewSiftMatchGPU CreateNewSiftMatchGPU = nullptr;
  TSIFTMATCHGPUVerifyContextGL VerifyContextGL = nullptr;
  TSIFTMATCHGPUSetMaxSift SetMaxSift = nullptr;
  TSIFTMATCHGPUSetDescriptors1 SetDescriptors1 = nullptr;
  TSIFTMATCHGPUGetSiftMatch GetSiftMatch = nullptr;
  TSIFTMATCHGPUDeleteSiftMatchGPU DeleteSiftMatchGPU = nullptr;

  // The eight extraction exports; false when one is missing.
  bool LoadExtractor(const platform::TSharedLibrary &aLib) {
    CreateNewSiftGPU = aLib.Function<TSIFTGPUCreateNewSiftGPU>("SIFTGPUCreateNewSiftGPU");
    ParseParam = aLib.Function<TSIFTGPUParseParam>("SIFTGPUParseParam");
    SetVerbose = aLib.Function<TSIFTGPUSetVerbose>("SIFTGPUSetVerbose");
    CreateContextGL = aLib.Function<TSIFTGPUCreateContextGL>("SIFTGPUCreateContextGL");
    RunSIFT1 = aLib.Function<TSIFTGPURunSIFT1>("SIFTGPURunSIFT1");
    GetFeatureNum = aLib.Function<TSIFTGPUGetFeatureNum>("SIFTGPUGetFeatureNum");
    GetFeatureVector = aLib.Function<TSIFTGPUGetFeatureVector>("SIFTGPUGetFeatureVector");
    DeleteSiftGPU = aLib.Function<TSIFTGPUDeleteSiftGPU>("SIFTGPUDeleteSiftGPU");
    return CreateNewSiftGPU && ParseParam && SetVerbose && CreateContextGL && RunSIFT1 && GetFeatureNum &&
           GetFeatureVector && DeleteSiftGPU;
  }
  // All fourteen exports.
  bool LoadAll(const platform::TSharedLibrary &aLib) {
    // Every lookup runs even when an earlier one fails, so each pointer is set or null.
    const bool extractor = LoadExtractor(aLib);
    CreateNewSiftMatchGPU = aLib.Function<TSIFTMATCHGPUCreateNewSiftMatchGPU>("SIFTMATCHGPUCreateNewSiftMatchGPU");
    VerifyContextGL = aLib.Function<TSIFTMATCHGPUVerifyContextGL>("SIFTMATCHGPUVerifyContextGL");
    SetMaxSift = aLib.Function<TSIFTMATCHGPUSetMaxSift>("SIFTMATCHGPUSetMaxSift");
    SetDescriptors1 = aLib.Function<TSIFTMATCHGPUSetDescriptors1>("SIFTMATCHGPUSetDescriptors1");
    GetSiftMatch = aLib.Function<TSIFTMATCHGPUGetSiftMatch>("SIFTMATCHGPUGetSiftMatch");
    DeleteSiftMatchGPU = aLib.Function<TSIFTMATCHGPUDeleteSiftMatchGPU>("SIFTMATCHGPUDeleteSiftMatchGPU");
    return extractor && CreateNewSiftMatchGPU && VerifyContextGL && SetMaxSift && SetDescriptors1 &&
           GetSiftMatch && DeleteSiftMatchGPU;
  }

  // The parameter texts: first octave, octave count, maximum dimension, one
  // orientation per location, tight.
  void PassParameters(TSiftHandle aHandle, int32_t aFirstOctave, int32_t aOctaveCount, uint32_t aMaxDim) const {
    const std::string fo = std::to_string(aFirstOctave), no = std::to_string(aOctaveCount),
                      maxd = std::to_string(aMaxDim);
    const char *texts[9] = {"-fo", fo.c_str(), "-no", no.c_str(), "-maxd", maxd.c_str(), "-m", "1", "-tight"};
    // The count, 9, must match the array's length.
    ParseParam(aHandle, 9, texts);
    SetVerbose(aHandle, 0);
  }
};

namespace {
// One photograph through the library; a failure of any kind inside the call
// is a photograph not processed.
template <typename TApiT> bool RunSift(const TApiT &aApi, TSiftHandle aHandle, const std::string &aImage) {
  try {
    // An exception thrown by the library is turned into a failed run.
    return aApi.RunSIFT1(aHandle, aImage.c_str()) == kSiftRunOk;
  } catch (...) {
    return false;
  }
}
} // namespace

std::shared_ptr<TSIFTThread> TSIFTThread::Create(uint8_t aMode) {
  return std::shared_ptr<TSIFTThread>(new TSIFTThread(aMode));
}

TSIFTThread::TSIFTThread(uint8_t aMode) : FMode(aMode) {}

TSIFTThread::~TSIFTThread() {
  FOnFThreadEnd = nullptr;
  FOnMThreadEnd = nullptr;
  FOnThreadEnd = nullptr;
}

void TSIFTThread::Execute() {
  // Clears the last job's points, so a job that finds nothing reports empty lists.
  FPoints1.clear();
  FPoints2.clear();
  if (FMode == kModeFeatures) {
    if (!Halted())
      ExtractFeatures();
    // Terminated is checked again inside the call, as termination can arrive between the
    // scheduling and the run.
    if (FOnFThreadEnd && !Terminated())
      Synchronize([this] {
        if (FOnFThreadEnd && !Terminated())
          FOnFThreadEnd(!FPoints1.empty() && !Stopped(), FImage1, FPoints1);
      });
  } else if (FMode == kModeMatches) {
    if (!Halted())
      MatchFeatures();
    if (FOnMThreadEnd && !Terminated())
      Synchronize([this] {
        if (FOnMThreadEnd && !Terminated())
          FOnMThreadEnd(!FPoints1.empty() && !FPoints2.empty() && !Stopped(), FPoints1, FPoints2);
      });
  }
  // Fires after the mode's own callback, in both modes.
  if (FOnThreadEnd && !Terminated())
    Synchronize([this] {
      if (FOnThreadEnd && !Terminated())
        FOnThreadEnd();
    });
}

void TSIFTThread::ExtractFeatures() {
  DoError(0);
  platform::TSharedLibrary lib;
  if (!lib.Load(kSiftLibraryName)) {
    DoError(srd::ecLoadLibrary);
    return;
  }
  TApi api;
  if (!api.LoadExtractor(lib)) {
    DoError(srd::ecLibraryCall);
    return;
  }
  // On full success progress goes 0, 25, 50, 75 and then 100.
  double p = 0.0;
  const double step = 25.0;
  DoProcChange(p);
  const TSiftHandle sift = api.CreateNewSiftGPU();
  std::vector<TSiftKeyPointRec> keys;
  std::vector<float> desc;
  try {
    api.PassParameters(sift, FFirstOctave, FOctaveCount, FMaxDimension);
    // Only the low byte of the result is compared.
    if ((api.CreateContextGL(sift) & 0xFF) != kSiftContextSupported) {
      DoError(srd::ecNotSupported);
    } else if (!Halted()) {
      p += step;
      DoProcChange(p);
      if (!RunSift(api, sift, FImage1))
        DoError(srd::ecRunSift);
      // A failed run skips the fetch, leaving FPoints1 empty and the result false.
      if (ErrorCode() == 0) {
        p += step;
        DoProcChange(p);
        const int32_t n = api.GetFeatureNum(sift);
        // A photo with no features ends the job without an error, and the result is false.
        if (n > 0 && !Halted()) {
          p += step;
          DoProcChange(p);
          bool allocated = true;
          try {
            keys.resize(static_cast<size_t>(n));
            desc.resize(static_cast<size_t>(n) * kSiftDescriptorSize);
            FPoints1.resize(static_cast<size_t>(n));
          } catch (const std::bad_alloc &) {
            allocated = false;
          }
          if (!allocated) {
            // Swapping with an empty array frees the memory, which clear would not.
            TPicPointArray().swap(FPoints1);
            TPicPointArray().swap(FPoints2);
            DoError(srd::ecMemory);
          } else {
            api.GetFeatureVector(sift, keys.data(), desc.data());
            for (int32_t i = 0; i < n; ++i) {
              RPicPointRec &r = FPoints1[static_cast<size_t>(i)];
              const TSiftKeyPointRec &k = keys[static_cast<size_t>(i)];
              // IDs start at 1, and the image y goes into z.
              r.ID = i + 1;
              r.x = k.x;
              r.z = k.y;
              // Scale, orientation and descriptors are filled only when full information is asked
              // for.
              if (FFullInfo) {
                r.s = k.s;
                r.o = k.o;
                const float *d = desc.data() + static_cast<size_t>(i) * kSiftDescriptorSize;
                for (int j = 0; j < kSiftDescriptorSize; ++j)
                  r.d[static_cast<size_t>(j)] =
                      FIntegerDescriptor ? RoundHalfEven(d[j] * kDescriptorFactor) : static_cast<double>(d[j]);
              }
            }
            p += step;
            DoProcChange(p);
          }
        }
      }
    }
  } catch (...) {
    // Our own buffers only: the library's calls return codes.
    if (ErrorCode() == 0)
      DoError(srd::ecMemory);
  }
  // The buffers and the handle are released on every path once the handle exists.
  std::vector<TSiftKeyPointRec>().swap(keys);
  std::vector<float>().swap(desc);
  api.DeleteSiftGPU(sift);
  DoProcChange(100.0);
  lib.Unload();
}

void TSIFTThread::MatchFeatures() {
  DoError(0);
  platform::TSharedLibrary lib;
  if (!lib.Load(kSiftLibraryName)) {
    DoError(srd::ecLoadLibrary);
    return;
  }
  TApi api;
  if (!api.LoadAll(lib)) {
    DoError(srd::ecLibraryCall);
    return;
  }
  // Progress: the first photo gives 10, 20 and 30; the second gives 40, 50 and 60; the matching
  // gives 70, 80, 90 and 100.
  const double step = 10.0;
  DoProcChange(0.0);
  const TSiftHandle sift = api.CreateNewSiftGPU();
  const TSiftHandle matcher = api.CreateNewSiftMatchGPU(kMatcherSize);
  std::vector<TSiftKeyPointRec> keys1, keys2;
  std::vector<float> desc1, desc2;
  std::vector<int32_t> buffer;
  // Runs SIFT on one photograph and fetches its features; false ends the run.
  auto extract = [&](const std::string &aImage, double aBefore, std::vector<TSiftKeyPointRec> &aKeys,
                     std::vector<float> &aDesc) {
    DoProcChange(aBefore);
    if (!RunSift(api, sift, aImage))
      DoError(srd::ecRunSift);
    DoProcChange(aBefore + step);
    if (ErrorCode() != 0)
      return false;
    const int32_t n = api.GetFeatureNum(sift);
    // No features, or a stop, ends the run without an error; no matches are reported.
    if (n <= 0 || Halted())
      return false;
    DoProcChange(aBefore + 2 * step);
    try {
      aKeys.resize(static_cast<size_t>(n));
      aDesc.resize(static_cast<size_t>(n) * kSiftDescriptorSize);
    } catch (const std::bad_alloc &) {
      DoError(srd::ecMemory);
      return false;
    }
    api.GetFeatureVector(sift, aKeys.data(), aDesc.data());
    return true;
  };
  try {
    api.PassParameters(sift, FFirstOctave, FOctaveCount, FMaxDimension);
    bool go = true;
    if ((api.CreateContextGL(sift) & 0xFF) != kSiftContextSupported) {
      DoError(srd::ecNotSupported);
      go = false;
    }
    // Short-circuits, so a rejected context or a stop skips both extractions.
    go = go && !Halted() && extract(FImage1, step, keys1, desc1);
    if (go)
      go = extract(FImage2, 4 * step, keys2, desc2);
    if (go) {
      const int32_t a = static_cast<int32_t>(keys1.size()), b = static_cast<int32_t>(keys2.size());
      api.VerifyContextGL(matcher);
      // Keeps a very large match number within the int the library takes.
      api.SetMaxSift(matcher, static_cast<int32_t>(std::min<uint32_t>(FMatchNum, INT32_MAX)));
      api.SetDescriptors1(matcher, 0, a, desc1.data(), -1);
      api.SetDescriptors1(matcher, 1, b, desc2.data(), -1);
      // There are at most as many matches as the smaller list has points, and the buffer holds one
      // index pair per match.
      const int32_t c = a < b ? a : b;
      try {
        buffer.resize(static_cast<size_t>(c) * 2);
      } catch (const std::bad_alloc &) {
        DoError(srd::ecMemory);
        go = false;
      }
      if (go) {
        DoProcChange(7 * step);
        auto match = [&](float aRatio) {
          const int32_t k = api.GetSiftMatch(matcher, c, buffer.data(), kDistanceLimit, aRatio, 1);
          // A library that claims more than the buffer holds is not trusted beyond it.
          return k < 0 ? 0 : (k > c ? c : k);
        };
        int32_t k = match(kRatioLimit);
        DoProcChange(8 * step);
        // A wanted count of 0 keeps every match found at the loosest ratio.
        if (FMatchCount > 0 && !Halted()) {
          const double low = kCountLow * FMatchCount, high = kCountHigh * FMatchCount;
          // Too few matches even at the loosest ratio: the pair gets none at all.
          if (k < low) {
            k = 0;
          } else {
            // Halve the ratio limit's range until the count falls in the
            // wanted band. Counts can jump over the band, so the search has a
            // step limit and heeds a stop; then it keeps the stricter limit
            // that still gave more than wanted.
            double lo = 0.0, hi = kRatioLimit;
            int32_t steps = 0;
            while ((k < low || k > high) && steps < kMaxRatioSteps && !Halted()) {
              // Example: 300 matches are found with 80 to 120 wanted. Ratio 0.4 gives 60, too few,
              // so the lower end moves to 0.4. Ratio 0.6 gives 110, which is in the band.
              const double mid = lo + (hi - lo) / 2;
              k = match(static_cast<float>(mid));
              ++steps;
              if (k > high)
                hi = mid;
              else if (k < low)
                lo = mid;
            }
            // hi always last gave more than the band, so rerunning at it gives a count that is too
            // high but not empty. A stop gives none.
            if (k < low || k > high)
              k = Halted() ? 0 : match(static_cast<float>(hi));
          }
        }
        DoProcChange(9 * step);
        if (k > 0 && !Halted()) {
          bool allocated = true;
          try {
            FPoints1.resize(static_cast<size_t>(k));
            FPoints2.resize(static_cast<size_t>(k));
          } catch (const std::bad_alloc &) {
            allocated = false;
          }
          if (!allocated) {
            TPicPointArray().swap(FPoints1);
            TPicPointArray().swap(FPoints2);
            DoError(srd::ecMemory);
          } else {
            int32_t kept = 0;
            for (int32_t i = 0; i < k; ++i) {
              // The buffer holds index pairs: first into the first photo's points, then into the
              // second's.
              const int32_t i1 = buffer[2 * static_cast<size_t>(i)], i2 = buffer[2 * static_cast<size_t>(i) + 1];
              // An index outside either list would read past the key points.
              if (i1 < 0 || i1 >= a || i2 < 0 || i2 >= b)
                continue;
              RPicPointRec &r1 = FPoints1[static_cast<size_t>(kept)];
              RPicPointRec &r2 = FPoints2[static_cast<size_t>(kept)];
              r1.ID = r2.ID = kept + 1;
              r1.x = keys1[static_cast<size_t>(i1)].x;
              r1.z = keys1[static_cast<size_t>(i1)].y;
              r2.x = keys2[static_cast<size_t>(i2)].x;
              r2.z = keys2[static_cast<size_t>(i2)].y;
              ++kept;
            }
            // Shrinks both lists to the pairs actually kept.
            FPoints1.resize(static_cast<size_t>(kept));
            FPoints2.resize(static_cast<size_t>(kept));
          }
          DoProcChange(10 * step);
        }
      }
    }
  } catch (...) {
    if (ErrorCode() == 0)
      DoError(srd::ecMemory);
  }
  // Frees the buffers and both handles whatever path the job took.
  std::vector<int32_t>().swap(buffer);
  std::vector<TSiftKeyPointRec>().swap(keys1);
  std::vector<TSiftKeyPointRec>().swap(keys2);
  std::vector<float>().swap(desc1);
  std::vector<float>().swap(desc2);
  api.DeleteSiftGPU(sift);
  api.DeleteSiftMatchGPU(matcher);
  DoProcChange(100.0);
  lib.Unload();
}
