#include "points/QsMarkCatalog.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <system_error>
#include <unordered_map>
#include <fcntl.h>
#include <unistd.h>

#include "platform/Locale.h"
#include "platform/System.h"
#include "points/QsTypes.h"
#include "scans/ScanPointsCatalog.h"
#include "scans/ScanTimeStamp.h"

namespace {

// The keeper finds a catalog by its CatalogID, so two catalogs made within one
// clock tick must not share a value: the local creation time, later than every
// stamp given out before.
double NewCatalogID() { return UniqueTimeStamp(); }

RPoint3DDbl ApplyRows(const double *aM, double aX, double aY, double aZ) {
  return RPoint3DDbl{aM[0] * aX + aM[1] * aY + aM[2] * aZ + aM[3], aM[4] * aX + aM[5] * aY + aM[6] * aZ + aM[7],
                     aM[8] * aX + aM[9] * aY + aM[10] * aZ + aM[11]};
}

// The system's general form (up to 15 significant digits, fixed from 0.00001
// on, else "1E-6"), with "." as separator.
std::string GeneralText(double aValue) {
  return ReplaceDecimalSeparator(platform::FloatToStrGeneral(aValue), '.');
}

constexpr uint64_t kFnvBasis = 14695981039346656037ull;

uint64_t Fnv1a64(const char *aData, size_t aSize, uint64_t aHash) {
  for (size_t i = 0; i < aSize; ++i) {
    aHash ^= static_cast<unsigned char>(aData[i]);
    aHash *= 1099511628211ull;
  }
  return aHash;
}

// Skips blanks and tabs.
const char *SkipSpace(const char *p, const char *end) {
  while (p < end && (*p == ' ' || *p == '\t'))
    ++p;
  return p;
}

bool ReadMarkLine(const std::string &aLine, RQsMark3D &aMark) {
  const char *p = aLine.data();
  const char *end = p + aLine.size();
  p = SkipSpace(p, end);
  if (p < end && *p == '+')
    ++p;
  auto ri = std::from_chars(p, end, aMark.ID);
  if (ri.ec != std::errc())
    return false;
  p = ri.ptr;
  double *v[3] = {&aMark.X, &aMark.Y, &aMark.Z};
  for (double *d : v) {
    const char *q = SkipSpace(p, end);
    if (q == p) // the numbers are separated by white space
      return false;
    if (q < end && *q == '+')
      ++q;
    auto rd = std::from_chars(q, end, *d, std::chars_format::general);
    if (rd.ec != std::errc() || !std::isfinite(*d))
      return false;
    p = rd.ptr;
  }
  // The rest of the line is skipped, but it must start with white space.
  return p == end || *p == ' ' || *p == '\t';
}

enum class TTextWrite : int32_t { twWritten, twFailed, twInPlaceAsked };

// Writes the whole text beside aTarget and moves it over aTarget only when
// every byte reached the disk: a full disk or a failed write leaves the old
// file as it was, and no half-written file under the target's name. Where
// the folder takes no new file, a file the user may write can only get the
// text itself, under the lock, in one write (a mark file is small): only
// with aInPlaceAllowed, else nothing is written (twInPlaceAsked). On a
// failure aFault says why, in words.
TTextWrite ReplaceFileText(const std::string &aTarget, const std::string &aText, std::string &aFault,
                           bool aInPlaceAllowed) {
  aFault.clear();
  platform::TReplacingFile out;
  if (out.Create(aTarget) && out.Write(aText.data(), aText.size()) && out.Commit())
    return TTextWrite::twWritten;
  if (out.InPlaceOnly()) {
    if (!aInPlaceAllowed)
      return TTextWrite::twInPlaceAsked;
    if (out.WriteTargetInPlace(aText.data(), aText.size()))
      return TTextWrite::twWritten;
  }
  if (out.NoNewFile() && (out.Errno() == EACCES || out.Errno() == EPERM))
    aFault = "The folder " + out.Target().parent_path().string() + " takes no new file, and the mark file " +
             out.Target().filename().string() +
             (out.TargetExisted() ? " cannot be written in place." : " cannot be made there.");
  else
    aFault = platform::DescribeSaveFailure(out.Errno(),
                                           out.Target().empty() ? std::filesystem::path(aTarget) : out.Target());
  return TTextWrite::twFailed;
}

} // namespace

