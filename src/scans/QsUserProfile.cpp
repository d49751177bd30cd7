/*
 * Keeps the user text profiles in memory, moves them to and from a two-line layout file, and reads
 * point lines with them. Each profile index names one parameters list (column codes) in one
 * container and one delimiters list (separator characters plus intensity range) in the other.
 * AddProfile and DeleteProfile change both containers with the same index so the pairs stay
 * aligned. WriteLayout turns column codes into captions with ProfileCaption, and ReadLayout turns
 * them back with ProfileCodeOfCaption. On import, NormalizeProfileLine first turns every separator
 * into the grave accent, and SplitProfileLine then reads the numbers between the accents.
 */
#include "scans/QsUserProfile.h"

#include <charconv>
#include <cmath>
#include <fstream>
#include <limits>

#include "foundation/vrxSystem.h"
#include "platform/Locale.h"

// --------------------------------------------------------------- lists

void TQsSpecificConverterParameters::DeleteParameter(int32_t aNumber) {
  if (aNumber >= 0 && aNumber < Count())
    FParams.erase(FParams.begin() + aNumber);
}

int32_t TQsSpecificConverterParameters::GetParameter(int32_t aNumber) const {
  return (aNumber >= 0 && aNumber < Count()) ? FParams[size_t(aNumber)].Partition() : 0;
}

void TQsSpecificConverterParameters::SetParameter(int32_t aNumber, int32_t aParam) {
  // An index outside the list changes nothing: the list never grows here, so new columns come only
  // through AddParameter.
  if (aNumber >= 0 && aNumber < Count())
    FParams[size_t(aNumber)].SetPartition(aParam);
}

void TQsSpecificConverterDelimeters::DeleteDelimeter(int32_t aNumber) {
  if (aNumber >= 0 && aNumber < Count())
    FDelims.erase(FDelims.begin() + aNumber);
}

int32_t TQsSpecificConverterDelimeters::GetDelimeter(int32_t aNumber) const {
  // A missing delimiter reads as character code 0.
  return (aNumber >= 0 && aNumber < Count()) ? FDelims[size_t(aNumber)].Partition() : 0;
}

TQsSpecificConverterParameters &TQsSpecificConverterParametersContainer::AddParameters() {
  // Each element lives on the heap behind its own pointer, so the returned reference stays valid
  // when later adds grow the vector; it ends when DeleteParameters or Clear removes the element.
  FItems.push_back(std::make_unique<TQsSpecificConverterParameters>());
  return *FItems.back();
}

void TQsSpecificConverterParametersContainer::DeleteParameters(int32_t aNumber) {
  if (aNumber >= 0 && aNumber < Count())
    FItems.erase(FItems.begin() + aNumber);
}

TQsSpecificConverterParameters *TQsSpecificConverterParametersContainer::GetParameters(int32_t aNumber) const {
  return (aNumber >= 0 && aNumber < Count()) ? FItems[size_t(aNumber)].get() : nullptr;
}

TQsSpecificConverterDelimeters &TQsSpecificConverterDelimetersContainer::AddDelimeters() {
  FItems.push_back(std::make_unique<TQsSpecificConverterDelimeters>());
  return *FItems.back();
}

void TQsSpecificConverterDelimetersContainer::DeleteDelimeters(int32_t aNumber) {
  if (aNumber >= 0 && aNumber < Count())
    FItems.erase(FItems.begin() + aNumber);
}

TQsSpecificConverterDelimeters *TQsSpecificConverterDelimetersContainer::GetDelimeters(int32_t aNumber) const {
  return (aNumber >= 0 && aNumber < Count()) ? FItems[size_t(aNumber)].get() : nullptr;
}

// --------------------------------------------------------------- profile

TQsSpecificConverterProfile::TQsSpecificConverterProfile()
    : FParametersContainer(std::make_unique<TQsSpecificConverterParametersContainer>()),
      FDelimetersContainer(std::make_unique<TQsSpecificConverterDelimetersContainer>()) {}

TQsSpecificConverterProfile::~TQsSpecificConverterProfile() = default;

int32_t TQsSpecificConverterProfile::AddProfile() {
  FParametersContainer->AddParameters();
  FDelimetersContainer->AddDelimeters();
  // Both containers grew by one together, so the last parameters index is also the new delimiters
  // index.
  return FParametersContainer->Count() - 1;
}

void TQsSpecificConverterProfile::DeleteProfile(int32_t aNumber) {
  FParametersContainer->DeleteParameters(aNumber);
  FDelimetersContainer->DeleteDelimeters(aNumber);
}

int32_t TQsSpecificConverterProfile::ComboBoxNumIndex(const std::string &aTextGrid, const std::string &aTextCombo) {
  // Example: combo "X\r\nY\r\nZ" with grid "Y" returns 1; with "Q" it returns 3. An empty combo
  // returns 0, and a trailing CR LF adds no empty line.
  int32_t index = 0;
  size_t start = 0;
  while (start < aTextCombo.size()) {
    size_t end = aTextCombo.find("\r\n", start);
    const size_t stop = end == std::string::npos ? aTextCombo.size() : end;
    if (aTextCombo.compare(start, stop - start, aTextGrid) == 0)
      return index;
    ++index;
    if (end == std::string::npos)
      break;
    start = end + 2;
  }
  return index;
}

