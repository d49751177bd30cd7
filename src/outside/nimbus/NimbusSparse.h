#pragma once
// The bundle adjustment: our keys and verified matches go into a database of
// the colmap program, its mapper places the photographs, and the model comes
// back as the bundle file and the pose list "list.rd.txt".
#include "NimbusFiles.h"

#include <atomic>
#include <functional>

namespace nimbus {

using TProgress = std::function<void(int64_t aDone, int64_t aTotal)>;
using TTextOut = std::function<void(const std::string &aText)>;

// The colmap program found on PATH, empty when there is none.
fs::path FindColmap();

// What RunProgram returns when aStop ended the program.
constexpr int kProgramStopped = -2;

// Runs a program without a shell; every line it writes (stdout and stderr)
// goes to aLine. The exit status, or -1 when it could not be started. When
// aStop becomes true the program and every process it started are ended
// (SIGTERM, then SIGKILL) and kProgramStopped is returned.
int RunProgram(const fs::path &aProgram, const std::vector<std::string> &aArguments,
               const std::function<void(const std::string &)> &aLine, const std::atomic<bool> *aStop = nullptr);

struct TSparseJob {
  std::vector<TImageEntry> Images;
  fs::path MatchTable;
  fs::path KeyDir;
  fs::path OutputDir;   // bundle file and pose list
  std::string Output = "bundle.out";
  fs::path WorkDir;     // colmap's database and models
  const std::atomic<bool> *Stop = nullptr; // set from another thread: end the run
  // The image list's focal lengths start the adjustment; without this every
  // camera starts from a guess and its focal length is found freely.
  bool UseFocalEstimate = false;
  // Focal lengths are refined, and held as the image list gives them (when
  // every photograph has one) for the cameras whose photographs do not
  // reject the image list's: tried where the photographs fix the refined
  // one more loosely than kFocalFixedShare (or it lies within
  // kFocalCheckDeviations of theirs), the photographs placed again with it,
  // and kept where as many of them are placed and the model fits them
  // within kFitWorseShare as well as refined.
  bool ConstrainFocal = false;
};

// A refined focal length is trusted where the photographs fix it to within
// this share: its standard deviation from the bundle's normal equations
// (FocalDeviations). A nominal focal length is often a few per cent off;
// one fixed to 1 % is the better of the two, one fixed more loosely may not
// be (a flat wall walked along lets refining wander 15 % and more).
constexpr double kFocalFixedShare = 0.01;

// A fixed refined focal length whose camera data's value lies more than one
// and at most this many of its deviations from it is tried against the
// camera data's all the same: a principal point off the picture's middle,
// held there, pulls the refined one that far, and the deviation, taken at
// that solution, still calls it fixed.
constexpr double kFocalCheckDeviations = 5;

// The photographs reject the camera data's focal length where, held, the
// model fits them worse than the refined one by more than this share (the
// mean reprojection error of the camera's photographs): a wrong value held
// shows as 60 % worse and more, a nominal one a few per cent off as about
// the same.
constexpr double kFitWorseShare = 0.15;

// Without ConstrainFocal (or when some photograph brings no focal length), a
// refined focal length further than this share from the photograph's own one,
// and fixed more loosely than kFocalFixedShare, means the adjustment went
// astray: the result is refused.
constexpr double kFocalDriftLimit = 0.1;

// False with aError set on failure. aNote says on success how many
// photographs were placed, and how the focal lengths were taken: refined
// (found, how well the photographs fix it, against given, and where the
// photographs rejected the given one, how much worse it fits them) or held
// (with what refining found and why it was not trusted); and where the
// poses rest on a focal length the photographs fix only loosely. A stop
// (aJob.Stop) ends the mapper runs and the judging alike. The earlier run's bundle
// file and pose list are removed only once every input was found usable. A
// result whose loosely fixed focal lengths moved beyond kFocalDriftLimit and
// could not be held is a failure that names them, and writes no poses.
bool RunSparse(const TSparseJob &aJob, const TProgress &aProgress, std::string &aError, std::string &aNote);

// "list.rd.txt": one block per placed photograph, in image-list order.
bool WritePoseList(const fs::path &aPath, const std::vector<TImageEntry> &aImages, const TBundle &aBundle);

} // namespace nimbus
