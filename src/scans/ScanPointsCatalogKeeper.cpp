/*
 * Keeps an ordered list of open scan catalogs, relays their events as its own and builds one
 * combined overview from the stored overviews of the scans that are visible and on disk.
 * AddCatalog reads a file's first eight bytes to choose which catalog class opens it.
 * FUpLayerScanNumbers runs parallel to FCatalogs and holds, in list order, how many points each
 * scan put into the combined overview. RemoveFromUpLayer depends on that order. CalculateMaxMin
 * picks FMinLayer and then calls GenerateUpLayer, which keeps only points whose Number is a
 * multiple of 2 to the power FMinLayer.
 */
#include "scans/ScanPointsCatalogKeeper.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "foundation/vrxGraphics.h"
#include "foundation/vrxProgress.h"
#include "foundation/vrxRound.h"
#include "platform/FileMapping.h"
#include "scans/ScanPointsCatalogOld.h"

namespace fs = std::filesystem;

// The overview's errors go through the keeper's SetError, so their code and OnError reach the
// owner like a scan's. Every scan added later shares the one mapper made here.
TScanPointsCatalogKeeper::TScanPointsCatalogKeeper() {
  FUpLayer = std::make_unique<TScanPointsUpLayer>();
  FUpLayer->SetOnError([this](int32_t aCode) { SetError(aCode); });
  FMapper = std::make_unique<TScanPointMapper>();
}

// The handlers are emptied before Clear, whose OnClear and OnChange would otherwise reach the
// owner while it is being destroyed.
TScanPointsCatalogKeeper::~TScanPointsCatalogKeeper() {
  FOnError = nullptr;
  FOnProcChange = nullptr;
  FOnProcStart = nullptr;
  FOnChange = nullptr;
  FOnChangeRange = nullptr;
  FOnDeleteCatalog = nullptr;
  FOnAddCatalog = nullptr;
  FOnActiveChange = nullptr;
  FOnChangeLevels = nullptr;
  FOnChangeVisible = nullptr;
  FOnClear = nullptr;
  FOnChangeMatrix = nullptr;
  FOnDeletingCatalog = nullptr;
  Clear();
  ClearUpLayers();
}

// The file name is kept only with a non-zero code. OnError fires for code 0 as well, so handlers
// also see an error being reset.
void TScanPointsCatalogKeeper::SetError(int32_t aCode, const std::string &aFile) {
  FErrorCode = aCode;
  FErrorFile = aCode != 0 ? aFile : std::string();
  Fire(FOnError, aCode);
}

void TScanPointsCatalogKeeper::ChangeRelay() {
  FModified = true;
  Fire(FOnChange);
}