std::string MarkCoordText(double aValue) {
  char buf[400];
  auto r = std::to_chars(buf, buf + sizeof buf, aValue, std::chars_format::fixed, 6);
  std::string s(buf, r.ptr);
  // A value that rounds to zero is written without a sign.
  if (s[0] == '-' && s.find_first_not_of("-0.") == std::string::npos)
    s.erase(0, 1);
  if (s.size() < 6)
    s.insert(0, 6 - s.size(), ' ');
  return s;
}

TQsMarkCatalog::TQsMarkCatalog() : FCatalogID(NewCatalogID()) {
  FBlockID = -1.0;
  Clear();
}

TQsMarkCatalog::~TQsMarkCatalog() {
  FOnChange = nullptr;
  FOnChangingActive = nullptr;
  FOnChangeActive = nullptr;
  FOnChangeBlockID = nullptr;
  FOnChangeInReg = nullptr;
  FOnLeavingBlock = nullptr;
  FOnError = nullptr;
  Clear();
}

// Whether the marks are unsaved is told by comparing them with those the
// file held (Modified), so a change only tells the listeners.
void TQsMarkCatalog::Change() { Fire(FOnChange, FCatalogID); }

namespace {
// Whether the file would show two positions alike: its six decimals are
// all the place a mark has once saved, so a re-fit that moves a mark by a
// fraction of a micrometre moves nothing the file keeps.
bool SameSavedPlace(const RQsMark3D &a, const RQsMark3D &b) {
  const auto same = [](double u, double v) { return u == v || MarkCoordText(u) == MarkCoordText(v); };
  return same(a.X, b.X) && same(a.Y, b.Y) && same(a.Z, b.Z);
}

// Issued once per mark for the program's run: a key taken along with a mark
// copied into another catalog can never name a mark of that one by chance.
std::atomic<uint64_t> gLastMarkKey{0};
} // namespace

bool TQsMarkCatalog::Modified() const {
  if (FModified)
    return true;
  // Another file holds none of them yet.
  if (!FHeldHere)
    return !FMarkCatalog.empty();
  if (FMarkCatalog.size() != FHeldMarks.size())
    return true;
  for (size_t i = 0; i < FMarkCatalog.size(); ++i) {
    const RQsMark3D &a = FMarkCatalog[i], &b = FHeldMarks[i];
    if (a.ID != b.ID || !SameSavedPlace(a, b))
      return true;
  }
  return false;
}

void TQsMarkCatalog::GiveKeys(size_t aFrom) {
  // A key met twice (a record copied within the catalog) is given anew for
  // the later mark: one key, one mark.
  std::unordered_map<uint64_t, size_t> seen;
  seen.reserve(FMarkCatalog.size());
  for (size_t i = 0; i < aFrom && i < FMarkCatalog.size(); ++i)
    seen.emplace(FMarkCatalog[i].Key, i);
  for (size_t i = aFrom; i < FMarkCatalog.size(); ++i) {
    RQsMark3D &m = FMarkCatalog[i];
    if (m.Key == 0 || !seen.emplace(m.Key, i).second) {
      m.Key = ++gLastMarkKey;
      seen.emplace(m.Key, i);
    }
  }
}

const TQsMarkCatalog::RGivenID *TQsMarkCatalog::ReplacedID(const RQsMark3D &aMark) const {
  const auto g = FGivenIDs.find(aMark.Key);
  if (g == FGivenIDs.end() || g->second.Given != aMark.ID || g->second.Own == aMark.ID)
    return nullptr;
  return &g->second;
}

int32_t TQsMarkCatalog::OwnID(const RQsMark3D &aMark) const {
  const RGivenID *g = ReplacedID(aMark);
  return g ? g->Own : aMark.ID;
}

void TQsMarkCatalog::NoteIDsBeforeRegistration() {
  FBeforeCommand.clear();
  FBeforeCommand.reserve(FMarkCatalog.size());
  for (const RQsMark3D &m : FMarkCatalog)
    FBeforeCommand[m.Key] = RBeforeID{m.ID, OwnID(m)};
  FBeforeNoted = true;
}

