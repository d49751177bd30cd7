#include "ortho/QsPrjImageManager.h"

#include <filesystem>
#include <map>
#include <stdexcept>
#include <tuple>

#include "foundation/vrxRound.h"
#include "platform/System.h"

namespace {

// Sets an event aside for a scope and puts it back on every way out.
class TSetAside {
public:
  explicit TSetAside(TEvent &aEvent) : FEvent(aEvent), FSaved(std::move(aEvent)) { aEvent = nullptr; }
  ~TSetAside() { FEvent = std::move(FSaved); }
  TSetAside(const TSetAside &) = delete;
  TSetAside &operator=(const TSetAside &) = delete;

private:
  TEvent &FEvent;
  TEvent FSaved;
};

std::string Lower(std::string aText) {
  for (char &c : aText)
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  return aText;
}

} // namespace

// ------------------------------------------------------------------ TPrjImage

TPrjImage::TPrjImage() : FProject(std::make_unique<TKvProject>()) {}

TPrjImage::~TPrjImage() = default;

// -------------------------------------------------------- TQsPrjImageManager

TQsPrjImageManager::TQsPrjImageManager() : FBasePoints(std::make_unique<TBasePoints>()) {
  FBasePoints->SetOnError([this](int32_t aCode) { DoError(aCode); });
  FBasePoints->SetOnDeletingPoint([this](int32_t aID) { DeleteDefineInAll(aID); });
  FDefineChange = true;
  Clear();
}

TQsPrjImageManager::~TQsPrjImageManager() {
  FOnError = nullptr;
  FOnProcChange = nullptr;
  FOnChangeDefines = nullptr;
  FOnChange = nullptr;
  FOnChangeActive = nullptr;
  FOnChangingActive = nullptr;
  FOnOrientationElementsChange = nullptr;
  FBasePoints->SetOnChange(nullptr);
  FBasePoints->SetOnClearing(nullptr);
  FBasePoints->SetOnChangeActive(nullptr);
  FBasePoints->SetOnChangingActive(nullptr);
  FBasePoints->SetOnDeletingPoint(nullptr);
  FPrjImages.clear();
}

void TQsPrjImageManager::Clear() {
  {
    TSetAside defines(FOnChangeDefines);
    try {
      FPrjImages.clear();
      FBasePoints->Clear();
      FBasePoints->SetFileName("");
      FPrjPath.clear();
    } catch (...) {
    }
    FPrjImages.clear();
    FActiveNumber = -1;
  }
  DoChange();
}

TPrjImage &TQsPrjImageManager::GetPrjImage(int32_t aNumber) const {
  if (aNumber < 0 || aNumber >= ImgCount())
    throw std::out_of_range("image project index");
  return *FPrjImages[static_cast<size_t>(aNumber)];
}

TPrjImage *TQsPrjImageManager::ActiveProject() const {
  if (FActiveNumber < 0 || FActiveNumber >= ImgCount())
    return nullptr;
  return FPrjImages[static_cast<size_t>(FActiveNumber)].get();
}

void TQsPrjImageManager::SetActiveNumber(int32_t aValue) {
  if (aValue == FActiveNumber)
    return;
  Fire(FOnChangingActive);
  FActiveNumber = aValue;
  Fire(FOnChangeActive);
}

void TQsPrjImageManager::DoError(int32_t aCode) {
  FErrorCode = aCode;
  Fire(FOnError, aCode);
}

void TQsPrjImageManager::DoChangeDefines() {
  if (FDefineChange)
    Fire(FOnChangeDefines);
}

void TQsPrjImageManager::DoWritingDefines(const std::string &aFileName, int32_t aCount, bool &aAllowWrite) {
  Fire(FOnWritingDefines, aFileName, aCount, aAllowWrite);
}

TPrjImage &TQsPrjImageManager::AppendPrjImage() {
  FPrjImages.push_back(std::make_unique<TPrjImage>());
  TKvProject &p = FPrjImages.back()->Project();
  p.SetOnError([this](int32_t aCode) { DoError(aCode); });
  p.SetOnProcChange([this](int32_t aPos) { DoProcChange(aPos); });
  p.SetOnChangeElements([this] { DoOrientationElementsChange(); });
  p.DefinePoints().SetOnChange([this] { DoChangeDefines(); });
  p.DefinePoints().SetOnWriting(
      [this](const std::string &aFileName, int32_t aCount, bool &aAllow) { DoWritingDefines(aFileName, aCount, aAllow); });
  return *FPrjImages.back();
}