namespace {

constexpr const char *cIntensityWord = "Intensity";

// Trims spaces only, and the whole rest must be one integer: " 255 " gives 255, while "25x" or ""
// give false and leave no trusted value.
bool ParseWholeInt(std::string_view aText, int32_t &aValue) {
  while (!aText.empty() && aText.front() == ' ')
    aText.remove_prefix(1);
  while (!aText.empty() && aText.back() == ' ')
    aText.remove_suffix(1);
  if (aText.empty())
    return false;
  auto [p, ec] = std::from_chars(aText.data(), aText.data() + aText.size(), aValue);
  return ec == std::errc() && p == aText.data() + aText.size();
}

// Splits at the grave accent; the text behind the last one is not a field.
std::vector<std::string> LayoutFields(const std::string &aLine, char aDelim) {
  std::vector<std::string> fields;
  size_t start = 0;
  // Example: "X`Y``tail" gives "X", "Y" and "", so an empty field between two accents is kept. A
  // line with no accent gives no field at all.
  for (size_t pos = aLine.find(aDelim); pos != std::string::npos; pos = aLine.find(aDelim, start)) {
    fields.push_back(aLine.substr(start, pos - start));
    start = pos + 1;
  }
  return fields;
}

} // namespace

std::string ProfileCaption(int32_t aCode, int32_t aMinIntensity, int32_t aMaxIntensity) {
  switch (aCode) {
  case QsProfileCode::Number:
    return "\xE2\x84\x96 of point"; // "№ of point"
  case QsProfileCode::X:
    return "X";
  case QsProfileCode::Y:
    return "Y";
  case QsProfileCode::Z:
    return "Z";
  case -QsProfileCode::X:
    return "-X";
  case -QsProfileCode::Y:
    return "-Y";
  case -QsProfileCode::Z:
    return "-Z";
  case QsProfileCode::Intensity:
    // With a range of 0 and 255 this gives "Intensity 0..255", which ProfileCodeOfCaption parses
    // back.
    return std::string(cIntensityWord) + " " + std::to_string(aMinIntensity) + ".." + std::to_string(aMaxIntensity);
  case QsProfileCode::R:
    return "R";
  case QsProfileCode::G:
    return "G";
  case QsProfileCode::B:
    return "B";
  default:
    return {};
  }
}

int32_t ProfileCodeOfCaption(const std::string &aCaption, int32_t &aMinIntensity, int32_t &aMaxIntensity,
                             bool &aHasRange) {
  aHasRange = false;
  // Only the first nine characters are checked, so any caption that begins with the word counts as
  // intensity. Example "Intensity 0..255": rest is "0..255", dots at 1, lo 0, hi 255. If the range
  // does not parse, the caller's range values stay untouched.
  if (aCaption.compare(0, 9, cIntensityWord) == 0) {
    // "Intensity " + min + ".." + max
    const std::string rest = aCaption.size() > 10 ? aCaption.substr(10) : std::string();
    const size_t dots = rest.find("..");
    int32_t lo = 0, hi = 0;
    if (dots != std::string::npos && ParseWholeInt(std::string_view(rest).substr(0, dots), lo) &&
        ParseWholeInt(std::string_view(rest).substr(dots + 2), hi)) {
      aMinIntensity = lo;
      aMaxIntensity = hi;
      aHasRange = true;
    }
    return QsProfileCode::Intensity;
  }
  static const int32_t cCodes[] = {QsProfileCode::Number, QsProfileCode::X,  QsProfileCode::Y,  QsProfileCode::Z,
                                   -QsProfileCode::X,     -QsProfileCode::Y, -QsProfileCode::Z, QsProfileCode::R,
                                   QsProfileCode::G,      QsProfileCode::B};
  // Intensity is not in the list, so the zero range passed here never matters. A blank " " caption
  // matches nothing and gives None.
  for (int32_t code : cCodes)
    if (aCaption == ProfileCaption(code, 0, 0))
      return code;
  return QsProfileCode::None;
}

bool TQsSpecificConverterProfile::WriteLayout(int32_t aNumber, const std::string &aFileName) const {
  const auto *params = FParametersContainer->GetParameters(aNumber);
  const auto *delims = FDelimetersContainer->GetDelimeters(aNumber);
  if (!params || !delims)
    return false;
  const char accent = static_cast<char>(FDelimetersContainer->DelimConst());
  std::string line1, line2;
  bool anyRole = false;
  for (int32_t j = 0; j < params->Count(); ++j) {
    const std::string caption =
        ProfileCaption(params->GetParameter(j), delims->MinIntensity(), delims->MaxIntensity());
    anyRole = anyRole || !caption.empty();
    // A column without a role is written as one space so that its field is not empty; read back,
    // it becomes code None.
    line1 += caption.empty() ? std::string(" ") : caption;
    line1 += accent;
  }
  // A profile whose every column has code 0 or an unknown code is not written.
  if (!anyRole)
    return false;
  for (int32_t j = 0; j < delims->Count(); ++j) {
    // Each delimiter code is narrowed to one byte.
    line2 += static_cast<char>(delims->GetDelimeter(j));
    line2 += accent;
  }
  std::ofstream out(aFileName, std::ios::binary | std::ios::trunc);
  if (!out)
    return false;
  out << line1 << "\r\n" << line2 << "\r\n";
  out.close();
  // Closing flushes the stream, so a write error that shows up only at the flush still makes this
  // return false.
  return !out.fail();
}