void TQsMarkCatalog::NoteRegistrationIDs() {
  std::unordered_map<uint64_t, size_t> held;
  for (size_t h = 0; h < FHeldMarks.size(); ++h)
    held.emplace(FHeldMarks[h].Key, h);
  std::unordered_map<uint64_t, RGivenID> given;
  for (const RQsMark3D &m : FMarkCatalog) {
    RGivenID g{m.ID, m.ID};
    if (FBeforeNoted) {
      // Only what the command renumbered is the registration's: an ID
      // typed before it stays the user's, whatever command ran, and a mark
      // the command made (a search's new target) carries its own.
      const auto b = FBeforeCommand.find(m.Key);
      if (b == FBeforeCommand.end())
        continue;
      g.Own = b->second.Own;
    } else if (const auto noted = FGivenIDs.find(m.Key); noted != FGivenIDs.end()) {
      // Every mark's ID is the registration's: its own is the one noted
      // when a registration first renumbered it, else its file's.
      g.Own = noted->second.Own;
    } else if (const auto h = held.find(m.Key); h != held.end()) {
      g.Own = FHeldMarks[h->second].ID;
    }
    if (g.Own != g.Given)
      given.emplace(m.Key, g);
  }
  FBeforeNoted = false;
  FBeforeCommand.clear();
  if (given == FGivenIDs)
    return;
  // Marks renumbered: a number no longer says which mark it stood for.
  for (const auto &[key, g] : given)
    if (const auto was = FGivenIDs.find(key); was == FGivenIDs.end() || !(was->second == g)) {
      FGoneGivenIDs.clear();
      break;
    }
  FGivenIDs = std::move(given);
  // IDs change without an event: the lists showing them and the catalog's
  // state learn of it here.
  Change();
}

TQsMarkCatalog::RChanges TQsMarkCatalog::CompareWithFile(bool aUntilEdited) const {
  RChanges c;
  if (!Modified())
    return c;
  c.Edited = FModified;
  // Each mark is the file's mark of the same key, wherever a search or an
  // edit moved it in the list or in space.
  std::unordered_map<uint64_t, size_t> held;
  held.reserve(FHeldMarks.size());
  for (size_t h = 0; h < FHeldMarks.size(); ++h)
    held.emplace(FHeldMarks[h].Key, h);
  size_t matched = 0;
  bool first = true;
  size_t last = 0;
  for (const RQsMark3D &m : FMarkCatalog) {
    if (aUntilEdited && c.Edited)
      break;
    if (ReplacedID(m))
      c.IDsReplaced = true;
    const auto h = held.find(m.Key);
    if (h == held.end()) {
      c.Edited = true; // added
      continue;
    }
    ++matched;
    if (!first && h->second < last)
      c.Edited = true; // in another order
    first = false;
    last = h->second;
    const RQsMark3D &f = FHeldMarks[h->second];
    if (!SameSavedPlace(m, f) || OwnID(m) != f.ID)
      c.Edited = true;
  }
  if (!(aUntilEdited && c.Edited) && matched != FHeldMarks.size())
    c.Edited = true; // removed
  return c;
}

std::vector<RQsMark3D> TQsMarkCatalog::MarksWithFileIDs() const {
  std::vector<RQsMark3D> marks = FMarkCatalog;
  for (RQsMark3D &m : marks)
    m.ID = OwnID(m);
  return marks;
}

int32_t TQsMarkCatalog::ReplacedIDCount() const {
  int32_t n = 0;
  for (const RQsMark3D &m : FMarkCatalog)
    n += ReplacedID(m) != nullptr;
  return n;
}

int32_t TQsMarkCatalog::TakeFileIDs() {
  int32_t n = 0;
  for (RQsMark3D &m : FMarkCatalog)
    if (const int32_t own = OwnID(m); own != m.ID) {
      m.ID = own;
      ++n;
    }
  DropGivenIDs();
  if (n > 0)
    Change();
  return n;
}

void TQsMarkCatalog::SetFileName(const std::string &aValue) {
  if (aValue == FFileName)
    return;
  // The marks keep their keys, and with them the IDs a registration gave
  // and their own: a save under the new name can still write those.
  FFileName = aValue;
  FFileState = RFileState{};
  FHeldHere = false;
  FSaveInPlaceAllowed = false;
}

void TQsMarkCatalog::HoldMarksAsSaved() {
  FHeldMarks = FMarkCatalog;
  FHeldHere = true;
  DropGivenIDs();
  FModified = false;
}

int32_t TQsMarkCatalog::PlaceAgain(int32_t aNumber) {
  if (aNumber < 0 || aNumber >= Count())
    return -1;
  RQsMark3D &m = FMarkCatalog[static_cast<size_t>(aNumber)];
  const auto gone = FGoneGivenIDs.find(m.ID);
  if (gone == FGoneGivenIDs.end() || ReplacedID(m))
    return -1;
  for (int32_t i = 0; i < Count(); ++i)
    if (i != aNumber && FMarkCatalog[static_cast<size_t>(i)].ID == m.ID)
      return -1;
  const int32_t own = gone->second;
  FGivenIDs[m.Key] = RGivenID{own, m.ID};
  FGoneGivenIDs.erase(gone);
  Change();
  return own;
}