// Returns the index of the new scan, which becomes active, or -1. A name with no file behind it
// keeps version 2.0, so a new catalog is made. An existing file shorter than 8 bytes, or one
// without the magic, keeps version 0 and is refused by the switch.
int32_t TScanPointsCatalogKeeper::AddCatalog(const std::string &aFileName, bool aCheckVersion) {
  int32_t version = kCatalogVersion20;
  std::error_code ec;
  if (fs::exists(aFileName, ec)) {
    // Through the mapped-file layer, which opens regular files only: a pipe
    // of that name (one a project names, say) would keep a plain open waiting
    // for a writer for ever.
    platform::TMappedFile f;
    if (!f.Open(aFileName, platform::TFileAccess::ReadOnly)) {
      SetError(kErrFileOpen, aFileName);
      return -1;
    }
    version = 0;
    if (f.Size() >= 8) {
      const platform::TMappedView head = f.Map(0, 8, false);
      if (!head.Valid()) {
        SetError(kErrFileOpen, aFileName);
        return -1;
      }
      // The version word follows the 4-byte magic, in bytes 4 to 7.
      if (std::memcmp(head.Data(), kCatalogMagic, 4) == 0)
        version = LoadI32(head.Data() + 4);
    }
  }
  if (aCheckVersion && version != kCatalogVersion20) {
    SetError(kErrVersion, aFileName);
    return -1;
  }
  std::unique_ptr<TScanPointsCatalog> c;
  switch (version) {
  case kCatalogVersion10: c = std::make_unique<TScanPointsCatalog_1_0>(); break;
  case kCatalogVersion11: c = std::make_unique<TScanPointsCatalog_1_1>(); break;
  case kCatalogVersion12: c = std::make_unique<TScanPointsCatalog_1_2>(); break;
  case kCatalogVersion20: c = std::make_unique<TScanPointsCatalog_2_0>(); break;
  default: SetError(kErrVersion, aFileName); return -1;
  }
  c->SetOnChange([this] { ChangeRelay(); });
  c->SetOnChangeLevels([this] { Fire(FOnChangeLevels); });
  // Errors from a scan carry the file name that scan holds at the moment of the error.
  c->SetOnError([this, scan = c.get()](int32_t aCode) { SetError(aCode, scan->FileName()); });
  c->SetOnProcChange([this](int32_t aPos) { Fire(FOnProcChange, aPos); });
  c->SetOnProcStart([this](int32_t aCode) { Fire(FOnProcStart, aCode); });
  c->SetOnVisible([this] {
    FModified = true;
    Fire(FOnChangeVisible);
  });
  // The scan is looked up by ID when the change happens, so the index stays right after deletions.
  // A scan that is no longer listed fires nothing.
  c->SetOnChangeMatrix([this](double aID) {
    FModified = true;
    const int32_t n = GetCatalogNumber(aID);
    if (n >= 0)
      Fire(FOnChangeMatrix, n);
  });
  c->SetFileName(aFileName);
  c->SetTempDir(FTempDir);
  c->SetMapper(FMapper.get());
  c->SecKey() = FSecKey;
  FCatalogs.push_back(std::move(c));
  // The new scan has no points in the combined overview until it is rebuilt;
  // a handler that draws must find its (empty) share.
  FUpLayerScanNumbers.resize(FCatalogs.size(), 0);
  FActiveNumber = Count() - 1;
  Fire(FOnAddCatalog);
  ChangeRelay();
  return FActiveNumber;
}

// An out-of-range index is ignored. OnDeletingCatalog fires while the scan is still open and
// listed. OnDeleteCatalog gets the old index after the scan is gone.
void TScanPointsCatalogKeeper::DeleteCatalog(int32_t aNumber) {
  if (aNumber < 0 || aNumber >= Count())
    return;
  Fire(FOnDeletingCatalog, aNumber);
  FCatalogs[size_t(aNumber)]->Close();
  FCatalogs.erase(FCatalogs.begin() + aNumber);
  RemoveFromUpLayer(aNumber);
  // The active index keeps naming the same scan when one in front of it goes;
  // when the active scan itself goes, the next one (or the new last) is active.
  int32_t active = FActiveNumber;
  if (active > aNumber)
    --active;
  // Example: with three scans and index 2 active, deleting 2 leaves two scans and makes index 1
  // active. Deleting the only scan gives -1.
  active = std::min(active, Count() - 1);
  if (active != FActiveNumber)
    SetActiveNumber(active);
  Fire(FOnDeleteCatalog, aNumber);
  ChangeRelay();
}

// Example: shares {5, 0, 3} and removing scan 2 give first = 5 and n = 3, so points 5 to 7 are
// erased. Negative shares count as 0. stored is capped by both PointCount and the vector size, so
// the erase stays inside the vector.
void TScanPointsCatalogKeeper::RemoveFromUpLayer(int32_t aNumber) {
  if (size_t(aNumber) >= FUpLayerScanNumbers.size())
    return;
  // The combined overview holds the contributing scans' points one scan after
  // another: the removed scan's run goes with it.
  int64_t first = 0;
  for (int32_t i = 0; i < aNumber; ++i)
    first += std::max(0, FUpLayerScanNumbers[size_t(i)]);
  const int64_t n = std::max(0, FUpLayerScanNumbers[size_t(aNumber)]);
  FUpLayerScanNumbers.erase(FUpLayerScanNumbers.begin() + aNumber);
  auto &points = FUpLayer->Points();
  const int64_t stored = std::min<int64_t>(std::max(FUpLayer->PointCount(), 0), int64_t(points.size()));
  if (n == 0 || first >= stored)
    return;
  const int64_t last = std::min(first + n, stored);
  points.erase(points.begin() + first, points.begin() + last);
  FUpLayer->SetPointCount(static_cast<int32_t>(stored - (last - first)));
}

