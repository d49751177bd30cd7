/*
 * Keeps a catalogue of base points and a list of measured image positions, each as a vector plus
 * an index vector in which slot ID holds the entry's position plus one, with 0 for an ID that has
 * no entry. Edits to TBasePoints end in DoChange, which sets Modified, restarts the duplicate
 * check and fires OnChange. ReadPoints parses the layout that WritePoints writes: seven header
 * lines, then one tab-separated line per point, with the point count taken from the HEADER
 * section. Both reads hold back their change events with TSuspend, so listeners get a single
 * OnChange at the end. AssignRightHanded copies a catalogue and negates Y for a left-handed
 * system.
 */
#include "photo/KvPoints.h"

#include <algorithm>
#include <stdexcept>

#include "photo/KvText.h"
#include "platform/IniFile.h"

namespace {

// IDs are small counters; a file that names a larger one is corrupt, and
// taking it would size the ID index after it.
constexpr int32_t kMaxPointID = 1000000;

// Written as the first line of the base-point file; ReadPoints does not check it and simply starts
// the catalogue after the seven header lines.
const char *const kBasePointTitle = "* Kelvadrin Base Point File *";

// Only ASCII letters change, so bytes of other code pages compare unchanged; GetPointNumberByName
// uses this for its case-insensitive match.
std::string UpperAscii(std::string aText) {
  for (char &c : aText)
    if (c >= 'a' && c <= 'z')
      c = static_cast<char>(c - 32);
  return aText;
}

// Splits at blanks and tabs.
std::vector<std::string> Tokens(const std::string &aLine) {
  std::vector<std::string> r;
  size_t i = 0;
  // Each pass skips a run of separators and then takes the run of other characters after it;
  // trailing separators leave b equal to i and add nothing, so "  12\t3.5 " gives "12" and "3.5".
  while (i < aLine.size()) {
    while (i < aLine.size() && (aLine[i] == ' ' || aLine[i] == '\t'))
      ++i;
    size_t b = i;
    while (i < aLine.size() && aLine[i] != ' ' && aLine[i] != '\t')
      ++i;
    if (i > b)
      r.push_back(aLine.substr(b, i - b));
  }
  return r;
}

// Restores an event when it leaves scope: the reads suspend events and must
// give them back also when they fail.
template <typename TEv> class TSuspend {
public:
  // The handler is moved out and the original member is set to null, so calls made while this
  // object lives fire nothing; the destructor moves the handler back even when an exception leaves
  // the scope.
  explicit TSuspend(TEv &aEvent) : FEvent(aEvent), FSaved(std::move(aEvent)) { aEvent = nullptr; }
  ~TSuspend() { FEvent = std::move(FSaved); }
  TSuspend(const TSuspend &) = delete;
  TSuspend &operator=(const TSuspend &) = delete;

private:
  TEv &FEvent;
  TEv FSaved;
};

} // namespace

// ---------------------------------------------------------------- TBasePoints

TBasePoints::~TBasePoints() {
  // OnChange and OnError are emptied first, so the Clear below does not call out through them;
  // OnClearing and OnChangeLastCheckingNumber still fire.
  FOnChange = nullptr;
  FOnError = nullptr;
  Clear();
}

void TBasePoints::DoError(int32_t aCode) {
  // ReadPoints and WritePoints call this with 0 to reset ErrorCode, which also fires OnError with
  // 0.
  FErrorCode = aCode;
  Fire(FOnError, aCode);
}

void TBasePoints::DoChange() {
  FModified = true;
  // Any edit can create or remove duplicates before the saved position, so CheckDubbing starts
  // over.
  SetLastCheckingNumber(0);
  Fire(FOnChange);
}

void TBasePoints::SetActiveNumber(int32_t aValue) {
  // OnChangingActive fires while the old number is still current, and OnChangeActive fires after
  // the new one is set; the value is not range-checked.
  Fire(FOnChangingActive);
  FActiveNumber = aValue;
  Fire(FOnChangeActive);
}

