/*
 * Holds the polynomial distortion chain of a calibration and the shift-matrix file built from it.
 * TPolinom keeps one polynomial's A and B coefficient vectors of a given degree, and reads or
 * writes one INI section. TPolinomKeeper owns CAL_POLINOM_COUNT of them, passes their change and
 * error events on as its own, and reads or writes all of them in one file. TPolinomShiftMatrix
 * maps a binary file made of a fixed header and a grid of 32-bit cells. It either creates that
 * file writable or opens an existing one read-only, checking the header's sizes against the file
 * length.
 */
#include "photo/vrxCalibrationTypes.h"

#include <cmath>
#include <cstring>

#include "photo/KvText.h"
#include "platform/IniFile.h"

namespace {

const char *const kPolinomsTitle = "* Kelvadrin Polinoms File *";

// Members are numbered from 0 but sections from 1, so member 0 lives in POLINOM1.
std::string PolinomSection(int32_t aNumber) { return "POLINOM" + std::to_string(aNumber + 1); }

// Little-endian: bytes 0x34 then 0x12 give 0x1234.
uint16_t GetUInt16(const uint8_t *aAt) { return static_cast<uint16_t>(aAt[0] | (aAt[1] << 8)); }

// Grid size of an old size and scale factor; false when it is not a grid.
bool GridSize(int32_t aOld, int32_t aScaleFactor, int64_t &aGrid) {
  if (aOld < 1 || aScaleFactor < 1)
    return false;
  // The old points, with scale - 1 new points inserted between each neighbouring pair. For
  // example, 5 points at scale 3 give 5 + 4 * 2 = 13. The sum is done in 64 bits so the check
  // against INT32_MAX can catch an overflow.
  aGrid = int64_t(aOld) + (int64_t(aOld) - 1) * (int64_t(aScaleFactor) - 1);
  return aGrid <= INT32_MAX;
}

// Header offsets.
constexpr int32_t kOffVersion = 4;
constexpr int32_t kOffOldWidth = 8;
constexpr int32_t kOffOldHeight = 12;
constexpr int32_t kOffNewWidth = 16;
constexpr int32_t kOffNewHeight = 20;
constexpr int32_t kOffMask = 24;
constexpr int32_t kOffScale = 28;
// Crop X and Y are adjacent 16-bit fields, and SetCrop fills both with one 4-byte write.
constexpr int32_t kOffCropX = 32;
constexpr int32_t kOffCropY = 34;
// The file stays below 2^31 bytes, as the format's 32-bit sizes demand.
constexpr int64_t kMaxMatrixFileSize = int64_t(INT32_MAX);

} // namespace

// Number of monomials of total degree up to aDegree. Degree 2 gives 3 * 4 / 2 = 6, for 1, x, y,
// x^2, xy and y^2.
int32_t PolinomParamCount(int32_t aDegree) { return (aDegree + 1) * (aDegree + 2) / 2; }

// ------------------------------------------------------------------- TPolinom

TPolinom::TPolinom() : FParamsA(1, 0.0L), FParamsB(1, 0.0L) {}

// The code is stored before the hook runs, so a handler reading it sees the new value. Code 0
// clears the error and still fires the hook.
void TPolinom::DoError(int32_t aCode) {
  FErrorCode = aCode;
  Fire(FOnError, aCode);
}

void TPolinom::SetDegree(int32_t aValue) {
  // Negative degrees clamp to 0, which leaves one coefficient per vector. Every call zeroes all
  // coefficients and fires OnChange.
  if (aValue < 0)
    aValue = 0;
  FDegree = aValue;
  const size_t n = static_cast<size_t>(PolinomParamCount(aValue));
  FParamsA.assign(n, 0.0L);
  FParamsB.assign(n, 0.0L);
  Fire(FOnChange);
}

void TPolinom::ClearParams() {
  std::fill(FParamsA.begin(), FParamsA.end(), 0.0L);
  std::fill(FParamsB.begin(), FParamsB.end(), 0.0L);
}