// OnChange is held back, so deleting n scans fires it once at the end instead of n+1 times.
// Deleting from the back keeps the remaining indices valid while the loop runs.
void TScanPointsCatalogKeeper::DeleteAll() {
  TEvent saved = std::move(FOnChange);
  FOnChange = nullptr;
  for (int32_t i = Count() - 1; i >= 0; --i)
    DeleteCatalog(i);
  FOnChange = std::move(saved);
  ChangeRelay();
}

void TScanPointsCatalogKeeper::Clear() {
  for (auto &c : FCatalogs)
    c->Close();
  FCatalogs.clear();
  FUpLayerScanNumbers.clear();
  FUpLayer->Clear();
  FActiveNumber = -1;
  Fire(FOnClear);
  ChangeRelay();
}

bool TScanPointsCatalogKeeper::Contributes(const TScanPointsCatalog &aCatalog) const {
  return aCatalog.Visible() && aCatalog.FileOnDisk();
}

// n is the smallest level count: the first scan always counts, the others only when on disk.
// FMinLayer becomes the lowest level index whose visible points across contributing scans number
// fewer than kUpLayerSlots, or 0 when none does. Exceptions are dropped.
void TScanPointsCatalogKeeper::CalculateMaxMin() {
  try {
    int32_t n = FCatalogs.empty() ? 0 : FCatalogs[0]->LayerCount();
    for (size_t i = 1; i < FCatalogs.size(); ++i)
      if (FCatalogs[i]->FileOnDisk())
        n = std::min(n, FCatalogs[i]->LayerCount());
    FMinLayer = 0;
    for (int32_t k = 0; k < n; ++k) {
      int64_t sum = 0;
      for (auto &c : FCatalogs) {
        if (!Contributes(*c))
          continue;
        for (int32_t i = 0; i < c->CubeCount(); ++i) {
          TScanPointsCube *cube = c->GetCube(i);
          if (k < cube->LayerCount())
            sum += cube->GetLayer(k)->CountVisible();
        }
      }
      if (sum < kUpLayerSlots) {
        FMinLayer = k;
        break;
      }
    }
    GenerateUpLayer();
  } catch (...) {
  }
}

