#pragma once
// User-defined text profiles: which characters separate the columns of a
// delimited point file, which column holds which value, how many head lines to
// skip and the raw intensity range. One program-wide profile object holds them
// for the whole run; a conversion task names its profile by index.
//
// Layout file (two text lines): line 1 holds every column's role caption, line
// 2 every delimiter character, each followed by the canonical delimiter (the
// grave accent).
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Column codes of a profile.
namespace QsProfileCode {
constexpr int32_t None = 0;
constexpr int32_t Number = 10;
constexpr int32_t X = 20;
constexpr int32_t Y = 30;
constexpr int32_t Z = 40;
constexpr int32_t Intensity = 50;
constexpr int32_t R = 60;
constexpr int32_t G = 70;
constexpr int32_t B = 80;
} // namespace QsProfileCode

// One integer: a column code in a parameters list, a character code in a
// delimiters list.
// Columns a profile's layout can hold (the profile dialog's grid).
inline constexpr int32_t kProfileMaxColumns = 11;

class TQsSpecificConverterPartition {
public:
  explicit TQsSpecificConverterPartition(int32_t aPartition = 0) : FPartition(aPartition) {}
  int32_t Partition() const { return FPartition; }
  void SetPartition(int32_t aValue) { FPartition = aValue; }

private:
  int32_t FPartition;
};

// The column codes of one profile, in column order.
class TQsSpecificConverterParameters {
public:
  void AddParameter(int32_t aParam) { FParams.emplace_back(aParam); }
  // Out-of-range numbers are ignored.
  void DeleteParameter(int32_t aNumber);
  // The code of column aNumber; 0 for a column that does not exist.
  int32_t GetParameter(int32_t aNumber) const;
  void SetParameter(int32_t aNumber, int32_t aParam);
  int32_t Count() const { return static_cast<int32_t>(FParams.size()); }
  void Clear() { FParams.clear(); }
  const std::string &FilePath() const { return FFilePath; }
  void SetFilePath(const std::string &aValue) { FFilePath = aValue; }

private:
  std::vector<TQsSpecificConverterPartition> FParams;
  std::string FFilePath;
};

// The separators and the intensity range of one profile.
class TQsSpecificConverterDelimeters {
public:
  void AddDelimeter(int32_t aDelim) { FDelims.emplace_back(aDelim); }
  void DeleteDelimeter(int32_t aNumber);
  int32_t GetDelimeter(int32_t aNumber) const;
  int32_t Count() const { return static_cast<int32_t>(FDelims.size()); }
  void Clear() { FDelims.clear(); }
  int32_t SkipRow() const { return FSkipRow; }
  void SetSkipRow(int32_t aValue) { FSkipRow = aValue; }
  int32_t MinIntensity() const { return FMinIntensity; }
  void SetMinIntensity(int32_t aValue) { FMinIntensity = aValue; }
  int32_t MaxIntensity() const { return FMaxIntensity; }
  void SetMaxIntensity(int32_t aValue) { FMaxIntensity = aValue; }
  const std::string &FilePath() const { return FFilePath; }
  void SetFilePath(const std::string &aValue) { FFilePath = aValue; }

private:
  std::vector<TQsSpecificConverterPartition> FDelims;
  int32_t FSkipRow = 0;
  int32_t FMinIntensity = 0;
  int32_t FMaxIntensity = 0;
  std::string FFilePath;
};

class TQsSpecificConverterParametersContainer {
public:
  // Appends an empty element and returns it.
  TQsSpecificConverterParameters &AddParameters();
  void DeleteParameters(int32_t aNumber);
  // Null for an index out of range.
  TQsSpecificConverterParameters *GetParameters(int32_t aNumber) const;
  int32_t Count() const { return static_cast<int32_t>(FItems.size()); }
  void Clear() { FItems.clear(); }

private:
  std::vector<std::unique_ptr<TQsSpecificConverterParameters>> FItems;
};