void TBasePoints::SetLastCheckingNumber(int32_t aValue) {
  FLastCheckingNumber = aValue;
  Fire(FOnChangeLastCheckingNumber);
}

// FIDs is sized to the largest ID plus one; for example IDs 0, 3 and 1 at positions 0, 1 and 2
// give {1, 3, 0, 2}. An empty list leaves maxID at -1 and FIDs empty.
void TBasePoints::RebuildIDs() {
  FIDs.clear();
  int32_t maxID = -1;
  for (const auto &p : FPoints)
    maxID = std::max(maxID, p.ID);
  FIDs.assign(static_cast<size_t>(maxID + 1), 0);
  for (size_t i = 0; i < FPoints.size(); ++i)
    if (FPoints[i].ID >= 0)
      FIDs[static_cast<size_t>(FPoints[i].ID)] = static_cast<int32_t>(i) + 1;
}

// Returns the lowest ID with no point, or FIDs.size() when every ID is taken; with {1, 3, 0, 2} it
// returns 2.
int32_t TBasePoints::NewID() const {
  int32_t id = 0;
  while (static_cast<size_t>(id) < FIDs.size() && FIDs[static_cast<size_t>(id)] != 0)
    ++id;
  return id;
}

// The ID must not be negative. Name and description are cut to their stored lengths, and the new
// position plus one is recorded under the ID, growing FIDs as needed; a repeated ID points the
// index at the newer point.
void TBasePoints::AppendPoint(RBasePoint aPoint) {
  aPoint.Name = kv::CutAnsi(aPoint.Name, KV_POINT_NAME_LENGTH);
  aPoint.Desc = kv::CutAnsi(aPoint.Desc, KV_POINT_DESC_LENGTH);
  FPoints.push_back(std::move(aPoint));
  const int32_t id = FPoints.back().ID;
  if (static_cast<size_t>(id) >= FIDs.size())
    FIDs.resize(static_cast<size_t>(id) + 1, 0);
  FIDs[static_cast<size_t>(id)] = static_cast<int32_t>(FPoints.size());
}

void TBasePoints::Clear() {
  // OnClearing fires before anything is emptied, so listeners can still read the points; the
  // closing DoChange sets Modified.
  Fire(FOnClearing);
  FReadPartly = false;
  FPoints.clear();
  FIDs.clear();
  FActiveNumber = -1;
  DoChange();
}

void TBasePoints::AddPoint(const std::string &aName, const std::string &aDesc, double aX, double aY, double aZ) {
  // The new point gets the lowest free ID and becomes active after OnChange has fired.
  AppendPoint(RBasePoint{NewID(), aName, aDesc, aX, aY, aZ});
  DoChange();
  SetActiveNumber(Count() - 1);
}

void TBasePoints::Change(int32_t aNumber, const std::string &aName, const std::string &aDisc, double aX, double aY,
                         double aZ) {
  // The ID is kept; only the text and the coordinates are replaced.
  RBasePoint &p = FPoints.at(static_cast<size_t>(aNumber));
  p.Name = kv::CutAnsi(aName, KV_POINT_NAME_LENGTH);
  p.Desc = kv::CutAnsi(aDisc, KV_POINT_DESC_LENGTH);
  p.X = aX;
  p.Y = aY;
  p.Z = aZ;
  DoChange();
}

void TBasePoints::SetPoint(int32_t aNumber, const RBasePoint &aPoint) {
  // The whole record, ID included, is copied without rebuilding FIDs, so aPoint is expected to
  // carry the ID already stored at that position, as it does in AssignRightHanded.
  RBasePoint &p = FPoints.at(static_cast<size_t>(aNumber));
  p = aPoint;
  p.Name = kv::CutAnsi(p.Name, KV_POINT_NAME_LENGTH);
  p.Desc = kv::CutAnsi(p.Desc, KV_POINT_DESC_LENGTH);
  DoChange();
}

RBasePoint TBasePoints::GetPoint(int32_t aNumber) const { return FPoints.at(static_cast<size_t>(aNumber)); }

