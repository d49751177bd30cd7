// The exports of the photo-cloud library. Each export catches everything: a
// failure is a nonzero result and a line for the user, never an exception
// across the boundary.
#include "Nimbus32.h"

#include "NimbusDense.h"
#include "NimbusMatch.h"
#include "NimbusSparse.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>

// Gives each export C linkage and default visibility, so the driver can find it by name in the
// shared library.
#define NIMBUS_EXPORT extern "C" __attribute__((visibility("default")))

namespace nimbus {
namespace {

// The state of one handle, kept between calls: options and the image list must be read into it
// before CLOUDOnInit, which refuses to run until an image list has been read.
struct TContext {
  const TNimbusWindow *Window = nullptr;
  // Atomic because CLOUDStop may set it from another thread while an operation on the same handle
  // reads it.
  std::atomic<bool> Stop{false};
  // A name given again, by argument or options file, overwrites the earlier value; keys keep their
  // leading "--".
  std::map<std::string, std::string> Options; // "--name" -> value ("" for a switch)
  std::vector<TImageEntry> Images;
  // Set from the result of the latest read, so a failed read after a good one leaves CLOUDOnInit
  // refusing again.
  bool ImagesRead = false;

  // Progress is dropped when no window, or no PostMessage, was given.
  void Post(int64_t aDone, int64_t aTotal) const {
    if (Window && Window->PostMessage)
      Window->PostMessage(Window->Context, intptr_t(aDone), intptr_t(aTotal));
  }
  // Without a PostText callback the line goes to stderr, so a failure is never silent.
  void Text(const std::string &aText) const {
    if (Window && Window->PostText)
      Window->PostText(Window->Context, aText.c_str());
    else
      std::fprintf(stderr, "Nimbus32: %s\n", aText.c_str());
  }
  // The callback captures this context; it is used only within the export that made it, while
  // Guard holds a reference to the context.
  TProgress Progress() const {
    return [this](int64_t d, int64_t t) { Post(d, t); };
  }
};

// The lock guards the handle map and counter only; a context's own fields are not guarded by it.
std::mutex gLock;
std::map<TNimbusHandle, std::shared_ptr<TContext>> gContexts;
TNimbusHandle gNext = 0;

// Returns a shared copy, so a context erased by CLOUDDeleteSparseCloud while an operation runs
// stays alive until that operation returns.
std::shared_ptr<TContext> Find(TNimbusHandle aHandle) {
  std::lock_guard<std::mutex> lock(gLock);
  const auto it = gContexts.find(aHandle);
  return it == gContexts.end() ? nullptr : it->second;
}

// Maps an unknown handle to 1, a true body to 0, and a false body or any exception to 1, writing a
// line for the user when an exception is caught, so no exception crosses the C boundary.
template <typename F> int32_t Guard(TNimbusHandle aHandle, F &&aBody) {
  const auto ctx = Find(aHandle);
  if (!ctx)
    return 1;
  try {
    return aBody(*ctx) ? 0 : 1;
  } catch (const std::exception &e) {
    ctx->Text(std::string("internal failure: ") + e.what());
  } catch (...) {
    ctx->Text("internal failure");
  }
  return 1;
}

// A null argument becomes an empty string, so a null path reaches ResolvePath as an empty one.
std::string Str(const char *aText) { return aText ? std::string(aText) : std::string(); }

// The weight of "--constrain_focal" when the options give none.
constexpr double kDefaultFocalWeight = 0.0001;

// Runs one step and hands its failure reason and note to the user.
template <typename F> bool Report(TContext &aCtx, F &&aStep) {
  // The step fills error on failure and may fill note on success; a failure with an empty error
  // still tells the user something went wrong.
  std::string error, note;
  const bool ok = aStep(error, note);
  if (!ok && aCtx.Stop)
    return false; // the caller stopped it and knows why
  if (!ok)
    aCtx.Text(error.empty() ? std::string("the operation failed") : error);
  else if (!note.empty())
    aCtx.Text(note);
  return ok;
}

} // namespace
} // namespace nimbus

using namespace nimbus;

