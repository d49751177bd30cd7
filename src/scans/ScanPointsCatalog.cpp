#include "scans/ScanPointsCatalog.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "foundation/vrxGraphics.h"
#include "foundation/vrxMatrix.h"
#include "foundation/vrxProgress.h"
#include "foundation/vrxRound.h"
#include "platform/MessagePump.h"
#include "scans/ScanTimeStamp.h"

namespace fs = std::filesystem;

// ---------------------------------------------------------------- levels

uint32_t TScanPointsLayer::GetCountPointsInSession(int32_t aSessionNumber) const {
  const int64_t n = int64_t(FCountPoints) - kSessionPoints * int64_t(aSessionNumber);
  if (n <= 0)
    return 0;
  return static_cast<uint32_t>(std::min<int64_t>(n, kSessionPoints));
}

void TScanPointsLayer::ReadLayerInfo() {
  if (!FLayer)
    return;
  FCountPoints = LoadU32(FLayer);
  FCountDeleted = LoadI32(FLayer + 4);
}

void TScanPointsLayer::WriteLayerInfo() {
  if (!FLayer)
    return;
  StoreU32(FLayer, FCountPoints);
  StoreI32(FLayer + 4, FCountDeleted);
}

RScanPoint TScanPointsLayer::GetPoint(uint32_t aNumber) const {
  if (!FPoints || aNumber >= FMappedCount)
    throw std::out_of_range("point outside the mapped session");
  return ReadScanPoint(FPoints + kScanPointSize * size_t(aNumber));
}

// ---------------------------------------------------------------- cubes

TScanPointsLayer *TScanPointsCube::GetLayer(int32_t aNumber) const {
  if (aNumber < 0 || aNumber >= LayerCount())
    throw std::out_of_range("level index out of range");
  return &FLayers[size_t(aNumber)];
}

void TScanPointsCube::SetLayerCount(int32_t aCount) {
  FLayerCount = std::max(aCount, 0);
  FOwnLayers = FLayerCount > 0 ? std::make_unique<TScanPointsLayer[]>(size_t(FLayerCount)) : nullptr;
  FLayers = FOwnLayers.get();
}

void TScanPointsCube::UseLayers(TScanPointsLayer *aLayers, int32_t aCount) {
  FOwnLayers.reset();
  FLayers = aLayers;
  FLayerCount = aLayers ? std::max(aCount, 0) : 0;
}

void TScanPointsCube::DeletePoint(uint32_t aNumber) {
  for (int32_t k = 0; k < LayerCount() && k < 32; ++k) {
    if (aNumber % (uint64_t(1) << k) != 0)
      break;
    FLayers[size_t(k)].DeletePoint();
  }
}

void TScanPointsCube::GeneratePyramidInfo() {
  FPointCount = 0;
  for (int32_t k = 1; k < LayerCount(); ++k) {
    TScanPointsLayer &l = FLayers[size_t(k)];
    if (k == 1)
      l.SetPyramidOffset(FPyramidOffset);
    else
      l.SetPyramidOffset(FLayers[size_t(k - 1)].PyramidOffset() + FLayers[size_t(k - 1)].PyramidLength());
    l.SetPyramidLength(kScanPointSize * int64_t(l.CountPoints()));
    FPointCount += l.CountPoints();
  }
  FPyramidLength = kScanPointSize * FPointCount;
}

// ---------------------------------------------------------------- catalog

TScanPointsCatalog::TScanPointsCatalog() {
  FGranularity = static_cast<uint32_t>(platform::MappingGranularity());
  FID = UniqueTimeStamp();
  FNameID = TimeStampText(FID);
  FUpLayer = std::make_unique<TScanPointsUpLayer>();
  FUpLayer->SetOnError([this](int32_t aCode) { SetError(aCode); });
  FMapper = &FOwnMapper;
  FSecKey = CatalogSecKey;
}

TScanPointsCatalog::~TScanPointsCatalog() {
  FUpLayer->SetOnError(nullptr);
  FOnError = nullptr;
  Close();
}

void TScanPointsCatalog::AbstractCall(const char *aWhat) {
  throw std::logic_error(std::string("abstract call: ") + aWhat);
}

void TScanPointsCatalog::CreateNewUpLayer(bool) { AbstractCall("CreateNewUpLayer"); }
uint8_t *TScanPointsCatalog::InitHeader() { AbstractCall("InitHeader"); }
void TScanPointsCatalog::InitLayersAll(int32_t) { AbstractCall("InitLayersAll"); }
void TScanPointsCatalog::InitLayerHeader(int32_t, int32_t) { AbstractCall("InitLayerHeader"); }
void TScanPointsCatalog::LoadTransformMatrix() { AbstractCall("LoadTransformMatrix"); }

void TScanPointsCatalog::SetError(int32_t aCode) {
  FErrorCode = aCode;
  Fire(FOnError, aCode);
}

void TScanPointsCatalog::Open(bool) {
  SetError(0);
  Fire(FOnProcStart, kProcOpenCatalog);
  Fire(FOnProcChange, 0);
  FPause = false;
  FStopProc = false;
  FCopyCreated = false;
}

void TScanPointsCatalog::ClearCubes() {
  FCubes.clear();
  FLayerBlocks.clear();
  FLayerFree = nullptr;
  FLayerFreeCount = 0;
  FCubesToCome = 0;
}

void TScanPointsCatalog::ReserveCubes(int32_t aCount) {
  if (aCount <= 0)
    return;
  FCubes.reserve(FCubes.size() + size_t(aCount));
  FCubesToCome += aCount;
}

std::unique_ptr<TScanPointsCube> TScanPointsCatalog::NewCube(int32_t aLayerCount) {
  // Levels in blocks of about a megabyte: few allocations, and the last
  // block's unused part stays small.
  constexpr int64_t kLayersPerBlock = 10000;
  const int64_t count = std::clamp<int64_t>(aLayerCount, 0, std::max(FLayerCount, 0));
  auto cube = std::make_unique<TScanPointsCube>();
  cube->SetFileAccuracy(FFileAccuracy);
  cube->SetGranularity(FGranularity);
  if (count > FLayerFreeCount) {
    const int64_t size = std::max(count, std::min(kLayersPerBlock, FCubesToCome * FLayerCount));
    FLayerBlocks.push_back(std::make_unique<TScanPointsLayer[]>(size_t(size)));
    FLayerFree = FLayerBlocks.back().get();
    FLayerFreeCount = size;
  }
  cube->UseLayers(count > 0 ? FLayerFree : nullptr, int32_t(count));
  FLayerFree += count;
  FLayerFreeCount -= count;
  FCubesToCome = std::max<int64_t>(FCubesToCome - 1, 0);
  return cube;
}

