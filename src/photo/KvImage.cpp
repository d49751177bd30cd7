#include "photo/KvImage.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "photo/KvText.h"
#include "platform/Locale.h"

namespace {
// Counts in a polygon file beyond these are corruption, not drawings.
constexpr int32_t kMaxObjects = 1000000;
constexpr int32_t kMaxVertexes = 10000000;

std::string_view TrimBlanks(std::string_view aText) {
  while (!aText.empty() && (aText.front() == ' ' || aText.front() == '\t'))
    aText.remove_prefix(1);
  while (!aText.empty() && (aText.back() == ' ' || aText.back() == '\t'))
    aText.remove_suffix(1);
  return aText;
}

// ASCII letters compare in either case, whatever the C library's locale.
bool SameText(std::string_view aLeft, std::string_view aRight) {
  auto fold = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; };
  if (aLeft.size() != aRight.size())
    return false;
  for (size_t i = 0; i < aLeft.size(); ++i)
    if (fold(aLeft[i]) != fold(aRight[i]))
      return false;
  return true;
}

// aText is aPrefix (any case) followed by a number as the writer sets it down
// (decimal, no sign, no leading zero) below aLimit.
bool NumberedName(std::string_view aText, std::string_view aPrefix, int32_t aLimit, int32_t &aNumber) {
  if (aText.size() <= aPrefix.size() || !SameText(aText.substr(0, aPrefix.size()), aPrefix))
    return false;
  const std::string_view digits = aText.substr(aPrefix.size());
  if (digits.size() > 9 || (digits.size() > 1 && digits[0] == '0'))
    return false;
  int32_t n = 0;
  const auto r = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  if (r.ec != std::errc() || r.ptr != digits.data() + digits.size() || digits[0] == '-' || n >= aLimit)
    return false;
  aNumber = n;
  return true;
}

// A count as the writer sets it down; a missing count is 0.
bool ReadCount(const std::optional<std::string_view> &aText, int32_t &aCount) {
  aCount = 0;
  if (!aText)
    return true;
  const std::string_view t = *aText;
  const size_t start = !t.empty() && t[0] == '+' ? 1 : 0;
  const auto r = std::from_chars(t.data() + start, t.data() + t.size(), aCount);
  return r.ec == std::errc() && r.ptr == t.data() + t.size() && t.size() > start;
}

// The keys of a polygon file, gathered in one pass over its lines. Looking
// each vertex up by name would search its polygon's section from the start
// every time: hours for the counts the file allows. Names compare as the INI
// reader compares them (any case, blanks around names and values dropped,
// the first section and key of a name win).
struct RPolygonKeys {
  std::optional<std::string_view> VertexCount;
  std::vector<std::pair<int32_t, std::string_view>> X, Y; // vertex number, value
};

struct RPolygonFile {
  std::string Text;
  std::optional<std::string_view> ObjectCount;
  std::unordered_map<int32_t, RPolygonKeys> Objects;

  // False when the file is there but is not a readable regular file.
  bool Load(const std::string &aFileName) {
    std::error_code ec;
    const std::filesystem::file_status st = std::filesystem::status(aFileName, ec);
    if (st.type() == std::filesystem::file_type::not_found)
      return true; // no file: no polygons
    // Only a regular file: a pipe of that name would keep the read waiting.
    if (!std::filesystem::is_regular_file(st))
      return false;
    std::ifstream f(aFileName, std::ios::binary);
    if (!f)
      return false;
    Text.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    if (f.bad())
      return false;
    Parse();
    return true;
  }

