/*
 * Loads the correlation patterns used to find survey targets from text files and keeps them in a
 * catalog. Each file gives the pattern size n, then aLength patterns of n rows of n whole numbers.
 * A missing file, an unopened file or a short file sets the error code and fires the error event.
 * The catalog names its files by index and picks a pattern set from a distance or an image size.
 */
#include "registration/QsMarkFilter.h"

#include <charconv>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "foundation/vrxRound.h"

namespace {

// Reads the pattern file's text as a stream of whole numbers and lines.
class TPatternReader {
public:
  explicit TPatternReader(std::string aText) : FText(std::move(aText)) {}

  // The next whole number, skipping blanks, tabs and line ends before it.
  bool ReadInt(int32_t &aValue) {
    while (FPos < FText.size() && IsBlank(FText[FPos]))
      ++FPos;
    if (FPos >= FText.size())
      return false;
    size_t start = FPos;
    // from_chars does not accept a leading '+', so the sign is stepped over here.
    if (FText[FPos] == '+')
      ++start;
    const char *first = FText.data() + start;
    const char *last = FText.data() + FText.size();
    auto [end, ec] = std::from_chars(first, last, aValue);
    // A number must end at a blank or at the end of the text, so "12x" fails.
    if (ec != std::errc() || (end < last && !IsBlank(*end)))
      return false;
    FPos = size_t(end - FText.data());
    return true;
  }
  // Skips to the start of the next line.
  void SkipLine() {
    while (FPos < FText.size() && FText[FPos] != '\n')
      ++FPos;
    if (FPos < FText.size())
      ++FPos;
  }

private:
  static bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
  std::string FText;
  size_t FPos = 0;
};

} // namespace

void TQsMarkFilter::DoError(int32_t aCode) {
  FErrorCode = aCode;
  Fire(FOnError, aCode);
}

void TQsMarkFilter::Clear() {
  FMarkFilter.clear();
  FSize = 0;
  FComplete = false;
}

void TQsMarkFilter::LoadMarkFilter(int32_t aLength) {
  // Cleared first so that a failed load leaves a previously loaded filter marked incomplete.
  FComplete = false;
  std::error_code ec;
  if (!std::filesystem::is_regular_file(FFileName, ec)) {
    DoError(kErrMarkFilterNotFound);
    return;
  }
  std::ifstream in(FFileName, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  // This checks the input stream, so it catches a file that could not be opened.
  if (!in) {
    DoError(kErrMarkFilterRead);
    return;
  }
  TPatternReader r(text.str());
  int32_t n = 0;
  if (!r.ReadInt(n) || n < 1 || n > cMaxSize || aLength < 1) {
    DoError(kErrMarkFilterRead);
    return;
  }
  // Anything after the size on the first line is ignored.
  r.SkipLine();
  FSize = n;
  FFilterLength = aLength;
  // Pattern p, row r and column c sit at index (p*n + r)*n + c.
  FMarkFilter.assign(size_t(aLength) * size_t(n) * size_t(n), 0);
  size_t k = 0;
  for (int32_t p = 0; p < aLength; ++p) {
    for (int32_t row = 0; row < n; ++row) {
      for (int32_t col = 0; col < n; ++col) {
        if (!r.ReadInt(FMarkFilter[k])) {
          DoError(kErrMarkFilterRead);
          return;
        }
        ++k;
      }
      r.SkipLine();
    }
    // One more line is skipped after each pattern, as the separator between patterns.
    r.SkipLine();
  }
  FComplete = true;
}

TQsMarkFilterCatalog::TQsMarkFilterCatalog() {
  for (auto &f : FMarkFilters)
    f = std::make_unique<TQsMarkFilter>();
}

TQsMarkFilterCatalog::~TQsMarkFilterCatalog() = default;

std::string TQsMarkFilterCatalog::SetFileName(int32_t aNumber) {
  // For example, index 0 gives Mark06.txt and index 2 gives Mark10.txt.
  const int32_t s = 2 * aNumber + 6;
  return (s < 10 ? "Mark0" : "Mark") + std::to_string(s) + ".txt";
}

void TQsMarkFilterCatalog::LoadMarkFilters() {
  for (int32_t i = 0; i < int32_t(TQsMarkFilterNum::mfnBase); ++i) {
    TQsMarkFilter &f = *FMarkFilters[size_t(i)];
    f.SetFileName(FPath + SetFileName(i));
    f.LoadMarkFilter(cSetLength);
  }
  TQsMarkFilter &b = *FMarkFilters[size_t(TQsMarkFilterNum::mfnBase)];
  b.SetFileName(FPath + "MarkBase.txt");
  b.LoadMarkFilter(cBaseLength);
}

TQsMarkFilter &TQsMarkFilterCatalog::GetMarkFilter(TQsMarkFilterNum aNumber) const {
  return *FMarkFilters.at(size_t(aNumber));
}

int32_t TQsMarkFilterCatalog::GetMarkFilterNumber(double aDistance) {
  if (aDistance <= 4)
    return 3;
  if (aDistance < 8)
    return 2;
  if (aDistance <= 12)
    return 1;
  return 0; // also NaN: no distance, the smallest set
}

int32_t TQsMarkFilterCatalog::GetMarkFilterNumberByImgSize(TPoint aImgSize) {
  // For example, a side of 48 gives 48/6 - 5 = 3 and a side of 36 gives 1. The smaller side
  // decides, clamped to 0..3.
  const int64_t vx = Round64(aImgSize.X / 3.0 / 2.0 - 5);
  const int64_t vy = Round64(aImgSize.Y / 3.0 / 2.0 - 5);
  const int64_t v = std::min(vx, vy);
  return int32_t(std::clamp<int64_t>(v, 0, 3));
}