void TPolinom::Assign(const TPolinom &aPolinom) {
  // SetDegree sizes the vectors, and fires OnChange, before the coefficients are copied in.
  if (&aPolinom != this) {
    SetDegree(aPolinom.FDegree);
    FParamsA = aPolinom.FParamsA;
    FParamsB = aPolinom.FParamsB;
  }
  // Fired even on self-assignment. The keeper uses it to reset the members after this one.
  Fire(FOnAssign, FNumber);
}

double TPolinom::Evaluate(const std::vector<long double> &aParams, double aX, double aY) const {
  // Powers once, then one pass over the coefficients in their order.
  double px[CAL_MAX_DEGREE + 1], py[CAL_MAX_DEGREE + 1];
  std::vector<double> bx, by;
  double *xs = px, *ys = py;
  if (FDegree > CAL_MAX_DEGREE) {
    bx.resize(static_cast<size_t>(FDegree) + 1);
    by.resize(static_cast<size_t>(FDegree) + 1);
    xs = bx.data();
    ys = by.data();
  }
  xs[0] = ys[0] = 1.0;
  for (int32_t i = 1; i <= FDegree; ++i) {
    xs[i] = xs[i - 1] * aX;
    ys[i] = ys[i - 1] * aY;
  }
  long double sum = aParams[0];
  size_t k = 1;
  // Index k walks each degree i and, within it, j from 0 to i, on the term x^(i-j) * y^j; this is
  // the order PolinomParamCount counts. At degree 1, k = 1 is x and k = 2 is y, while aParams[0]
  // is the constant. The sum is kept in long double.
  for (int32_t i = 1; i <= FDegree; ++i)
    for (int32_t j = 0; j <= i; ++j, ++k)
      sum += aParams[k] * (xs[i - j] * ys[j]);
  return static_cast<double>(sum);
}

void TPolinom::ReadPolinom(int32_t aNumber) {
  // Clears any earlier error before reading.
  DoError(0);
  try {
    platform::TIniFile ini(FFileName);
    if (!ini.Loaded()) {
      DoError(CAL_ERR_POLINOM_READ);
      return;
    }
    const std::string section = PolinomSection(aNumber);
    const int32_t degree = ini.ReadInteger(section, "Degree", FDegree);
    // A degree outside 0..CAL_MAX_DEGREE keeps the current degree and coefficients. A valid degree
    // first resets every coefficient to zero, so any key missing afterwards reads as 0.
    if (degree >= 0 && degree <= CAL_MAX_DEGREE)
      SetDegree(degree);
    for (int32_t i = 0; i < ParamCount(); ++i) {
      const std::string n = std::to_string(i);
      // Each current value is the default for its own key, so a key absent from the section leaves
      // that coefficient unchanged.
      FParamsA[static_cast<size_t>(i)] =
          ReadIniFloat(ini, section, "Param" + n + "A", static_cast<double>(FParamsA[static_cast<size_t>(i)]));
      FParamsB[static_cast<size_t>(i)] =
          ReadIniFloat(ini, section, "Param" + n + "B", static_cast<double>(FParamsB[static_cast<size_t>(i)]));
    }
  } catch (...) {
    DoError(CAL_ERR_POLINOM_READ);
  }
}

void TPolinom::WriteKeys(platform::TIniFile &aIni, int32_t aNumber) const {
  // Key names match the ones ReadPolinom reads: Degree, Param<i>A and Param<i>B.
  const std::string section = PolinomSection(aNumber);
  WriteIniFloat(aIni, section, "Degree", FDegree);
  for (int32_t i = 0; i < ParamCount(); ++i) {
    const std::string n = std::to_string(i);
    WriteIniFloat(aIni, section, "Param" + n + "A", static_cast<double>(FParamsA[static_cast<size_t>(i)]));
    WriteIniFloat(aIni, section, "Param" + n + "B", static_cast<double>(FParamsB[static_cast<size_t>(i)]));
  }
}

