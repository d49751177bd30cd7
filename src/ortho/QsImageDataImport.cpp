/*
 * Imports a photogrammetry package for a fixed list of photographs: ReadCameraXML must succeed
 * first, since it builds the sensors and maps each listed photograph to one, and ReadImageData
 * refuses to run before that. ReadImageData then fills one orientation per photograph from
 * three-line text records. Photographs are matched to the files' labels and names by their file
 * name alone, compared through Fold. A failed read leaves the cameras, or the orientations,
 * cleared, and records which name or line failed; DeleteProjectFolder is a separate guarded folder
 * removal.
 */
#include "ortho/QsImageDataImport.h"

#include <pugixml.hpp>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <numbers>

#include "foundation/vrxSystem.h"
#include "photo/KvText.h"

namespace {

// Multiplier from radians to degrees for the atan2 results below.
constexpr double kDeg = 180.0 / std::numbers::pi;

// A name with letter case dropped, for comparing file names and labels the
// way the file system of the photographs' origin does: Latin, Latin-1 and
// Cyrillic letters fold; a byte that is no UTF-8 stays itself.
std::u32string Fold(const std::string &aText) {
  std::u32string out;
  for (size_t i = 0; i < aText.size();) {
    const auto b = static_cast<unsigned char>(aText[i]);
    char32_t c = b;
    size_t n = 1;
    // Decodes two- and three-byte sequences only; a four-byte lead, a stray continuation byte or a
    // lead cut off at the end falls to the 0xDC00 branch.
    if (b >= 0xC0 && b < 0xE0 && i + 1 < aText.size())
      c = char32_t(b & 0x1F) << 6 | (static_cast<unsigned char>(aText[i + 1]) & 0x3F), n = 2;
    else if (b >= 0xE0 && b < 0xF0 && i + 2 < aText.size())
      c = char32_t(b & 0x0F) << 12 | char32_t(static_cast<unsigned char>(aText[i + 1]) & 0x3F) << 6 |
              (static_cast<unsigned char>(aText[i + 2]) & 0x3F),
      n = 3;
    else if (b >= 0x80)
      c = 0xDC00 + b; // not a lead byte: kept apart from every letter
    // Folds A-Z, the Latin-1 capitals 0xC0..0xDE except the multiplication sign 0xD7, and Cyrillic
    // capitals onto lower case; for example U+0416 becomes U+0436, and U+0401 becomes U+0451
    // through the +0x50 branch.
    if ((c >= 'A' && c <= 'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7) || (c >= 0x410 && c <= 0x42F))
      c += 0x20;
    else if (c >= 0x400 && c <= 0x40F)
      c += 0x50;
    out.push_back(c);
    i += n;
  }
  return out;
}

// Always yields at least one field: an empty line gives one empty field and "a\t" gives "a" and
// "", so field 0 can be read without a size check.
std::vector<std::string> SplitTabs(const std::string &aLine) {
  std::vector<std::string> f;
  size_t b = 0;
  while (true) {
    const size_t e = aLine.find('\t', b);
    f.push_back(aLine.substr(b, e == std::string::npos ? std::string::npos : e - b));
    if (e == std::string::npos)
      break;
    b = e + 1;
  }
  return f;
}

bool ValidUtf8(const std::string &aText) {
  for (size_t i = 0; i < aText.size();) {
    const auto b = static_cast<unsigned char>(aText[i]);
    // The lead byte fixes the sequence length (1 to 4); a continuation byte or 0xF8 and above as a
    // lead gives 0 and rejects the line.
    size_t n = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
    if (n == 0 || i + n > aText.size())
      return false;
    for (size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(aText[i + k]) & 0xC0) != 0x80)
        return false;
    i += n;
  }
  return true;
}

// The lines of a text file from another program, CR LF or LF, in UTF-8 or,
// where the bytes are no UTF-8, in the Cyrillic code page.
bool ReadTextLines(const std::string &aFileName, std::vector<std::string> &aLines) {
  std::ifstream in(aFileName, std::ios::binary);
  if (!in)
    return false;
  std::string line;
  // getline splits on LF only, so a CR left by CR LF is stripped next; the encoding is chosen per
  // line, not per file.
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r')
      line.pop_back();
    aLines.push_back(ValidUtf8(line) ? line : kv::AnsiToUtf8(line));
  }
  // Reaching the end of the file counts as success; only a stream error fails, and lines are
  // appended to what aLines already holds.
  return !in.bad();
}

bool IsBlank(const std::string &aLine) { return aLine.find_first_not_of(" \t\r") == std::string::npos; }

pugi::xml_node FirstElement(pugi::xml_node aNode) {
  for (pugi::xml_node c = aNode.first_child(); c; c = c.next_sibling())
    if (c.type() == pugi::node_element)
      return c;
  return {};
}

// The aIndex-th (from 0) child element.
pugi::xml_node ChildElement(pugi::xml_node aNode, int aIndex) {
  // The && makes aIndex count down only on element nodes, so comments and text between elements
  // are not counted.
  for (pugi::xml_node c = FirstElement(aNode); c; c = c.next_sibling())
    if (c.type() == pugi::node_element && aIndex-- == 0)
      return c;
  return {};
}

} // namespace

