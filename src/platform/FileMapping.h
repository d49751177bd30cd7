#pragma once
// Memory-mapped files over POSIX mmap: the one way large catalogs, rasters and
// arrays reach their bytes. A view never extends past the file's real size
// (reading a mapping past the end of a file is SIGBUS on Linux), and a file is
// grown with posix_fallocate before it is written through a mapping, so a full
// disk surfaces as an error here rather than as a signal later.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

namespace platform {

enum class TFileAccess : int { ReadOnly, ReadWrite };

// Which file a name or an open file is (device and inode): a file replaced
// under the same name, renamed over or deleted and made again, is another.
struct TFileIdentity {
  uint64_t Device = 0;
  uint64_t Inode = 0;
  bool Valid = false; // false: no such file
  bool operator==(const TFileIdentity &) const = default;
};
// The file aPath names now (invalid when there is none).
TFileIdentity FileIdentityOf(const std::filesystem::path &aPath);

class TMappedFile;

// A mapped window of a file. Owns the mapping; moving transfers it.
class TMappedView {
public:
  TMappedView() = default;
  ~TMappedView();
  TMappedView(TMappedView &&aOther) noexcept;
  TMappedView &operator=(TMappedView &&aOther) noexcept;
  TMappedView(const TMappedView &) = delete;
  TMappedView &operator=(const TMappedView &) = delete;

  bool Valid() const { return FData != nullptr; }
  // First byte of the requested window (not of the page-aligned mapping).
  uint8_t *Data() const { return FData; }
  size_t Size() const { return FSize; }
  int64_t Offset() const { return FOffset; }
  bool Writable() const { return FWritable; }
  // Writes dirty pages back to the file (msync); false on failure.
  bool Flush();
  // Lets the pages of bytes [aOffset, aOffset + aLength) of the view go from
  // this process's memory (the whole pages inside the range). The file keeps
  // its bytes, written ones included (they stay in the page cache), and a
  // later access reads them back: a long pass over a large file then holds
  // only the pages it is at.
  void Discard(int64_t aOffset, int64_t aLength);
  void Release();
  // Puts the same window of aFile in place of this view's file, at the same
  // address, so that pointers into the view stay good (aFile holds the same
  // bytes, e.g. a copy). False, with the view as it was, when aFile cannot
  // be mapped so (too short, or not writable for a writable view).
  bool Rebind(const TMappedFile &aFile);

private:
  friend class TMappedFile;
  void *FBase = nullptr;   // page-aligned start of the mapping
  size_t FMapLength = 0;   // length of the page-aligned mapping
  uint8_t *FData = nullptr;
  size_t FSize = 0;
  int64_t FOffset = 0;
  bool FWritable = false;
};

// An open file that hands out mapped views.
class TMappedFile {
public:
  TMappedFile() = default;
  ~TMappedFile();
  TMappedFile(TMappedFile &&aOther) noexcept;
  TMappedFile &operator=(TMappedFile &&aOther) noexcept;
  TMappedFile(const TMappedFile &) = delete;
  TMappedFile &operator=(const TMappedFile &) = delete;

  // Opens an existing file. False (with LastErrno) when it cannot be opened.
  bool Open(const std::filesystem::path &aPath, TFileAccess aAccess);
  // Creates (or truncates) a read-write file and reserves aSize bytes on disk.
  bool Create(const std::filesystem::path &aPath, int64_t aSize);
  void Close();
  bool IsOpen() const { return FFd >= 0; }
  // The open descriptor (-1: none), still owned by this object.
  int Descriptor() const { return FFd; }
  TFileAccess Access() const { return FAccess; }
  const std::filesystem::path &Path() const { return FPath; }

  // The file's current size in bytes, or -1 when it cannot be read.
  int64_t Size() const;
  // Which file is open (invalid when none).
  TFileIdentity Identity() const;
  // Changes the file's size. Growing reserves the blocks on disk first
  // (posix_fallocate), so a full disk fails here with ENOSPC.
  bool Resize(int64_t aNewSize);

  // Writes aSize bytes at aOffset with plain writes (for long sequential
  // runs, which a mapping would fault in page by page). False on failure.
  bool WriteAt(int64_t aOffset, const void *aData, size_t aSize);
  // Makes the file's bytes and size durable on disk (fsync). False on failure.
  bool Sync();
  // Fills this file (open read-write and empty) with every byte of aSource
  // and gives it aSource's permission bits. The file system clones the
  // blocks where it can share them, else the kernel copies them, so the
  // bytes never pass through this process; the space is reserved before the
  // copy, so a full disk fails here with ENOSPC. False (LastErrno set) on
  // failure, and also where neither way works between the two files (the
  // caller then writes the bytes itself).
  bool CopyFrom(const TMappedFile &aSource);

  // Maps [aOffset, aOffset + aLength) of the file. Fails (invalid view) when
  // the window is empty, negative or reaches past the file's end. aWritable
  // needs a file opened read-write.
  TMappedView Map(int64_t aOffset, int64_t aLength, bool aWritable);
  // Maps the whole file (empty files cannot be mapped: invalid view).
  TMappedView MapAll(bool aWritable);

  // errno of the last failed call.
  int LastErrno() const { return FLastErrno; }

private:
  int FFd = -1;
  TFileAccess FAccess = TFileAccess::ReadOnly;
  std::filesystem::path FPath;
  mutable int FLastErrno = 0;
};

// The system's page/allocation granularity to which mapped views are aligned.
int64_t MappingGranularity();

} // namespace platform
