/*
 * Wraps a POSIX descriptor and shared mmap regions of it. TMappedFile opens or creates only
 * regular files and sizes, writes, syncs and copies them; Map hands out a TMappedView that owns
 * one mapping, aligned down to the page size, with FData at the requested offset. A view holds no
 * descriptor, so it outlives the file's Close, and Rebind maps the file now at the same path over
 * it in place. Failures return false or an empty view and leave an errno value in FLastErrno.
 */
#include "platform/FileMapping.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace platform {

// Computed once; 4096 is used if sysconf cannot report the page size. mmap offsets must be
// multiples of this value.
int64_t MappingGranularity() {
  static const int64_t g = [] {
    long p = sysconf(_SC_PAGESIZE);
    return p > 0 ? static_cast<int64_t>(p) : int64_t(4096);
  }();
  return g;
}

TMappedView::~TMappedView() { Release(); }

TMappedView::TMappedView(TMappedView &&aOther) noexcept { *this = std::move(aOther); }

// This view's own mapping is unmapped first; the other view is left empty so its destructor unmaps
// nothing.
TMappedView &TMappedView::operator=(TMappedView &&aOther) noexcept {
  if (this != &aOther) {
    Release();
    FBase = std::exchange(aOther.FBase, nullptr);
    FMapLength = std::exchange(aOther.FMapLength, 0);
    FData = std::exchange(aOther.FData, nullptr);
    FSize = std::exchange(aOther.FSize, 0);
    FOffset = std::exchange(aOther.FOffset, 0);
    FWritable = std::exchange(aOther.FWritable, false);
  }
  return *this;
}

// A read-only view has nothing to write back and only reports whether it is mapped. msync covers
// the whole mapping, including the bytes before FData.
bool TMappedView::Flush() {
  if (!FBase || !FWritable)
    return FBase != nullptr;
  return msync(FBase, FMapLength, MS_SYNC) == 0;
}

// Only pages lying wholly inside the range are dropped: the start is rounded up, the end down.
// With 4096-byte pages, FData 100 bytes past a page start, aOffset 0 and aLength 10000, from is
// that page plus 4096 and to is plus 8192, so one page goes; later reads fault it in again from
// the file.
void TMappedView::Discard(int64_t aOffset, int64_t aLength) {
  if (!FData || aOffset < 0 || aLength <= 0 || uint64_t(aOffset) >= FSize)
    return;
  const uint64_t page = uint64_t(MappingGranularity());
  const uint64_t end = std::min<uint64_t>(FSize, uint64_t(aOffset) + uint64_t(aLength));
  const uintptr_t from = (reinterpret_cast<uintptr_t>(FData) + uint64_t(aOffset) + page - 1) / page * page;
  const uintptr_t to = (reinterpret_cast<uintptr_t>(FData) + end) / page * page;
  if (to > from)
    madvise(reinterpret_cast<void *>(from), to - from, MADV_DONTNEED);
}

void TMappedView::Release() {
  if (FBase)
    munmap(FBase, FMapLength);
  FBase = nullptr;
  FMapLength = 0;
  FData = nullptr;
  FSize = 0;
  FOffset = 0;
  FWritable = false;
}

// Address, length and offset stay the same, so pointers into the view remain valid. The path is
// opened again, so the mapping follows whatever file the path names now, which must still hold the
// whole range; the new mapping keeps its own reference after the descriptor is closed.
bool TMappedView::Rebind(const TMappedFile &aFile) {
  if (!FBase || !aFile.IsOpen() || (FWritable && aFile.Access() != TFileAccess::ReadWrite))
    return false;
  const int64_t size = aFile.Size();
  if (size < 0 || FOffset > size || int64_t(FSize) > size - FOffset)
    return false;
  const int fd = ::open(aFile.Path().c_str(), (FWritable ? O_RDWR : O_RDONLY) | O_CLOEXEC);
  if (fd < 0)
    return false;
  const int64_t base = FOffset - FOffset % MappingGranularity();
  void *p = mmap(nullptr, FMapLength, PROT_READ | (FWritable ? PROT_WRITE : 0), MAP_SHARED, fd,
                 static_cast<off_t>(base));
  ::close(fd);
  if (p == MAP_FAILED)
    return false;
  // Moving the new mapping over the old one replaces it in one step; on
  // failure the old one is left as it was.
  void *q = mremap(p, FMapLength, FMapLength, MREMAP_MAYMOVE | MREMAP_FIXED, FBase);
  if (q == MAP_FAILED) {
    munmap(p, FMapLength);
    return false;
  }
  return true;
}

