// Every reader of a photograph judges a JPEG file alike: the photo catalogue
// ("Add"), the photo cloud's check and the program's other picture readers.
// Stray bytes before a marker leave a sound photograph; a small file that
// claims a giant picture, padded or not, is refused before any of them takes
// memory for it.
#include "cloud/CloudTextures.h"
#include "cloud/QsITypes.h"
#include "foundation/vrxImageParser.h"
#include "outside/features/PhotoCheck.h"
#include "platform/Jpeg.h"

#include "support/JpegFixtures.h"
#include "support/TestSupport.h"

#include "platform/JpegChecks.h" // after jpeglib.h

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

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

// Every reader a photograph or picture file goes through, each saying whether
// it took the file: the catalogue lists it or names it with another code
// than unreadable, the picture reader (ortho images, project pictures, OBJ
// textures into a raster of their own) reads it, the texture loader gives
// pixels, the platform decoder asks its caller for a raster.
struct TReader {
  const char *Name;
  std::function<bool(const fs::path &)> Takes;
};

const std::vector<TReader> &Readers() {
  static const std::vector<TReader> readers = {
      {"catalogue",
       [](const fs::path &aFile) {
         std::vector<int32_t> errors;
         return CatalogueAdds(aFile, nullptr, &errors) || errors != std::vector<int32_t>{IMG_ERR_READ};
       }},
      {"photo-cloud check", [](const fs::path &aFile) { return features::PhotoFileComplete(aFile.string()); }},
      {"picture reader",
       [](const fs::path &aFile) {
         TImageParser p;
         return p.OpenImage(aFile) || p.ErrorCode() != IMG_ERR_READ;
       }},
      {"OBJ texture",
       [](const fs::path &aFile) {
         TBMPMem raster;
         TImageParser p;
         p.SetImage(&raster);
         return p.OpenImage(aFile) || p.ErrorCode() != IMG_ERR_READ;
       }},
      {"texture loader",
       [](const fs::path &aFile) {
         RTexturePixels pixels;
         RTextureFailure failure;
         return DecodeTextureJPG(aFile.string(), false, pixels, failure);
       }},
      {"decoder",
       [](const fs::path &aFile) {
         bool sized = false;
         const bool ok = platform::DecodeJpeg(
             aFile, [&](int32_t, int32_t, platform::TJpegPixels) { return sized = true, false; },
             [](int32_t) { return nullptr; });
         return ok || sized;
       }},
  };
  return readers;
}

// Each reader in a child of its own: it refuses the file, at once, its
// memory growing by less than aGrowthMB.
void ExpectEveryReaderRefuses(const fs::path &aFile, const std::string &aName, double aGrowthMB = 64) {
  for (const TReader &r : Readers()) {
    const TBoundedRun run = RunBounded([&] { return r.Takes(aFile); });
    std::printf("%s, %s: %s, %.2f s, memory +%.0f MB\n", aName.c_str(), r.Name,
                !run.Finished ? "not finished" : run.Accepted ? "accepted" : "refused", run.Seconds, run.GrowthMB);
    EXPECT_TRUE(run.Finished) << r.Name;
    EXPECT_FALSE(run.Accepted) << r.Name;
    EXPECT_LT(run.GrowthMB, aGrowthMB) << r.Name;
  }
}

// libjpeg's own decoder over aData, its header read.
struct TLibjpeg {
  jpeg_decompress_struct Info;
  jpeg_error_mgr Err;
  explicit TLibjpeg(const std::string &aData) {
    Info.err = jpeg_std_error(&Err);
    jpeg_create_decompress(&Info);
    jpeg_mem_src(&Info, reinterpret_cast<const unsigned char *>(aData.data()), static_cast<unsigned long>(aData.size()));
    jpeg_read_header(&Info, TRUE);
  }
  ~TLibjpeg() { jpeg_destroy_decompress(&Info); }
  TLibjpeg(const TLibjpeg &) = delete;
  TLibjpeg &operator=(const TLibjpeg &) = delete;
};