void TBasePoints::DeletePoint(int32_t aNumber) {
  const int32_t id = FPoints.at(static_cast<size_t>(aNumber)).ID;
  // Listeners get the ID while the point is still in the list; erasing it shifts every later
  // position, so the index is rebuilt.
  Fire(FOnDeletingPoint, id);
  FPoints.erase(FPoints.begin() + aNumber);
  RebuildIDs();
  // Deleting the active point activates the one before it, or the first when it was at 0; deleting
  // the only point leaves -1.
  if (aNumber == FActiveNumber) {
    --FActiveNumber;
    if (FActiveNumber < 0 && !FPoints.empty())
      FActiveNumber = 0;
  }
  DoChange();
}

void TBasePoints::Assign(const TBasePoints &aPoints) {
  if (&aPoints == this)
    return;
  // Events, Modified and the search state are not copied, and no event fires.
  FFileName = aPoints.FFileName;
  FActiveNumber = aPoints.FActiveNumber;
  FPointCheck = aPoints.FPointCheck;
  FSystemOrientation = aPoints.FSystemOrientation;
  FPoints = aPoints.FPoints;
  RebuildIDs();
}

int32_t TBasePoints::GetIndex(int32_t aID) const {
  // FIDs holds position plus one, so an unused ID gives -1 here, the same as an ID outside the
  // index.
  if (aID < 0 || static_cast<size_t>(aID) >= FIDs.size())
    return -1;
  return FIDs[static_cast<size_t>(aID)] - 1;
}

// An unknown ID gives index -1, so GetPoint throws std::out_of_range.
RBasePoint TBasePoints::GetPointByID(int32_t aID) const { return GetPoint(GetIndex(aID)); }

std::string TBasePoints::GetName(int32_t aID) const { return GetPointByID(aID).Name; }

int32_t TBasePoints::GetPointNumberByCoords(double aX, double aY, double aZ) const {
  // Exact floating-point equality; the first match in list order wins.
  for (size_t i = 0; i < FPoints.size(); ++i)
    if (FPoints[i].X == aX && FPoints[i].Y == aY && FPoints[i].Z == aZ)
      return static_cast<int32_t>(i);
  return -1;
}

int32_t TBasePoints::GetPointNumberByName(const std::string &aName) const {
  const std::string u = UpperAscii(aName);
  for (size_t i = 0; i < FPoints.size(); ++i)
    if (UpperAscii(FPoints[i].Name) == u)
      return static_cast<int32_t>(i);
  return -1;
}

// A repeated call with aFindNextPoint and the same name scans on from the last hit with exact,
// case-sensitive comparison. Running past the end returns the last hit with MsgResult 2 and
// forgets the search, so the next call starts from the top. Any other call starts afresh with the
// case-insensitive GetPointNumberByName.
RFindPointResult TBasePoints::FindPoint(const std::string &aName, bool aFindNextPoint) {
  RFindPointResult r;
  if (aFindNextPoint && !FLastFindPointName.empty() && FLastFindPointName == aName) {
    r.MsgResult = 1;
    for (int32_t i = FLastFindPointNumber + 1; i < Count(); ++i)
      if (FPoints[static_cast<size_t>(i)].Name == aName) {
        FLastFindPointNumber = i;
        r.PointNumber = i;
        r.MsgResult = 0;
        return r;
      }
    r.PointNumber = FLastFindPointNumber;
    r.MsgResult = 2;
    ClearFindInfo();
    return r;
  }
  ClearFindInfo();
  r.PointNumber = GetPointNumberByName(aName);
  if (r.PointNumber == -1) {
    r.MsgResult = 1;
  } else {
    FLastFindPointName = aName;
    FLastFindPointNumber = r.PointNumber;
    r.MsgResult = 0;
  }
  return r;
}

void TBasePoints::ClearFindInfo() {
  FLastFindPointNumber = -1;
  FLastFindPointName.clear();
}