int32_t TScanPointsCatalog::LevelsInEntry20(const uint8_t *aEntry, int32_t aLayerCount) {
  int32_t n = aLayerCount;
  while (n > 1 && LoadU32(aEntry + 64 + 16 * (n - 1)) == 0 && LoadI32(aEntry + 64 + 16 * (n - 1) + 4) == 0)
    --n;
  return n;
}

void TScanPointsCatalog::ReleaseFile() {
  FView.Release();
  FFile.Close();
  KeepOpened(-1);
  FFileIdentity = {};
  FFileStamp = {};
  FReopenPending = false;
  FUpLayerData = nullptr;
}

void TScanPointsCatalog::ResetForOpen() {
  ClearCubes();
  DeInitData();
  ReleaseFile();
  FCopyView.Release();
  FCopyFile.Close();
  if (!FFileCopyName.empty()) {
    std::error_code ec;
    fs::remove(FFileCopyName, ec);
    FFileCopyName.clear();
  }
  FUpLayerCopyData = nullptr;
  FUpLayerModified = false;
  FStoredRangeValid = false;
  FFileSize = 0;
  FFileCubeCount = 0;
}

void TScanPointsCatalog::Close() {
  try {
    ClearCubes();
    FUpLayer->Clear();
    DeInitData();
    DropSaveCopy();
    ReleaseFile();
    FCopyView.Release();
    FCopyFile.Close();
    FUpLayerCopyData = nullptr;
    if (!FFileCopyName.empty()) {
      std::error_code ec;
      if (fs::exists(FFileCopyName, ec))
        fs::remove(FFileCopyName, ec);
    }
    FCopyCreated = false;
  } catch (...) {
  }
}

bool TScanPointsCatalog::MapWholeFile(bool aWritable) {
  FView.Release();
  if (!FFile.Open(FFileName, aWritable ? platform::TFileAccess::ReadWrite : platform::TFileAccess::ReadOnly))
    return false;
  const int64_t size = FFile.Size();
  if (size <= 0) {
    FFile.Close();
    return false;
  }
  FFileSize = size;
  FView = FFile.MapAll(aWritable);
  FFileIdentity = FFile.Identity();
  // The mapping keeps the file reachable; a descriptor of it is kept to
  // read what the file itself holds later.
  KeepOpened(FFile.Descriptor());
  FFile.Close();
  NoteFileStamp();
  return FView.Valid();
}

TScanPointsCatalog::TFileStamp TScanPointsCatalog::FileStampOf(const std::string &aPath) {
  TFileStamp stamp;
  // The header is read around the page cache where the file system allows
  // it: a share's client may answer a plain read with the pages of the file
  // that was under the name before another machine's rename.
  constexpr size_t kBlock = 4096;
  void *block = nullptr;
  if (::posix_memalign(&block, kBlock, kBlock) != 0)
    return stamp;
  const std::unique_ptr<void, decltype(&std::free)> owned(block, &std::free);
  for (const bool direct : {true, false}) {
    const int fd = ::open(aPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | (direct ? O_DIRECT : 0));
    if (fd < 0) {
      if (direct && errno == EINVAL)
        continue;
      return stamp;
    }
    struct stat st {};
    ssize_t n = -1;
    int e = 0;
    if (::fstat(fd, &st) == 0) {
      do
        n = ::pread(fd, block, kBlock, 0);
      while (n < 0 && errno == EINTR);
      e = n < 0 ? errno : 0;
    } else {
      e = errno;
    }
    ::close(fd);
    if (n < 0 && direct && e == EINVAL)
      continue;
    if (n < 0) {
      errno = e;
      return stamp;
    }
    stamp.Valid = true;
    stamp.Size = int64_t(st.st_size);
    stamp.ChangeNs = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    stamp.Header.assign(static_cast<const char *>(block), size_t(std::min<ssize_t>(n, kCatalogHeaderSize)));
    return stamp;
  }
  return stamp;
}

void TScanPointsCatalog::NoteFileStamp() { FFileStamp = FileStampOf(FFileName); }

bool TScanPointsCatalog::FileStampUnchanged() const {
  // The time alone may not tell two writes within one clock tick apart; an
  // in-place save of this program packs the header with a fresh key, so its
  // bytes tell.
  return !FFileStamp.Valid || FileStampOf(FFileName) == FFileStamp;
}

bool TScanPointsCatalog::ReopenSaved(const std::string &aPath) {
  platform::TMappedFile file;
  if (!file.Open(aPath, FView.Writable() ? platform::TFileAccess::ReadWrite : platform::TFileAccess::ReadOnly) ||
      file.Identity() != FFileIdentity || !FView.Rebind(file))
    return false;
  KeepOpened(file.Descriptor());
  FReopenPending = false;
  return true;
}

void TScanPointsCatalog::KeepOpened(int aFd) {
  if (FOpenedFd >= 0)
    ::close(FOpenedFd);
  FOpenedFd = aFd >= 0 ? ::fcntl(aFd, F_DUPFD_CLOEXEC, 0) : -1;
  FOpenedDirect = false;
  FOpenedLocal = false;
  if (FOpenedFd < 0)
    return;
  // A share's client answers a plain read from the pages it kept, which may
  // be older than the file; a direct read asks the server. The descriptor
  // is a duplicate read only here, and a mapping never minds the flag.
  const int flags = ::fcntl(FOpenedFd, F_GETFL);
  FOpenedDirect = flags >= 0 && ::fcntl(FOpenedFd, F_SETFL, flags | O_DIRECT) == 0;
  // On a local disk the page cache is the file: a plain read is true.
  FOpenedLocal = !platform::OnNetworkShare(fs::path(FFileName).parent_path());
}