void TPolinom::WritePolinom(int32_t aNumber) {
  DoError(0);
  try {
    platform::TIniFile ini(FFileName);
    ini.SetLineBreak("\r\n");
    WriteKeys(ini, aNumber);
    // Only this member's section is written. A failed save sets CAL_ERR_POLINOM_WRITE.
    if (!ini.UpdateFile())
      DoError(CAL_ERR_POLINOM_WRITE);
  } catch (...) {
    DoError(CAL_ERR_POLINOM_WRITE);
  }
}

// ------------------------------------------------------------- TPolinomKeeper

TPolinomKeeper::TPolinomKeeper() {
  // Each member is tagged with its index, which names its section and its assignment event. The
  // hooks capture this keeper.
  for (int32_t n = 0; n < CAL_POLINOM_COUNT; ++n) {
    auto p = std::make_unique<TPolinom>();
    p->SetNumber(n);
    p->SetOnChange([this] { Fire(FOnChange); });
    p->SetOnError([this](int32_t aCode) { DoError(aCode); });
    p->SetOnAssign([this](int32_t aNumber) { MemberAssigned(aNumber); });
    FPolinoms[static_cast<size_t>(n)] = std::move(p);
  }
}

TPolinomKeeper::~TPolinomKeeper() {
  // The member hooks point back at this keeper, so they are detached here; the members themselves
  // are destroyed after this body.
  for (auto &p : FPolinoms) {
    p->SetOnChange(nullptr);
    p->SetOnError(nullptr);
    p->SetOnAssign(nullptr);
  }
  FOnError = nullptr;
}

void TPolinomKeeper::DoError(int32_t aCode) {
  FErrorCode = aCode;
  Fire(FOnError, aCode);
}

void TPolinomKeeper::MemberAssigned(int32_t aNumber) {
  // What the chain held after an assigned member no longer fits it.
  for (int32_t n = aNumber + 1; n < CAL_POLINOM_COUNT; ++n)
    FPolinoms[static_cast<size_t>(n)]->SetDegree(0);
  Fire(FOnAssign, aNumber);
}

void TPolinomKeeper::SetActiveNumber(int32_t aValue) {
  FActiveNumber = aValue;
  Fire(FOnChange);
}

int32_t TPolinomKeeper::PolinomCount() const {
  int32_t n = 0;
  for (const auto &p : FPolinoms)
    n += p->Degree() > 0 ? 1 : 0;
  return n;
}

void TPolinomKeeper::Clear() {
  // Each SetDegree fires a change event; the active number is reset without one.
  for (auto &p : FPolinoms)
    p->SetDegree(0);
  FActiveNumber = 0;
}

void TPolinomKeeper::Assign(const TPolinomKeeper &aPolinomKeeper) {
  if (&aPolinomKeeper == this)
    return;
  // The keeper's change hook is held back while the members copy, since each copy fires it. A
  // single event is fired at the end instead.
  TEvent saved = std::move(FOnChange);
  FOnChange = nullptr;
  FFileName = aPolinomKeeper.FFileName;
  FActiveNumber = aPolinomKeeper.FActiveNumber;
  // Ascending order matters. Assigning member n resets all later members, and the following passes
  // then overwrite them with their copies.
  for (int32_t n = 0; n < CAL_POLINOM_COUNT; ++n)
    FPolinoms[static_cast<size_t>(n)]->Assign(*aPolinomKeeper.FPolinoms[static_cast<size_t>(n)]);
  FOnChange = std::move(saved);
  Fire(FOnChange);
}