void TQsMarkCatalog::DropGivenIDs() {
  FGivenIDs.clear();
  FGoneGivenIDs.clear();
  // Saved within a command (a search that writes what it finds), the IDs
  // the marks carry are the file's now, so the user's: the command's end
  // must not take them for a renumbering again.
  if (FBeforeNoted)
    for (const RQsMark3D &m : FMarkCatalog)
      FBeforeCommand[m.Key] = RBeforeID{m.ID, m.ID};
}

void TQsMarkCatalog::HoldAsSaved(const RFileState &aState) {
  FHeldMarks = FMarkCatalog;
  FHeldHere = true;
  DropGivenIDs();
  FFileState = aState;
  FModified = false;
}

void TQsMarkCatalog::HoldFileIDsAsSaved(const std::vector<RQsMark3D> &aMarks, const RFileState &aState) {
  FHeldMarks = aMarks;
  FHeldHere = true;
  FFileState = aState;
  FModified = false;
}

TQsMarkCatalog::RFileState TQsMarkCatalog::TextState(const std::string &aText) {
  RFileState s;
  s.Known = true;
  s.Exists = true;
  s.Size = aText.size();
  s.Hash = Fnv1a64(aText.data(), aText.size(), kFnvBasis);
  return s;
}

TQsMarkCatalog::RFileState TQsMarkCatalog::FileStateOf(const std::string &aFileName) {
  RFileState s;
  s.Known = true;
  std::error_code ec;
  const std::filesystem::file_status st = std::filesystem::status(aFileName, ec);
  if (!std::filesystem::exists(st))
    return s;
  s.Exists = true;
  // A folder or pipe of the name holds no marks (a write to it fails).
  if (!std::filesystem::is_regular_file(st))
    return s;
  // A file that cannot be read is told apart from every file that can.
  s.Size = UINT64_MAX;
  std::ifstream in(aFileName, std::ios::binary);
  if (!in.is_open())
    return s;
  uint64_t size = 0, hash = kFnvBasis;
  char buf[65536];
  while (in) {
    in.read(buf, sizeof buf);
    const std::streamsize n = in.gcount();
    if (n <= 0)
      break;
    hash = Fnv1a64(buf, size_t(n), hash);
    size += uint64_t(n);
  }
  if (in.bad())
    return s;
  s.Size = size;
  s.Hash = hash;
  return s;
}

bool TQsMarkCatalog::FileChangedOnDisk() const {
  const RFileState now = FileStateOf(FFileName);
  // A file gone or emptied holds nothing a write could lose.
  if (!now.Exists || now.Size == 0)
    return false;
  if (!FFileState.Known || !FFileState.Exists)
    return true;
  return now.Size != FFileState.Size || now.Hash != FFileState.Hash;
}

void TQsMarkCatalog::SetError(int32_t aCode) {
  FErrorCode = aCode;
  Fire(FOnError, aCode);
}

void TQsMarkCatalog::Clear() {
  SetBlockID(-1.0);
  SetCount(0);
  SetActiveNumber(-1);
  FModified = false;
}

void TQsMarkCatalog::SetCount(int32_t aValue) {
  const size_t had = FMarkCatalog.size();
  FMarkCatalog.resize(static_cast<size_t>(aValue < 0 ? 0 : aValue));
  GiveKeys(had);
  Change();
}

void TQsMarkCatalog::SetActiveNumber(int32_t aValue) {
  Fire(FOnChangingActive, FCatalogID);
  FActiveNumber = aValue;
  Fire(FOnChangeActive, FCatalogID);
}

void TQsMarkCatalog::SetBlockID(double aValue) {
  FBlockID = aValue;
  Fire(FOnChangeBlockID);
}

PQsMark3D TQsMarkCatalog::ActiveMark() {
  if (FActiveNumber < 0 || FActiveNumber >= Count())
    return nullptr;
  return &FMarkCatalog[static_cast<size_t>(FActiveNumber)];
}

