// Feature catalogs, key files and camera poses of the photo cloud.
#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <utility>

#include "cloud/QsClFiles.h"
#include "cloud/QsClTypes.h"
#include "foundation/vrxRound.h"

namespace fs = std::filesystem;

namespace {

std::string Lower(std::string s) {
  for (char &c : s)
    c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// aValue rounded to 5 significant digits, then written with aDecimals.
void AppendKeyNumber(std::string &aOut, double aValue, int aDecimals) {
  char buf[64];
  double v = aValue;
  if (std::isfinite(v)) {
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, 5);
    std::from_chars(buf, r.ptr, v);
  } else {
    v = 0;
  }
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, aDecimals);
  aOut.append(buf, r.ptr);
}

void AppendShortest(std::string &aOut, double aValue) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, std::isfinite(aValue) ? aValue : 0.0);
  aOut.append(buf, r.ptr);
}

// The principal points the sparse stage freed (a crop off the centre), in a
// file beside the bundle file: "# principal points", the bundle's camera
// count, then per camera in the image list's order its focal length (0 for
// one not placed) and the principal point's offset from the middle in
// pixels, x right, y down. Only a run that freed one writes it.
constexpr const char *kPrincipalPointsName = "bundle.out.centres";
constexpr const char *kPrincipalPointsHeader = "# principal points";
// A row is three numbers: far more than this per camera is no such file.
constexpr uintmax_t kPrincipalRowBytes = 256;
// Beyond any photograph: an offset there is no principal point.
constexpr double kPrincipalLimit = 1e5;

struct RPrincipalRow {
  double Focal = 0, X = 0, Y = 0;
};

// The rows of the principal points file aPath, at most aMaxRows of them.
// True with no rows where there is no such file; false with the cause in
// aWhy where it cannot be read or is malformed.
bool ReadPrincipalRows(const fs::path &aPath, size_t aMaxRows, std::vector<RPrincipalRow> &aRows,
                       std::string &aWhy) {
  aRows.clear();
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(aPath, ec)))
    return true;
  const std::string named = "the principal points file " + aPath.string();
  if (!fs::is_regular_file(aPath, ec)) {
    aWhy = named + " is not a file";
    return false;
  }
  const uintmax_t size = fs::file_size(aPath, ec);
  if (ec || size > 64 + kPrincipalRowBytes * uintmax_t(aMaxRows)) {
    aWhy = named + (ec ? " cannot be read" : " is too large for this run's photographs");
    return false;
  }
  std::string text;
  if (!QsReadTextFile(aPath.string(), text)) {
    aWhy = named + " cannot be read";
    return false;
  }
  const std::vector<std::string> lines = QsSplitLines(text);
  double count = -1;
  if (lines.size() < 2 || QsTrim(lines[0]) != kPrincipalPointsHeader || !QsParseDouble(QsTrim(lines[1]), count) ||
      !(count >= 1 && count <= double(aMaxRows)) || count != std::floor(count) || lines.size() < size_t(count) + 2) {
    aWhy = named + " is malformed";
    return false;
  }
  for (size_t i = 0; i < size_t(count); ++i) {
    const std::vector<std::string> words = QsSplitBlanks(lines[i + 2]);
    RPrincipalRow r;
    if (words.size() != 3 || !QsParseDouble(words[0], r.Focal) || !QsParseDouble(words[1], r.X) ||
        !QsParseDouble(words[2], r.Y) || !std::isfinite(r.Focal) || r.Focal < 0 ||
        !(std::abs(r.X) <= kPrincipalLimit) || !(std::abs(r.Y) <= kPrincipalLimit)) {
      aWhy = named + " is malformed (line " + std::to_string(i + 3) + ")";
      return false;
    }
    aRows.push_back(r);
  }
  return true;
}

// The pose block's camera line: focal length and radial distortion. The
// poses do not depend on it, so a line that does not read is no fault; its
// camera is then unknown (focal length 0).
RClCamera PoseCamera(const std::string &aLine) {
  RClCamera c;
  const std::vector<std::string> words = QsSplitBlanks(aLine);
  double v[3];
  if (words.size() < 3)
    return c;
  for (int k = 0; k < 3; ++k)
    if (!QsParseDouble(words[size_t(k)], v[k]) || !std::isfinite(v[k]))
      return c;
  if (v[0] > 0) {
    c.Focal = v[0];
    c.K1 = v[1];
    c.K2 = v[2];
  }
  return c;
}

} // namespace