  void Parse() {
    enum class TSection { None, Common, Object } section = TSection::None;
    bool commonSeen = false;
    RPolygonKeys *object = nullptr;
    std::string_view rest(Text);
    if (rest.substr(0, 3) == "\xEF\xBB\xBF")
      rest.remove_prefix(3);
    while (!rest.empty()) {
      const size_t eol = rest.find('\n');
      std::string_view line = rest.substr(0, eol);
      rest.remove_prefix(eol == std::string_view::npos ? rest.size() : eol + 1);
      while (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
      line = TrimBlanks(line);
      if (line.empty() || line[0] == ';' || line[0] == '#')
        continue;
      if (line[0] == '[' && line.find(']') != std::string_view::npos) {
        const std::string_view name = TrimBlanks(line.substr(1, line.find(']') - 1));
        int32_t n = 0;
        section = TSection::None;
        if (SameText(name, "COMMON")) {
          if (!commonSeen)
            section = TSection::Common;
          commonSeen = true;
        } else if (NumberedName(name, "OBJECT", kMaxObjects, n) && Objects.find(n) == Objects.end()) {
          section = TSection::Object;
          object = &Objects[n];
        }
        continue;
      }
      const size_t eq = line.find('=');
      if (section == TSection::None || eq == std::string_view::npos)
        continue;
      const std::string_view key = TrimBlanks(line.substr(0, eq));
      const std::string_view value = TrimBlanks(line.substr(eq + 1));
      int32_t j = 0;
      if (section == TSection::Common) {
        if (!ObjectCount && SameText(key, "ObjectCount"))
          ObjectCount = value;
      } else if (SameText(key, "VertexCount")) {
        if (!object->VertexCount)
          object->VertexCount = value;
      } else if (NumberedName(key, "VertexX", kMaxVertexes, j)) {
        object->X.emplace_back(j, value);
      } else if (NumberedName(key, "VertexY", kMaxVertexes, j)) {
        object->Y.emplace_back(j, value);
      }
    }
  }
};

// The values of vertices 0 .. aCount - 1 of one axis (the first key of each
// number); false when one is missing or is not a number.
bool AxisValues(const std::vector<std::pair<int32_t, std::string_view>> &aKeys, int32_t aCount,
                std::vector<double> &aValues) {
  if (aKeys.size() < static_cast<size_t>(aCount))
    return false; // a count the keys cannot fill is refused before anything is sized by it
  std::vector<const std::string_view *> text(static_cast<size_t>(aCount), nullptr);
  for (const auto &[j, value] : aKeys)
    if (j < aCount && !text[static_cast<size_t>(j)])
      text[static_cast<size_t>(j)] = &value;
  aValues.resize(static_cast<size_t>(aCount));
  for (size_t j = 0; j < text.size(); ++j)
    if (!text[j] ||
        !platform::StrToFloatLocale(NormalizeDecimalSeparator(std::string(*text[j])), aValues[j]))
      return false;
  return true;
}

} // namespace

// ------------------------------------------------------------------- TKvImage

TKvImage::TKvImage() : FBitMap(std::make_unique<TBMPMem>()) { FBitMap->CreateBMP("", 0, 0, 0, 24); }

TKvImage::~TKvImage() { Clear(); }

void TKvImage::AssignBitMap(TBMP &aBitMap) {
  if (&aBitMap == FBitMap.get())
    return;
  FBitMap->CreateBMP("", aBitMap.Width(), aBitMap.Height(), aBitMap.Resolution(), aBitMap.PixelFormat());
  const size_t rowBytes = static_cast<size_t>(aBitMap.Width()) * aBitMap.ColorSize();
  for (int32_t r = 0; r < aBitMap.Height(); ++r) {
    const uint8_t *src = aBitMap.GetScanLine(r);
    uint8_t *dst = FBitMap->GetScanLine(r);
    if (src && dst)
      std::memcpy(dst, src, rowBytes);
  }
  FWidth = aBitMap.Width();
  FHeight = aBitMap.Height();
}

void TKvImage::Clear() {
  FBitMap->CreateBMP("", 0, 0, FBitMap->Resolution(), 24);
  FWidth = 0;
  FHeight = 0;
}

void TKvImage::SetMatrix(int32_t aWidth, int32_t aHeight) {
  FWidth = aWidth;
  FHeight = aHeight;
  FBitMap->CreateBMP("", aWidth, aHeight, FBitMap->Resolution(), 24);
  Fire(FOnChange);
}

// ------------------------------------------------------------- TKvGraphObject

void TKvGraphObject::UpdateRange() {
  if (FVertexes.empty()) {
    FRange = RRectDbl{0, 0, -1, 0};
    return;
  }
  FRange = RRectDbl{FVertexes[0].X, FVertexes[0].Y, FVertexes[0].X, FVertexes[0].Y};
  for (const auto &v : FVertexes) {
    FRange.Left = std::min(FRange.Left, v.X);
    FRange.Right = std::max(FRange.Right, v.X);
    FRange.Top = std::min(FRange.Top, v.Y);
    FRange.Bottom = std::max(FRange.Bottom, v.Y);
  }
}

void TKvGraphObject::Clear() {
  FVertexes.clear();
  UpdateRange();
}

void TKvGraphObject::AddVertex(const RPointDbl &aVertex) {
  FVertexes.push_back(aVertex);
  // The range grows by the new vertex alone: rescanning every vertex on each
  // append makes reading a polygon quadratic.
  if (FVertexes.size() == 1) {
    FRange = RRectDbl{aVertex.X, aVertex.Y, aVertex.X, aVertex.Y};
  } else {
    FRange.Left = std::min(FRange.Left, aVertex.X);
    FRange.Right = std::max(FRange.Right, aVertex.X);
    FRange.Top = std::min(FRange.Top, aVertex.Y);
    FRange.Bottom = std::max(FRange.Bottom, aVertex.Y);
  }
  Fire(FOnChange);
}

void TKvGraphObject::SetVertex(int32_t aNumber, const RPointDbl &aValue) {
  FVertexes.at(static_cast<size_t>(aNumber)) = aValue;
  UpdateRange();
  Fire(FOnChange);
}