void TQsMarkCatalog::AddMark(const RQsMark3D &aMark) {
  FMarkCatalog.push_back(aMark);
  // A mark taken with its key (a search's merge, marks given back after a
  // failed command) stays the mark it was; a new one gets its key.
  RQsMark3D &added = FMarkCatalog.back();
  if (added.Key == 0 || std::any_of(FMarkCatalog.begin(), FMarkCatalog.end() - 1,
                                    [&added](const RQsMark3D &m) { return m.Key == added.Key; }))
    added.Key = ++gLastMarkKey;
  Change();
  SetActiveNumber(Count() - 1);
}

void TQsMarkCatalog::AddMark(const RPoint3DDbl &aMark) {
  RQsMark3D m;
  m.X = aMark.X;
  m.Y = aMark.Y;
  m.Z = aMark.Z;
  m.ID = -1;
  m.Weight = 1;
  m.UseMark = true;
  AddMark(m);
}

void TQsMarkCatalog::AppendMarks(const TQsMarkCatalog &aMarkCatalog) {
  // A copy, so that appending a catalog to itself ends.
  const std::vector<RQsMark3D> marks = aMarkCatalog.FMarkCatalog;
  for (const RQsMark3D &m : marks)
    AddMark(m);
}

void TQsMarkCatalog::DeleteMark(int32_t aNumber) {
  if (aNumber < 0 || aNumber >= Count())
    return;
  if (const RGivenID *g = ReplacedID(FMarkCatalog[static_cast<size_t>(aNumber)]))
    FGoneGivenIDs[g->Given] = g->Own;
  FMarkCatalog.erase(FMarkCatalog.begin() + aNumber);
  Change();
  if (FActiveNumber >= aNumber) {
    if (FActiveNumber == 0 && Count() > 0)
      return;
    SetActiveNumber(FActiveNumber - 1);
  }
}

void TQsMarkCatalog::DeleteDoubles() {
  for (int32_t i = Count() - 1; i >= 1; --i) {
    const RQsMark3D &m = FMarkCatalog[static_cast<size_t>(i)];
    for (int32_t j = 0; j < i; ++j) {
      const RQsMark3D &e = FMarkCatalog[static_cast<size_t>(j)];
      if (e.X == m.X && e.Y == m.Y && e.Z == m.Z) {
        DeleteMark(i);
        break;
      }
    }
  }
}

bool TQsMarkCatalog::DoublesPresens() const {
  const size_t n = FMarkCatalog.size();
  for (size_t i = 0; i < n; ++i)
    for (size_t j = i + 1; j < n; ++j) {
      const RQsMark3D &a = FMarkCatalog[i];
      const RQsMark3D &b = FMarkCatalog[j];
      const double dx = a.X - b.X, dy = a.Y - b.Y, dz = a.Z - b.Z;
      if (std::sqrt(dx * dx + dy * dy + dz * dz) < 0.05)
        return true;
    }
  return false;
}

void TQsMarkCatalog::ClearID() {
  for (RQsMark3D &m : FMarkCatalog)
    m.ID = -1;
}

void TQsMarkCatalog::ClearUseMark() {
  for (RQsMark3D &m : FMarkCatalog)
    m.UseMark = true;
}

void TQsMarkCatalog::ClearTransformMatrix() { FTransMatrix = TTransformMatrix{}; }

void TQsMarkCatalog::ImportTransformMatrix(const TTransformMatrix &aMatrix) { FTransMatrix = aMatrix; }

void TQsMarkCatalog::TransformMarks(const double *aMatrix) {
  if (!aMatrix)
    return;
  for (RQsMark3D &m : FMarkCatalog) {
    const RPoint3DDbl p = ApplyRows(aMatrix, m.X, m.Y, m.Z);
    m.X = p.X;
    m.Y = p.Y;
    m.Z = p.Z;
  }
}

int32_t TQsMarkCatalog::GetLastID() const {
  int32_t last = -1;
  for (const RQsMark3D &m : FMarkCatalog)
    if (m.ID > last)
      last = m.ID;
  return last == INT32_MAX ? last : last + 1;
}

PQsMark3D TQsMarkCatalog::GetMark(int32_t aNumber) {
  if (aNumber < 0 || aNumber >= Count())
    throw std::out_of_range("mark index out of range");
  return &FMarkCatalog[static_cast<size_t>(aNumber)];
}

int32_t TQsMarkCatalog::GetMarkNumber(int32_t aID) const {
  for (int32_t i = 0; i < Count(); ++i)
    if (FMarkCatalog[static_cast<size_t>(i)].ID == aID)
      return i;
  return -1;
}