// Device and inode of the file a path names now; compared with Identity of an open file, it tells
// whether the path still leads to that file. Empty when stat fails.
TFileIdentity FileIdentityOf(const std::filesystem::path &aPath) {
  struct stat st{};
  if (stat(aPath.c_str(), &st) != 0)
    return {};
  return {uint64_t(st.st_dev), uint64_t(st.st_ino), true};
}

TFileIdentity TMappedFile::Identity() const {
  struct stat st{};
  if (FFd < 0 || fstat(FFd, &st) != 0)
    return {};
  return {uint64_t(st.st_dev), uint64_t(st.st_ino), true};
}

TMappedFile::~TMappedFile() { Close(); }

TMappedFile::TMappedFile(TMappedFile &&aOther) noexcept { *this = std::move(aOther); }

TMappedFile &TMappedFile::operator=(TMappedFile &&aOther) noexcept {
  if (this != &aOther) {
    Close();
    FFd = std::exchange(aOther.FFd, -1);
    FAccess = aOther.FAccess;
    FPath = std::move(aOther.FPath);
    FLastErrno = aOther.FLastErrno;
  }
  return *this;
}

namespace {

// Opens aPath only when it is a regular file. O_NONBLOCK keeps the open of a
// pipe (or a device) from waiting for a peer; the type is then checked on the
// descriptor itself, so a file swapped after a check by name cannot slip in.
int OpenRegularFile(const std::filesystem::path &aPath, int aFlags, int &aErrno) {
  const int fd = ::open(aPath.c_str(), aFlags | O_NONBLOCK | O_CLOEXEC, 0644);
  if (fd < 0) {
    aErrno = errno;
    return -1;
  }
  struct stat st {};
  int e = 0;
  if (fstat(fd, &st) != 0)
    e = errno;
  else if (!S_ISREG(st.st_mode))
    e = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
  if (e != 0) {
    aErrno = e;
    ::close(fd);
    return -1;
  }
  // Plain blocking I/O from here on.
  const int fl = fcntl(fd, F_GETFL);
  if (fl < 0 || fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) != 0) {
    aErrno = errno;
    ::close(fd);
    return -1;
  }
  return fd;
}

} // namespace

// Closing first means a failed Open leaves the object closed, with the reason in FLastErrno.
bool TMappedFile::Open(const std::filesystem::path &aPath, TFileAccess aAccess) {
  Close();
  const int fd = OpenRegularFile(aPath, aAccess == TFileAccess::ReadWrite ? O_RDWR : O_RDONLY, FLastErrno);
  if (fd < 0)
    return false;
  FFd = fd;
  FAccess = aAccess;
  FPath = aPath;
  return true;
}

bool TMappedFile::Create(const std::filesystem::path &aPath, int64_t aSize) {
  Close();
  if (aSize < 0) {
    FLastErrno = EINVAL;
    return false;
  }
  // O_TRUNC leaves anything but a regular file as it is; only the size is set below.
  const int fd = OpenRegularFile(aPath, O_RDWR | O_CREAT, FLastErrno);
  if (fd < 0)
    return false;
  if (ftruncate(fd, 0) != 0) {
    FLastErrno = errno;
    ::close(fd);
    return false;
  }
  FFd = fd;
  FAccess = TFileAccess::ReadWrite;
  FPath = aPath;
  // When the size cannot be reserved the file is closed and removed; the errno from Resize is kept
  // across Close and remove.
  if (aSize > 0 && !Resize(aSize)) {
    int e = FLastErrno;
    Close();
    std::error_code ec;
    std::filesystem::remove(aPath, ec);
    FLastErrno = e;
    return false;
  }
  return true;
}

void TMappedFile::Close() {
  if (FFd >= 0)
    ::close(FFd);
  FFd = -1;
}

int64_t TMappedFile::Size() const {
  if (FFd < 0)
    return -1;
  struct stat st {};
  if (fstat(FFd, &st) != 0) {
    FLastErrno = errno;
    return -1;
  }
  return static_cast<int64_t>(st.st_size);
}

// Growing reserves blocks with posix_fallocate, which returns its error number rather than setting
// errno; old size 100 and new size 4196 reserve 4096 bytes from offset 100. Shrinking truncates;
// an equal size changes nothing.
bool TMappedFile::Resize(int64_t aNewSize) {
  if (FFd < 0 || FAccess != TFileAccess::ReadWrite || aNewSize < 0) {
    FLastErrno = EBADF;
    return false;
  }
  int64_t old = Size();
  if (old < 0)
    return false;
  if (aNewSize > old) {
    int r = posix_fallocate(FFd, old, aNewSize - old);
    if (r == EOPNOTSUPP || r == EINVAL) {
      // Filesystems without fallocate: extend and touch nothing; the size
      // still grows, only the early ENOSPC guarantee is lost.
      if (ftruncate(FFd, aNewSize) != 0) {
        FLastErrno = errno;
        return false;
      }
    } else if (r != 0) {
      FLastErrno = r;
      // Leave the file as it was: a partly reserved tail is of no use.
      if (ftruncate(FFd, old) != 0) { /* the original error is what matters */ }
      return false;
    }
    return true;
  }
  if (aNewSize < old && ftruncate(FFd, aNewSize) != 0) {
    FLastErrno = errno;
    return false;
  }
  return true;
}