// Among names that contain the prefix, reads an integer from the text after the prefix's length
// and returns the prefix followed by the largest such number plus one; with prefix "P" and names
// P1, P7 and Q2 it returns "P8". An empty prefix gives "0".
std::string TBasePoints::GetLastPointName(const std::string &aPrefix) const {
  int64_t n = 0;
  if (!aPrefix.empty()) {
    const std::string prefix = kv::Utf8ToAnsi(aPrefix);
    for (const auto &p : FPoints) {
      const std::string name = kv::Utf8ToAnsi(p.Name);
      if (name.find(prefix) == std::string::npos)
        continue;
      int32_t number = 0;
      if (!kv::ParseInt(name.substr(std::min(prefix.size(), name.size())), number))
        continue;
      // n is 64-bit, so a name holding INT32_MAX yields INT32_MAX + 1 without overflow.
      if (number >= n)
        n = int64_t(number) + 1;
    }
  }
  return aPrefix + std::to_string(n);
}

// Resumes after LastCheckingNumber and compares each later point with every earlier one, by name
// or by coordinates as PointCheck says. The first duplicate's index is stored and returned, so the
// next call continues past it; reaching the end resets the position to 0 and returns -1.
int32_t TBasePoints::CheckDubbing() {
  for (int32_t v = FLastCheckingNumber + 1; v < Count(); ++v) {
    const RBasePoint &pv = FPoints[static_cast<size_t>(v)];
    for (int32_t u = 0; u < v; ++u) {
      const RBasePoint &pu = FPoints[static_cast<size_t>(u)];
      const bool same =
          FPointCheck == TPointsChecks::pchkNames ? pu.Name == pv.Name : (pu.X == pv.X && pu.Y == pv.Y && pu.Z == pv.Z);
      if (same) {
        SetLastCheckingNumber(v);
        return v;
      }
    }
  }
  SetLastCheckingNumber(0);
  return -1;
}

void TBasePoints::ImportPoints(const std::string &aFileName) {
  FErrorLine = 0;
  std::vector<std::string> lines;
  if (!kv::ReadAnsiLines(aFileName, lines)) {
    DoError(KV_ERR_POINTS_IMPORT_EXPORT);
    return;
  }
  // The whole file is read before a point is added: a bad line leaves the
  // list as it was and names itself (ErrorLine, counted from 1).
  std::vector<RBasePoint> read;
  auto fail = [this](size_t aLine) {
    // The first line of the file counts as 1; the min keeps the cast in range.
    FErrorLine = int32_t(std::min<size_t>(aLine + 1, size_t(INT32_MAX)));
    DoError(KV_ERR_POINTS_IMPORT_EXPORT);
  };
  // One point per line: a name, X, Y and Z, then an optional description.
  // Blank lines are skipped; any other line that is not a point (a name
  // alone, fewer than three numbers, a comma- or semicolon-separated row)
  // refuses the file.
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  for (size_t li = 0; li < lines.size(); ++li) {
    const std::string &line = lines[li];
    if (std::all_of(line.begin(), line.end(), blank))
      continue;
    const size_t sep = line.find_first_of(" \t");
    if (sep == std::string::npos)
      return fail(li);
    const std::string name = line.substr(0, sep);
    // A line that starts with a blank gives an empty name, which is let through; only a non-empty
    // name is checked.
    if (!name.empty() && !ValidName(name))
      return fail(li);
    double v[3] = {0, 0, 0};
    size_t pos = sep;
    for (double &value : v) {
      while (pos < line.size() && blank(line[pos]))
        ++pos;
      if (pos >= line.size())
        return fail(li);
      size_t end = line.find_first_of(" \t", pos);
      if (end == std::string::npos)
        end = line.size();
      if (!kv::ParseReal(std::string_view(line).substr(pos, end - pos), value))
        return fail(li);
      pos = end;
    }
    // The blanks that separate Z from the description are no part of it.
    while (pos < line.size() && blank(line[pos]))
      ++pos;
    // ID 0 is not kept: AddPoint assigns a free ID.
    read.push_back(RBasePoint{0, name, line.substr(pos), v[0], v[1], v[2]});
  }
  // Each point goes through AddPoint, so each fires OnChange and becomes active in turn, leaving
  // the last imported point active.
  for (const RBasePoint &p : read)
    AddPoint(p.Name, p.Desc, p.X, p.Y, p.Z);
}