void TPolinomKeeper::ReadPolinoms() {
  try {
    // A project without a polynomial file has no distortion: every member
    // keeps degree 0, as an empty file gives.
    int32_t active = FActiveNumber;
    {
      // The file is opened here only for the active number, and closed before the members open it
      // again one by one.
      platform::TIniFile ini(FFileName);
      // A missing or unreadable file stops the read here, before any member changes.
      if (!ini.Loaded()) {
        DoError(CAL_ERR_POLINOMS_READ);
        return;
      }
      active = ini.ReadInteger("COMMON", "ActiveNumber", FActiveNumber);
    }
    for (auto &p : FPolinoms) {
      p->SetFileName(FFileName);
      // Member errors arrive through their hooks as keeper errors.
      p->ReadPolinom(p->Number());
    }
    // An out-of-range active number in the file is ignored.
    if (active >= 0 && active < CAL_POLINOM_COUNT)
      SetActiveNumber(active);
  } catch (...) {
    DoError(CAL_ERR_POLINOMS_READ);
  }
}

void TPolinomKeeper::WritePolinoms() {
  try {
    // COMMON comes first, then POLINOM1 onward, which fixes the section order of the written file.
    std::vector<std::string> sections{"COMMON"};
    for (int32_t n = 0; n < CAL_POLINOM_COUNT; ++n)
      sections.push_back(PolinomSection(n));
    // One file built once: the members' sections are filled in the same pass.
    kv::TKvIniWriter w(FFileName, kv::IniSkeleton(kPolinomsTitle, sections));
    w.WriteInteger("COMMON", "ActiveNumber", FActiveNumber);
    for (auto &p : FPolinoms) {
      p->SetFileName(FFileName);
      // Members write only when the writer has an INI to fill; Commit then saves the file.
      if (w.Ini())
        p->WriteKeys(*w.Ini(), p->Number());
    }
    if (!w.Commit())
      DoError(CAL_ERR_POLINOMS_WRITE);
  } catch (...) {
    DoError(CAL_ERR_POLINOMS_WRITE);
  }
}

// -------------------------------------------------------- TPolinomShiftMatrix

bool DecodePolinomMask(int32_t aMask, std::array<int32_t, CAL_POLINOM_COUNT> &aDegrees) {
  // A negative mask fails here, because '-' is not a digit.
  const std::string text = std::to_string(aMask);
  for (char c : text)
    if (c < '0' || c > '9')
      return false;
  std::array<int32_t, CAL_POLINOM_COUNT> d{};
  // With six or more digits, each of the first six is one member's degree: 0 means none, and any
  // other digit d means d + 2. So 345000 gives 5, 6, 7, 0, 0, 0. Digits past the sixth are not
  // read.
  if (text.size() >= 6) {
    for (size_t i = 0; i < 6; ++i) {
      const int32_t digit = text[i] - '0';
      d[i] = digit == 0 ? 0 : digit + 2;
    }
  } else {
    // With fewer digits, the text is left-padded to six and read as three two-digit degrees. So
    // 30405 becomes 030405 and gives 3, 4, 5; the other members stay 0.
    const std::string padded = std::string(6 - text.size(), '0') + text;
    for (size_t i = 0; i < 3; ++i)
      d[i] = (padded[2 * i] - '0') * 10 + (padded[2 * i + 1] - '0');
  }
  // aDegrees is written only on success.
  aDegrees = d;
  return true;
}

TPolinomShiftMatrix::~TPolinomShiftMatrix() {
  CloseMatrix();
  FOnError = nullptr;
}

void TPolinomShiftMatrix::DoError(int32_t aCode) {
  FErrorCode = aCode;
  Fire(FOnError, aCode);
}

void TPolinomShiftMatrix::CloseMatrix() {
  // Only a writable mapping is flushed. The view is released before the file it maps is closed.
  if (FView.Valid() && FWritable)
    FView.Flush();
  FView.Release();
  FFile.Close();
  FWritable = false;
}