void TQsClFeatureCatalog::ApplyMatrix(const TTransformMatrix &aTransformMatrix) {
  FTransformMatrix = aTransformMatrix;
  FUseMatrix = true;
}

void TQsClFeatureCatalog::PrincipalShare(double &aX, double &aY) const {
  aX = aY = 0;
  if (FPhotoWidth > 0 && FPhotoHeight > 0) {
    aX = FCamera.PrincipalX / double(FPhotoWidth);
    aY = FCamera.PrincipalY / double(FPhotoHeight);
  }
}

RPoint3DDbl TQsClFeatureCatalog::CameraPoint() const {
  const double *m = FTransformMatrix.M;
  const double t0 = m[3], t1 = m[7], t2 = m[11];
  return RPoint3DDbl{-(m[0] * t0 + m[1] * t1 + m[2] * t2), -(m[4] * t0 + m[5] * t1 + m[6] * t2),
                     -(m[8] * t0 + m[9] * t1 + m[10] * t2)};
}

RPoint3DDbl TQsClFeatureCatalog::CameraRay() const {
  const double *m = FTransformMatrix.M;
  return RPoint3DDbl{-m[2], -m[6], -m[10]};
}

RPoint3DDbl TQsClFeatureCatalog::GetPointTransform(const RPoint3DDbl &p) const {
  const double *m = FTransformMatrix.M;
  const RPoint3DDbl c = CameraPoint();
  return RPoint3DDbl{m[0] * p.X + m[1] * p.Y + m[2] * p.Z + c.X, m[4] * p.X + m[5] * p.Y + m[6] * p.Z + c.Y,
                     m[8] * p.X + m[9] * p.Y + m[10] * p.Z + c.Z};
}

void TQsClFeatureCatalog::LoadTex(const TTextureLoader &aLoader) {
  if (aLoader)
    aLoader(FFileName, FTexture);
}

std::string QsKeyFileText(const TQsClFeatureCatalog &aCatalog) {
  std::string out;
  out.reserve(size_t(aCatalog.Count()) * 128 * 5 + 32);
  out += std::to_string(aCatalog.Count());
  out += " 128\r\n";
  for (int32_t i = 0; i < aCatalog.Count(); ++i) {
    const RPicPointRec &f = *aCatalog.GetFeature(i);
    AppendKeyNumber(out, f.z, 2);
    out += ' ';
    AppendKeyNumber(out, f.x, 2);
    out += ' ';
    AppendKeyNumber(out, f.s, 2);
    out += ' ';
    AppendKeyNumber(out, f.o, 3);
    out += "\r\n";
    for (int k = 0; k < 128; ++k) {
      AppendShortest(out, f.d[size_t(k)]);
      out += (k % 20 == 19 || k == 127) ? "\r\n" : " ";
    }
  }
  return out;
}

void TQsCLFeatureCatalogKeeper::DoError(int32_t aCode) {
  FErrorCode = aCode;
  if (FOnError)
    FOnError(aCode);
}

void TQsCLFeatureCatalogKeeper::Release(TQsClFeatureCatalog &aCatalog) {
  if (aCatalog.Texture() != 0 && FTextureRelease)
    FTextureRelease(aCatalog.Texture());
  aCatalog.SetTexture(0);
}

void TQsCLFeatureCatalogKeeper::Clear() {
  for (auto &c : FCatalogs)
    Release(*c);
  FCatalogs.clear();
}

void TQsCLFeatureCatalogKeeper::AddFeatureCatalog() { FCatalogs.push_back(std::make_unique<TQsClFeatureCatalog>()); }

void TQsCLFeatureCatalogKeeper::DeleteFeatureCatalog(int32_t aNumber) {
  if (aNumber < 0 || aNumber >= Count())
    return;
  Release(*FCatalogs[size_t(aNumber)]);
  FCatalogs.erase(FCatalogs.begin() + aNumber);
}

int32_t TQsCLFeatureCatalogKeeper::GetCatalogNumberByFileName(const std::string &aFileName) const {
  for (int32_t i = 0; i < Count(); ++i)
    if (FCatalogs[size_t(i)]->FileName() == aFileName)
      return i;
  return -1;
}