// Bytes from 0x20 to 0x7E and from 0x80 up pass, so CP1251 letters are accepted; a tab is refused,
// as tabs separate fields in the point files.
bool TBasePoints::ValidName(const std::string &aName) {
  if (aName.empty())
    return false;
  for (const char c : aName)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
      return false;
  return true;
}

void TBasePoints::ExportPoints(const std::string &aFileName) {
  std::vector<std::string> lines;
  lines.reserve(FPoints.size());
  // Fields come in the order ImportPoints reads them: name, X, Y, Z, description. A failed write
  // reports 12101 and leaves ErrorLine unchanged.
  for (const auto &p : FPoints)
    lines.push_back(kv::OneField(p.Name) + " " + kv::FormatSci23(p.X) + " " + kv::FormatSci23(p.Y) + " " +
                    kv::FormatSci23(p.Z) + " " + kv::OneField(p.Desc));
  if (!kv::WriteAnsiLines(aFileName, lines))
    DoError(KV_ERR_POINTS_IMPORT_EXPORT);
}

void TBasePoints::ReadPoints() {
  DoError(0);
  bool ok = true;
  {
    // Clear runs with OnClearing and OnChange held back; they come back at the end of this block,
    // before the final DoChange.
    TSuspend<TEvent> s1(FOnClearing), s2(FOnChange);
    Clear();
    try {
      platform::TIniFile ini(FFileName);
      std::vector<std::string> lines;
      if (!ini.Loaded() || !kv::ReadAnsiLines(FFileName, lines)) {
        ok = false;
      } else {
        // Only 0 and 1 are taken; any other value keeps the current orientation.
        const int32_t system = ini.ReadInteger("HEADER", "System", 0);
        if (system == 0 || system == 1)
          FSystemOrientation = static_cast<TCoordinateSystemOrientation>(system);
        const int32_t count = ini.ReadInteger("HEADER", "Count", 0);
        for (int32_t i = 0; ok && i < count; ++i) {
          // The catalogue begins at the eighth line, after the seven header lines that WritePoints
          // writes; lines past Count are ignored, and a file shorter than Count says ends the read
          // as partial.
          const size_t at = 7 + static_cast<size_t>(i);
          if (at >= lines.size()) {
            ok = false;
            break;
          }
          const std::string &line = lines[at];
          std::vector<std::string> f;
          size_t b = 0;
          // ID, name, X and Y must each end in a tab; Z runs to the next tab or to the end, and
          // the rest, tabs included, is the description.
          for (int k = 0; k < 4; ++k) {
            size_t t = line.find('\t', b);
            if (t == std::string::npos) {
              ok = false;
              break;
            }
            f.push_back(line.substr(b, t - b));
            b = t + 1;
          }
          if (!ok)
            break;
          std::string zText, desc;
          size_t t = line.find('\t', b);
          if (t == std::string::npos) {
            zText = line.substr(b);
          } else {
            zText = line.substr(b, t - b);
            desc = line.substr(t + 1);
          }
          RBasePoint p;
          // A bad or out-of-range field stops the read; points appended before it stay in the
          // list.
          if (!kv::ParseInt(f[0], p.ID) || p.ID < 0 || p.ID > kMaxPointID || !kv::ParseReal(f[2], p.X) ||
              !kv::ParseReal(f[3], p.Y) || !kv::ParseReal(zText, p.Z)) {
            ok = false;
            break;
          }
          p.Name = f[1];
          p.Desc = desc;
          AppendPoint(std::move(p));
        }
      }
    } catch (...) {
      ok = false;
    }
    // This also runs after an exception, so the index matches whatever was appended. The first
    // point becomes active directly, without the active-change events.
    RebuildIDs();
    if (!FPoints.empty())
      FActiveNumber = 0;
  }
  // Any failure, an unreadable file included, marks the read as partial.
  FReadPartly = !ok;
  if (!ok)
    DoError(KV_ERR_POINTS_READ);
  // DoChange sets Modified even after a full read.
  DoChange();
}