void TKvGraphObject::DeleteVertex(int32_t aNumber) {
  (void)FVertexes.at(static_cast<size_t>(aNumber));
  FVertexes.erase(FVertexes.begin() + aNumber);
  UpdateRange();
  Fire(FOnChange);
}

// ------------------------------------------------------- TKvGraphObjectKeeper

TKvGraphObjectKeeper::~TKvGraphObjectKeeper() {
  FOnChange = nullptr;
  Clear();
  FOnError = nullptr;
}

void TKvGraphObjectKeeper::DoError(int32_t aCode) {
  FErrorCode = aCode;
  Fire(FOnError, aCode);
}

void TKvGraphObjectKeeper::Bind(TKvGraphObject &aObject) {
  aObject.SetOnChange([this] { Fire(FOnChange); });
}

void TKvGraphObjectKeeper::Clear() {
  FObjects.clear();
  FActiveNumber = -1;
  Fire(FOnChange);
}

TKvGraphObject *TKvGraphObjectKeeper::NewObject() {
  FObjects.push_back(std::make_unique<TKvGraphObject>());
  Bind(*FObjects.back());
  Fire(FOnChange);
  FActiveNumber = CountObjects() - 1;
  return FObjects.back().get();
}

std::unique_ptr<TKvGraphObject> TKvGraphObjectKeeper::DeleteObject(int32_t aNumber) {
  std::unique_ptr<TKvGraphObject> taken = std::move(FObjects.at(static_cast<size_t>(aNumber)));
  FObjects.erase(FObjects.begin() + aNumber);
  taken->SetOnChange(nullptr);
  if (FActiveNumber >= aNumber) {
    --FActiveNumber;
    if (FActiveNumber == -1 && !FObjects.empty())
      FActiveNumber = 0;
  }
  Fire(FOnChange);
  return taken;
}

std::unique_ptr<TKvGraphObject> TKvGraphObjectKeeper::SetObject(int32_t aNumber,
                                                                std::unique_ptr<TKvGraphObject> aValue) {
  std::unique_ptr<TKvGraphObject> old = std::move(FObjects.at(static_cast<size_t>(aNumber)));
  FObjects[static_cast<size_t>(aNumber)] = std::move(aValue);
  if (FObjects[static_cast<size_t>(aNumber)])
    Bind(*FObjects[static_cast<size_t>(aNumber)]);
  if (old)
    old->SetOnChange(nullptr);
  return old;
}

void TKvGraphObjectKeeper::ReadObjects() {
  DoError(0);
  Clear();
  try {
    RPolygonFile file;
    int32_t count = 0;
    if (!file.Load(FFileName) || !ReadCount(file.ObjectCount, count) || count > kMaxObjects) {
      DoError(KV_ERR_OBJECTS_READ);
      return;
    }
    std::vector<double> xs, ys;
    for (int32_t i = 0; i < count; ++i) {
      TKvGraphObject *o = NewObject();
      const auto keys = file.Objects.find(i);
      if (keys == file.Objects.end())
        continue; // a polygon without a section has no vertices
      int32_t vertexes = 0;
      // A vertex whose key is missing or holds no number is a damaged file:
      // reading it as (0, 0) would draw a wrong polygon without a word.
      if (!ReadCount(keys->second.VertexCount, vertexes) || vertexes > kMaxVertexes ||
          !AxisValues(keys->second.X, std::max(vertexes, 0), xs) ||
          !AxisValues(keys->second.Y, std::max(vertexes, 0), ys)) {
        DoError(KV_ERR_OBJECTS_READ);
        return;
      }
      for (size_t j = 0; j < xs.size(); ++j)
        o->AddVertex(PointDbl(xs[j], ys[j]));
    }
  } catch (...) {
    DoError(KV_ERR_OBJECTS_READ);
  }
}

void TKvGraphObjectKeeper::WriteObjects() {
  DoError(0);
  try {
    std::vector<std::string> sections{"COMMON"};
    for (int32_t i = 0; i < CountObjects(); ++i)
      sections.push_back("OBJECT" + std::to_string(i));
    kv::TKvIniWriter w(FFileName, kv::IniSkeleton(FFileHeader, sections));
    w.WriteInteger("COMMON", "ObjectCount", CountObjects());
    for (int32_t i = 0; i < CountObjects(); ++i) {
      const std::string section = "OBJECT" + std::to_string(i);
      const TKvGraphObject &o = *FObjects[static_cast<size_t>(i)];
      w.WriteInteger(section, "VertexCount", o.CountVertexes());
      for (int32_t j = 0; j < o.CountVertexes(); ++j) {
        const std::string n = std::to_string(j);
        w.WriteLocaleFloat(section, "VertexX" + n, o.GetVertex(j).X);
        w.WriteLocaleFloat(section, "VertexY" + n, o.GetVertex(j).Y);
      }
    }
    if (!w.Commit())
      DoError(KV_ERR_OBJECTS_WRITE);
  } catch (...) {
    DoError(KV_ERR_OBJECTS_WRITE);
  }
}