bool TQsSpecificConverterProfile::ReadLayout(int32_t aNumber, const std::string &aFileName) {
  auto *params = FParametersContainer->GetParameters(aNumber);
  auto *delims = FDelimetersContainer->GetDelimeters(aNumber);
  if (!params || !delims)
    return false;
  std::ifstream in(aFileName, std::ios::binary);
  if (!in)
    return false;
  std::string line1, line2;
  std::getline(in, line1);
  std::getline(in, line2);
  // getline splits at LF only, so a trailing CR is removed: files with LF or CR LF endings both
  // read.
  for (std::string *line : {&line1, &line2})
    if (!line->empty() && line->back() == '\r')
      line->pop_back();
  const char accent = static_cast<char>(FDelimetersContainer->DelimConst());
  const auto roles = LayoutFields(line1, accent);
  const auto chars = LayoutFields(line2, accent);
  // A layout with more fields than a profile holds is no layout of ours.
  if (roles.empty() || chars.empty() || roles.size() > size_t(kProfileMaxColumns))
    return false;
  // From here on the profile is overwritten; every check that can refuse the file comes before
  // this line.
  params->Clear();
  // Starting from the current range means a file without an intensity column, or with an
  // unparsable range, keeps it. With several intensity captions, the last one that parses wins.
  int32_t lo = delims->MinIntensity(), hi = delims->MaxIntensity();
  for (const auto &role : roles) {
    bool hasRange = false;
    params->AddParameter(ProfileCodeOfCaption(role, lo, hi, hasRange));
  }
  delims->SetMinIntensity(lo);
  delims->SetMaxIntensity(hi);
  delims->Clear();
  // Empty fields are skipped and only the first byte of each field counts: ";`,`" gives ';' and
  // ','.
  for (const auto &field : chars)
    if (!field.empty())
      delims->AddDelimeter(static_cast<unsigned char>(field[0]));
  // Only the parameters list takes the path; the delimiters list keeps its own FilePath.
  params->SetFilePath(aFileName);
  return true;
}

// --------------------------------------------------------------- lines

std::string NormalizeProfileLine(const TQsSpecificConverterProfile &aProfile, const std::string &aLine,
                                 int32_t aNumber) {
  const auto *delims = aProfile.DelimetersContainer().GetDelimeters(aNumber);
  if (!delims || delims->Count() == 0)
    return {};
  const char accent = static_cast<char>(aProfile.DelimetersContainer().DelimConst());
  // A 256-entry table indexed by byte value; the accent is marked too, so accents already in the
  // line collapse with the other separators.
  bool isDelim[256] = {};
  for (int32_t j = 0; j < delims->Count(); ++j)
    isDelim[delims->GetDelimeter(j) & 0xFF] = true;
  isDelim[static_cast<unsigned char>(accent)] = true;
  std::string out;
  out.reserve(aLine.size() + 1);
  // Example with delimiters ';' and ' ': "1;2  3" becomes "1`2`3`", ";1" becomes "`1`", and "1;2;"
  // becomes "1`2`".
  for (char c : aLine) {
    if (isDelim[static_cast<unsigned char>(c)]) {
      // A delimiter right behind another collapses into it; one at the very
      // start stays (an empty first field).
      if (out.empty() || out.back() != accent)
        out.push_back(accent);
    } else {
      out.push_back(c);
    }
  }
  // Every field, the last one included, must end with an accent: SplitProfileLine finds a field
  // only by the accent behind it.
  if (out.empty() || out.back() != accent)
    out.push_back(accent);
  return out;
}

bool SplitProfileLine(const std::string &aLine, char aDelimConst, std::vector<double> &aValues) {
  size_t start = 0;
  // aValues must already hold one slot per column. Exactly that many fields are read and any
  // further fields are ignored. Example: "1`2`" with three slots gives 1, 2 and NaN.
  for (size_t j = 0; j < aValues.size(); ++j) {
    const size_t pos = aLine.find(aDelimConst, start);
    if (pos == std::string::npos) {
      // A short line: the columns it lacks hold no value.
      for (size_t k = j; k < aValues.size(); ++k)
        aValues[k] = std::numeric_limits<double>::quiet_NaN();
      return true;
    }
    double v = 0;
    // An empty field fails the whole line, including the empty first field NormalizeProfileLine
    // keeps for a line that starts with a delimiter. Values already stored before the failure stay
    // written.
    if (pos == start || !platform::StrToFloatLocale(NormalizeDecimalSeparator(aLine.substr(start, pos - start)), v))
      return false;
    aValues[j] = v;
    start = pos + 1;
  }
  return true;
}