void PackageMatrixToAngles(const double aM[9], double &aAlpha, double &aOmega, double &aKappa) {
  const double m1 = aM[0], m2 = aM[1], m3 = aM[2], m6 = aM[5], m7 = aM[6], m8 = aM[7], m9 = aM[8];
  // cw is never negative, so atan2(-m9, cw) stays within [-90, 90] degrees; with m9 = 0 and cw = 1
  // omega is 0.
  const double cw = std::hypot(m3, m6); // cos omega, never negative
  aOmega = std::atan2(-m9, cw) * kDeg;
  // Below 1e-12 the atan2 of m3 and m6, and of m7 and m8, would rest on rounding noise.
  if (cw > 1e-12) {
    aKappa = std::atan2(m3, m6) * kDeg;
    aAlpha = std::atan2(-m7, -m8) * kDeg;
  } else {
    // Looking straight along the axis: only alpha + kappa (or their
    // difference) is defined; kappa is taken as 0.
    aKappa = 0;
    aAlpha = std::atan2(-m2, m1) * kDeg;
  }
}

void TImageDataPackage::SetImages(const std::vector<std::string> &aImages) {
  FImages = aImages;
  ClearCameras();
  // Orientations are reset to all zeros, one per photograph; ClearCameras sizes FImageID the same
  // way with -1.
  FEVO.assign(FImages.size(), REVO{});
}

void TImageDataPackage::ClearCameras() {
  FCameras.clear();
  FImageID.assign(FImages.size(), -1);
  FXMLRead = false;
  // Before any camera read, photograph 0 counts as the first one without camera data.
  FStopNumber = FImages.empty() ? -1 : 0;
}

int32_t TImageDataPackage::FindImage(const std::string &aName) const {
  const std::u32string name = Fold(aName);
  // Only the file name part of each listed path is compared; with duplicate names the first listed
  // one wins.
  for (size_t i = 0; i < FImages.size(); ++i)
    if (Fold(std::filesystem::path(FImages[i]).filename().string()) == name)
      return static_cast<int32_t>(i);
  return -1;
}

bool TImageDataPackage::CamerasComplete() const {
  if (FImages.empty() || !FXMLRead)
    return false;
  for (size_t i = 0; i < FImages.size(); ++i)
    if (GetCamera(static_cast<int32_t>(i)) == nullptr)
      return false;
  return true;
}

TKvCamera *TImageDataPackage::GetCamera(int32_t aNumber) const {
  if (aNumber < 0 || static_cast<size_t>(aNumber) >= FImageID.size())
    return nullptr;
  const int32_t id = FImageID[static_cast<size_t>(aNumber)];
  // An id of -1, or one whose sensor slot stayed empty, yields no camera.
  if (id < 0 || static_cast<size_t>(id) >= FCameras.size())
    return nullptr;
  return FCameras[static_cast<size_t>(id)].get();
}