void TScanPointsCatalog::KeepOpenedOf(const std::string &aPath) {
  const int fd = ::open(aPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  KeepOpened(fd);
  if (fd >= 0)
    ::close(fd);
}

bool TScanPointsCatalog::OpenedHeader(std::string &aHeader) const {
  aHeader.clear();
  if (FOpenedFd < 0)
    return false;
  // Direct reads go by whole aligned blocks.
  constexpr size_t kBlock = 4096;
  void *block = nullptr;
  if (::posix_memalign(&block, kBlock, kBlock) != 0)
    return false;
  const std::unique_ptr<void, decltype(&std::free)> owned(block, &std::free);
  ssize_t n = -1;
  for (int attempt = 0; attempt < 3; ++attempt) {
    n = ::pread(FOpenedFd, block, kBlock, 0);
    if (n >= 0)
      break;
    if (errno == EINTR)
      continue;
    // A file system that opened the way but refuses the read: a plain
    // read, which is true only on a local disk.
    if (errno == EINVAL && FOpenedDirect) {
      const int flags = ::fcntl(FOpenedFd, F_GETFL);
      if (flags >= 0 && ::fcntl(FOpenedFd, F_SETFL, flags & ~O_DIRECT) == 0)
        FOpenedDirect = false;
      continue;
    }
    break;
  }
  if (n < 0)
    return false;
  aHeader.assign(static_cast<const char *>(block), size_t(std::min<ssize_t>(n, kCatalogHeaderSize)));
  return FOpenedDirect || FOpenedLocal;
}

TScanPointsCatalog::TFileChange TScanPointsCatalog::FileChange(int *aErrno) const {
  if (aErrno)
    *aErrno = 0;
  if (!FView.Valid() || !FFileIdentity.Valid)
    return TFileChange::fcNone;
  // A share may fail one look (a dropped connection taken up again): asked
  // twice before it counts.
  struct stat st {};
  int e = 0;
  for (int attempt = 0; attempt < 2; ++attempt) {
    e = ::stat(FFileName.c_str(), &st) == 0 ? 0 : errno;
    if (e == 0 || e == ENOENT || e == ENOTDIR)
      break;
  }
  if (e == ENOENT || e == ENOTDIR)
    return TFileChange::fcReplaced;
  if (e != 0) {
    if (aErrno)
      *aErrno = e;
    return TFileChange::fcLookFailed;
  }
  if (platform::TFileIdentity{uint64_t(st.st_dev), uint64_t(st.st_ino), true} != FFileIdentity)
    return TFileChange::fcReplaced;
  if (!FFileStamp.Valid)
    return TFileChange::fcNone;
  const TFileStamp now = FileStampOf(FFileName);
  if (!now.Valid) {
    if (aErrno)
      *aErrno = errno ? errno : EIO;
    return TFileChange::fcLookFailed;
  }
  if (now == FFileStamp)
    return TFileChange::fcNone;
  // The opened file still begins as this catalog read or wrote it: where the
  // name shows other bytes, it names another file (a rename over it on a
  // share that numbers files by path).
  std::string opened;
  const bool own = OpenedHeader(opened) && opened == FFileStamp.Header;
  if (own && now.Header != FFileStamp.Header)
    return TFileChange::fcRenamedOver;
  if (own || now.Header == FFileStamp.Header) {
    if (now.Size < int64_t(FView.Size()) || now.Size < FFileStamp.Size)
      return TFileChange::fcCutShort;
    if (now.Size > FFileStamp.Size)
      return TFileChange::fcAppended;
    if (own)
      return TFileChange::fcTouched;
  }
  return now.Size < int64_t(FView.Size()) ? TFileChange::fcCutShort : TFileChange::fcWrittenInto;
}

bool TScanPointsCatalog::FileReplaced() const {
  const TFileChange change = FileChange();
  return change == TFileChange::fcReplaced || change == TFileChange::fcRenamedOver;
}

bool TScanPointsCatalog::FileWrittenElsewhere() const {
  switch (FileChange()) {
  case TFileChange::fcTouched:
  case TFileChange::fcAppended:
  case TFileChange::fcCutShort:
  case TFileChange::fcWrittenInto:
    return true;
  default:
    return false;
  }
}

bool TScanPointsCatalog::MappingCutShort() const { return FileChange() == TFileChange::fcCutShort; }

bool TScanPointsCatalog::WrittenIntoElsewhere() const { return FileChange() == TFileChange::fcWrittenInto; }

bool TScanPointsCatalog::MayHoldOthersWrites() const {
  const TFileChange change = FileChange();
  return change == TFileChange::fcWrittenInto || change == TFileChange::fcTouched;
}

bool TScanPointsCatalog::SavableUnderAnotherName() const { return FView.Valid() && !MappingCutShort(); }

std::string TScanPointsCatalog::WrittenIntoNotice(const std::string &aTarget) const {
  return "Another program wrote the file " + FFileName + " since the scan was opened: " + aTarget +
         " holds the scan's edits, but the parts of the scan not edited here may hold that program's writes.";
}

std::string TScanPointsCatalog::CutShortFault() const {
  return "Another program cut the file " + FFileName +
         " short since the scan was opened: the scan's points are no longer all there, so it cannot be saved.";
}

bool TScanPointsCatalog::SaveTargetIsOpened() {
  // Words of an earlier save must not go with this one's code.
  FSaveFault.clear();
  int e = 0;
  TFileChange change = TFileChange::fcNone;
  // Runs before a save's own guard: nothing it throws passes the save's code.
  try {
    change = FileChange(&e);
  } catch (...) {
    SetError(kErrFileSave);
    return false;
  }
  switch (change) {
  case TFileChange::fcReplaced:
  case TFileChange::fcRenamedOver:
    SetError(kErrFileReplaced);
    return false;
  case TFileChange::fcLookFailed:
    // Not known to be replaced: the save tells the failed look, and the
    // scan keeps its edits for another try.
    try {
      FSaveFault = FFileName + " could not be looked at (" + std::generic_category().message(e) +
                   "): the disk or the network share reported an error. The scan was not saved; its edits are "
                   "kept. Save again.";
    } catch (...) {
    }
    SetError(kErrFileSave);
    return false;
  default:
    return true;
  }
}

namespace {

int32_t SaveErrorOf(int aErrno) { return aErrno == ENOSPC || aErrno == EDQUOT ? kErrDiskFull : kErrFileSave; }

} // namespace

void TScanPointsCatalog::SaveAs(const std::string &aFileName) {
  SetError(0);
  FSaveFault.clear();
  FSaveNotice.clear();
  FSaveHoldsOthers.clear();
  try {
    if (!FView.Valid() || !FView.Flush()) {
      SetError(kErrFileSave);
      return;
    }
    if (MappingCutShort()) {
      FSaveFault = CutShortFault();
      SetError(kErrFileSave);
      return;
    }
    // The mapping may show what another program wrote into the file since,
    // mixed with what the scan was: the copy keeps the edits, and says so.
    const bool mixed = MayHoldOthersWrites();
    // The copy is written in full (its blocks reserved first, so a full disk
    // is an error here) before it takes the name.
    platform::TReplacingFile out;
    platform::TMappedFile copy;
    if (!out.Create(aFileName) || !copy.Open(out.Path(), platform::TFileAccess::ReadWrite) ||
        !copy.Resize(int64_t(FView.Size())) || !copy.WriteAt(0, FView.Data(), FView.Size())) {
      const int e = out.Errno() ? out.Errno() : copy.LastErrno();
      FSaveFault = platform::DescribeSaveFailure(e, aFileName, int64_t(FView.Size()));
      SetError(e == EWOULDBLOCK ? kErrSavedElsewhere : e == ENOSPC || e == EDQUOT ? kErrDiskFull : kErrFileSave);
      return;
    }
    copy.Close();
    if (!out.Commit()) {
      FSaveFault = platform::DescribeSaveFailure(out.Errno(), aFileName, int64_t(FView.Size()));
      SetError(SaveErrorOf(out.Errno()));
      return;
    }
    platform::TMappedFile file;
    if (!file.Open(out.Target(), platform::TFileAccess::ReadWrite) || !FView.Rebind(file)) {
      SetError(kErrFileSave);
      return;
    }
    FFileIdentity = file.Identity();
    KeepOpened(file.Descriptor());
    if (mixed)
      FSaveHoldsOthers = WrittenIntoNotice(aFileName);
    FFileName = aFileName;
    NoteFileStamp();
  } catch (...) {
    SetError(kErrFileSave);
    return;
  }
  Save();
}

bool TScanPointsCatalog::BeginSaveCopy(const std::string &aTarget) {
  DropSaveCopy();
  FSaveFault.clear();
  FSaveNotice.clear();
  FSaveHoldsOthers.clear();
  const int64_t size = int64_t(FView.Size());
  auto fail = [&](int aErrno) {
    DropSaveCopy();
    if (FSaveFault.empty())
      FSaveFault = platform::DescribeSaveFailure(aErrno, aTarget, size);
    SetError(SaveErrorOf(aErrno));
    return false;
  };
  // A save whose file could not be opened again after its rename tries
  // again; meanwhile the view shows the replaced file.
  if (FReopenPending)
    ReopenSaved(FFileName);
  // Pages written into the opened file through its mapping (an earlier
  // save's, a rebuilt up layer) reach the copy.
  if (!FView.Flush())
    return fail(errno);
  // Under another name the copy is the opened file's; written into by
  // another program, it may hold that program's points beside the edits:
  // the edits are kept all the same, and the user is told.
  const bool mixed = aTarget != FFileName && MayHoldOthersWrites();
  FSaveReplace = std::make_unique<platform::TReplacingFile>();
  platform::TReplacingFile &out = *FSaveReplace;
  // Every save packs the header with a fresh key: read afresh before the
  // rename, it tells another machine's save where a share's client keeps
  // the file's attributes.
  out.SetCheckedBytes(kCatalogHeaderSize);
  const bool made = out.Create(aTarget);
  // The first save in a folder whose share gives no locks says what that
  // means (once a run): only the check before the rename guards it then.
  // Where the share's client may not even answer that check truly, it says
  // that saves of two machines can overwrite each other there.
  if (out.LockHeld()) {
    const std::filesystem::path folder = out.Target().parent_path();
    const bool hidden = platform::ShareHidesOtherSaves(folder);
    if ((hidden || !out.Locked()) && platform::FirstSaveWithoutLocksIn(folder))
      FSaveNotice = hidden ? platform::HiddenSavesNotice(folder) : platform::NoLocksNotice(folder);
  }
  if (mixed)
    FSaveHoldsOthers = WrittenIntoNotice(aTarget);
  // Under the lock, the file must still be the opened one, as this catalog
  // last read or wrote it: another program may have saved it since the scan
  // checked, by a rename or into the file itself.
  const bool own = FFileIdentity.Valid && out.TargetIdentity() == FFileIdentity && FileStampUnchanged();
  if (!made && out.Errno() == EWOULDBLOCK) {
    DropSaveCopy();
    SetError(kErrSavedElsewhere);
    return false;
  }
  if (out.LockHeld() && !own && platform::FileIdentityOf(FFileName) == out.TargetIdentity()) {
    DropSaveCopy();
    SetError(kErrFileReplaced);
    return false;
  }
  if (!made) {
    // The folder takes no new file: the opened file itself gets the changes,
    // under the lock, as saves did before they made copies.
    if (out.InPlaceOnly() && own && FView.Writable()) {
      FSavesInPlace = true;
      // The view still maps the file a rename replaced: written there, the
      // changes would be lost.
      if (FReopenPending) {
        DropSaveCopy();
        SetError(kErrSavedNotReopened);
        return false;
      }
      if (!FSaveInPlaceAllowed) {
        DropSaveCopy();
        SetError(kErrAskSaveInPlace);
        return false;
      }
      FSaveInPlace = true;
      FSaveTarget = out.Target().string();
      return true;
    }
    if (out.NoNewFile())
      FSaveFault = "The folder " + out.Target().parent_path().string() +
                   " takes no new file, and the scan's file cannot be written in place: save the scan under "
                   "another name.";
    return fail(out.Errno());
  }
  if (!FSaveFile.Open(out.Path(), platform::TFileAccess::ReadWrite))
    return fail(FSaveFile.LastErrno());
  // The opened file, while its name still names it, is copied by the file
  // system; a file replaced on disk (saved under a new name) lives on only in
  // the mapping, whose bytes are written then.
  bool copied = false;
  platform::TMappedFile source;
  // A file another program wrote since (a share may even keep the identity
  // of a file renamed over it) is no copy of what the scan shows.
  if (FFileIdentity.Valid && FileStampUnchanged() && source.Open(FFileName, platform::TFileAccess::ReadOnly) &&
      source.Identity() == FFileIdentity && source.Size() == size) {
    copied = FSaveFile.CopyFrom(source);
    const int e = FSaveFile.LastErrno();
    if (!copied && (e == ENOSPC || e == EDQUOT))
      return fail(e);
  }
  source.Close();
  // The mapping past the end of a file cut short in place ends the program.
  if (!copied && MappingCutShort()) {
    FSaveFault = CutShortFault();
    return fail(EIO);
  }
  if (!copied && (!FSaveFile.Resize(0) || !FSaveFile.Resize(size) || !FSaveFile.WriteAt(0, FView.Data(), size_t(size))))
    return fail(FSaveFile.LastErrno());
  FSaveView = FSaveFile.MapAll(true);
  if (!FSaveView.Valid() || int64_t(FSaveView.Size()) != size)
    return fail(FSaveFile.LastErrno());
  FSaveTarget = out.Target().string();
  return true;
}

uint8_t *TScanPointsCatalog::SaveCopyAt(int64_t aOffset, int64_t aLength) const {
  if (FSaveInPlace)
    return FileAt(aOffset, aLength);
  if (!FSaveView.Valid() || aOffset < 0 || aLength < 0 || aOffset > int64_t(FSaveView.Size()) ||
      aLength > int64_t(FSaveView.Size()) - aOffset)
    return nullptr;
  return FSaveView.Data() + aOffset;
}

bool TScanPointsCatalog::CommitSaveCopy() {
  if (FSaveInPlace) {
    platform::TMappedFile file;
    const bool ok = FView.Flush() && file.Open(FSaveTarget, platform::TFileAccess::ReadOnly) && file.Sync();
    const int e = ok ? 0 : (file.LastErrno() ? file.LastErrno() : errno);
    // Still under the lock: the file as this save left it.
    if (ok)
      NoteFileStamp();
    DropSaveCopy();
    if (!ok)
      SetError(SaveErrorOf(e));
    return ok;
  }
  if (!FSaveView.Valid() || !FSaveReplace) {
    DropSaveCopy();
    SetError(kErrFileSave);
    return false;
  }
  const int64_t size = int64_t(FSaveView.Size());
  auto fail = [&](int aErrno) {
    const std::string target = FSaveTarget;
    // A copy another program removed fails its flush with whatever the
    // file system says: told as what it is.
    if (FSaveReplace && FSaveReplace->CopyRemoved())
      aErrno = platform::kSaveCopyRemoved;
    DropSaveCopy();
    FSaveFault = platform::DescribeSaveFailure(aErrno, target, size);
    // Another program's save took the name meanwhile: the edits stay, as
    // for a file replaced before the save began.
    SetError(aErrno == platform::kSaveTargetChanged ? kErrFileReplaced : SaveErrorOf(aErrno));
    return false;
  };
  // The copy is on disk before it takes the name: after a crash the name
  // holds the old file or the new one, whole.
  if (!FSaveView.Flush())
    return fail(errno);
  if (!FSaveFile.Sync())
    return fail(FSaveFile.LastErrno());
  const platform::TFileIdentity made = FSaveFile.Identity();
  const bool shared = FSaveReplace->OnShare();
  const std::string written(reinterpret_cast<const char *>(FSaveView.Data()),
                            size_t(std::min<int64_t>(size, kCatalogHeaderSize)));
  FSaveView.Release();
  FSaveFile.Close();
  if (!FSaveReplace->Commit())
    return fail(FSaveReplace->Errno());
  const std::string target = FSaveTarget;
  // The save is made: the file under the name is this catalog's. The scan
  // goes on with it at the same addresses; should that fail, the view keeps
  // the replaced file until a later save opens the new one (ReopenSaved).
  FFileIdentity = made;
  FFileStamp = FileStampOf(target);
  // A share that numbers files by path gives the file another number under
  // the name than under the copy's: its header, packed with a fresh key by
  // every save on a share, tells it is this save's.
  if (const platform::TFileIdentity named = platform::FileIdentityOf(target);
      shared && named.Valid && named != made && FFileStamp.Valid && FFileStamp.Header == written)
    FFileIdentity = named;
  DropSaveCopy();
  FReopenPending = !ReopenSaved(target);
  // The descriptor kept is the saved file's, as the stamp is.
  if (FReopenPending)
    KeepOpenedOf(target);
  return true;
}

void TScanPointsCatalog::DropSaveCopy() {
  FSaveView.Release();
  FSaveFile.Close();
  // Removes an uncommitted copy and lets the file's lock go.
  FSaveReplace.reset();
  FSaveInPlace = false;
  FSaveTarget.clear();
}

uint8_t *TScanPointsCatalog::FileAt(int64_t aOffset, int64_t aLength) const {
  if (!FView.Valid() || aOffset < 0 || aLength < 0 || aOffset > int64_t(FView.Size()) ||
      aLength > int64_t(FView.Size()) - aOffset)
    return nullptr;
  return FView.Data() + aOffset;
}

uint8_t *TScanPointsCatalog::CopyAt(int64_t aOffset, int64_t aLength) const {
  if (!FCopyView.Valid() || aOffset < 0 || aLength < 0 || aOffset > int64_t(FCopyView.Size()) ||
      aLength > int64_t(FCopyView.Size()) - aOffset)
    return nullptr;
  return FCopyView.Data() + aOffset;
}

bool TScanPointsCatalog::FileOnDisk() const {
  if (FFileName.empty())
    return false;
  std::error_code ec;
  return fs::exists(FFileName, ec);
}

bool TScanPointsCatalog::LevelsNested(const TScanPointsCube &aCube) {
  for (int32_t k = 1; k < aCube.LayerCount(); ++k)
    if (aCube.GetLayer(k)->CountPoints() > aCube.GetLayer(k - 1)->CountPoints())
      return false;
  return true;
}

void TScanPointsCatalog::MapCubeEntry20(int32_t aNumber) {
  const int64_t entry = CubeEntrySize20(FLayerCount);
  uint8_t *p = (aNumber >= 0 && aNumber < CubeCount()) ? FileAt(kUpLayerAreaEnd + aNumber * entry, entry) : nullptr;
  FMapper->HardStart = p;
  if (!p) {
    SetError(kErrAddressing);
    return;
  }
  TScanPointsCube &c = *FCubes[size_t(aNumber)];
  c.SetCubePointer(p);
  for (int32_t k = 0; k < c.LayerCount(); ++k)
    c.GetLayer(k)->SetLayer(p + 64 + 16 * k);
}

void TScanPointsCatalog::ReadCubeBounds(TScanPointsCube &aCube, const uint8_t *aWords, double aAccuracy) {
  aCube.SetMinX(LoadI32(aWords) / aAccuracy);
  aCube.SetMaxX(LoadI32(aWords + 4) / aAccuracy);
  aCube.SetMinY(LoadI32(aWords + 8) / aAccuracy);
  aCube.SetMaxY(LoadI32(aWords + 12) / aAccuracy);
  aCube.SetMinZ(LoadI32(aWords + 16) / aAccuracy);
  aCube.SetMaxZ(LoadI32(aWords + 20) / aAccuracy);
  aCube.SetCubeCenter(
      BoxCenter(Box3DDbl(aCube.MinX(), aCube.MaxX(), aCube.MinY(), aCube.MaxY(), aCube.MinZ(), aCube.MaxZ())));
}

bool TScanPointsCatalog::CubeWithinFile(const TScanPointsCube &aCube, int64_t aRecordSize) const {
  const int64_t need = aRecordSize * int64_t(aCube.LayerCount() > 0 ? aCube.GetLayer(0)->CountPoints() : 0);
  return aCube.OffSet() >= 0 && aCube.OffSet() <= FFileSize && int64_t(aCube.CubeSize()) <= FFileSize - aCube.OffSet() &&
         need <= int64_t(aCube.CubeSize());
}

bool TScanPointsCatalog::SaveUpLayer() {
  InitUpLayer(TDataMapType::dmtBoth);
  const int64_t n = std::clamp<int64_t>(FUpLayer->PointCount(), 0, kUpLayerSlots);
  if (!FUpLayerData || !FUpLayerCopyData || !FView.Writable()) {
    SetError(kErrFileSave);
    return false;
  }
  std::memcpy(FUpLayerData, FUpLayerCopyData, size_t(n * kScanPointSize));
  FUpLayerModified = false;
  return true;
}

bool TScanPointsCatalog::CubeStep(double &aPercent, double aStep, bool aStoppable) {
  aPercent += aStep;
  Fire(FOnProcChange, Round32(aPercent));
  if (WaitWhilePaused(FPause, FStopProc)) {
    if (!aStoppable) {
      FStopProc = false;
      FStopRefused = true;
      return true;
    }
    SetError(kErrStopped);
    return false;
  }
  return true;
}

TScanPointsCube *TScanPointsCatalog::GetCube(int32_t aNumber) const {
  if (aNumber < 0 || aNumber >= CubeCount())
    throw std::out_of_range("cube index out of range");
  return FCubes[size_t(aNumber)].get();
}

void TScanPointsCatalog::InitUpLayer(TDataMapType aMapType) {
  if (aMapType == TDataMapType::dmtPyramides)
    return;
  bool ok = true;
  if (aMapType == TDataMapType::dmtOriginal || aMapType == TDataMapType::dmtBoth) {
    uint8_t *p = FileAt(0, kUpLayerAreaEnd);
    FMapper->HardStart = p;
    FUpLayerData = p ? p + kCatalogHeaderSize : nullptr;
    ok = ok && p;
  }
  if (aMapType == TDataMapType::dmtCopy || aMapType == TDataMapType::dmtBoth) {
    uint8_t *p = CopyAt(0, kUpLayerAreaEnd);
    FMapper->HardStartCopy = p;
    FUpLayerCopyData = p ? p + kCatalogHeaderSize : nullptr;
    ok = ok && p;
  }
  if (!ok)
    SetError(kErrAddressing);
}

void TScanPointsCatalog::DeInitData() {
  if (!FMapper)
    return;
  FMapper->HardStart = nullptr;
  FMapper->HardStartCopy = nullptr;
  FMapper->HardStartLayer = nullptr;
}

void TScanPointsCatalog::CreateCopyFile() {
  // Older layouts keep 20-byte records that the colour-word copy cannot
  // mirror, and saving such a copy would corrupt their files: edits of their
  // points are refused here (convert the scan to the current version first).
  if (FCatalogVersion != kCatalogVersion20) {
    SetError(kErrCreateCopy);
    return;
  }
  try {
    const double stamp = UniqueTimeStamp();
    // A long scan name is cut: the copy's name must stay within 255 bytes.
    const std::string stem = platform::CutUtf8(fs::path(FFileName).stem().string(), 160);
    const fs::path name = fs::path(FTempDir) / ("~" + stem + "_" + TimeStampText(stamp) + ".tmp");
    int64_t size = kUpLayerAreaEnd;
    for (auto &c : FCubes) {
      const int64_t block = 4 * int64_t(c->LayerCount() > 0 ? c->GetLayer(0)->CountPoints() : 0);
      c->SetOffSetCopy(size);
      c->SetSizeCopy(static_cast<uint32_t>(block));
      size += block;
    }
    FCopyView.Release();
    platform::TMappedFile f;
    if (!f.Create(name, size)) {
      SetError(kErrCreateCopy);
      return;
    }
    FFileCopyName = name.string();
    FCopyFile = std::move(f);
    FCopyView = FCopyFile.MapAll(true);
    FCopyCreated = true;
    if (!FCopyView.Valid())
      SetError(kErrCreateCopy);
  } catch (...) {
    SetError(kErrCreateCopy);
  }
}

void TScanPointsCatalog::WriteBuffer(int32_t aCubeNumber, const void *aBuf, uint32_t aBufSize,
                                     uint32_t aSessionOffSet) {
  try {
    if (aCubeNumber < 0 || aCubeNumber >= CubeCount() || !aBuf)
      throw std::out_of_range("cube");
    uint8_t *dst = CopyAt(FCubes[size_t(aCubeNumber)]->OffSet() + aSessionOffSet, aBufSize);
    if (!dst)
      throw std::out_of_range("working copy");
    std::memcpy(dst, aBuf, aBufSize);
  } catch (...) {
    SetError(kErrWriteBuffer);
  }
}

void TScanPointsCatalog::UpdateScanPos(const RPoint3DDbl &aScanPos) {
  uint8_t *h = FView.Writable() ? FileAt(0, kCatalogHeaderSize) : nullptr;
  if (!h) {
    SetError(kErrFileOpen);
    return;
  }
  int32_t w[3];
  if (!TryRound32(double(FFileAccuracy) * aScanPos.X, w[0]) ||
      !TryRound32(double(FFileAccuracy) * aScanPos.Y, w[1]) ||
      !TryRound32(double(FFileAccuracy) * aScanPos.Z, w[2])) {
    SetError(kErrFileSave);
    return;
  }
  FScanerPos = aScanPos;
  if (FCatalogVersion == kCatalogVersion20) {
    // The 20000 header is scrambled and guarded by its bit count: unpack,
    // change the words and pack it again with a fresh key.
    TCatalogHeader plain;
    if (!UnpackCatalogHeader(h, plain)) {
      SetError(kErrFileSave);
      return;
    }
    for (int i = 0; i < 3; ++i)
      plain.SetI32(hw::ScanerPos + i, w[i]);
    PackCatalogHeader(plain, h);
  } else {
    for (int i = 0; i < 3; ++i)
      StoreI32(h + 4 * (hw::ScanerPos + i), w[i]);
  }
  // A write of this catalog's own: the next save must not take it for
  // another program's.
  NoteFileStamp();
}

// ---------------------------------------------------------------- transform

bool InvertTransformMatrix(const TTransformMatrix &aMatrix, TTransformMatrix &aInverse) {
  TMatrix m, inv;
  m.CreateMatrix(4, 4);
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c)
      m.SetValue(r, c, aMatrix[r * 4 + c]);
  inv.InvertMatrix(m);
  if (inv.ErrorCode() != 0 || inv.Width() != 4 || inv.Height() != 4)
    return false;
  TTransformMatrix r;
  for (int i = 0; i < 16; ++i) {
    r[i] = inv.GetValue(i / 4, i % 4);
    if (!std::isfinite(r[i]))
      return false;
  }
  aInverse = r;
  return true;
}