// The counter skips 0 and any handle still in use, so wrapping past 32 bits never hands out a live
// handle: at 0xFFFFFFFF the next try is 0, which is skipped, then 1.
NIMBUS_EXPORT TNimbusHandle CLOUDCreateNewSparseCloud() {
  try {
    std::lock_guard<std::mutex> lock(gLock);
    do
      ++gNext;
    while (gNext == 0 || gContexts.count(gNext));
    gContexts[gNext] = std::make_shared<TContext>();
    return gNext;
  } catch (...) {
    return 0;
  }
}

// The pointer is stored as given; passing null sends later lines to stderr and drops progress.
NIMBUS_EXPORT void CLOUDProcessMessage(TNimbusHandle aHandle, const TNimbusWindow *aWnd) {
  if (const auto ctx = Find(aHandle))
    ctx->Window = aWnd;
}

NIMBUS_EXPORT void CLOUDStop(TNimbusHandle aHandle) {
  if (const auto ctx = Find(aHandle))
    ctx->Stop = true;
}

// Only the map's reference is dropped; an operation still running on the handle finishes with its
// own reference.
NIMBUS_EXPORT void CLOUDDeleteSparseCloud(TNimbusHandle aHandle) {
  std::lock_guard<std::mutex> lock(gLock);
  gContexts.erase(aHandle);
}

NIMBUS_EXPORT int32_t CLOUDKeysMatch(TNimbusHandle aHandle, const char *aKeyList, const char *aMatchesFile,
                                     int32_t /*aReserved*/) {
  return Guard(aHandle, [&](TContext &ctx) {
    return Report(ctx, [&](std::string &error, std::string &note) {
      const fs::path list = ResolvePath(Str(aKeyList));
      const fs::path out = ResolvePath(Str(aMatchesFile));
      // Removing the old table first means a failure at any later step leaves no match table at
      // all.
      std::error_code stale; // a failed matching leaves no earlier table behind
      fs::remove(out, stale);
      std::string text, why;
      if (!ReadText(list, text, &why)) {
        error = CannotRead("key list", list, why);
        return false;
      }
      TMatchTable table;
      for (const auto &l : SplitLines(text))
        if (!l.empty())
          table.KeyFiles.push_back(l);
      const int n = int(table.KeyFiles.size());
      std::vector<TKeyFile> keys(static_cast<size_t>(n));
      std::vector<std::string> errors(static_cast<size_t>(n));
      // Each key file is read into its own slot, so the threads share nothing; the first error in
      // list order is the one reported.
      ParallelFor(
          n, [&](int i) { ReadKeyFile(ResolvePath(table.KeyFiles[size_t(i)]), keys[size_t(i)], errors[size_t(i)]); },
          {}, &ctx.Stop);
      if (ctx.Stop)
        return false;
      for (const auto &e : errors)
        if (!e.empty()) {
          error = e;
          return false;
        }
      // A key file listed twice (photographs of one name in different
      // folders) would match itself perfectly: such pairs are left out.
      std::vector<fs::path> resolved;
      for (const auto &k : table.KeyFiles)
        resolved.push_back(ResolvePath(k));
      // Every unordered pair i < j is matched once: 4 key files give 6 pairs, or 5 when two lines
      // resolve to the same file.
      std::vector<std::array<int, 2>> pairs;
      int sameFile = 0;
      for (int i = 0; i < n; ++i)
        for (int j = i + 1; j < n; ++j) {
          if (resolved[size_t(i)] == resolved[size_t(j)])
            ++sameFile;
          else
            pairs.push_back({i, j});
        }
      const TMatchRules rules;
      std::vector<TKeyFile> sets(static_cast<size_t>(n));
      std::vector<std::vector<int32_t>> keyOf(static_cast<size_t>(n));
      int64_t features = 0, leftOut = 0;
      // MatchSet keeps at most MaxFeatures points and records in keyOf the original index of each
      // one kept; the full key set is then released to save memory.
      for (int i = 0; i < n; ++i) {
        sets[size_t(i)] = MatchSet(keys[size_t(i)], rules.MaxFeatures, keyOf[size_t(i)]);
        features += int64_t(keys[size_t(i)].Points.size());
        leftOut += int64_t(keys[size_t(i)].Points.size() - sets[size_t(i)].Points.size());
        keys[size_t(i)] = {};
      }
      std::vector<TPairMatches> found(pairs.size());
      const int total = int(pairs.size());
      ctx.Post(0, total);
      ParallelFor(
          total,
          [&](int p) {
            const auto [i, j] = pairs[size_t(p)];
            auto matches = MatchKeys(sets[size_t(i)], sets[size_t(j)], rules);
            // Indices into the reduced sets are mapped back to the key files' own numbering, then
            // sorted so the table does not depend on thread order.
            for (auto &m : matches)
              m = {keyOf[size_t(i)][size_t(m[0])], keyOf[size_t(j)][size_t(m[1])]};
            std::sort(matches.begin(), matches.end());
            found[size_t(p)] = {i, j, std::move(matches)};
          },
          [&](int done) { ctx.Post(done, total); }, &ctx.Stop);
      // A stop ends the matching between pairs and leaves no table: the
      // pairs not matched would read as pairs without matches.
      if (ctx.Stop)
        return false;
      // Only pairs with at least one match enter the table.
      size_t verified = 0;
      for (auto &p : found)
        if (!p.Matches.empty()) {
          ++verified;
          table.Pairs.push_back(std::move(p));
        }
      if (!WriteMatchTable(out, table)) {
        error = "cannot write the match table " + out.string();
        return false;
      }
      note = std::to_string(verified) + " of " + std::to_string(pairs.size()) +
             " photograph pairs have verified matches";
      if (leftOut > 0)
        note += "; " + std::to_string(leftOut) + " of " + std::to_string(features) +
                " features took no part (only the " + std::to_string(rules.MaxFeatures) +
                " of largest scale of each photograph are matched)";
      if (sameFile > 0)
        note += "; " + std::to_string(sameFile) +
                " pairs were not matched because the key list names one key file for both photographs";
      return true;
    });
  });
}