REVO TImageDataPackage::GetEVO(int32_t aNumber) const {
  if (aNumber < 0 || static_cast<size_t>(aNumber) >= FEVO.size())
    return REVO{};
  return FEVO[static_cast<size_t>(aNumber)];
}

TImageDataResult TImageDataPackage::ReadCameraXML(const std::string &aFileName) {
  FFailedName.clear();
  FFailedLine = 0;
  if (FImages.empty())
    return TImageDataResult::idrNoImages;
  // Cleared before parsing, so any failure below returns with no cameras and FXMLRead false.
  ClearCameras();
  pugi::xml_document doc;
  if (!doc.load_file(aFileName.c_str()))
    return TImageDataResult::idrFileError;
  // Missing document, chunk or sensors nodes give empty pugixml nodes, the loops run zero times,
  // and the first photograph then fails as missing.
  const pugi::xml_node chunk = doc.child("document").child("chunk");
  // Sensors, in document order.
  for (pugi::xml_node s = FirstElement(chunk.child("sensors")); s; s = s.next_sibling()) {
    if (s.type() != pugi::node_element)
      continue;
    int32_t id = 0;
    // The bound caps the resize below at 4096 slots whatever id the file holds.
    if (!kv::ParseInt(s.attribute("id").value(), id) || id < 0 || id > MaxSensorID) {
      ClearCameras();
      FFailedName = s.attribute("id").value();
      return TImageDataResult::idrBadValue;
    }
    if (FCameras.size() < static_cast<size_t>(id) + 1)
      FCameras.resize(static_cast<size_t>(id) + 1);
    auto cam = std::make_unique<TKvCamera>();
    cam->SetCameraName(s.attribute("label").value());
    cam->SetCreateDate(NowDateTime());
    // The sensor's first child element is read as its resolution.
    const pugi::xml_node res = FirstElement(s);
    int32_t w = 0, h = 0;
    const pugi::xml_node cal = s.child("calibration");
    double f1 = 0, f2 = 0;
    // A width or height of 0 is accepted; calibration elements 1 and 2 (the second and third) are
    // the two focal values.
    if (!kv::ParseInt(res.attribute("width").value(), w) || !kv::ParseInt(res.attribute("height").value(), h) ||
        w < 0 || h < 0 || !kv::ParseReal(ChildElement(cal, 1).child_value(), f1) ||
        !kv::ParseReal(ChildElement(cal, 2).child_value(), f2)) {
      ClearCameras();
      FFailedName = s.attribute("label").value();
      return TImageDataResult::idrBadValue;
    }
    cam->SetImageWidth(w);
    cam->SetImageHeight(h);
    // The camera focus is their mean: 3600 and 3602 give 3601.
    cam->SetFocus((f1 + f2) / 2);
    cam->SetXo(0);
    cam->SetYo(0);
    // A repeated sensor id replaces the camera read earlier for that id.
    FCameras[static_cast<size_t>(id)] = std::move(cam);
  }
  // The sensor of every listed photograph.
  const pugi::xml_node cameras = chunk.child("cameras");
  for (size_t i = 0; i < FImages.size(); ++i) {
    const std::string name = std::filesystem::path(FImages[i]).filename().string();
    const std::u32string lname = Fold(name);
    pugi::xml_node found;
    for (pugi::xml_node c = FirstElement(cameras); c; c = c.next_sibling())
      if (c.type() == pugi::node_element && Fold(c.attribute("label").value()) == lname) {
        found = c;
        break;
      }
    int32_t id = -1;
    // An entry naming no sensor of the file counts as no camera data.
    if (!found || !kv::ParseInt(found.attribute("sensor_id").value(), id) || id < 0 ||
        static_cast<size_t>(id) >= FCameras.size() || !FCameras[static_cast<size_t>(id)]) {
      ClearCameras();
      FStopNumber = static_cast<int32_t>(i);
      FFailedName = name;
      return TImageDataResult::idrMissingImage;
    }
    FImageID[i] = id;
  }
  FXMLRead = true;
  FStopNumber = -1;
  return TImageDataResult::idrOk;
}