const TTransformMatrix &TScanPointsCatalog::UnTransformMatrix() {
  if (!InvertTransformMatrix(FTransformMatrix, FUnTransformMatrix))
    FUnTransformMatrix = TTransformMatrix{};
  return FUnTransformMatrix;
}

namespace {
RPoint3DDbl ApplyRows(const TTransformMatrix &m, const RPoint3DDbl &p) {
  return RPoint3DDbl{m[0] * p.X + m[1] * p.Y + m[2] * p.Z + m[3], m[4] * p.X + m[5] * p.Y + m[6] * p.Z + m[7],
                     m[8] * p.X + m[9] * p.Y + m[10] * p.Z + m[11]};
}
} // namespace

void TScanPointsCatalog::ApplyMatrix(const TTransformMatrix &aTransformMatrix) {
  if (aTransformMatrix[15] == 0.0)
    return;
  const bool inMemory = !FileOnDisk();
  if (FTransformMatrix[15] == 0.0) {
    FTransformMatrix = aTransformMatrix;
  } else {
    if (inMemory)
      RecalculateUpLayerBuffer(true);
    TTransformMatrix r;
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j < 4; ++j) {
        double s = 0;
        for (int k = 0; k < 4; ++k)
          s += aTransformMatrix[i * 4 + k] * FTransformMatrix[k * 4 + j];
        r[i * 4 + j] = s;
      }
    FTransformMatrix = r;
  }
  if (inMemory)
    RecalculateUpLayerBuffer(false);
  SetMatrixChanged(true);
}