void TQsPrjImageManager::RemoveLast() {
  if (!FPrjImages.empty())
    FPrjImages.pop_back();
}

void TQsPrjImageManager::OpenDir(const std::string &aDir) {
  // aDir may be PrjPath itself, which Clear empties.
  const std::string dir0 = AddBackslash(aDir);
  Clear();
  FPrjPath = dir0;
  std::vector<std::string> logs;
  std::error_code ec;
  if (!FPrjPath.empty() && std::filesystem::is_directory(FPrjPath, ec))
    FindFiles(FPrjPath, "project.log", logs, false);
  const std::string dir = Lower(FPrjPath);
  for (const std::string &log : logs) {
    const std::string folder = GetParentDir(log);
    // Only projects directly inside the folder belong to the list.
    if (Lower(GetParentDir(folder)) != dir)
      continue;
    TPrjImage &item = AppendPrjImage();
    item.Project().SetProjectPath(folder);
    item.Project().OpenProjectInfoOnly();
    if (item.Project().ErrorCode() != 0)
      RemoveLast();
  }
  SetActiveNumber(FPrjImages.empty() ? -1 : 0);
  DoChange();
}

void TQsPrjImageManager::AddPrjImage(TImageWriteFormat aWriteFormat, const std::string &aProjectName,
                                     const std::string &aImageFileName, const TKvCamera &aCamera,
                                     int32_t aRotateAngle, TCoordinateSystemOrientation aSystemOrientation) {
  const size_t n = FPrjImages.size();
  try {
    const std::string folder = FPrjPath + std::filesystem::path(aImageFileName).stem().string();
    // A folder that already holds something (another photograph of the same
    // name) would be overwritten: its project is kept and this one refused.
    std::error_code ec;
    if (FPrjPath.empty() || (std::filesystem::exists(folder, ec) && !std::filesystem::is_empty(folder, ec))) {
      DoError(KV_ERR_PRJ_CREATE);
      return;
    }
    // The project makes its folder once the photograph passed; a project
    // that fails after that takes back the folder it made.
    const bool madeHere = !std::filesystem::exists(folder, ec);
    TPrjImage &item = AppendPrjImage();
    TKvProject &p = item.Project();
    p.SetProjectPath(folder);
    p.CreateProject(aProjectName, aWriteFormat, aImageFileName, aCamera, aRotateAngle, aSystemOrientation);
    // Listed without its raster, the new project keeps its picture's size as
    // a listed one does: the orientation counts image coordinates from the
    // picture's centre.
    const int32_t w = p.Image().Width(), h = p.Image().Height();
    p.CloseProject();
    p.Image().SetWidth(w);
    p.Image().SetHeight(h);
    if (p.ErrorCode() != 0) {
      FPrjImages.resize(n);
      if (madeHere)
        std::filesystem::remove_all(folder, ec);
      return;
    }
    FActiveNumber = static_cast<int32_t>(n);
    DoChange();
  } catch (...) {
    FPrjImages.resize(n);
  }
}

void TQsPrjImageManager::WriteBasePoints() {
  if (FBasePoints->FileName().empty())
    return;
  FBasePoints->WritePoints();
  if (FBasePoints->ErrorCode() != 0)
    return;
  for (const auto &item : FPrjImages)
    if (!CopyFileByBlocks(FBasePoints->FileName(), item->Project().BasePointsFileName()))
      DoError(KV_ERR_POINTS_WRITE);
}

void TQsPrjImageManager::DeleteDefineInAll(int32_t aID) {
  for (int32_t i = 0; i < ImgCount(); ++i) {
    TDefinePoints &d = FPrjImages[static_cast<size_t>(i)]->Project().DefinePoints();
    const bool active = i == FActiveNumber;
    if (!active)
      d.ReadDefines();
    const int32_t k = d.GetDefineNumber(aID);
    if (k >= 0) {
      d.DeleteDefine(k);
      d.WriteDefines();
    }
    if (!active)
      d.Clear();
  }
}

