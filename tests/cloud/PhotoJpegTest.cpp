// Every reader of a photograph judges a JPEG file alike: the photo catalogue
// ("Add"), the photo cloud's check and the program's other picture readers.
// Stray bytes before a marker leave a sound photograph; a small file that
// claims a giant picture is refused before any of them takes memory for it.
#include "cloud/QsITypes.h"
#include "foundation/vrxImageParser.h"
#include "outside/features/PhotoCheck.h"
#include "platform/Jpeg.h"

#include "support/JpegFixtures.h"
#include "support/TestSupport.h"

#include <opencv2/core.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Pixels as the platform reader gives them (BGR or grey rows), with the size.
struct TPixels {
  int Width = 0, Height = 0;
  std::vector<uint8_t> Bytes;
  bool operator==(const TPixels &o) const { return Width == o.Width && Height == o.Height && Bytes == o.Bytes; }
};

bool Decode(const fs::path &aFile, TPixels &aOut, bool aRefuseDamaged) {
  aOut = {};
  int bytesPerPixel = 0;
  return platform::DecodeJpeg(
      aFile,
      [&](int32_t w, int32_t h, platform::TJpegPixels p) {
        bytesPerPixel = p == platform::TJpegPixels::Gray ? 1 : 3;
        aOut.Width = w;
        aOut.Height = h;
        aOut.Bytes.assign(size_t(w) * size_t(h) * size_t(bytesPerPixel), 0);
        return true;
      },
      [&](int32_t r) { return aOut.Bytes.data() + size_t(r) * size_t(aOut.Width) * size_t(bytesPerPixel); },
      aRefuseDamaged);
}

std::string Insert(const std::string &aData, size_t aAt, const std::string &aBytes) {
  return aData.substr(0, aAt) + aBytes + aData.substr(aAt);
}

// What one reader did in a child process of its own: whether it accepted
// the file, how far the child's resident memory grew, and the time it took.
// The child may use 60 s of processor time; a reader that decodes a claimed
// giant picture is stopped there and the run counts as not finished.
struct TBoundedRun {
  bool Finished = false, Accepted = false;
  double GrowthMB = 0, Seconds = 0;
};

TBoundedRun RunBounded(const std::function<bool()> &aRead) {
  int fds[2];
  if (::pipe(fds) != 0)
    return {};
  const auto from = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    rlimit cpu{60, 60};
    ::setrlimit(RLIMIT_CPU, &cpu);
    rusage before{}, after{};
    ::getrusage(RUSAGE_SELF, &before);
    const char accepted = aRead() ? 1 : 0;
    ::getrusage(RUSAGE_SELF, &after);
    const long growth = after.ru_maxrss - before.ru_maxrss; // kB
    char out[1 + sizeof growth];
    out[0] = accepted;
    std::memcpy(out + 1, &growth, sizeof growth);
    const ssize_t put = ::write(fds[1], out, sizeof out);
    ::_exit(put == ssize_t(sizeof out) ? 0 : 1);
  }
  ::close(fds[1]);
  TBoundedRun run;
  char in[1 + sizeof(long)] = {};
  const bool got = pid > 0 && ::read(fds[0], in, sizeof in) == ssize_t(sizeof in);
  ::close(fds[0]);
  int status = 0;
  if (pid > 0)
    ::waitpid(pid, &status, 0);
  run.Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
  if (!got || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return run;
  long growth = 0;
  std::memcpy(&growth, in + 1, sizeof growth);
  run.Finished = true;
  run.Accepted = in[0] != 0;
  run.GrowthMB = double(growth) / 1024;
  return run;
}

// "Add" in the photo catalogue: the photograph is listed with its size, no error.
bool CatalogueAdds(const fs::path &aFile, int *aWidth = nullptr, std::vector<int32_t> *aErrors = nullptr) {
  TQsIImageCatalog c;
  std::vector<int32_t> errors;
  c.SetOnError([&](int32_t e) { errors.push_back(e); });
  c.AddImage(aFile.string());
  if (aWidth)
    *aWidth = c.GetImage(0)->Width();
  if (aErrors)
    *aErrors = errors;
  return errors.empty() && c.GetImage(0)->Width() > 0;
}

} // namespace