void TPolinomShiftMatrix::CreateMatrix(int32_t aOldWidth, int32_t aOldHeight, int32_t aPolinomMask,
                                       int32_t aScaleFactor) {
  DoError(0);
  CloseMatrix();
  int64_t w = 0, h = 0;
  std::array<int32_t, CAL_POLINOM_COUNT> degrees{};
  // Both grid sizes and the mask must be valid before anything on disk is touched.
  if (!GridSize(aOldWidth, aScaleFactor, w) || !GridSize(aOldHeight, aScaleFactor, h) ||
      !DecodePolinomMask(aPolinomMask, degrees)) {
    DoError(CAL_ERR_MATRIX_CREATE);
    return;
  }
  // The header plus 4 bytes per cell. An old size of 3 by 2 at scale 2 gives a 5 by 3 grid, so 60
  // bytes follow the header.
  const int64_t size = HeaderSize + w * h * 4;
  if (size > kMaxMatrixFileSize) {
    DoError(CAL_ERR_MATRIX_CREATE);
    return;
  }
  if (!FFile.Create(FFileName, size)) {
    DoError(CAL_ERR_MATRIX_CREATE);
    return;
  }
  // Mapped for writing, so the header and rows can be filled in place.
  FView = FFile.MapAll(true);
  if (!FView.Valid()) {
    FFile.Close();
    DoError(CAL_ERR_MATRIX_CREATE);
    return;
  }
  uint8_t *hdr = FView.Data();
  // The header is zeroed, so the new size and crop read 0 until their setters write them.
  std::memset(hdr, 0, HeaderSize);
  std::memcpy(hdr, "PSMI", 4);
  kv::PutLE32(hdr + kOffVersion, CurrentVersion);
  kv::PutLE32(hdr + kOffOldWidth, aOldWidth);
  kv::PutLE32(hdr + kOffOldHeight, aOldHeight);
  kv::PutLE32(hdr + kOffMask, aPolinomMask);
  kv::PutLE32(hdr + kOffScale, aScaleFactor);
  FVersion = CurrentVersion;
  FOldWidth = aOldWidth;
  FOldHeight = aOldHeight;
  FScaleFactor = aScaleFactor;
  FPolinomMask = aPolinomMask;
  FNewWidth = FNewHeight = 0;
  FCropX = FCropY = 0;
  FPolinomDegrees = degrees;
  FWidth = static_cast<int32_t>(w);
  FHeight = static_cast<int32_t>(h);
  FLineSize = w * 4;
  // Only a created matrix is writable, and the header setters depend on this.
  FWritable = true;
}