bool TMappedFile::WriteAt(int64_t aOffset, const void *aData, size_t aSize) {
  if (FFd < 0 || FAccess != TFileAccess::ReadWrite || aOffset < 0) {
    FLastErrno = EBADF;
    return false;
  }
  const auto *p = static_cast<const uint8_t *>(aData);
  // Loops over short writes and retries after EINTR; a write of 0 bytes is reported as EIO so the
  // loop cannot spin. pwrite leaves the descriptor's offset alone.
  while (aSize > 0) {
    const ssize_t n = ::pwrite(FFd, p, aSize, static_cast<off_t>(aOffset));
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0) {
      FLastErrno = n < 0 ? errno : EIO;
      return false;
    }
    p += n;
    aOffset += n;
    aSize -= size_t(n);
  }
  return true;
}

bool TMappedFile::Sync() {
  if (FFd < 0) {
    FLastErrno = EBADF;
    return false;
  }
  if (::fsync(FFd) != 0) {
    FLastErrno = errno;
    return false;
  }
  return true;
}

// The destination must be open for writing and empty. Permission bits are copied first, then a
// block-sharing clone is tried; if it fails or gives another size, Resize reserves the space and
// copy_file_range copies the bytes.
bool TMappedFile::CopyFrom(const TMappedFile &aSource) {
  if (FFd < 0 || aSource.FFd < 0 || FAccess != TFileAccess::ReadWrite) {
    FLastErrno = EBADF;
    return false;
  }
  struct stat st {};
  if (fstat(aSource.FFd, &st) != 0) {
    FLastErrno = errno;
    return false;
  }
  const int64_t size = static_cast<int64_t>(st.st_size);
  // Size() gives -1 when fstat fails, which also fails this test.
  if (Size() != 0) {
    FLastErrno = EINVAL;
    return false;
  }
  if (fchmod(FFd, st.st_mode & 07777) != 0) {
    FLastErrno = errno;
    return false;
  }
#ifdef FICLONE
  // Shared blocks: no byte is copied, whatever the size.
  if (ioctl(FFd, FICLONE, aSource.FFd) == 0 && Size() == size)
    return true;
#endif
  if (!Resize(size))
    return false;
  loff_t in = 0, out = 0;
  while (in < size) {
    // copy_file_range advances in and out itself; 0 bytes before the end is reported as EIO so the
    // loop cannot spin.
    const ssize_t n = ::copy_file_range(aSource.FFd, &in, FFd, &out, static_cast<size_t>(size - in), 0);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0) {
      FLastErrno = n < 0 ? errno : EIO;
      return false;
    }
  }
  return true;
}

// The range must lie inside the file's current size. mmap needs a page-aligned offset, so the
// mapping starts at the page below aOffset and FData skips the lead: pages of 4096, aOffset 10000
// and aLength 500 give base 8192, lead 1808 and a 2308-byte mapping.
TMappedView TMappedFile::Map(int64_t aOffset, int64_t aLength, bool aWritable) {
  TMappedView v;
  if (FFd < 0 || aOffset < 0 || aLength <= 0) {
    FLastErrno = EINVAL;
    return v;
  }
  if (aWritable && FAccess != TFileAccess::ReadWrite) {
    FLastErrno = EACCES;
    return v;
  }
  int64_t size = Size();
  if (size < 0 || aOffset > size || aLength > size - aOffset) {
    FLastErrno = ERANGE;
    return v;
  }
  const int64_t g = MappingGranularity();
  const int64_t base = aOffset - aOffset % g;
  const int64_t lead = aOffset - base;
  const size_t len = static_cast<size_t>(aLength + lead);
  int prot = PROT_READ | (aWritable ? PROT_WRITE : 0);
  void *p = mmap(nullptr, len, prot, MAP_SHARED, FFd, static_cast<off_t>(base));
  if (p == MAP_FAILED) {
    FLastErrno = errno;
    return v;
  }
  v.FBase = p;
  v.FMapLength = len;
  v.FData = static_cast<uint8_t *>(p) + lead;
  v.FSize = static_cast<size_t>(aLength);
  v.FOffset = aOffset;
  v.FWritable = aWritable;
  return v;
}

// An empty file asks for length 0 and a closed one for -1; both are refused with EINVAL and an
// empty view.
TMappedView TMappedFile::MapAll(bool aWritable) { return Map(0, Size(), aWritable); }

} // namespace platform