void TScanPointsCatalog::ClearTransformMatrix() {
  FTransformMatrix[15] = 0.0;
  SetMatrixChanged(true);
}

void TScanPointsCatalog::SetTransformMatrix(const TTransformMatrix &aMatrix) {
  FTransformMatrix = aMatrix;
  SetMatrixChanged(true);
}

void TScanPointsCatalog::SetCopyTransformMatrix() {
  FTransformMatrix = FTransformMatrixCopy;
  SetMatrixChanged(true);
}

RPoint3DDbl TScanPointsCatalog::TransformPoint(const RPoint3DDbl &aPoint) const {
  return ApplyRows(FTransformMatrix, aPoint);
}

RPoint3DDbl TScanPointsCatalog::UnTransformPoint(const RPoint3DDbl &aPoint) {
  if (FUnTransformMatrix[15] == 0.0)
    UnTransformMatrix();
  return ApplyRows(FUnTransformMatrix, aPoint);
}

void TScanPointsCatalog::SetRange(double aMinX, double aMinY, double aMinZ, double aMaxX, double aMaxY,
                                  double aMaxZ) {
  for (int c = 0; c < 8; ++c) {
    FRangeBox[c].X = (c & 1) ? aMaxX : aMinX;
    FRangeBox[c].Y = (c & 2) ? aMaxY : aMinY;
    FRangeBox[c].Z = (c & 4) ? aMaxZ : aMinZ;
  }
}