RPoint3DDbl TQsMarkCatalog::ExportPosition(const RQsMark3D &aMark) const {
  if (FPointsCatalog && FPointsCatalog->UseMatrix())
    return ApplyRows(FPointsCatalog->TransformMatrix().M, aMark.X, aMark.Y, aMark.Z);
  return RPoint3DDbl{aMark.X, aMark.Y, aMark.Z};
}

bool TQsMarkCatalog::OwnPosition(const RPoint3DDbl &aShown, RPoint3DDbl &aOwn) const {
  aOwn = aShown;
  if (!(FPointsCatalog && FPointsCatalog->UseMatrix()))
    return true;
  // Inverted afresh: a registration may have changed the transform since.
  TTransformMatrix inverse;
  if (!InvertTransformMatrix(FPointsCatalog->TransformMatrix(), inverse))
    return false;
  aOwn = ApplyRows(inverse.M, aShown.X, aShown.Y, aShown.Z);
  return true;
}

RQsMark3D TQsMarkCatalog::GetMarkTransform(int32_t aNumber) const {
  if (aNumber < 0 || aNumber >= Count())
    throw std::out_of_range("mark index out of range");
  RQsMark3D m = FMarkCatalog[static_cast<size_t>(aNumber)];
  const RPoint3DDbl p = ExportPosition(m);
  m.X = p.X;
  m.Y = p.Y;
  m.Z = p.Z;
  return m;
}

void TQsMarkCatalog::LeaveBlock() {
  if (FBlockID == -1.0)
    return;
  Fire(FOnLeavingBlock, FCatalogID);
  if (FBlockID != -1.0)
    SetBlockID(-1.0);
}

void TQsMarkCatalog::ReadFromFile() {
  LeaveBlock();
  // A good read must not leave an earlier failure's code behind.
  SetError(0);
  FErrorLine = 0;
  FUnreadLines = 0;
  TQsMarkCatalogEvent onChange = std::move(FOnChange);
  TQsMarkCatalogEvent onChangeActive = std::move(FOnChangeActive);
  TQsMarkCatalogEvent onChangingActive = std::move(FOnChangingActive);
  FOnChange = nullptr;
  FOnChangeActive = nullptr;
  FOnChangingActive = nullptr;
  Clear();
  // Taken before the read: a change made meanwhile shows as a change since.
  const RFileState state = FileStateOf(FFileName);
  int32_t error = 0;
  try {
    std::error_code ec;
    const std::filesystem::file_status st = std::filesystem::status(FFileName, ec);
    if (std::filesystem::exists(st)) {
      // Only a regular file: opening a pipe of that name would wait for a writer for ever.
      std::ifstream in;
      if (std::filesystem::is_regular_file(st))
        in.open(FFileName, std::ios::binary);
      if (!in.is_open()) {
        error = kErrMarkCatalogRead;
      } else {
        std::string line;
        int32_t lineNumber = 0;
        while (std::getline(in, line)) {
          ++lineNumber;
          if (!line.empty() && line.back() == '\r')
            line.pop_back();
          // Editors that save UTF-8 may start the file with a byte-order mark.
          if (lineNumber == 1 && line.starts_with("\xEF\xBB\xBF"))
            line.erase(0, 3);
          if (line.find_first_not_of(" \t") == std::string::npos)
            continue; // blank lines hold no mark
          RQsMark3D m;
          if (error) {
            ++FUnreadLines;
            continue;
          }
          if (!ReadMarkLine(line, m)) {
            error = kErrMarkCatalogRead;
            FErrorLine = lineNumber;
            ++FUnreadLines;
            continue;
          }
          m.Weight = 1;
          m.UseMark = true;
          AddMark(m);
        }
        if (in.bad())
          error = kErrMarkCatalogRead;
      }
    }
  } catch (...) {
    error = kErrMarkCatalogRead;
  }
  FOnChange = std::move(onChange);
  FOnChangeActive = std::move(onChangeActive);
  FOnChangingActive = std::move(onChangingActive);
  FReadPartly = error != 0;
  // What was read is what the file holds: nothing of it is unsaved.
  HoldAsSaved(state);
  if (error)
    SetError(error);
  Change();
  SetActiveNumber(Count() - 1);
}

void TQsMarkCatalog::ImportMarks(const TQsMarkCatalog &aSource) {
  // A copy first: importing a catalog into itself ends with its marks.
  std::vector<RQsMark3D> marks = aSource.FMarkCatalog;
  for (RQsMark3D &m : marks) {
    m.Weight = 1;
    m.UseMark = true;
  }
  // The block's targets lose what the marks replaced gave them.
  LeaveBlock();
  // As Clear and a read leave it, with each event fired once, after the
  // marks are in place.
  SetBlockID(-1.0);
  FMarkCatalog = std::move(marks);
  GiveKeys(0);
  // Imported marks are the user's: none of them carries a registration's ID.
  DropGivenIDs();
  FModified = false;
  Change();
  SetActiveNumber(Count() - 1);
}