// Blocks of all components as the frame header declares them.
int64_t DeclaredBlocks(const std::string &aData) {
  TLibjpeg j(aData);
  int64_t blocks = 0;
  for (int c = 0; c < j.Info.num_components; ++c)
    blocks += int64_t(j.Info.comp_info[c].width_in_blocks) * j.Info.comp_info[c].height_in_blocks;
  return blocks;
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
    ExpectEveryReaderRefuses(file, g.Name + (", " + std::to_string(g.Data.size()) + " bytes"));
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

// Small pictures whose headers claim big ones, padded where no decoder takes
// the bytes as coded data: zeros after the end marker, comments and
// application segments, zeros at the end of an arithmetic-coded scan (its
// decoder reads zeros past the end of its data by itself), and zeros then
// other bytes there, which the decoder passes over as stray data; or where
// they code no block of the picture: zeros ending the last scan of a
// progressive file whose first DC scan holds a few bytes. Each file
// is as long as a bound of eight blocks a byte of the whole file takes.
// Every reader refuses each at once, its memory hardly growing; only what
// the decoder passes over inside the scans of a progressive file is known
// once it has read them all into the coefficients of the declared picture,
// which the coded data's length bounds.
TEST(PhotoJpeg, FilesPaddedOutsideTheirCodedDataAreRefusedByEveryReader) {
  cvxtest::TempDir dir;
  auto claim = [](cvxtest::TJpegMake aMake, int aSide) {
    std::string d = cvxtest::MakeJpeg(aMake);
    cvxtest::ClaimJpegSize(d, aSide, aSide);
    return d;
  };
  cvxtest::TJpegMake grey;
  grey.Width = grey.Height = 8;
  grey.Components = 1;
  cvxtest::TJpegMake arithmeticGrey = grey;
  arithmeticGrey.Arithmetic = true;
  cvxtest::TJpegMake progressive;
  progressive.Width = progressive.Height = 16;
  progressive.Progressive = true;
  progressive.LumaH = progressive.LumaV = 1;
  cvxtest::TJpegMake arithmeticProgressive = progressive;
  arithmeticProgressive.Arithmetic = true;
  const struct {
    const char *Name;
    std::string Data;
    bool Arithmetic, Progressive;
  } pictures[] = {
      {"Huffman grey 12000 x 12000", claim(grey, 12000), false, false},
      {"Huffman progressive 6000 x 6000", claim(progressive, 6000), false, true},
      {"arithmetic grey 12000 x 12000", claim(arithmeticGrey, 12000), true, false},
      {"arithmetic progressive 6000 x 6000", claim(arithmeticProgressive, 6000), true, true},
      {"progressive without luma 8000 x 8000", cvxtest::ProgressiveWithoutLuma(8000), false, true},
  };
  for (const auto &p : pictures) {
    const size_t pad = size_t(DeclaredBlocks(p.Data) / 8) + 1000 - std::min(p.Data.size(), size_t(1000));
    const size_t end = p.Data.size() - 2; // the end marker
    std::string zerosThenOther(pad, '\0');
    for (size_t i = pad / 2; i < pad; ++i)
      zerosThenOther[i] = char(1 + i % 251);
    struct TPadding {
      std::string Name, Data;
      double GrowthMB = 64;
    };
    std::vector<TPadding> paddings = {
        {"zeros after the end", p.Data + std::string(pad, '\0')},
        {"comments", cvxtest::PadJpeg(p.Data, pad, 0xFE)},
        {"application segments", cvxtest::PadJpeg(p.Data, pad, 0xEA)},
    };
    // A Huffman decoder reads zeros as codes, but those of the last scan
    // cannot pay for the blocks of a first DC scan cut short.
    if (p.Progressive && !p.Arithmetic)
      paddings.push_back({"zeros ending the last scan", Insert(p.Data, end, std::string(pad, '\0'))});
    if (p.Arithmetic) {
      const double coefficientsMB = double(DeclaredBlocks(p.Data)) * 64 * sizeof(JCOEF) / (1 << 20);
      paddings.push_back({"zeros ending the scan", Insert(p.Data, end, std::string(pad, '\0'))});
      paddings.push_back({"zeros and other bytes ending the scan", Insert(p.Data, end, zerosThenOther),
                          p.Progressive ? 64 + coefficientsMB : 64});
    }
    for (const TPadding &padding : paddings) {
      const std::string name = std::string(p.Name) + ", " + padding.Name;
      SCOPED_TRACE(name);
      // What a bound over the whole file's length would take.
      ASSERT_LE(DeclaredBlocks(padding.Data), 8 * int64_t(padding.Data.size()));
      const fs::path file = dir / "padded.jpg";
      cvxtest::WriteFileBytes(file, padding.Data);
      ExpectEveryReaderRefuses(file, name + ", " + std::to_string(padding.Data.size()) + " bytes", padding.GrowthMB);
    }
  }
}

// Pixels as libjpeg itself decodes the data (BGR rows, the accurate DCT).
TPixels LibjpegPixels(const std::string &aData) {
  TLibjpeg j(aData);
  jpeg_decompress_struct &info = j.Info;
  info.out_color_space = JCS_EXT_BGR;
  info.dct_method = JDCT_ISLOW;
  jpeg_start_decompress(&info);
  TPixels p;
  p.Width = int(info.output_width);
  p.Height = int(info.output_height);
  p.Bytes.resize(size_t(p.Width) * size_t(p.Height) * 3);
  while (info.output_scanline < info.output_height) {
    JSAMPROW row = p.Bytes.data() + size_t(info.output_scanline) * size_t(p.Width) * 3;
    jpeg_read_scanlines(&info, &row, 1);
  }
  jpeg_finish_decompress(&info);
  return p;
}

// aStray inserted between the table segment aTable that follows the first
// scan and the next scan's header.
std::string StrayBetweenLaterSegments(const std::string &aData, uint8_t aTable, const std::string &aStray) {
  const size_t table = cvxtest::FindJpegMarker(aData, aTable, cvxtest::FindJpegMarker(aData, 0xDA));
  const size_t scan = table == std::string::npos ? table : cvxtest::FindJpegMarker(aData, 0xDA, table);
  EXPECT_NE(scan, std::string::npos);
  return scan == std::string::npos ? aData : Insert(aData, scan, aStray);
}

// Stray bytes between two segments of a progressive file, a table and the
// next scan's header, are no coded data: the decoder passes over them, and
// that takes nothing off what the scans hold. A sound 4000 x 4000 sky whose
// scans hold less than the stray bytes above the bound opens in every reader
// with libjpeg's own pixels; a file padded where no decoder takes the bytes
// as coded data is still refused with the same stray bytes in it.
TEST(PhotoJpeg, StrayBytesBetweenSegmentsAreNotTakenOffTheCodedData) {
  cvxtest::TempDir dir;
  cvxtest::TJpegMake sky;
  sky.Width = sky.Height = 4000;
  sky.Progressive = sky.Sky = true;
  const std::string clean = cvxtest::MakeJpeg(sky);
  const platform::TJpegScanData walked = platform::WalkJpegScans(
      reinterpret_cast<const uint8_t *>(clean.data()), clean.size());
  const int64_t declared = DeclaredBlocks(clean);
  ASSERT_GE(platform::kJpegBlocksWithoutData + 8 * walked.Bytes, declared);
  // More stray bytes than the scans hold above the bound.
  const int64_t above = walked.Bytes - (declared - platform::kJpegBlocksWithoutData) / 8;
  const std::string stray(size_t(above + 1000), '\x5A');
  std::printf("sky 4000 x 4000: %zu bytes, %lld coded, %lld above the bound, %zu stray bytes\n", clean.size(),
              (long long)walked.Bytes, (long long)above, stray.size());
  const std::string file = StrayBetweenLaterSegments(clean, 0xC4, stray);
  const fs::path path = dir / "sky.jpg";
  cvxtest::WriteFileBytes(path, file);
  for (const TReader &r : Readers())
    EXPECT_TRUE(r.Takes(path)) << r.Name;
  TPixels ours;
  ASSERT_TRUE(Decode(path, ours, true));
  const TPixels theirs = LibjpegPixels(file);
  EXPECT_EQ(ours.Width, 4000);
  EXPECT_TRUE(ours == theirs);
  EXPECT_TRUE(theirs == LibjpegPixels(clean));

  // The arithmetic-coded 6000 x 6000 claim of a 16 x 16 picture, its scan
  // ending in zeros and other bytes the decoder passes over.
  cvxtest::TJpegMake small;
  small.Width = small.Height = 16;
  small.Progressive = small.Arithmetic = true;
  small.LumaH = small.LumaV = 1;
  std::string claim = cvxtest::MakeJpeg(small);
  cvxtest::ClaimJpegSize(claim, 6000, 6000);
  const size_t pad = size_t(DeclaredBlocks(claim) / 8);
  std::string tail(pad, '\0');
  for (size_t i = pad / 2; i < pad; ++i)
    tail[i] = char(1 + i % 251);
  const std::string padded = StrayBetweenLaterSegments(Insert(claim, claim.size() - 2, tail), 0xCC, stray);
  cvxtest::WriteFileBytes(path, padded);
  const double coefficientsMB = double(DeclaredBlocks(claim)) * 64 * sizeof(JCOEF) / (1 << 20);
  ExpectEveryReaderRefuses(path, "padded with stray bytes between segments", 64 + coefficientsMB);
}

// A progressive file whose luma never had its DC scan, and a file of one
// scan per component that lost its luma scan, decode without a word with
// the luma grey: every reader refuses them. The whole files open in all.
TEST(PhotoJpeg, AComponentWithoutItsScanIsRefusedByEveryReader) {
  cvxtest::TempDir dir;
  cvxtest::TJpegMake make;
  make.Width = 320;
  make.Height = 240;
  make.Progressive = make.SeparateScans = true;
  const std::string progressive = cvxtest::MakeJpeg(make);
  make.Progressive = make.SeparateScans = false;
  cvxtest::TJpegRecode perComponent;
  perComponent.ScanPerComponent = true;
  const std::string sequential = cvxtest::TranscodeJpeg(cvxtest::MakeJpeg(make), perComponent);
  for (const auto &[name, whole] : {std::pair{"progressive", progressive}, std::pair{"one scan per component", sequential}}) {
    SCOPED_TRACE(name);
    const fs::path file = dir / "photo.jpg";
    cvxtest::WriteFileBytes(file, whole);
    for (const TReader &r : Readers())
      EXPECT_TRUE(r.Takes(file)) << r.Name;
    cvxtest::WriteFileBytes(file, cvxtest::DropJpegScansOf(whole, 1));
    for (const TReader &r : Readers())
      EXPECT_FALSE(r.Takes(file)) << r.Name;
  }
}

// The ordinary neighbours of the padded files: photographs of every coding
// (the camera's own, arithmetic, progressive, both, restart markers after
// every MCU, one scan per component), recoded without loss from real camera
// files, a nearly black picture (arithmetic coding holds it in less than a
// bit a block) and made pictures of 4:4:4 and 4:2:2 sampling, each plain,
// with a large application segment and a comment, with a phone's trailer
// after the end marker and with stray bytes before a table. Every reader
// opens each with the very pixels of the original file.
TEST(PhotoJpeg, SoundFilesOfEveryCodingKeepTheirPixelsInEveryReader) {
  cvxtest::TempDir dir;
  const fs::path data = CVX_CLOUD_DATA;
  std::vector<std::pair<std::string, std::string>> sources;
  for (const char *real : {"left01.jpg", "text_motion.jpg", "scenetext_word03.jpg", "period_psd.jpg"})
    sources.emplace_back(real, cvxtest::ReadFileBytes(data / real));
  cvxtest::TJpegMake made;
  made.Width = 203;
  made.Height = 141;
  made.LumaH = made.LumaV = 1;
  sources.emplace_back("made 4:4:4", cvxtest::MakeJpeg(made));
  made.LumaH = 2;
  sources.emplace_back("made 4:2:2", cvxtest::MakeJpeg(made));
  const struct {
    const char *Name;
    cvxtest::TJpegRecode Recode;
  } codings[] = {
      {"arithmetic", {false, true, 0, false}},
      {"progressive", {true, false, 0, false}},
      {"progressive arithmetic", {true, true, 0, false}},
      {"restarts", {false, false, 1, false}},
      {"arithmetic restarts", {false, true, 1, false}},
      {"one scan per component", {false, false, 0, true}},
  };
  // What each reader gives, as bytes.
  auto decoded = [](const fs::path &aFile, std::string &aOut) {
    TPixels p;
    if (!Decode(aFile, p, true))
      return false;
    RTexturePixels texture;
    RTextureFailure failure;
    if (!DecodeTextureJPG(aFile.string(), false, texture, failure))
      return false;
    TBMPMem raster;
    TImageParser parser;
    parser.SetImage(&raster);
    if (!parser.OpenImage(aFile) || parser.ErrorCode() != 0)
      return false;
    const cv::Mat check = features::ReadPhotograph(aFile.string(), true);
    if (check.empty() || !check.isContinuous())
      return false;
    aOut = std::string(p.Bytes.begin(), p.Bytes.end()) + std::string(texture.Data.begin(), texture.Data.end());
    for (int32_t r = 0; r < raster.Height(); ++r)
      aOut.append(reinterpret_cast<const char *>(raster.GetScanLine(r)), size_t(raster.LineSize()));
    aOut.append(reinterpret_cast<const char *>(check.data), check.total() * check.elemSize());
    return true;
  };
  int files = 0;
  for (const auto &[sourceName, source] : sources) {
    const fs::path original = dir / "original.jpg";
    cvxtest::WriteFileBytes(original, source);
    std::string expected;
    ASSERT_TRUE(decoded(original, expected)) << sourceName;
    int width = 0;
    ASSERT_TRUE(CatalogueAdds(original, &width)) << sourceName;
    std::vector<std::pair<std::string, std::string>> coded = {{"as made", source}};
    for (const auto &c : codings)
      coded.emplace_back(c.Name, cvxtest::TranscodeJpeg(source, c.Recode));
    for (const auto &[codingName, file] : coded) {
      // Stray bytes before a table: before the end marker an arithmetic
      // decoder would take them for the zeros its encoder left out.
      const std::string stray(32, '\x5A');
      const std::pair<const char *, std::string> extras[] = {
          {"plain", file},
          {"application segment and comment", cvxtest::PadJpeg(cvxtest::PadJpeg(file, 60000, 0xE2), 300)},
          {"trailer", file + std::string(300, '\xAB')},
          {"stray bytes", Insert(file, cvxtest::FindJpegMarker(file, 0xDB), stray)},
      };
      for (const auto &[extraName, bytes] : extras) {
        SCOPED_TRACE(sourceName + ", " + codingName + ", " + extraName);
        const fs::path path = dir / "photo.jpg";
        cvxtest::WriteFileBytes(path, bytes);
        std::string got;
        EXPECT_TRUE(decoded(path, got));
        EXPECT_TRUE(got == expected);
        int w = 0;
        EXPECT_TRUE(CatalogueAdds(path, &w));
        EXPECT_EQ(w, width);
        ++files;
      }
    }
  }
  EXPECT_EQ(files, 6 * 7 * 4);
}