// Makes two passes over each contributing scan's stored overview. The first counts qualifying
// points into FUpLayerScanNumbers to size the buffer, and the second converts them. Every point
// read adds 50/total percent, so both passes together reach 100. Example: FMinLayer 2 gives step
// 4, so Number 8 is kept and Number 2 is dropped.
void TScanPointsCatalogKeeper::GenerateUpLayer() {
  SetError(0);
  Fire(FOnProcStart, kProcGenerateUpLayer);
  Fire(FOnProcChange, 0);
  try {
    const uint64_t step = uint64_t(1) << std::clamp(FMinLayer, 0, 31);
    FUpLayer->Clear();
    const RBox3DDbl r = Range();
    FUpLayer->SetMinMax(r.X1, r.X2, r.Y1, r.Y2, r.Z1, r.Z2);
    int64_t total = 0;
    for (auto &c : FCatalogs)
      if (Contributes(*c))
        total += std::max(0, c->UpLayer().PointCount());
    FUpLayerScanNumbers.assign(FCatalogs.size(), 0);
    // With no stored points the overview stays empty, and progress ends at 0 without a 100.
    if (total == 0)
      return;
    const double inc = 50.0 / double(total);
    double percent = 0;
    TQsStepCounter report;
    auto qualifies = [step](const RScanPoint &p) {
      return p.Number != kDeletedNumber && (p.Clr & kClrKindMask) != kClrDeleted && p.Number % step == 0;
    };
    auto advance = [&] {
      percent += inc;
      if (report.Add())
        Fire(FOnProcChange, Round32(percent));
    };
    // Maps a scan's stored overview; null ends the operation.
    auto mapUpLayer = [](TScanPointsCatalog &c) -> const uint8_t * {
      // A scan whose overview was rebuilt but not saved is read from its copy instead of its file.
      const bool copy = c.UpLayerModified();
      c.InitUpLayer(copy ? TDataMapType::dmtCopy : TDataMapType::dmtOriginal);
      return copy ? c.UpLayerCopyData() : c.UpLayerData();
    };
    int64_t sum = 0;
    for (size_t s = 0; s < FCatalogs.size(); ++s) {
      TScanPointsCatalog &c = *FCatalogs[s];
      if (!Contributes(c))
        continue;
      const uint8_t *p = mapUpLayer(c);
      if (!p)
        return;
      int32_t n = 0;
      for (int32_t i = 0; i < c.UpLayer().PointCount(); ++i) {
        if (qualifies(ReadScanPoint(p + kScanPointSize * i)))
          ++n;
        advance();
      }
      FUpLayerScanNumbers[s] = n;
      sum += n;
      c.DeInitData();
    }
    FUpLayer->SetPointCount(static_cast<int32_t>(sum));
    FUpLayer->CreateBuffer();
    if (FUpLayer->ErrorCode() != 0)
      return;
    auto &out = FUpLayer->Points();
    size_t o = 0;
    for (auto &cp : FCatalogs) {
      TScanPointsCatalog &c = *cp;
      if (!Contributes(c))
        continue;
      const uint8_t *p = mapUpLayer(c);
      if (!p)
        return;
      // Stored coordinates are integers in units of 1/FileAccuracy. For example, X = 12345 with
      // accuracy 1000 gives 12.345. The matrix is then applied as row-major rows 0 to 2, with the
      // translation in m[3], m[7] and m[11].
      const double inv = 1.0 / double(c.FileAccuracy());
      const bool use = c.UseMatrix();
      const TTransformMatrix &m = c.TransformMatrix();
      for (int32_t i = 0; i < c.UpLayer().PointCount(); ++i) {
        const RScanPoint sp = ReadScanPoint(p + kScanPointSize * i);
        advance();
        // The bound on o keeps writes inside the buffer sized by the first pass.
        if (!qualifies(sp) || o >= out.size())
          continue;
        RScanPointDbl &d = out[o++];
        d.Number = sp.Number;
        d.Clr = sp.Clr;
        const double x = sp.X * inv, y = sp.Y * inv, z = sp.Z * inv;
        if (use) {
          d.X = m[0] * x + m[1] * y + m[2] * z + m[3];
          d.Y = m[4] * x + m[5] * y + m[6] * z + m[7];
          d.Z = m[8] * x + m[9] * y + m[10] * z + m[11];
        } else {
          d.X = x;
          d.Y = y;
          d.Z = z;
        }
      }
      c.DeInitData();
    }
    Fire(FOnProcChange, 100);
  } catch (...) {
    SetError(kErrFileRead);
  }
}

// Each scan rebuilds its overview into its working copy. An exception from one scan does not stop
// the others.
void TScanPointsCatalogKeeper::CreateNewUpLayers() {
  for (auto &c : FCatalogs) {
    try {
      c->CreateNewUpLayer(true);
    } catch (...) {
      // Older versions cannot rebuild their up layer; they keep the stored one.
    }
  }
}

// Only scans on disk hold a stored overview buffer to release.
void TScanPointsCatalogKeeper::ClearUpLayerBuffers() {
  for (auto &c : FCatalogs)
    if (c->FileOnDisk())
      c->UpLayer().ClearBuffer();
}