// Anything not starting with "--" is skipped; the name ends at the first '=', so "--a=b=c" stores
// "b=c" under "--a", and "--a" alone stores an empty value.
NIMBUS_EXPORT int32_t CLOUDProcessOptions(TNimbusHandle aHandle, int32_t aCount, const char *const *aArguments) {
  return Guard(aHandle, [&](TContext &ctx) {
    // A negative count, or a null array with a positive count, fails without a line for the user,
    // because this export does not run through Report.
    if (aCount < 0 || (aCount > 0 && !aArguments))
      return false;
    for (int32_t i = 0; i < aCount; ++i) {
      const std::string a = Str(aArguments[i]);
      if (a.rfind("--", 0) != 0)
        continue; // the leading "parameters" and anything else that is no option
      const size_t eq = a.find('=');
      ctx.Options[a.substr(0, eq)] = eq == std::string::npos ? std::string() : a.substr(eq + 1);
    }
    return true;
  });
}

NIMBUS_EXPORT int32_t CLOUDReadImagesFile(TNimbusHandle aHandle, const char *aImagesList) {
  return Guard(aHandle, [&](TContext &ctx) {
    return Report(ctx, [&](std::string &error, std::string &) {
      ctx.ImagesRead = ReadImageList(ResolvePath(Str(aImagesList)), ctx.Images, error);
      return ctx.ImagesRead;
    });
  });
}

// Options as lines of a text file, as they would be passed one by one.
NIMBUS_EXPORT int32_t CLOUDReadOptionsFile(TNimbusHandle aHandle, const char *aOptionsFile) {
  // Each line is split at blanks, so no value can hold a blank; an unreadable file fails with no
  // line for the user.
  return Guard(aHandle, [&](TContext &ctx) {
    std::string text;
    if (!ReadText(ResolvePath(Str(aOptionsFile)), text))
      return false;
    for (const auto &l : SplitLines(text))
      for (auto a : SplitBlanks(l))
        if (a.rfind("--", 0) == 0) {
          const size_t eq = a.find('=');
          ctx.Options[std::string(a.substr(0, eq))] =
              eq == std::string_view::npos ? std::string() : std::string(a.substr(eq + 1));
        }
    return true;
  });
}