class TQsSpecificConverterDelimetersContainer {
public:
  TQsSpecificConverterDelimeters &AddDelimeters();
  void DeleteDelimeters(int32_t aNumber);
  TQsSpecificConverterDelimeters *GetDelimeters(int32_t aNumber) const;
  int32_t Count() const { return static_cast<int32_t>(FItems.size()); }
  void Clear() { FItems.clear(); }
  // The canonical delimiter: the grave accent.
  int32_t DelimConst() const { return FDelimConst; }

private:
  std::vector<std::unique_ptr<TQsSpecificConverterDelimeters>> FItems;
  int32_t FDelimConst = 96;
};

class TQsSpecificConverterProfile {
public:
  TQsSpecificConverterProfile();
  ~TQsSpecificConverterProfile();

  TQsSpecificConverterParametersContainer &ParametersContainer() { return *FParametersContainer; }
  const TQsSpecificConverterParametersContainer &ParametersContainer() const { return *FParametersContainer; }
  TQsSpecificConverterDelimetersContainer &DelimetersContainer() { return *FDelimetersContainer; }
  const TQsSpecificConverterDelimetersContainer &DelimetersContainer() const { return *FDelimetersContainer; }
  int32_t LastElement() const { return FLastElement; }
  void SetLastElement(int32_t aValue) { FLastElement = aValue; }
  int32_t TaskNumber() const { return FTaskNumber; }
  void SetTaskNumber(int32_t aValue) { FTaskNumber = aValue; }
  // Number of profiles (both containers hold one element per profile).
  int32_t Count() const { return FParametersContainer->Count(); }
  // Appends an empty profile to both containers; returns its index.
  int32_t AddProfile();
  // Removes profile aNumber from both containers.
  void DeleteProfile(int32_t aNumber);

  // The index of the first line of aTextCombo (lines ended by CR LF) equal to
  // aTextGrid; the number of lines when none is.
  static int32_t ComboBoxNumIndex(const std::string &aTextGrid, const std::string &aTextCombo);

  // Writes profile aNumber as a layout file. False when the profile does not
  // exist, has no column role, or the file cannot be written.
  bool WriteLayout(int32_t aNumber, const std::string &aFileName) const;
  // Reads a layout file into profile aNumber: column codes (and the intensity
  // range) from line 1, delimiters from line 2; the parameters' FilePath
  // becomes the file name. False, leaving the profile unchanged, when the file
  // cannot be read or either line holds no field.
  bool ReadLayout(int32_t aNumber, const std::string &aFileName);

private:
  std::unique_ptr<TQsSpecificConverterParametersContainer> FParametersContainer;
  std::unique_ptr<TQsSpecificConverterDelimetersContainer> FDelimetersContainer;
  int32_t FLastElement = -1;
  int32_t FTaskNumber = -1;
};

// The role caption of a column code ("X", "-Y", "Intensity 0..255", ...);
// empty for code 0 and unknown codes.
std::string ProfileCaption(int32_t aCode, int32_t aMinIntensity, int32_t aMaxIntensity);
// The code of a role caption; for an intensity caption also its range.
// 0 for an empty or unknown caption.
int32_t ProfileCodeOfCaption(const std::string &aCaption, int32_t &aMinIntensity, int32_t &aMaxIntensity,
                             bool &aHasRange);

// The line with every delimiter of profile aNumber replaced by the canonical
// one, runs collapsed to one, and one canonical delimiter appended; empty when
// the profile has no delimiter.
std::string NormalizeProfileLine(const TQsSpecificConverterProfile &aProfile, const std::string &aLine,
                                 int32_t aNumber);
// Splits a normalised line into aValues (one per column of the profile, read
// with "," or "." as decimal separator). False when a field is empty or not a
// number; the fields missing at the end of a short line leave their values.
bool SplitProfileLine(const std::string &aLine, char aDelimConst, std::vector<double> &aValues);