void TScanPointsCatalogKeeper::ClearUpLayers() { FUpLayer->Clear(); }

void TScanPointsCatalogKeeper::VisibleScans(bool aVisible) {
  for (auto &c : FCatalogs)
    c->SetVisible(aVisible);
}

void TScanPointsCatalogKeeper::StopProc() {
  if (TScanPointsCatalog *c = ActiveCatalog())
    c->StopProc();
}

// An index outside the list throws instead of returning null.
TScanPointsCatalog *TScanPointsCatalogKeeper::GetCatalog(int32_t aNumber) const {
  if (aNumber < 0 || aNumber >= Count())
    throw std::out_of_range("scan index out of range");
  return FCatalogs[size_t(aNumber)].get();
}

// IDs are compared exactly. -1 means no listed scan has that ID.
int32_t TScanPointsCatalogKeeper::GetCatalogNumber(double aCatalogID) const {
  for (size_t i = 0; i < FCatalogs.size(); ++i)
    if (FCatalogs[i]->ID() == aCatalogID)
      return static_cast<int32_t>(i);
  return -1;
}

// The names must match exactly as strings, unlike FileOfOpenScan.
bool TScanPointsCatalogKeeper::GetCatalogAdded(const std::string &aFileName) const {
  for (auto &c : FCatalogs)
    if (c->FileName() == aFileName)
      return true;
  return false;
}

// Two names match when their absolute, normalised paths are equal, or when both resolve to the
// same file identity. The identity test lets another spelling of the same file match, and it is
// used only when the identity of aFileName is valid.
bool TScanPointsCatalogKeeper::FileOfOpenScan(const std::string &aFileName) const {
  std::error_code ec;
  const auto place = [&ec](const std::string &aName) { return fs::absolute(aName, ec).lexically_normal(); };
  const fs::path wanted = place(aFileName);
  const platform::TFileIdentity file = platform::FileIdentityOf(aFileName);
  for (const auto &c : FCatalogs) {
    if (c->FileName().empty())
      continue;
    if (place(c->FileName()) == wanted || (file.Valid && platform::FileIdentityOf(c->FileName()) == file))
      return true;
  }
  return false;
}

// The index follows FCatalogs, and the value is that scan's point count in the combined overview.
int32_t TScanPointsCatalogKeeper::GetUpLayerScanPointCount(int32_t aScanNumber) const {
  if (aScanNumber < 0 || size_t(aScanNumber) >= FUpLayerScanNumbers.size())
    throw std::out_of_range("scan index out of range");
  return FUpLayerScanNumbers[size_t(aScanNumber)];
}

TScanPointsCatalog *TScanPointsCatalogKeeper::ActiveCatalog() const {
  if (FActiveNumber < 0 || FActiveNumber >= Count())
    return nullptr;
  return FCatalogs[size_t(FActiveNumber)].get();
}

void TScanPointsCatalogKeeper::SetActiveNumber(int32_t v) {
  FActiveNumber = v;
  Fire(FOnActiveChange);
}

// Covers every scan, visible or not, and gives 0 with no scans. Any axis other than 0 or 1 reads
// Z.
double TScanPointsCatalogKeeper::Bound(int aAxis, bool aMax) const {
  if (FCatalogs.empty())
    return 0.0;
  auto get = [aAxis, aMax](const TScanPointsCatalog &c) {
    switch (aAxis) {
    case 0: return aMax ? c.MaxX() : c.MinX();
    case 1: return aMax ? c.MaxY() : c.MinY();
    default: return aMax ? c.MaxZ() : c.MinZ();
    }
  };
  double v = get(*FCatalogs[0]);
  for (size_t i = 1; i < FCatalogs.size(); ++i)
    v = aMax ? std::max(v, get(*FCatalogs[i])) : std::min(v, get(*FCatalogs[i]));
  return v;
}