TImageDataResult TImageDataPackage::ReadImageData(const std::string &aFileName) {
  FFailedName.clear();
  FFailedLine = 0;
  FSkippedRecords = 0;
  if (FImages.empty())
    return TImageDataResult::idrNoImages;
  if (!FXMLRead)
    return TImageDataResult::idrNoXML;
  // Zeroed before the file is read, so any failure leaves every photograph unoriented.
  FEVO.assign(FImages.size(), REVO{});
  std::vector<std::string> lines;
  if (!ReadTextLines(aFileName, lines))
    return TImageDataResult::idrFileError;
  // Blank lines at the end are no record.
  while (!lines.empty() && IsBlank(lines.back()))
    lines.pop_back();
  std::vector<REVO> evo = FEVO;
  for (size_t r = 0; r < lines.size(); r += 3) {
    const std::vector<std::string> l1 = SplitTabs(lines[r]);
    auto bad = [&](size_t aLine) {
      FFailedLine = static_cast<int32_t>(aLine) + 1;
      return TImageDataResult::idrBadValue;
    };
    // A record needs three lines; with 7 lines the record at r = 6 fails and FailedLine becomes 7,
    // the last line.
    if (r + 2 >= lines.size())
      return bad(std::min(lines.size() - 1, r + 2));
    // A record for an unlisted photograph is skipped before any of its fields are checked.
    const int32_t n = FindImage(l1[0]);
    if (n < 0) {
      ++FSkippedRecords;
      continue;
    }
    if (l1.size() < 5)
      return bad(r);
    REVO e;
    if (!kv::ParseReal(l1[2], e.Xs) || !kv::ParseReal(l1[3], e.Ys) || !kv::ParseReal(l1[4], e.Zs))
      return bad(r);
    const std::vector<std::string> l2 = SplitTabs(lines[r + 1]);
    const std::vector<std::string> l3 = SplitTabs(lines[r + 2]);
    if (l2.size() < 5)
      return bad(r + 1);
    if (l3.size() < 4)
      return bad(r + 2);
    // Line two holds m1..m5 and line three m6..m9 of the matrix, in the package's row order.
    double m[9];
    for (int i = 0; i < 5; ++i)
      if (!kv::ParseReal(l2[static_cast<size_t>(i)], m[i]))
        return bad(r + 1);
    for (int i = 0; i < 4; ++i)
      if (!kv::ParseReal(l3[static_cast<size_t>(i)], m[5 + i]))
        return bad(r + 2);
    PackageMatrixToAngles(m, e.a, e.w, e.k);
    // A later record naming the same photograph overwrites the earlier one.
    evo[static_cast<size_t>(n)] = e;
  }
  FEVO = std::move(evo);
  return TImageDataResult::idrOk;
}

bool DeleteProjectFolder(const std::string &aPrjPath, const std::string &aFolder) {
  namespace fs = std::filesystem;
  if (aPrjPath.empty() || aFolder.empty())
    return false;
  std::error_code ec;
  // weakly_canonical resolves links and dot segments in the part of each path that exists, so both
  // sides compare in one form.
  const fs::path base = fs::weakly_canonical(fs::path(aPrjPath), ec);
  if (ec || base.empty() || base == base.root_path())
    return false;
  const fs::path folder = fs::weakly_canonical(fs::path(aFolder), ec);
  if (ec || folder.empty() || folder == folder.root_path())
    return false;
  // Only a real folder directly inside the projects folder; a link is not
  // followed to somewhere else.
  std::string given = aFolder;
  // Without trailing slashes, is_symlink tests the link entry itself rather than the folder it
  // points to.
  while (given.size() > 1 && given.back() == '/')
    given.pop_back();
  // The parent must equal the projects folder exactly: a nested folder or the projects folder
  // itself is refused.
  if (folder.parent_path() != base || fs::is_symlink(given, ec))
    return false;
  if (!fs::is_directory(folder, ec))
    return false;
  return DeleteDirectory(AddBackslash(folder.string()));
}