// Stray bytes before the end marker and before a table marker: libjpeg warns
// of "extraneous bytes before marker" and decodes exactly the clean file's
// pixels. Both readers take such a photograph; a file that lost a stretch of
// its middle is still refused by both.
TEST(PhotoJpeg, StrayBytesBeforeAMarkerKeepThePhotograph) {
  cvxtest::TempDir dir;
  cvxtest::TJpegMake make;
  make.Width = 320;
  make.Height = 240;
  const std::string baseline = cvxtest::MakeJpeg(make);
  make.Progressive = true;
  const std::string progressive = cvxtest::MakeJpeg(make);
  // Longer than the entropy decoder reads ahead, so that the marker reader meets them.
  const std::string stray(32, '\x5A');
  auto beforeEnd = [&](const std::string &d) { return Insert(d, d.size() - 2, stray); };
  auto before = [&](const std::string &d, uint8_t aMarker) {
    const size_t at = cvxtest::FindJpegMarker(d, aMarker);
    EXPECT_NE(at, std::string::npos);
    return Insert(d, at, stray);
  };
  std::string lostMiddle = baseline;
  lostMiddle.erase(lostMiddle.size() * 2 / 5, lostMiddle.size() / 5);
  const struct {
    const char *Name;
    std::string Clean, Data;
    bool Sound;
  } cases[] = {
      {"end", baseline, beforeEnd(baseline), true},
      {"dqt", baseline, before(baseline, 0xDB), true},
      {"dht", baseline, before(baseline, 0xC4), true},
      {"progressive_end", progressive, beforeEnd(progressive), true},
      // A progressive file sends its Huffman tables between the scans.
      {"progressive_later_dht", progressive,
       Insert(progressive, cvxtest::FindJpegMarker(progressive, 0xC4, cvxtest::FindJpegMarker(progressive, 0xDA)),
              stray),
       true},
      {"lost_middle", baseline, lostMiddle, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Name);
    const fs::path clean = dir / (std::string(c.Name) + "_clean.jpg"), file = dir / (std::string(c.Name) + ".jpg");
    cvxtest::WriteFileBytes(clean, c.Clean);
    cvxtest::WriteFileBytes(file, c.Data);
    std::vector<int32_t> errors;
    int width = 0;
    EXPECT_EQ(CatalogueAdds(file, &width, &errors), c.Sound) << ::testing::PrintToString(errors);
    EXPECT_EQ(width, c.Sound ? 320 : 0);
    EXPECT_EQ(features::PhotoFileComplete(file.string()), c.Sound);
    const cv::Mat check = features::ReadPhotograph(file.string(), true);
    ASSERT_EQ(check.empty(), !c.Sound);
    TPixels strayPixels, cleanPixels;
    EXPECT_EQ(Decode(file, strayPixels, true), c.Sound);
    if (!c.Sound)
      continue;
    // The very pixels of the clean file, in both readers.
    ASSERT_TRUE(Decode(clean, cleanPixels, true));
    EXPECT_TRUE(strayPixels == cleanPixels);
    const cv::Mat cleanCheck = features::ReadPhotograph(clean.string(), true);
    ASSERT_EQ(check.size(), cleanCheck.size());
    EXPECT_EQ(cv::norm(check, cleanCheck, cv::NORM_INF), 0.0);
  }
}