void TBasePoints::WritePoints() {
  DoError(0);
  bool allow = true;
  Fire(FOnWriting, allow);
  // A handler can veto the write; an empty file name returns without an error code.
  if (!allow || FFileName.empty())
    return;
  // Title, blank, [HEADER], System, Count, blank, [CATALOG]: the seven lines before the catalogue,
  // with System and Count in the form the INI reader of ReadPoints looks up.
  std::vector<std::string> lines{kBasePointTitle,
                                 "",
                                 "[HEADER]",
                                 "System=" + std::to_string(static_cast<int>(FSystemOrientation)),
                                 "Count=" + std::to_string(FPoints.size()),
                                 "",
                                 "[CATALOG]"};
  for (const auto &p : FPoints)
    lines.push_back(std::to_string(p.ID) + "\t" + kv::OneField(p.Name) + "\t" + kv::FormatSci23(p.X) + "\t" +
                    kv::FormatSci23(p.Y) + "\t" + kv::FormatSci23(p.Z) + "\t" + kv::OneField(p.Desc));
  if (!kv::WriteAnsiLines(FFileName, lines))
    DoError(KV_ERR_POINTS_WRITE);
}

void AssignRightHanded(TBasePoints &aTarget, const TBasePoints &aSource) {
  aTarget.Assign(aSource);
  if (aTarget.SystemOrientation() != TCoordinateSystemOrientation::csoLeft)
    return;
  // Each negated point goes through SetPoint, which fires OnChange for each point; the target's
  // orientation stays csoLeft after the flip.
  for (int32_t i = 0; i < aTarget.Count(); ++i) {
    RBasePoint p = aTarget.GetPoint(i);
    p.Y = -p.Y;
    aTarget.SetPoint(i, p);
  }
}

// -------------------------------------------------------------- TDefinePoints

TDefinePoints::~TDefinePoints() {
  FOnChange = nullptr;
  FOnDefining = nullptr;
  FOnError = nullptr;
}

void TDefinePoints::DoError(int32_t aCode) {
  FErrorCode = aCode;
  Fire(FOnError, aCode);
}

void TDefinePoints::Clear() {
  // FDefineIDs works as FIDs does: slot ID holds position plus one.
  FDefines.clear();
  FDefineIDs.clear();
  Fire(FOnChange);
}

bool TDefinePoints::Defined(int32_t aID) const {
  return aID >= 0 && static_cast<size_t>(aID) < FDefineIDs.size() && FDefineIDs[static_cast<size_t>(aID)] > 0;
}

void TDefinePoints::DefinePoint(int32_t aID, double aX, double aY) {
  // A negative ID throws before OnDefining fires; OnDefining fires before the point is stored.
  if (aID < 0)
    throw std::out_of_range("negative point ID");
  Fire(FOnDefining, aID);
  if (static_cast<size_t>(aID) >= FDefineIDs.size())
    FDefineIDs.resize(static_cast<size_t>(aID) + 1, 0);
  FDefines.push_back(RDefinePoint{aID, aX, aY});
  // A second measurement of the same ID points the index at the newer entry.
  FDefineIDs[static_cast<size_t>(aID)] = static_cast<int32_t>(FDefines.size());
  Fire(FOnChange);
}

