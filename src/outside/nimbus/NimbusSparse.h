#pragma once
// The bundle adjustment: our keys and verified matches go into a database of
// the colmap program, its mapper places the photographs, and the model comes
// back as the bundle file and the pose list "list.rd.txt".
#include "NimbusFiles.h"
#include "NimbusFocalChoice.h"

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
  // reject the image list's beyond chance (ChooseFocal): the photographs
  // placed again with it, and that model's residuals compared with the
  // same model's adjusted with the focal lengths free.
  bool ConstrainFocal = false;
};

// False with aError set on failure. aNote says on success how many
// photographs were placed, and how the focal lengths were taken: refined
// (found, how well the photographs fix it, against given, and where the
// photographs rejected the given one, how much worse it fits them) or held
// (with what refining found and why it was not trusted); where the poses
// rest on a focal length the photographs fix only loosely, and where the
// scene is a flat wall seen square on, which fixes none. A stop
// (aJob.Stop) ends the mapper runs and the judging alike. The earlier run's bundle
// file and pose list are removed only once every input was found usable. A
// result whose loosely fixed focal lengths moved beyond kFocalDriftLimit and
// could not be held is a failure that names them, and writes no poses.
bool RunSparse(const TSparseJob &aJob, const TProgress &aProgress, std::string &aError, std::string &aNote);

// "list.rd.txt": one block per placed photograph, in image-list order.
bool WritePoseList(const fs::path &aPath, const std::vector<TImageEntry> &aImages, const TBundle &aBundle);

} // namespace nimbus