void TQsPrjImageManager::SyncBasePoints() {
  DoError(0);
  DoProcChange(0);
  FDefineChange = false;
  FDroppedDefines = 0;
  FSyncFile.clear();
  FSyncCommonChanged = false;
  bool done = false;
  try {
    done = SyncSteps();
    if (done && FPrjImages.empty()) {
      FSyncFile = FBasePoints->FileName();
      WriteBasePoints();
    }
  } catch (...) {
    DoError(QS_ERR_SYNCHRONIZATION);
  }
  // Whatever failed, the common catalog is again what its file holds (the
  // projects' files were not touched), without a second error.
  if (FErrorCode != 0 && FSyncCommonChanged) {
    try {
      TBasePoints kept;
      kept.SetFileName(FBasePoints->FileName());
      std::error_code ec;
      if (!kept.FileName().empty() && std::filesystem::exists(kept.FileName(), ec))
        kept.ReadPoints();
      if (kept.ErrorCode() != 0)
        kept.Clear();
      FBasePoints->Assign(kept);
    } catch (...) {
    }
  }
  if (FErrorCode == 0)
    FSyncFile.clear();
  else
    FDroppedDefines = 0;
  FDefineChange = true;
}

bool TQsPrjImageManager::ReadForSync(TBasePoints *aPoints, TDefinePoints *aDefines) {
  // A file that is not there holds nothing yet; one that is there but
  // cannot be read whole stops the synchronisation before anything changes.
  auto read = [this](auto *aFile, auto aRead) {
    if (!aFile)
      return true;
    std::error_code ec;
    FSyncFile = aFile->FileName();
    aFile->Clear();
    if (std::filesystem::exists(FSyncFile, ec)) {
      (aFile->*aRead)();
      if (aFile->ErrorCode() != 0) {
        if (FErrorCode == 0)
          DoError(aFile->ErrorCode());
        return false;
      }
    }
    return true;
  };
  return read(aPoints, &TBasePoints::ReadPoints) && read(aDefines, &TDefinePoints::ReadDefines);
}