void TDefinePoints::DeleteDefine(int32_t aNumber) {
  const int32_t id = FDefines.at(static_cast<size_t>(aNumber)).ID;
  FDefines.erase(FDefines.begin() + aNumber);
  // The deleted ID's slot is zeroed, the positions are rebuilt, and trailing zero slots are
  // trimmed; with IDs 2 and 5, deleting 5 leaves three slots.
  FDefineIDs[static_cast<size_t>(id)] = 0;
  for (size_t i = 0; i < FDefines.size(); ++i)
    FDefineIDs[static_cast<size_t>(FDefines[i].ID)] = static_cast<int32_t>(i) + 1;
  size_t keep = FDefineIDs.size();
  while (keep > 0 && FDefineIDs[keep - 1] < 1)
    --keep;
  FDefineIDs.resize(keep);
  Fire(FOnChange);
}

RDefinePoint TDefinePoints::GetDefine(int32_t aNumber) const { return FDefines.at(static_cast<size_t>(aNumber)); }

void TDefinePoints::SetDefine(int32_t aNumber, const RDefinePoint &aValue) {
  // FDefineIDs is not touched, so aValue is expected to keep the ID already stored there.
  FDefines.at(static_cast<size_t>(aNumber)) = aValue;
  Fire(FOnChange);
}

int32_t TDefinePoints::GetDefineNumber(int32_t aID) const {
  return Defined(aID) ? FDefineIDs[static_cast<size_t>(aID)] - 1 : -1;
}

RDefinePoint TDefinePoints::GetDefineByID(int32_t aID) const { return GetDefine(GetDefineNumber(aID)); }

// Only IDs not yet measured here are copied, with OnChange and OnDefining held back so that one
// OnChange fires at the end. A throw stops the copy, keeps what was added and reports 12104.
void TDefinePoints::ImportDefines(const TDefinePoints &aDefinePoints) {
  if (&aDefinePoints == this)
    return;
  {
    TSuspend<TEvent> s1(FOnChange);
    TSuspend<TDefinePointEvent> s2(FOnDefining);
    try {
      for (const auto &d : aDefinePoints.FDefines)
        if (!Defined(d.ID))
          DefinePoint(d.ID, d.Xi, d.Yi);
    } catch (...) {
      DoError(KV_ERR_DEFINES_IMPORT);
    }
  }
  Fire(FOnChange);
}

void TDefinePoints::ReadDefines() {
  DoError(0);
  bool ok = true;
  {
    TSuspend<TEvent> s(FOnChange);
    Clear();
    std::vector<std::string> lines;
    // The first two lines, header and blank, are skipped unchecked; a file with fewer lines fails.
    if (!kv::ReadAnsiLines(FFileName, lines) || lines.size() < 2) {
      ok = false;
    } else {
      try {
        for (size_t i = 2; i < lines.size(); ++i) {
          std::vector<std::string> t = Tokens(lines[i]);
          if (t.empty())
            continue; // blank lines, as at the end of a file
          RDefinePoint d;
          // Tokens beyond the third are ignored; a bad line stops the read and keeps what was read
          // before it.
          if (t.size() < 3 || !kv::ParseInt(t[0], d.ID) || d.ID < 0 || d.ID > kMaxPointID ||
              !kv::ParseReal(t[1], d.Xi) || !kv::ParseReal(t[2], d.Yi)) {
            ok = false;
            break;
          }
          DefinePoint(d.ID, d.Xi, d.Yi);
        }
      } catch (...) {
        ok = false;
      }
    }
  }
  if (!ok)
    DoError(KV_ERR_DEFINES_READ);
  Fire(FOnChange);
}

void TDefinePoints::WriteDefines() {
  bool allow = true;
  // The handler sees the file name and count and can veto before ErrorCode is reset; the file name
  // is not checked here.
  Fire(FOnWriting, FFileName, Count(), allow);
  if (!allow)
    return;
  DoError(0);
  // The header and a blank line make the two lines ReadDefines skips; positions are written with
  // six decimals.
  std::vector<std::string> lines{FFileHeader, ""};
  for (const auto &d : FDefines)
    lines.push_back(std::to_string(d.ID) + "\t" + kv::FormatFixed(d.Xi, 6) + "\t" + kv::FormatFixed(d.Yi, 6));
  if (!kv::WriteAnsiLines(FFileName, lines))
    DoError(KV_ERR_DEFINES_WRITE);
}