double TScanPointsCatalogKeeper::MinX() const { return Bound(0, false); }
double TScanPointsCatalogKeeper::MaxX() const { return Bound(0, true); }
double TScanPointsCatalogKeeper::MinY() const { return Bound(1, false); }
double TScanPointsCatalogKeeper::MaxY() const { return Bound(1, true); }
double TScanPointsCatalogKeeper::MinZ() const { return Bound(2, false); }
double TScanPointsCatalogKeeper::MaxZ() const { return Bound(2, true); }

RBox3DDbl TScanPointsCatalogKeeper::Range() const {
  if (FCatalogs.empty())
    return Box3DDbl(0, 0, 0, 0, 0, 0);
  return Box3DDbl(MinX(), MaxX(), MinY(), MaxY(), MinZ(), MaxZ());
}

// Joins the boxes of visible scans only. When none is visible, the range of all scans is returned.
RBox3DDbl TScanPointsCatalogKeeper::VisibleRange() const {
  bool any = false;
  RBox3DDbl r = Box3DDbl(0, 0, 0, 0, 0, 0);
  for (auto &c : FCatalogs) {
    if (!c->Visible())
      continue;
    const RBox3DDbl b = Box3DDbl(c->MinX(), c->MaxX(), c->MinY(), c->MaxY(), c->MinZ(), c->MaxZ());
    if (!any)
      r = b;
    else
      r = Box3DDbl(std::min(r.X1, b.X1), std::max(r.X2, b.X2), std::min(r.Y1, b.Y1), std::max(r.Y2, b.Y2),
                   std::min(r.Z1, b.Z1), std::max(r.Z2, b.Z2));
    any = true;
  }
  return any ? r : Range();
}

RPoint3DDbl TScanPointsCatalogKeeper::CatalogCenter() const { return BoxCenter(Range()); }

// Starts at kIntensityScale, so with no scans the result is kIntensityScale, while MaxI gives 0.
int32_t TScanPointsCatalogKeeper::MinI() const {
  int32_t v = kIntensityScale;
  for (auto &c : FCatalogs)
    v = std::min(v, c->MinI());
  return v;
}

int32_t TScanPointsCatalogKeeper::MaxI() const {
  int32_t v = 0;
  for (auto &c : FCatalogs)
    v = std::max(v, c->MaxI());
  return v;
}

// Pausing is held by the active scan. With no active scan this reads false and SetPause does
// nothing.
bool TScanPointsCatalogKeeper::Pause() const {
  const TScanPointsCatalog *c = ActiveCatalog();
  return c ? c->Pause() : false;
}

void TScanPointsCatalogKeeper::SetPause(bool v) {
  if (TScanPointsCatalog *c = ActiveCatalog())
    c->SetPause(v);
}

bool TScanPointsCatalogKeeper::ScansModified() const {
  for (auto &c : FCatalogs)
    if (c->Modified())
      return true;
  return false;
}

int32_t TScanPointsCatalogKeeper::SelectedCount() const {
  int32_t n = 0;
  for (auto &c : FCatalogs)
    if (c->Selected())
      ++n;
  return n;
}

// Gives the next free number for scans whose stem holds "~Qs~CB~". Each such scan raises r by one,
// and a trailing number n ≥ r lifts r to n + 1. Example: "~Qs~CB~3" gives r = 2, then 4. A later
// "~Qs~CB~" gives 5.
int32_t TScanPointsCatalogKeeper::BufferNumber() const {
  int32_t r = 1;
  for (auto &c : FCatalogs) {
    const std::string name = fs::path(c->FileName()).stem().string();
    if (name.find("~Qs~CB~") == std::string::npos)
      continue;
    ++r;
    if (name.size() <= 7)
      continue;
    const std::string tail = name.substr(7);
    int32_t n = 0;
    auto [ptr, ec] = std::from_chars(tail.data(), tail.data() + tail.size(), n);
    if (ec == std::errc() && ptr == tail.data() + tail.size() && n >= r)
      r = n + 1;
  }
  return r;
}