void TPolinomShiftMatrix::OpenMatrix() {
  DoError(0);
  CloseMatrix();
  std::error_code ec;
  // A missing file gets its own code, separate from one that exists but cannot be opened.
  if (!std::filesystem::exists(FFileName, ec)) {
    DoError(CAL_ERR_MATRIX_MISSING);
    return;
  }
  if (!FFile.Open(FFileName, platform::TFileAccess::ReadOnly)) {
    DoError(CAL_ERR_MATRIX_OPEN);
    return;
  }
  const int64_t fileSize = FFile.Size();
  // Files shorter than 4 bytes are never mapped.
  if (fileSize >= 4)
    FView = FFile.MapAll(false);
  if (fileSize < 4 || !FView.Valid() || std::memcmp(FView.Data(), "PSMI", 4) != 0) {
    // A file that is too short, or mapped but with the wrong tag, gives a magic error. A failed
    // mapping gives an open error.
    const bool mapped = FView.Valid() || fileSize < 4;
    CloseMatrix();
    DoError(mapped ? CAL_ERR_MATRIX_MAGIC : CAL_ERR_MATRIX_OPEN);
    return;
  }
  // A file with the right tag but shorter than the header fails as an open error.
  bool ok = fileSize >= HeaderSize;
  const uint8_t *hdr = FView.Data();
  int32_t oldW = 0, oldH = 0, scale = 0, mask = 0;
  int64_t w = 0, h = 0;
  std::array<int32_t, CAL_POLINOM_COUNT> degrees{};
  if (ok) {
    oldW = kv::GetLE32(hdr + kOffOldWidth);
    oldH = kv::GetLE32(hdr + kOffOldHeight);
    scale = kv::GetLE32(hdr + kOffScale);
    mask = kv::GetLE32(hdr + kOffMask);
    // The grid the header describes must be in the file. Rows are counted
    // against the bytes there, since w * h * 4 of two 31-bit sizes passes 2^63.
    ok = GridSize(oldW, scale, w) && GridSize(oldH, scale, h) && DecodePolinomMask(mask, degrees) &&
         h <= (fileSize - HeaderSize) / (w * 4);
  }
  if (!ok) {
    CloseMatrix();
    DoError(CAL_ERR_MATRIX_OPEN);
    return;
  }
  FVersion = kv::GetLE32(hdr + kOffVersion);
  FOldWidth = oldW;
  FOldHeight = oldH;
  FNewWidth = kv::GetLE32(hdr + kOffNewWidth);
  FNewHeight = kv::GetLE32(hdr + kOffNewHeight);
  FPolinomMask = mask;
  FScaleFactor = scale;
  // Crop values are unsigned 16-bit, from 0 to 65535.
  FCropX = GetUInt16(hdr + kOffCropX);
  FCropY = GetUInt16(hdr + kOffCropY);
  FPolinomDegrees = degrees;
  FWidth = static_cast<int32_t>(w);
  FHeight = static_cast<int32_t>(h);
  FLineSize = w * 4;
  // An opened matrix is read-only, so the header setters raise CAL_ERR_MATRIX_HEADER on it.
  FWritable = false;
}

int32_t *TPolinomShiftMatrix::GetScanLine(int32_t aNumber) {
  // A row out of range, or a closed matrix, returns null with CAL_ERR_MATRIX_ROW.
  if (!FView.Valid() || aNumber < 0 || aNumber >= FHeight) {
    DoError(CAL_ERR_MATRIX_ROW);
    return nullptr;
  }
  // Row n starts n * w * 4 bytes after the header and holds w int32 cells. The offset is computed
  // in 64 bits.
  return reinterpret_cast<int32_t *>(FView.Data() + HeaderSize + int64_t(aNumber) * FLineSize);
}

bool TPolinomShiftMatrix::WriteHeaderField(int32_t aOffset, const uint8_t *aBytes, size_t aSize) {
  // Fails unless the matrix was created rather than opened. The caller's member field has already
  // changed by this point.
  if (!FView.Valid() || !FWritable) {
    DoError(CAL_ERR_MATRIX_HEADER);
    return false;
  }
  std::memcpy(FView.Data() + aOffset, aBytes, aSize);
  return true;
}

void TPolinomShiftMatrix::SetNewWidth(int32_t aValue) {
  // The member changes even when the header write fails.
  FNewWidth = aValue;
  uint8_t b[4];
  kv::PutLE32(b, aValue);
  WriteHeaderField(kOffNewWidth, b, 4);
}

void TPolinomShiftMatrix::SetNewHeight(int32_t aValue) {
  FNewHeight = aValue;
  uint8_t b[4];
  kv::PutLE32(b, aValue);
  WriteHeaderField(kOffNewHeight, b, 4);
}

void TPolinomShiftMatrix::SetCrop(int32_t aX, int32_t aY) {
  // Each crop value must fit its 16-bit field.
  if (aX < 0 || aX > 65535 || aY < 0 || aY > 65535) {
    DoError(CAL_ERR_MATRIX_HEADER);
    return;
  }
  FCropX = aX;
  FCropY = aY;
  // Both values are packed little-endian, X at kOffCropX and Y right after it at kOffCropY.
  const uint8_t b[4] = {static_cast<uint8_t>(aX), static_cast<uint8_t>(aX >> 8), static_cast<uint8_t>(aY),
                        static_cast<uint8_t>(aY >> 8)};
  WriteHeaderField(kOffCropX, b, 4);
}
