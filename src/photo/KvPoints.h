#pragma once
// Control points of an image project and the image positions measured for
// them: the catalogue of base points (name, description, object X, Y, Z under
// a fixed small ID) and the lists of measurements keyed by that ID, each with
// the text files it lives in.
//
// Error codes: 12101 import or export text failed, 12102 / 12103 reading /
// writing the base-point file failed, 12104 importing measurements failed,
// 12105 / 12106 reading / writing a measurement file failed.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "foundation/vrxSystem.h"

constexpr int32_t KV_ERR_POINTS_IMPORT_EXPORT = 12101;
constexpr int32_t KV_ERR_POINTS_READ = 12102;
constexpr int32_t KV_ERR_POINTS_WRITE = 12103;
constexpr int32_t KV_ERR_DEFINES_IMPORT = 12104;
constexpr int32_t KV_ERR_DEFINES_READ = 12105;
constexpr int32_t KV_ERR_DEFINES_WRITE = 12106;

// Longest name and description in CP1251 characters.
constexpr size_t KV_POINT_NAME_LENGTH = 10;
constexpr size_t KV_POINT_DESC_LENGTH = 30;

struct RBasePoint {
  int32_t ID = 0;
  std::string Name;
  std::string Desc;
  double X = 0.0;
  double Y = 0.0;
  double Z = 0.0;
};

struct RDefinePoint {
  int32_t ID = 0;
  double Xi = 0.0;
  double Yi = 0.0;
};

struct RFindPointResult {
  int32_t PointNumber = -1;
  int32_t MsgResult = 1; // 0 found, 1 not found, 2 no further point of that name
};

// Handedness of the object coordinates; the calculators negate Y for csoLeft.
enum class TCoordinateSystemOrientation : int { csoRight = 0, csoLeft = 1 };
enum class TPointsChecks : int { pchkNames = 0, pchkCoords = 1 };

using TDeletePointEvent = std::function<void(int32_t aID)>;
using TWritingEvent = std::function<void(bool &aAllowWrite)>;
using TDefinePointEvent = std::function<void(int32_t aID)>;
using TDefinePointsWritingEvent = std::function<void(const std::string &aFileName, int32_t aCount, bool &aAllowWrite)>;

class TBasePoints {
public:
  TBasePoints() = default;
  ~TBasePoints();
  TBasePoints(const TBasePoints &) = delete;
  TBasePoints &operator=(const TBasePoints &) = delete;

  void Clear();
  void AddPoint(const std::string &aName, const std::string &aDesc, double aX, double aY, double aZ);
  void Change(int32_t aNumber, const std::string &aName, const std::string &aDisc, double aX, double aY, double aZ);
  void SetPoint(int32_t aNumber, const RBasePoint &aPoint);
  // The index must be valid (std::out_of_range otherwise), also for the
  // ID lookups below.
  RBasePoint GetPoint(int32_t aNumber) const;
  void DeletePoint(int32_t aNumber);
  void Assign(const TBasePoints &aPoints);
  int32_t GetIndex(int32_t aID) const;
  RBasePoint GetPointByID(int32_t aID) const;
  std::string GetName(int32_t aID) const;
  int32_t GetPointNumberByCoords(double aX, double aY, double aZ) const;
  int32_t GetPointNumberByName(const std::string &aName) const;
  RFindPointResult FindPoint(const std::string &aName, bool aFindNextPoint);
  void ClearFindInfo();
  std::string GetLastPointName(const std::string &aPrefix) const;
  int32_t CheckDubbing();
  // A text file of lines "name X Y Z description", blank- or
  // tab-separated, one point per line; blank lines are skipped. A line with
  // no blank or tab (a name alone, a comma- or semicolon-separated row),
  // fewer than three numbers, a number that cannot be read or a name with a
  // control character is refused (12101).
  // All points or none: a refused file leaves the list as it was and
  // ErrorLine names its bad line.
  void ImportPoints(const std::string &aFileName);
  // The line (from 1) the last import refused; 0 when none was.
  int32_t ErrorLine() const { return FErrorLine; }
  // Whether a point name can be written to the point files and read back:
  // not empty and free of control characters.
  static bool ValidName(const std::string &aName);
  void ExportPoints(const std::string &aFileName);
  void ReadPoints();
  void WritePoints();
  // The last ReadPoints stopped before the end of its file (a damaged
  // line): the file holds points the list does not. Cleared by Clear and
  // by a whole read.
  bool ReadPartly() const { return FReadPartly; }

  int32_t ActiveNumber() const { return FActiveNumber; }
  void SetActiveNumber(int32_t aValue);
  RBasePoint &ActivePoint() { return FPoints.at(static_cast<size_t>(FActiveNumber)); }
  int32_t Count() const { return static_cast<int32_t>(FPoints.size()); }
  int32_t ErrorCode() const { return FErrorCode; }
  const std::string &FileName() const { return FFileName; }
  void SetFileName(const std::string &aValue) { FFileName = aValue; }
  int32_t LastCheckingNumber() const { return FLastCheckingNumber; }
  void SetLastCheckingNumber(int32_t aValue);
  bool Modified() const { return FModified; }
  void SetModified(bool aValue) { FModified = aValue; }
  TPointsChecks PointCheck() const { return FPointCheck; }
  void SetPointCheck(TPointsChecks aValue) { FPointCheck = aValue; }
  TCoordinateSystemOrientation SystemOrientation() const { return FSystemOrientation; }
  void SetSystemOrientation(TCoordinateSystemOrientation aValue) { FSystemOrientation = aValue; }