// Small files whose frame header claims a giant picture, made as the world's
// hostile files are: a tiny picture's header rewritten, the arithmetic coder
// (whose decoder reads zeros past the end of the data without a word), a
// progressive file that never codes its luma, padded with a comment to the
// length the smallest component's blocks would need. Every reader refuses
// each at once, its memory hardly growing; sound photographs of every coding
// still open in every reader.
TEST(PhotoJpeg, SmallFilesClaimingGiantPicturesAreRefusedBeforeDecoding) {
  cvxtest::TempDir dir;
  auto claim = [](cvxtest::TJpegMake aMake, int aW, int aH, uint8_t aDropped = 0, size_t aPad = 0) {
    std::string d = cvxtest::MakeJpeg(aMake);
    if (aDropped)
      d = cvxtest::DropJpegScansOf(d, aDropped);
    cvxtest::ClaimJpegSize(d, aW, aH);
    return aPad ? cvxtest::PadJpeg(d, aPad) : d;
  };
  cvxtest::TJpegMake grey;
  grey.Width = grey.Height = 8;
  grey.Components = 1;
  grey.Arithmetic = true;
  cvxtest::TJpegMake colour = grey;
  colour.Components = 3;
  cvxtest::TJpegMake progressive = colour;
  progressive.Width = progressive.Height = 16;
  progressive.Progressive = true;
  progressive.LumaH = progressive.LumaV = 1;
  cvxtest::TJpegMake noLuma;
  noLuma.Width = noLuma.Height = 64;
  noLuma.Progressive = noLuma.SeparateScans = true;
  noLuma.LumaH = noLuma.LumaV = 4;
  const struct {
    const char *Name;
    std::string Data;
  } giants[] = {
      {"arithmetic grey 65500 x 65500", claim(grey, 65500, 65500)},
      {"arithmetic colour 20000 x 20000", claim(colour, 20000, 20000)},
      {"arithmetic progressive 20000 x 20000", claim(progressive, 20000, 20000)},
      // 625 x 625 chroma blocks: as many as its 49 KB of one-bit codes hold.
      {"progressive without luma 20000 x 20000", cvxtest::ProgressiveWithoutLuma(20000)},
      // The same from an encoder's file: luma scans dropped, padded with a comment.
      {"progressive with its luma dropped 20000 x 20000", claim(noLuma, 20000, 20000, 1, 49000)},
  };
  for (const auto &g : giants) {
    SCOPED_TRACE(g.Name);
    const fs::path file = dir / "giant.jpg";
    cvxtest::WriteFileBytes(file, g.Data);
    // Each reader says whether it took the file: the catalogue lists it or
    // names it with another code than unreadable, the platform decoder asks
    // its caller for a raster.
    const struct {
      const char *Reader;
      std::function<bool()> Read;
    } readers[] = {
        {"catalogue", [&] {
           std::vector<int32_t> errors;
           return CatalogueAdds(file, nullptr, &errors) || errors != std::vector<int32_t>{IMG_ERR_READ};
         }},
        {"photo-cloud check", [&] { return features::PhotoFileComplete(file.string()); }},
        {"picture reader", [&] {
           TImageParser p;
           return p.OpenImage(file) || p.ErrorCode() != IMG_ERR_READ;
         }},
        {"decoder", [&] {
           bool sized = false;
           const bool ok = platform::DecodeJpeg(
               file, [&](int32_t, int32_t, platform::TJpegPixels) { return sized = true, false; },
               [](int32_t) { return nullptr; });
           return ok || sized;
         }},
    };
    for (const auto &r : readers) {
      const TBoundedRun run = RunBounded(r.Read);
      std::printf("%s, %zu bytes, %s: %s, %.2f s, memory +%.0f MB\n", g.Name, g.Data.size(), r.Reader,
                  !run.Finished ? "not finished" : run.Accepted ? "accepted" : "refused", run.Seconds, run.GrowthMB);
      EXPECT_TRUE(run.Finished) << r.Reader;
      EXPECT_FALSE(run.Accepted) << r.Reader;
      EXPECT_LT(run.GrowthMB, 64) << r.Reader;
    }
  }

  // Sound photographs of 2400 x 1600 in every coding open everywhere, the
  // progressive and multi-scan ones within the decoder's memory bound.
  cvxtest::TJpegMake sound;
  sound.Width = 2400;
  sound.Height = 1600;
  for (const bool arithmetic : {false, true})
    for (const bool prog : {false, true}) {
      sound.Arithmetic = arithmetic;
      sound.Progressive = prog;
      SCOPED_TRACE(std::string(arithmetic ? "arithmetic" : "Huffman") + (prog ? " progressive" : " sequential"));
      const fs::path file = dir / "sound.jpg";
      cvxtest::WriteFileBytes(file, cvxtest::MakeJpeg(sound));
      int width = 0;
      EXPECT_TRUE(CatalogueAdds(file, &width));
      EXPECT_EQ(width, 2400);
      EXPECT_TRUE(features::PhotoFileComplete(file.string()));
      EXPECT_EQ(features::ReadPhotograph(file.string(), true).size(), cv::Size(2400, 1600));
      TPixels p;
      EXPECT_TRUE(Decode(file, p, true));
      EXPECT_EQ(p.Height, 1600);
    }
}
