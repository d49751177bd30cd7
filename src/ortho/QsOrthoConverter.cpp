#include "ortho/QsOrthoConverter.h"

#include <climits>
#include <exception>
#include <fstream>
#include <system_error>

#include "foundation/vrxProgress.h"
#include "foundation/vrxRound.h"
#include "platform/System.h"
#include "scans/QsOrtho.h"
#include "scans/QsOrthoFile.h"

namespace fs = std::filesystem;

namespace {

constexpr int64_t cCellSize = 8; // colour word, depth code
constexpr int64_t cDepthOffset = 4;
constexpr std::streamoff cVersionOffset = 4;

int32_t GetI32(const uint8_t *p) {
  return int32_t(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
}

void PutI32(uint8_t *p, int32_t aValue) {
  const uint32_t v = uint32_t(aValue);
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
  p[3] = uint8_t(v >> 24);
}

// The version of a readable ortho file, or 0 when the file cannot be opened
// or its header does not describe the rows it holds.
int32_t ReadVersion(const fs::path &aFileName) {
  TQsOrthoParser parser;
  parser.SetFileName(aFileName);
  parser.OpenOrthoFile(platform::TFileAccess::ReadOnly);
  if (parser.ErrorCode() == 0)
    parser.ReadOrthoHeader();
  const int32_t version = parser.ErrorCode() == 0 ? parser.OrthoHeaderInfo().Version : 0;
  parser.CloseOrthoFile();
  return version;
}

} // namespace

void TQsOrthoConverter::ConvertOrtho() {
  FPause = false;
  FStopProc = false;
  for (size_t i = 0; i < FFileNames.size(); ++i) {
    FActiveNumber = int32_t(i);
    DoError(0);
    Fire(FOnOrthoStart);
    int32_t code = kErrConvertFile;
    try {
      code = ConvertFile(FFileNames[i]);
    } catch (const std::exception &) {
      code = kErrConvertFile;
    }
    if (code != 0)
      DoError(code);
    Fire(FOnOrthoFinish);
    if (FErrorCode == kErrToolStopped)
      break;
  }
}

int32_t TQsOrthoConverter::ConvertFile(const fs::path &aFileName) {
  std::error_code ec;
  if (!fs::is_regular_file(aFileName, ec))
    return kErrConvertMissing;
  // Checked on the original first, so a damaged file is never copied.
  const int32_t version = ReadVersion(aFileName);
  if (version == TQsOrtho::cOrthoVersion)
    return 0;
  if (version != kOrthoVersionWholeCells)
    return kErrConvertFile;
  // A link's target is converted, not replaced by a file under the link's
  // name (the replacing file follows the link).
  platform::TReplacingFile out;
  if (!out.Create(aFileName))
    return kErrConvertFile;
  const fs::path copy = out.Path();
  int32_t code = kErrConvertFile;
  if (fs::copy_file(out.Target(), copy, fs::copy_options::overwrite_existing, ec)) {
    // Whatever goes wrong from here on, the copy must not stay behind.
    try {
      code = ConvertCopy(copy);
      if (code == 0 && !out.Commit())
        code = kErrConvertFile;
    } catch (const std::exception &) {
      code = kErrConvertFile;
    }
  }
  return code;
}

int32_t TQsOrthoConverter::ConvertCopy(const fs::path &aCopy) {
  TQsOrthoParser parser;
  parser.SetFileName(aCopy);
  parser.OpenOrthoFile(platform::TFileAccess::ReadWrite);
  if (parser.ErrorCode() == 0)
    parser.ReadOrthoHeader();
  if (parser.ErrorCode() != 0 || parser.OrthoHeaderInfo().Version != kOrthoVersionWholeCells)
    return kErrConvertFile;
  const int64_t width = parser.OrthoHeaderInfo().Width;
  const int64_t height = parser.OrthoHeaderInfo().Height;
  Fire(FOnProcChange, 0);
  const double share = height > 0 ? 100.0 / double(height) : 100.0;
  double progress = 0;
  for (int64_t r = 0; r < height; ++r) {
    uint8_t *row = parser.GetScanLine(r);
    if (!row)
      return kErrConvertFile;
    for (int64_t c = 0; c < width; ++c) {
      uint8_t *depth = row + c * cCellSize + cDepthOffset;
      const int64_t scaled = int64_t(GetI32(depth)) * kOrthoDepthFactor;
      if (scaled < INT32_MIN || scaled > INT32_MAX)
        return kErrConvertFile;
      PutI32(depth, int32_t(scaled));
    }
    progress += share;
    Fire(FOnProcChange, Round32(progress));
    if (WaitWhilePaused(FPause, FStopProc))
      return kErrToolStopped;
  }
  parser.CloseOrthoFile();
  // Only the version word changes in the header: rewriting the whole header
  // would re-encode the scanner position and clear the reserved bytes.
  std::fstream file(aCopy, std::ios::in | std::ios::out | std::ios::binary);
  uint8_t word[4];
  PutI32(word, TQsOrtho::cOrthoVersion);
  file.seekp(cVersionOffset);
  file.write(reinterpret_cast<const char *>(word), sizeof word);
  file.flush();
  return file.good() ? 0 : kErrConvertFile;
}