std::string TQsCLFeatureCatalogKeeper::KeyFileName(int32_t aNumber) const {
  // Names compare ignoring case: the library may look files up so.
  std::vector<std::string> used;
  std::string name;
  for (int32_t i = 0; i <= aNumber && i < Count(); ++i) {
    const std::string stem = fs::path(FCatalogs[size_t(i)]->FileName()).stem().string();
    name = stem;
    for (int k = 2; std::find(used.begin(), used.end(), Lower(name)) != used.end(); ++k)
      name = stem + "_" + std::to_string(k);
    used.push_back(Lower(name));
  }
  return name + ".key";
}

bool TQsCLFeatureCatalogKeeper::WriteKeyFile(TQsClFeatureCatalog &aCatalog, const std::string &aPath) {
  if (FOnProcStart)
    FOnProcStart(kProcSaveKeys);
  if (FOnProcChange)
    FOnProcChange(0);
  const bool ok = QsWriteTextFile(aPath, QsKeyFileText(aCatalog));
  if (FOnProcChange)
    FOnProcChange(100);
  return ok;
}

bool TQsCLFeatureCatalogKeeper::SaveFeaturesToFiles() {
  const fs::path keys = QsCloudFolder(FTempDir) / "keys";
  std::error_code ec;
  fs::create_directories(keys, ec);
  std::string list;
  bool failed = false;
  for (int32_t i = 0; i < Count(); ++i) {
    FActiveNumber = i;
    TQsClFeatureCatalog &c = *FCatalogs[size_t(i)];
    // A photo without features has nothing to match: it gets no key file
    // and the library never hears of it.
    if (c.Count() == 0)
      continue;
    const std::string keyName = KeyFileName(i);
    const std::string path = (keys / keyName).string();
    list += path;
    list += "\r\n";
    // A catalog whose key name changed (a photo before it was removed or
    // renamed) is written again under its new name.
    if (c.Saved() && c.KeyName() == keyName)
      continue;
    if (WriteKeyFile(c, path)) {
      c.SetSaved(true);
      c.SetKeyName(keyName);
    } else {
      failed = true;
    }
  }
  if (!QsWriteTextFile((keys / "KeyList.txt").string(), list))
    failed = true;
  if (failed)
    DoError(kErrKeyWrite);
  return !failed;
}

void TQsCLFeatureCatalogKeeper::ClearPoses() {
  bool changed = false;
  for (auto &c : FCatalogs)
    if (c->UseMatrix() || c->Texture() != 0) {
      c->ClearMatrix();
      Release(*c);
      changed = true;
    }
  if (changed && FOnTextureChange)
    FOnTextureChange();
}

int32_t TQsCLFeatureCatalogKeeper::PosedCount() const {
  return int32_t(std::count_if(FCatalogs.begin(), FCatalogs.end(), [](const auto &c) { return c->UseMatrix(); }));
}