bool TQsPrjImageManager::SyncSteps() {
  const size_t n = FPrjImages.size();
  if (n == 0)
    return true;
  // Every project's files are read, and their handedness checked, before
  // anything changes.
  std::vector<TCoordinateSystemOrientation> systems;
  for (const auto &item : FPrjImages) {
    TBasePoints &bp = item->Project().BasePoints();
    const bool ok = ReadForSync(&bp, &item->Project().DefinePoints());
    systems.push_back(bp.SystemOrientation());
    bp.Clear();
    item->Project().DefinePoints().Clear();
    if (!ok)
      return false;
  }
  for (TCoordinateSystemOrientation s : systems)
    if (s != systems[0]) {
      DoError(QS_ERR_SYSTEM_ORIENTATION);
      return false;
    }
  TBasePoints &common = *FBasePoints;
  // The views follow the common catalog: they see it again once it is whole.
  struct TCatalogEventsAside {
    TBasePoints &B;
    TEvent Change, ChangeActive, ChangingActive;
    explicit TCatalogEventsAside(TBasePoints &aB)
        : B(aB), Change(aB.OnChange()), ChangeActive(aB.OnChangeActive()), ChangingActive(aB.OnChangingActive()) {
      B.SetOnChange(nullptr);
      B.SetOnChangeActive(nullptr);
      B.SetOnChangingActive(nullptr);
    }
    ~TCatalogEventsAside() {
      B.SetOnChange(std::move(Change));
      B.SetOnChangeActive(std::move(ChangeActive));
      B.SetOnChangingActive(std::move(ChangingActive));
    }
  } aside(common);
  FSyncCommonChanged = true;
  common.Clear();
  common.SetSystemOrientation(systems[0]);

  // Gathering: one common point per exact position. Each project's points
  // are kept for the renumbering.
  double progress = 0;
  int64_t total = 0;
  int32_t running = 0;
  std::vector<std::vector<RBasePoint>> own(n);
  for (size_t i = 0; i < n; ++i) {
    TBasePoints &bp = FPrjImages[i]->Project().BasePoints();
    if (!ReadForSync(&bp, nullptr))
      return false;
    for (int32_t k = 0; k < bp.Count(); ++k) {
      const RBasePoint p = bp.GetPoint(k);
      own[i].push_back(p);
      if (common.GetPointNumberByCoords(p.X, p.Y, p.Z) < 0)
        common.AddPoint("Point" + std::to_string(running++), "", p.X, p.Y, p.Z);
      ++total;
    }
    bp.Clear();
    progress += 50.0 / static_cast<double>(n);
    DoProcChange(Round32(progress));
  }

  // Every file the synchronisation writes is first written beside its
  // target under a staging name; only when all were written are they
  // renamed over their targets, so a full disk or a damaged file leaves
  // every project as it was.
  struct RStaged {
    std::string Staged, Target;
  };
  std::vector<RStaged> staged;
  struct TDropStaged {
    std::vector<RStaged> &List;
    bool Keep = false;
    ~TDropStaged() {
      if (Keep)
        return;
      for (const RStaged &s : List) {
        std::error_code ec;
        std::filesystem::remove(s.Staged, ec);
      }
    }
  } drop{staged};
  auto stage = [&](const std::string &aTarget, auto &&aWrite) {
    FSyncFile = aTarget;
    const std::string name = aTarget + kSyncStagingSuffix;
    staged.push_back({name, aTarget});
    return aWrite(name);
  };
  auto stagePoints = [&](const std::string &aTarget) {
    return stage(aTarget, [&](const std::string &aName) {
      TBasePoints copy;
      copy.Assign(common);
      copy.SetFileName(aName);
      copy.WritePoints();
      if (copy.ErrorCode() != 0)
        DoError(copy.ErrorCode());
      return copy.ErrorCode() == 0;
    });
  };

  progress = 50;
  if (total > 0) {
    // Renumbering, into new lists beside the old ones: storing a
    // measurement under its new ID in place could meet a measurement whose
    // old ID is that number and is still to be moved.
    for (size_t i = 0; i < n; ++i) {
      TKvProject &prj = FPrjImages[i]->Project();
      TDefinePoints &d = prj.DefinePoints();
      if (!ReadForSync(nullptr, &d))
        return false;
      std::map<int32_t, int32_t> newID;
      for (const RBasePoint &p : own[i]) {
        newID[p.ID] = common.GetPoint(common.GetPointNumberByCoords(p.X, p.Y, p.Z)).ID;
        progress += 50.0 / static_cast<double>(total);
        DoProcChange(Round32(progress));
      }
      std::vector<RDefinePoint> moved;
      std::map<int32_t, size_t> at;
      for (int32_t k = 0; k < d.Count(); ++k) {
        const RDefinePoint m = d.GetDefine(k);
        auto it = newID.find(m.ID);
        if (it == newID.end()) {
          ++FDroppedDefines;
          continue;
        }
        auto [pos, fresh] = at.emplace(it->second, moved.size());
        if (fresh) {
          moved.push_back(RDefinePoint{it->second, m.Xi, m.Yi});
        } else {
          moved[pos->second] = RDefinePoint{it->second, m.Xi, m.Yi};
          ++FDroppedDefines;
        }
      }
      const bool ok = stage(d.FileName(), [&](const std::string &aName) {
        TDefinePoints out;
        out.SetFileHeader(d.FileHeader());
        out.SetFileName(aName);
        for (const RDefinePoint &m : moved)
          out.DefinePoint(m.ID, m.Xi, m.Yi);
        out.WriteDefines();
        if (out.ErrorCode() != 0)
          DoError(out.ErrorCode());
        return out.ErrorCode() == 0;
      });
      d.Clear();
      if (!ok)
        return false;
    }
  }
  if (!common.FileName().empty() && !stagePoints(common.FileName()))
    return false;
  for (const auto &item : FPrjImages)
    if (!stagePoints(item->Project().BasePointsFileName()))
      return false;
  // Every file is written: the new ones replace the old.
  for (const RStaged &s : staged) {
    FSyncFile = s.Target;
    if (!platform::MoveFileReplacing(s.Staged, s.Target)) {
      DoError(KV_ERR_POINTS_WRITE);
      return false;
    }
  }
  drop.Keep = true;
  return true;
}