std::string TQsMarkCatalog::FileText(const std::vector<RQsMark3D> &aMarks) {
  std::string text;
  for (const RQsMark3D &m : aMarks)
    text += std::to_string(m.ID) + '\t' + MarkCoordText(m.X) + '\t' + MarkCoordText(m.Y) + '\t' +
            MarkCoordText(m.Z) + "\r\n";
  return text;
}

void TQsMarkCatalog::WriteToFile() { WriteMarks(FMarkCatalog, false); }

void TQsMarkCatalog::WriteMarks(const std::vector<RQsMark3D> &aMarks, bool aFileIDs) {
  SetError(0);
  try {
    const std::string text = FileText(aMarks);
    const TTextWrite written = ReplaceFileText(FFileName, text, FWriteFault, FSaveInPlaceAllowed);
    if (written == TTextWrite::twInPlaceAsked) {
      SetError(kErrMarkAskSaveInPlace);
    } else if (written == TTextWrite::twFailed) {
      SetError(kErrMarkCatalogWrite);
    } else {
      const bool wasModified = Modified();
      FReadPartly = false;
      if (aFileIDs)
        HoldFileIDsAsSaved(aMarks, TextState(text));
      else
        HoldAsSaved(TextState(text));
      // A write changes no mark: the lists showing the catalog's state hear
      // of it here.
      if (wasModified)
        Change();
    }
  } catch (...) {
    SetError(kErrMarkCatalogWrite);
  }
}

bool TQsMarkCatalog::DiffersFromFile() const { return DiffersFromFile(FMarkCatalog); }

bool TQsMarkCatalog::DiffersFromFile(const std::vector<RQsMark3D> &aMarks) const {
  try {
    TQsMarkCatalog held;
    held.SetFileName(FFileName);
    held.ReadFromFile();
    if (held.ErrorCode() != 0 || size_t(held.Count()) != aMarks.size())
      return true;
    for (size_t i = 0; i < aMarks.size(); ++i) {
      const RQsMark3D &a = aMarks[i], &b = held.FMarkCatalog[i];
      if (a.ID != b.ID || MarkCoordText(a.X) != MarkCoordText(b.X) || MarkCoordText(a.Y) != MarkCoordText(b.Y) ||
          MarkCoordText(a.Z) != MarkCoordText(b.Z))
        return true;
    }
    return false;
  } catch (...) {
    return true;
  }
}

int32_t TQsMarkCatalog::FileMarkCount() const {
  TQsMarkCatalog held;
  held.SetFileName(FFileName);
  held.ReadFromFile();
  return held.Count() + held.UnreadLines();
}

bool TQsMarkCatalog::HasFile() const {
  if (FFileName.empty())
    return false;
  // A catalog of no scan is a file of its own, wherever its name points.
  if (!FPointsCatalog)
    return true;
  // A clipboard scan's marks get a file only from the scan's save, which
  // names it after the saved catalog: the name they were made with is no file.
  if (QsClipboardScan(*FPointsCatalog))
    return FFileName != std::filesystem::path(FPointsCatalog->FileName()).replace_extension(".qpm").string();
  return std::filesystem::path(FFileName).is_absolute() || FPointsCatalog->FileOnDisk();
}