NIMBUS_EXPORT int32_t CLOUDOnInit(TNimbusHandle aHandle) {
  return Guard(aHandle, [&](TContext &ctx) {
    return Report(ctx, [&](std::string &error, std::string &note) {
      auto opt = [&](const char *name) {
        const auto it = ctx.Options.find(name);
        return it == ctx.Options.end() ? std::string() : it->second;
      };
      if (!ctx.ImagesRead) {
        error = "no image list was read";
        return false;
      }
      TSparseJob job;
      job.Images = ctx.Images;
      job.MatchTable = ResolvePath(opt("--match_table"));
      job.KeyDir = ResolvePath(opt("--key_dir"));
      job.OutputDir = ResolvePath(opt("--output_dir"));
      if (!opt("--output").empty())
        job.Output = fs::path(opt("--output")).filename().string();
      const std::string temp = opt("--temp_path");
      // With "--temp_path=/t" the work folder is /t/other/sparse_work; without it, sparse_work
      // inside the output folder.
      job.WorkDir = (temp.empty() ? job.OutputDir : ResolvePath(temp) / "other") / "sparse_work";
      job.Stop = &ctx.Stop;
      job.UseFocalEstimate = ctx.Options.count("--use_focal_estimate") > 0;
      // A constraint of weight 0 constrains nothing.
      double weight = kDefaultFocalWeight;
      // Absent, the default weight applies; an unparsable or negative value fails; a weight of 0
      // turns the constraint off even when "--constrain_focal" is given.
      if (!opt("--constrain_focal_weight").empty() && (!ParseDouble(opt("--constrain_focal_weight"), weight) || weight < 0)) {
        error = "malformed option --constrain_focal_weight=" + opt("--constrain_focal_weight");
        return false;
      }
      job.ConstrainFocal = ctx.Options.count("--constrain_focal") > 0 && weight > 0;
      if (job.MatchTable.empty() || job.OutputDir.empty()) {
        error = "the options name no match table or no output folder";
        return false;
      }
      // RunSparse receives the stop flag through job.Stop and reports progress through this
      // context's window.
      return RunSparse(job, ctx.Progress(), error, note);
    });
  });
}

NIMBUS_EXPORT int32_t CLOUDBundleToPMVS(TNimbusHandle aHandle, const char *aImagesList, const char *aBundleFile,
                                        const char *aCloudDir) {
  return Guard(aHandle, [&](TContext &ctx) {
    return Report(ctx, [&](std::string &error, std::string &note) {
      return PrepareViews(ResolvePath(Str(aImagesList)), ResolvePath(Str(aBundleFile)), ResolvePath(Str(aCloudDir)),
                          ctx.Progress(), error, note);
    });
  });
}

NIMBUS_EXPORT int32_t CLOUDRadialUndistortion(TNimbusHandle aHandle, const char *aImagesList,
                                              const char *aBundleFile, const char *aCloudDir) {
  return Guard(aHandle, [&](TContext &ctx) {
    return Report(ctx, [&](std::string &error, std::string &note) {
      return UndistortViews(ResolvePath(Str(aImagesList)), ResolvePath(Str(aBundleFile)),
                            ResolvePath(Str(aCloudDir)), ctx.Progress(), error, note);
    });
  });
}

NIMBUS_EXPORT int32_t CLOUDClusterDenseCloud(TNimbusHandle aHandle, const char *aCloudDir, int32_t aMaxImages,
                                             int32_t aProcessors) {
  return Guard(aHandle, [&](TContext &ctx) {
    return Report(ctx, [&](std::string &error, std::string &note) {
      TDenseOptions o;
      // A maximum below 2 is raised to 2, since a cluster needs a pair; a processor count of zero
      // or less is passed on as 0.
      o.MaxImages = aMaxImages > 1 ? aMaxImages : 2;
      o.Processors = aProcessors > 0 ? aProcessors : 0;
      return ClusterViews(ResolvePath(Str(aCloudDir)), o, ctx.Progress(), error, note);
    });
  });
}

// Of the dense-cloud steps, only this one gets the stop flag; the others run to the end once
// started.
NIMBUS_EXPORT int32_t CLOUDDenseCloud(TNimbusHandle aHandle, const char *aCloudDir) {
  return Guard(aHandle, [&](TContext &ctx) {
    return Report(ctx, [&](std::string &error, std::string &note) {
      TDenseOptions o;
      o.Stop = &ctx.Stop;
      return DenseCloud(ResolvePath(Str(aCloudDir)), o, ctx.Progress(), error, note);
    });
  });
}