  const TEvent &OnChange() const { return FOnChange; }
  void SetOnChange(TEvent aEvent) { FOnChange = std::move(aEvent); }
  const TEvent &OnChangeActive() const { return FOnChangeActive; }
  void SetOnChangeActive(TEvent aEvent) { FOnChangeActive = std::move(aEvent); }
  const TEvent &OnChangingActive() const { return FOnChangingActive; }
  void SetOnChangeLastCheckingNumber(TEvent aEvent) { FOnChangeLastCheckingNumber = std::move(aEvent); }
  void SetOnChangingActive(TEvent aEvent) { FOnChangingActive = std::move(aEvent); }
  void SetOnClearing(TEvent aEvent) { FOnClearing = std::move(aEvent); }
  void SetOnDeletingPoint(TDeletePointEvent aEvent) { FOnDeletingPoint = std::move(aEvent); }
  void SetOnError(TErrorEvent aEvent) { FOnError = std::move(aEvent); }
  void SetOnWriting(TWritingEvent aEvent) { FOnWriting = std::move(aEvent); }

private:
  void DoError(int32_t aCode);
  void DoChange();
  void RebuildIDs();
  int32_t NewID() const;
  void AppendPoint(RBasePoint aPoint);

  std::vector<RBasePoint> FPoints;
  std::vector<int32_t> FIDs;
  bool FReadPartly = false;
  int32_t FErrorCode = 0;
  int32_t FErrorLine = 0;
  TEvent FOnChange;
  TErrorEvent FOnError;
  std::string FFileName;
  int32_t FActiveNumber = -1;
  TPointsChecks FPointCheck = TPointsChecks::pchkNames;
  TDeletePointEvent FOnDeletingPoint;
  TEvent FOnClearing;
  TCoordinateSystemOrientation FSystemOrientation = TCoordinateSystemOrientation::csoRight;
  int32_t FLastCheckingNumber = 0;
  TEvent FOnChangeLastCheckingNumber;
  std::string FLastFindPointName;
  int32_t FLastFindPointNumber = -1;
  bool FModified = false;
  TEvent FOnChangeActive;
  TEvent FOnChangingActive;
  TWritingEvent FOnWriting;
};

// aTarget := a copy of aSource in which, for a left-handed system, every Y
// is negated, so that the calculators work in one right-handed system.
void AssignRightHanded(TBasePoints &aTarget, const TBasePoints &aSource);

class TDefinePoints {
public:
  TDefinePoints() = default;
  ~TDefinePoints();
  TDefinePoints(const TDefinePoints &) = delete;
  TDefinePoints &operator=(const TDefinePoints &) = delete;

  void Clear();
  bool Defined(int32_t aID) const;
  // Appends a measurement; an earlier one of the same ID stays in the list
  // (callers test Defined first and replace with SetDefine).
  void DefinePoint(int32_t aID, double aX, double aY);
  void DeleteDefine(int32_t aNumber);
  // The index must be valid (std::out_of_range otherwise).
  RDefinePoint GetDefine(int32_t aNumber) const;
  void SetDefine(int32_t aNumber, const RDefinePoint &aValue);
  int32_t GetDefineNumber(int32_t aID) const;
  RDefinePoint GetDefineByID(int32_t aID) const;
  void ImportDefines(const TDefinePoints &aDefinePoints);
  void ReadDefines();
  void WriteDefines();

  int32_t Count() const { return static_cast<int32_t>(FDefines.size()); }
  int32_t ErrorCode() const { return FErrorCode; }
  const std::string &FileHeader() const { return FFileHeader; }
  void SetFileHeader(const std::string &aValue) { FFileHeader = aValue; }
  const std::string &FileName() const { return FFileName; }
  void SetFileName(const std::string &aValue) { FFileName = aValue; }
  const TEvent &OnChange() const { return FOnChange; }
  void SetOnChange(TEvent aEvent) { FOnChange = std::move(aEvent); }
  const TDefinePointEvent &OnDefining() const { return FOnDefining; }
  void SetOnDefining(TDefinePointEvent aEvent) { FOnDefining = std::move(aEvent); }
  void SetOnError(TErrorEvent aEvent) { FOnError = std::move(aEvent); }
  void SetOnWriting(TDefinePointsWritingEvent aEvent) { FOnWriting = std::move(aEvent); }

private:
  void DoError(int32_t aCode);

  std::vector<RDefinePoint> FDefines;
  std::vector<int32_t> FDefineIDs;
  int32_t FErrorCode = 0;
  std::string FFileName;
  TErrorEvent FOnError;
  TEvent FOnChange;
  TDefinePointEvent FOnDefining;
  std::string FFileHeader;
  TDefinePointsWritingEvent FOnWriting;
};