void TScanPointsCatalog::RememberStoredRange(const int32_t aWords[6]) {
  std::copy(aWords, aWords + 6, FStoredRange);
  std::copy(FRangeBox, FRangeBox + 8, FStoredRangeBox);
  FStoredRangeValid = true;
}

bool TScanPointsCatalog::StoredRangeWords(int32_t aWords[6]) const {
  if (!FStoredRangeValid)
    return false;
  for (int c = 0; c < 8; ++c)
    if (FRangeBox[c].X != FStoredRangeBox[c].X || FRangeBox[c].Y != FStoredRangeBox[c].Y ||
        FRangeBox[c].Z != FStoredRangeBox[c].Z)
      return false;
  std::copy(FStoredRange, FStoredRange + 6, aWords);
  return true;
}

double TScanPointsCatalog::RangeValue(int aAxis, bool aMax) const {
  auto coord = [aAxis](const RPoint3DDbl &p) { return aAxis == 0 ? p.X : (aAxis == 1 ? p.Y : p.Z); };
  if (!UseMatrix())
    return coord(FRangeBox[aMax ? 7 : 0]);
  double v = coord(ApplyRows(FTransformMatrix, FRangeBox[0]));
  for (int c = 1; c < 8; ++c) {
    const double t = coord(ApplyRows(FTransformMatrix, FRangeBox[c]));
    v = aMax ? std::max(v, t) : std::min(v, t);
  }
  return v;
}