bool TQsCLFeatureCatalogKeeper::ReadTransFormMatrix() {
  // Poses of an earlier run are in that run's frame: none of them may stay
  // beside this run's, and none stay when this run's cannot be read.
  FPrincipalPointsNote.clear();
  const auto fail = [this] {
    ClearPoses();
    DoError(kErrPoseRead);
    return false;
  };
  std::string text;
  if (!QsReadTextFile((QsCloudFolder(FTempDir) / "sparse" / "list.rd.txt").string(), text))
    return fail();
  std::vector<std::string> lines = QsSplitLines(text);
  while (!lines.empty() && QsTrim(lines.back()).empty())
    lines.pop_back();
  if (lines.empty())
    return fail();
  int64_t number = 0;
  {
    std::vector<std::string> words = QsSplitBlanks(lines[0]);
    double v = 0;
    if (words.empty() || !QsParseDouble(words[0], v) || v != std::floor(v))
      return fail();
    number = int64_t(std::clamp(v, -1e9, 1e9));
  }
  std::vector<std::pair<int32_t, TTransformMatrix>> poses;
  // Each block's catalog (-1: none) and camera, in the file's order.
  std::vector<std::pair<int32_t, RClCamera>> cameras;
  const double step = number > 0 ? 100.0 / double(number) : 0.0;
  double pos = 0;
  if (FOnProcChange)
    FOnProcChange(0);
  for (size_t at = 1; at < lines.size(); at += 6) {
    if (at + 6 > lines.size())
      return fail();
    const std::string path = QsTrimLineEnd(lines[at]);
    double v[4][3];
    for (int r = 0; r < 4; ++r) {
      std::vector<std::string> words = QsSplitBlanks(lines[at + 2 + size_t(r)]);
      if (words.size() < 3)
        return fail();
      for (int k = 0; k < 3; ++k)
        if (!QsParseDouble(words[size_t(k)], v[r][k]) || !std::isfinite(v[r][k]))
          return fail();
    }
    const int32_t n = GetCatalogNumberByFileName(path);
    cameras.emplace_back(n, PoseCamera(lines[at + 1]));
    if (n >= 0) {
      TTransformMatrix m;
      for (int r = 0; r < 3; ++r) {
        for (int k = 0; k < 3; ++k)
          m.M[4 * r + k] = v[k][r];
        m.M[4 * r + 3] = v[3][r];
      }
      m.M[15] = 1;
      poses.emplace_back(n, m);
    }
    pos += step;
    if (FOnProcChange)
      FOnProcChange(int32_t(RoundHalfEven(std::min(pos, 1e9))));
  }
  std::vector<bool> named(FCatalogs.size(), false);
  for (const auto &[n, m] : poses) {
    FCatalogs[size_t(n)]->ApplyMatrix(m);
    named[size_t(n)] = true;
  }
  for (size_t i = 0; i < FCatalogs.size(); ++i)
    if (!named[i] && FCatalogs[i]->UseMatrix()) {
      FCatalogs[i]->ClearMatrix();
      Release(*FCatalogs[i]);
    }
  ApplyCameras(cameras);
  return true;
}

void TQsCLFeatureCatalogKeeper::ApplyCameras(std::vector<std::pair<int32_t, RClCamera>> &aCameras) {
  // The file has a row for every photograph of the image list, each of
  // which has a catalog; a placed one has a pose block.
  const fs::path file = QsCloudFolder(FTempDir) / "sparse" / kPrincipalPointsName;
  std::vector<RPrincipalRow> rows;
  std::string why;
  bool ok = ReadPrincipalRows(file, std::max(size_t(Count()), aCameras.size()), rows, why);
  if (ok && !rows.empty()) {
    // The placed photographs' rows are the pose blocks, in the same order;
    // their focal lengths tell a file of another run.
    size_t k = 0;
    for (const RPrincipalRow &r : rows) {
      if (r.Focal == 0)
        continue;
      const double f = k < aCameras.size() ? aCameras[k].second.Focal : 0;
      if (!(std::abs(r.Focal - f) <= 1e-9 * std::max(1.0, f))) {
        ok = false;
        break;
      }
      aCameras[k].second.PrincipalX = r.X;
      aCameras[k].second.PrincipalY = r.Y;
      ++k;
    }
    ok = ok && k == aCameras.size();
    if (!ok)
      why = "the principal points file " + file.string() + " belongs to another run";
    // A principal point lies within its photograph.
    for (size_t i = 0; ok && i < aCameras.size(); ++i) {
      const auto &[n, c] = aCameras[i];
      const TQsClFeatureCatalog *catalog = n >= 0 ? FCatalogs[size_t(n)].get() : nullptr;
      if (catalog && catalog->PhotoWidth() > 0 && catalog->PhotoHeight() > 0 &&
          (std::abs(c.PrincipalX) > 0.5 * catalog->PhotoWidth() || std::abs(c.PrincipalY) > 0.5 * catalog->PhotoHeight())) {
        ok = false;
        why = "the principal points file " + file.string() + " puts the principal point of " +
              fs::path(catalog->FileName()).filename().string() + " outside the photograph";
      }
    }
  }
  if (!ok) {
    FPrincipalPointsNote = why + ": the principal points are taken at the photographs' middle";
    FPrincipalPointsNote[0] = char(std::toupper(static_cast<unsigned char>(FPrincipalPointsNote[0])));
    for (auto &c : aCameras)
      c.second.PrincipalX = c.second.PrincipalY = 0;
  }
  for (const auto &[n, c] : aCameras)
    if (n >= 0)
      FCatalogs[size_t(n)]->SetCamera(c);
}

void TQsCLFeatureCatalogKeeper::LoadTextures() {
  for (auto &c : FCatalogs)
    if (c->UseMatrix())
      c->LoadTex(FTextureLoader);
  if (FOnTextureChange)
    FOnTextureChange();
}