TQsMarkCatalog::TSaveResult TQsMarkCatalog::SaveChecked(const std::function<bool()> &aWritePartly,
                                                        const std::function<bool()> &aReplaceChanged,
                                                        bool aKeepFileIDs,
                                                        const std::function<bool()> &aWriteInPlace) {
  FInPlaceDeclined = false;
  // Nothing changed here: the file, whatever it holds now, stays as it is.
  if (!Modified())
    return TSaveResult::srUnchanged;
  if (!HasFile())
    return TSaveResult::srKept;
  const bool fileIDs = aKeepFileIDs && ReplacedIDCount() > 0;
  const std::vector<RQsMark3D> marks = fileIDs ? MarksWithFileIDs() : FMarkCatalog;
  // Only the registration's IDs differ from what the file was known to hold.
  if (fileIDs && !FModified && FHeldHere && marks.size() == FHeldMarks.size() &&
      std::equal(marks.begin(), marks.end(), FHeldMarks.begin(),
                 [](const RQsMark3D &a, const RQsMark3D &b) { return SameSavedPlace(a, b) && a.ID == b.ID; }))
    return TSaveResult::srUnchanged;
  if (!DiffersFromFile(marks)) {
    if (fileIDs)
      HoldFileIDsAsSaved(marks, FileStateOf(FFileName));
    else
      HoldAsSaved(FileStateOf(FFileName));
    // Unsaved until now, saved with no write and no edit: the lists showing
    // the catalog's state hear of it here.
    Change();
    return TSaveResult::srUnchanged;
  }
  // Marks another window or program put into the file since it was read
  // would be lost. Its question makes the damaged-line one moot: the lines
  // it named may be gone.
  if (FileChangedOnDisk()) {
    if (!(aReplaceChanged && aReplaceChanged()))
      return TSaveResult::srKept;
  } else if (FReadPartly && !(aWritePartly && aWritePartly())) {
    return TSaveResult::srKept;
  }
  WriteMarks(marks, fileIDs);
  if (FErrorCode == kErrMarkAskSaveInPlace) {
    // Asked with no lock held and nothing written, as a scan's save asks.
    if (!aWriteInPlace) {
      const std::filesystem::path target = platform::SaveTargetOf(FFileName);
      FWriteFault = "The folder " + target.parent_path().string() + " takes no new file, so the mark file " +
                    target.filename().string() +
                    " could only be written in place, unprotected: save the marks to be asked about it.";
      SetError(kErrMarkCatalogWrite);
      return TSaveResult::srFailed;
    }
    if (!aWriteInPlace()) {
      SetError(0);
      FInPlaceDeclined = true;
      return TSaveResult::srKept;
    }
    FSaveInPlaceAllowed = true;
    WriteMarks(marks, fileIDs);
  }
  if (FErrorCode != 0)
    return TSaveResult::srFailed;
  return TSaveResult::srWritten;
}

bool TQsMarkCatalog::IsMarkFileName(const std::string &aFileName) {
  std::string ext = std::filesystem::path(aFileName).extension().string();
  for (char &c : ext)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext == ".qpm";
}

void TQsMarkCatalog::ExportToFile(const std::string &aFileName) {
  SetError(0);
  FWriteFault.clear();
  // Nothing to export: the target, if there is one, is not touched.
  if (FMarkCatalog.empty()) {
    FWriteFault = "The catalog holds no marks: " + aFileName + " was not written.";
    SetError(kErrMarkCatalogWrite);
    return;
  }
  try {
    std::string ext = std::filesystem::path(aFileName).extension().string();
    for (char &c : ext)
      c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const bool dxf = ext == ".DXF";
    const bool own = IsMarkFileName(aFileName);
    const std::string name = ReplaceDecimalSeparator(std::filesystem::path(FFileName).stem().string(), '.');
    std::string text;
    if (dxf)
      text += "0\r\nSECTION\r\n2\r\nENTITIES\r\n";
    for (const RQsMark3D &m : FMarkCatalog) {
      const RPoint3DDbl p = own ? RPoint3DDbl{m.X, m.Y, m.Z} : ExportPosition(m);
      const std::string id = std::to_string(m.ID);
      if (dxf) {
        const std::string x = GeneralText(p.X), y = GeneralText(p.Y), z = GeneralText(p.Z);
        text += "0\r\nPOINT\r\n8\r\nPOINT_" + name + "\r\n10\r\n" + x + "\r\n20\r\n" + y + "\r\n30\r\n" + z +
                "\r\n";
        text += "0\r\nTEXT\r\n8\r\nNAME_" + name + "\r\n10\r\n" + x + "\r\n20\r\n" + y + "\r\n30\r\n" + z +
                "\r\n40\r\n0.2\r\n1\r\n" + id + "\r\n";
      } else {
        text += id + '\t' + MarkCoordText(p.X) + '\t' + MarkCoordText(p.Y) + '\t' + MarkCoordText(p.Z) + "\r\n";
      }
    }
    if (dxf)
      text += "0\r\nENDSEC\r\n0\r\nEOF\r\n";
    // An export goes where the user chose it, in place too.
    if (ReplaceFileText(aFileName, text, FWriteFault, true) != TTextWrite::twWritten)
      SetError(kErrMarkCatalogWrite);
  } catch (...) {
    SetError(kErrMarkCatalogWrite);
  }
}