RBox3DDbl TScanPointsCatalog::Range() const { return Box3DDbl(MinX(), MaxX(), MinY(), MaxY(), MinZ(), MaxZ()); }

RPoint3DDbl TScanPointsCatalog::CatalogCenter() const { return BoxCenter(Range()); }

RPoint3DDbl TScanPointsCatalog::ScanerPos() const {
  if (FTransformMatrix[15] != 0.0)
    return ApplyRows(FTransformMatrix, FScanerPos);
  return FScanerPos;
}

void TScanPointsCatalog::SetMatrixChanged(bool v) {
  FMatrixChanged = v;
  Fire(FOnChangeMatrix, FID);
  Fire(FOnChangeRange);
}

void TScanPointsCatalog::CreateUpLayerBuffer() {
  FUpLayer->CreateBuffer();
  if (FUpLayer->ErrorCode() != 0)
    return;
  const bool copy = FUpLayerModified;
  const int32_t before = FErrorCode;
  InitUpLayer(copy ? TDataMapType::dmtCopy : TDataMapType::dmtOriginal);
  const uint8_t *src = copy ? FUpLayerCopyData : FUpLayerData;
  if (!src || (FErrorCode != before && FErrorCode != 0))
    return;
  const int32_t n = std::clamp<int32_t>(FUpLayer->PointCount(), 0, int32_t(kUpLayerSlots));
  const double inv = 1.0 / double(FFileAccuracy);
  const bool use = UseMatrix();
  auto &pts = FUpLayer->Points();
  for (int32_t i = 0; i < n && size_t(i) < pts.size(); ++i) {
    const RScanPoint s = ReadScanPoint(src + kScanPointSize * i);
    RScanPointDbl &d = pts[size_t(i)];
    d.Number = s.Number;
    d.Clr = s.Clr;
    RPoint3DDbl p{s.X * inv, s.Y * inv, s.Z * inv};
    if (use)
      p = ApplyRows(FTransformMatrix, p);
    d.X = p.X;
    d.Y = p.Y;
    d.Z = p.Z;
  }
  FUpLayer->SetBuffered(true);
}

void TScanPointsCatalog::RecalculateUpLayerBuffer(bool aUnTransform) {
  if (!FUpLayer->Buffered())
    return;
  try {
    const TTransformMatrix m = aUnTransform ? UnTransformMatrix() : FTransformMatrix;
    auto &pts = FUpLayer->Points();
    const double step = pts.empty() ? 0.0 : 100.0 / double(pts.size());
    double percent = 0;
    TQsStepCounter report;
    for (size_t i = 0; i < pts.size(); ++i) {
      RPoint3DDbl p = ApplyRows(m, RPoint3DDbl{pts[i].X, pts[i].Y, pts[i].Z});
      pts[i].X = p.X;
      pts[i].Y = p.Y;
      pts[i].Z = p.Z;
      percent += step;
      if (report.Add())
        Fire(FOnProcChange, Round32(percent));
    }
  } catch (...) {
  }
}

void TScanPointsCatalog::SetUpLayerModified(bool v) {
  FUpLayerModified = v;
  if (FUpLayer->Buffered())
    CreateUpLayerBuffer();
}

bool TScanPointsCatalog::RestoreFileUpLayer() {
  try {
    TCatalogHeader h;
    const uint8_t *p = FileOnDisk() ? InitHeader() : nullptr;
    if (!p || !UnpackCatalogHeader(p, h))
      return false;
    const int32_t count = h.I32(hw::UpLayerPointCount);
    if (count < 0 || count > kUpLayerSlots)
      return false;
    FUpLayer->SetPointCount(count);
    SetUpLayerModified(false);
    return true;
  } catch (...) {
    return false;
  }
}

void TScanPointsCatalog::SetMinI(int32_t v) {
  FMinI = v;
  Fire(FOnChangeLevels);
}

void TScanPointsCatalog::SetMaxI(int32_t v) {
  FMaxI = v;
  Fire(FOnChangeLevels);
}

void TScanPointsCatalog::SetLevels(int32_t aMinI, int32_t aMaxI) {
  FMinI = aMinI;
  FMaxI = aMaxI;
  Fire(FOnChangeLevels);
}

uint32_t TScanPointsCatalog::PointColor(uint16_t aIntensiveHi, uint16_t aIntensiveLo) const {
  const int64_t i = int64_t(aIntensiveHi) * 65536 + aIntensiveLo;
  int64_t v = 0;
  if (FMaxI > FMinI)
    v = Round64(double(i - FMinI) * (200.0 / double(int64_t(FMaxI) - FMinI))) + 55;
  const uint8_t g = static_cast<uint8_t>(std::clamp<int64_t>(v, 0, 255));
  return MakeRGBA(g, g, g, uint8_t(kClrKindColor >> 24));
}

// ---------------------------------------------------------------- misc

void TScanPointsCatalog::SetVisible(bool v) {
  if (v && FCubes.empty() && FUpLayer->PointCount() == 0)
    return;
  FVisible = v;
  Fire(FOnVisible);
}

void TScanPointsCatalog::StopProc() {
  FPause = false;
  FStopProc = true;
}

bool TScanPointsCatalog::Modified() const {
  if (FMatrixChanged || FUpLayerModified)
    return true;
  for (auto &c : FCubes)
    if (c->Modified())
      return true;
  return false;
}

std::string TScanPointsCatalog::Name() const {
  std::string n = fs::path(FFileName).stem().string();
  if (n.find("~Qs~CB~") != std::string::npos)
    n = "ScanBuffer" + (n.size() > 7 ? n.substr(7) : std::string());
  return n;
}

std::string TScanPointsCatalog::LoftFileName() const {
  return fs::path(FFileName).replace_extension(".qps").string();
}

bool TScanPointsCatalog::LoftExist() const {
  std::error_code ec;
  return fs::exists(LoftFileName(), ec);
}

// ------------------------------------------------- the drawing's look at the file

namespace {

TScanPointsCatalog::TForeignWriteClock &ForeignWriteClock() {
  static TScanPointsCatalog::TForeignWriteClock clock;
  return clock;
}

} // namespace

TScanPointsCatalog::TForeignWriteClock TScanPointsCatalog::SetForeignWriteClock(TForeignWriteClock aClock) {
  TForeignWriteClock before = std::move(ForeignWriteClock());
  ForeignWriteClock() = std::move(aClock);
  return before;
}

bool TScanPointsCatalog::ForeignWriteSeen() {
  if (!FView.Valid() || !FFileIdentity.Valid || !FFileStamp.Valid)
    return false;
  TForeignWriteLook &look = FForeignLook;
  if (!(look.Base == FFileStamp) || look.BaseIdentity != FFileIdentity) {
    look = {};
    look.Base = FFileStamp;
    look.BaseIdentity = FFileIdentity;
    look.Name = {FFileIdentity, FFileStamp.Size, FFileStamp.ChangeNs};
  }
  if (look.Seen)
    return true;
  // A share may fetch the file's pages again at every open: a drawing (each
  // drag or wheel step) must cost no open, and a look no more than a stat.
  const std::chrono::steady_clock::time_point now =
      ForeignWriteClock() ? ForeignWriteClock()() : std::chrono::steady_clock::now();
  if (look.Looked && now - look.At < kForeignWriteLookInterval)
    return false;
  look.Looked = true;
  look.At = now;
  struct stat st {};
  // A file gone from the name lives on in the mapping.
  if (::stat(FFileName.c_str(), &st) != 0)
    return false;
  const TNameLook name{{uint64_t(st.st_dev), uint64_t(st.st_ino), true},
                       int64_t(st.st_size),
                       int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
  if (name == look.Name)
    return false;
  if (name.Identity != FFileIdentity) {
    look.Name = name;
    return false;
  }
  const TFileStamp stamp = FileStampOf(FFileName);
  if (!stamp.Valid)
    return false;
  if (stamp.Size != FFileStamp.Size || stamp.Header != FFileStamp.Header) {
    // A share that numbers files by path shows a file renamed over the name
    // as this one: the kept descriptor still reads the scan's own bytes,
    // which the mapping shows.
    std::string opened;
    if (stamp.Header != FFileStamp.Header && OpenedHeader(opened) && opened == FFileStamp.Header) {
      look.Name = name;
      return false;
    }
    look.Seen = true;
    look.CutShort = stamp.Size < int64_t(FView.Size());
    return true;
  }
  // Touched only: the next looks compare with this time.
  look.Name = {name.Identity, stamp.Size, stamp.ChangeNs};
  return false;
}
