#include "foundation/vrxArray.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <tuple>

#include "platform/PageBuffer.h"
#include "platform/System.h"

namespace {

constexpr int32_t cErrAlloc = 5001;
constexpr int32_t cErrFileShort = 5003;
constexpr int32_t cErrFileOpen = 5004;
constexpr int32_t cErrFileMap = 5005;
constexpr int32_t cErrView = 5006;

// Width * Height * BytePerCell in bytes; false for negative sizes or a product
// beyond 64 bits (sizes may come from file headers).
bool ArrayBytes(int32_t aWidth, int32_t aHeight, int32_t aBytePerCell, int64_t &aBytes) {
  if (aWidth < 0 || aHeight < 0 || aBytePerCell < 0)
    return false;
  int64_t line = int64_t(aWidth) * aBytePerCell;
  return !__builtin_mul_overflow(line, int64_t(aHeight), &aBytes);
}

} // namespace

// ---------------------------------------------------------------- TArray

void TArray::DoError(int32_t aErrorCode) {
  FErrorCode = aErrorCode;
  Fire(FOnError, aErrorCode);
}

namespace {

// Makes a file of aBytes bytes (zeros) under a name of its own beside aTarget
// and moves it over aTarget. The target is never truncated in place: a
// mapping of the old file (this array's or another's) keeps its pages, where
// truncation would end it with SIGBUS. aFill, when given, fills the mapped
// new file before the move; it returns 0 or an error code.
template <class F> int32_t ReplaceFile(const std::filesystem::path &aTarget, int64_t aBytes, F &&aFill) {
  platform::TReplacingFile out;
  auto fail = [&out](int32_t aCode) {
    out.Discard();
    return aCode;
  };
  {
    platform::TMappedFile file;
    if (!out.Create(aTarget) || !file.Open(out.Path(), platform::TFileAccess::ReadWrite))
      return fail(cErrFileOpen);
    if (aBytes > 0 && !file.Resize(aBytes))
      return fail(cErrFileMap);
    if (aBytes > 0) {
      platform::TMappedView dest = file.Map(0, aBytes, true);
      if (!dest.Valid())
        return fail(cErrView);
      if (const int32_t code = aFill(dest.Data()); code != 0)
        return fail(code);
    }
  }
  if (!out.Commit())
    return fail(cErrFileOpen);
  return 0;
}

} // namespace

bool TArray::CreateHardFile() {
  DoError(0);
  int64_t bytes = 0;
  if (!ArrayBytes(FWidth, FHeight, FBytePerCell, bytes)) {
    // No file of that size can exist.
    DoError(cErrFileMap);
    return false;
  }
  if (const int32_t code = ReplaceFile(FFileName, bytes, [](uint8_t *) { return 0; }); code != 0) {
    DoError(code);
    return false;
  }
  return true;
}

void TArray::Clear() {
  const size_t line = size_t(int64_t(FWidth) * FBytePerCell);
  if (line == 0)
    return;
  for (int32_t r = 0; r < FHeight; ++r) {
    uint8_t *row = GetScanLine(r);
    if (!row)
      return; // the row's code is already reported
    std::memset(row, 0, line);
  }
}

void TArray::FreeArray() {
  if (FMemArray) {
    CreateArray({}, 0, 0, 0);
    return;
  }
  // A file-backed array has no file to create for zero cells: releasing it is
  // closing it and forgetting its sizes, which is no failure.
  DoError(0);
  Close();
  FFileName.clear();
  FWidth = 0;
  FHeight = 0;
  FBytePerCell = 0;
}

void TArray::WriteToFile(const std::filesystem::path &aFileName) {
  DoError(0);
  int64_t bytes = 0;
  if (!ArrayBytes(FWidth, FHeight, FBytePerCell, bytes)) {
    DoError(cErrFileMap);
    return;
  }
  std::error_code ec;
  const bool ownFile = !FMemArray && !FFileName.empty() && std::filesystem::exists(aFileName, ec) &&
                       std::filesystem::equivalent(aFileName, FFileName, ec);
  const size_t line = size_t(int64_t(FWidth) * FBytePerCell);
  const int32_t code = ReplaceFile(aFileName, bytes, [&](uint8_t *aOut) -> int32_t {
    for (int32_t r = 0; r < FHeight; ++r, aOut += line) {
      const uint8_t *row = GetScanLine(r);
      if (!row)
        return cErrView;
      std::memcpy(aOut, row, line);
    }
    return 0;
  });
  if (code != 0) {
    DoError(code);
    return;
  }
  // An array that wrote onto its own file now maps the old, unnamed copy:
  // it maps the file under its name again, which holds the same cells.
  if (ownFile)
    if (auto *hard = dynamic_cast<TArrayHard *>(this))
      hard->Remap();
}

// ---------------------------------------------------------------- TArrayMem

TArrayMem::TArrayMem() { FMemArray = true; }

TArrayMem::~TArrayMem() {
  FOnError = nullptr;
  FOnProcChange = nullptr;
}

void TArrayMem::RFree::operator()(uint8_t *p) const { std::free(p); }

uint8_t *TArrayMem::GetScanLine(int32_t aRow) {
  if (aRow < 0 || aRow >= FHeight || FLine == 0)
    return nullptr;
  return FRows[size_t(aRow)];
}

void TArrayMem::Close() {
  FRows.clear();
  FRows.shrink_to_fit();
  FBlocks.clear();
  FBlocks.shrink_to_fit();
  FLine = 0;
  FWidth = 0;
  FHeight = 0;
}

void TArrayMem::CreateArray(const std::filesystem::path &aFileName, int32_t aWidth, int32_t aHeight,
                            int32_t aBytePerCell) {
  DoError(0);
  int64_t bytes = 0;
  // Zero pages are only promised, not given: more than the machine holds is
  // refused here rather than failing at some later write.
  if (!ArrayBytes(aWidth, aHeight, aBytePerCell, bytes) || uint64_t(bytes) > SIZE_MAX ||
      bytes > platform::PhysicalMemoryBytes()) {
    DoError(cErrAlloc);
    return;
  }
  const size_t oldRows = FRows.size();
  const size_t newRows = size_t(aHeight);
  const size_t newLine = size_t(int64_t(aWidth) * aBytePerCell);
  try {
    // Everything that can fail comes before the array changes.
    std::vector<uint8_t *> rows(newRows, nullptr);
    std::vector<TBlock> blocks;
    if (newLine == FLine && newRows >= oldRows) {
      // Only new rows: the kept rows stay where they are.
      blocks.reserve(FBlocks.size() + 1);
      if (newRows > oldRows && newLine > 0) {
        TBlock extra(static_cast<uint8_t *>(std::calloc(newRows - oldRows, newLine)), RFree{});
        if (!extra)
          throw std::bad_alloc();
        for (size_t r = oldRows; r < newRows; ++r)
          rows[r] = extra.get() + (r - oldRows) * newLine;
        blocks.push_back(std::move(extra));
      }
      std::copy(FRows.begin(), FRows.end(), rows.begin());
      for (TBlock &b : FBlocks)
        blocks.push_back(std::move(b));
    } else if (bytes > 0) {
      // A raster on huge pages too small for one is held whole as well:
      // its pages brought in by one call, not a fault each.
      const size_t total = newRows * newLine;
      const bool prefault = FHugePages && total >= (size_t(64) << 10) && total < (size_t(2) << 20);
      TBlock all(static_cast<uint8_t *>(prefault ? std::malloc(total) : std::calloc(newRows, newLine)), RFree{});
      if (!all)
        throw std::bad_alloc();
      if (prefault) {
        platform::PrefaultPages(all.get(), total);
        std::memset(all.get(), 0, total);
      }
      if (FHugePages)
        platform::AdviseHugePages(all.get(), total);
      const size_t kept = std::min(oldRows, newRows);
      const size_t keptLine = std::min(FLine, newLine);
      for (size_t r = 0; r < newRows; ++r) {
        rows[r] = all.get() + r * newLine;
        if (r < kept && keptLine > 0)
          std::memcpy(rows[r], FRows[r], keptLine);
      }
      blocks.push_back(std::move(all));
    }
    FRows = std::move(rows);
    FBlocks = std::move(blocks);
  } catch (const std::exception &) {
    DoError(cErrAlloc);
    return;
  }
  FLine = newLine;
  FWidth = aWidth;
  FHeight = aHeight;
  FBytePerCell = aBytePerCell;
  FFileName = aFileName;
}

TArrayMem::TPairPlace TArrayMem::PairPlace(int64_t aBoth) { return platform::HugePlaceOf(aBoth); }

void TArrayMem::CreatePair(TArrayMem &aFirst, const std::filesystem::path &aFirstName, TArrayMem &aSecond,
                           const std::filesystem::path &aSecondName, int32_t aWidth, int32_t aHeight,
                           int32_t aBytePerCell) {
  constexpr size_t kHugePage = size_t(2) << 20, kPrefaultBelow = size_t(64) << 20;
  int64_t bytes = 0;
  if (aFirst.FHugePages && &aFirst != &aSecond && ArrayBytes(aWidth, aHeight, aBytePerCell, bytes) && bytes > 0 &&
      uint64_t(bytes) <= SIZE_MAX / 4 && bytes <= platform::PhysicalMemoryBytes() / 2) {
    const size_t each = size_t(bytes), both = 2 * each;
    const size_t whole = (both + kHugePage - 1) / kHugePage * kHugePage;
    const TPairPlace place = PairPlace(int64_t(both));
    const bool one = place == TPairPlace::One, rounded = place == TPairPlace::Whole;
    if (place != TPairPlace::Own) {
      try {
        auto *start = static_cast<uint8_t *>(one       ? platform::HugeHeadAllocate(kHugePage)
                                             : rounded ? platform::HugeAllocate(whole)
                                                       : platform::HugeHeadAllocate(both));
        if (!start)
          throw std::bad_alloc();
        // Fresh pages from the system: zero.
        const TBlock block(start, [one, rounded, whole, both](uint8_t *p) {
          if (one)
            platform::HugeHeadFree(p, kHugePage);
          else if (rounded)
            platform::HugeFree(p, whole);
          else
            platform::HugeHeadFree(p, both);
        });
        // A few megabytes are brought in by one call, as a single raster of
        // them would be, not a fault a small page; larger ones by their user.
        if (!one && !rounded && both < kPrefaultBelow)
          platform::PrefaultPages(start, both);
        const size_t line = size_t(int64_t(aWidth) * aBytePerCell);
        std::vector<uint8_t *> first(static_cast<size_t>(aHeight)), second(static_cast<size_t>(aHeight));
        for (size_t r = 0; r < size_t(aHeight); ++r) {
          first[r] = start + r * line;
          second[r] = start + each + r * line;
        }
        std::vector<TBlock> firstBlocks{block}, secondBlocks{block};
        for (auto [a, rows, blocks, name] : {std::tuple{&aFirst, &first, &firstBlocks, &aFirstName},
                                             std::tuple{&aSecond, &second, &secondBlocks, &aSecondName}}) {
          a->DoError(0);
          a->FRows = std::move(*rows);
          a->FBlocks = std::move(*blocks);
          a->FLine = line;
          a->FWidth = aWidth;
          a->FHeight = aHeight;
          a->FBytePerCell = aBytePerCell;
          a->FFileName = *name;
        }
        return;
      } catch (const std::exception &) {
        // Each on its own below.
      }
    }
  }
  aFirst.CreateArray(aFirstName, aWidth, aHeight, aBytePerCell);
  if (aFirst.ErrorCode() == 0)
    aSecond.CreateArray(aSecondName, aWidth, aHeight, aBytePerCell);
}

uint8_t *TArrayMem::NewScanLine() {
  DoError(0);
  if (FHeight == INT32_MAX) {
    DoError(cErrAlloc);
    return nullptr;
  }
  try {
    // Room first, growing geometrically, so the appends below cannot throw.
    if (FRows.size() == FRows.capacity())
      FRows.reserve(FRows.size() * 2 + 16);
    if (FBlocks.size() == FBlocks.capacity())
      FBlocks.reserve(FBlocks.size() * 2 + 16);
    uint8_t *row = nullptr;
    if (FLine > 0) {
      TBlock b(static_cast<uint8_t *>(std::calloc(1, FLine)), RFree{});
      if (!b)
        throw std::bad_alloc();
      row = b.get();
      FBlocks.push_back(std::move(b));
    }
    FRows.push_back(row);
  } catch (const std::exception &) {
    DoError(cErrAlloc);
    return nullptr;
  }
  ++FHeight;
  return GetScanLine(FHeight - 1);
}

// ---------------------------------------------------------------- TArrayHard

TArrayHard::TArrayHard() { FMemArray = false; }

void TArrayHard::CreateArray(const std::filesystem::path &aFileName, int32_t aWidth, int32_t aHeight,
                             int32_t aBytePerCell) {
  SetGeometry(aFileName, aWidth, aHeight, aBytePerCell);
  if (CreateHardFile())
    OpenMapping();
}

void TArrayHard::OpenHardArray(const std::filesystem::path &aFileName, int32_t aWidth, int32_t aHeight,
                               int32_t aBytePerCell) {
  SetGeometry(aFileName, aWidth, aHeight, aBytePerCell);
  OpenMapping();
}

void TArrayHard::SetGeometry(const std::filesystem::path &aFileName, int32_t aWidth, int32_t aHeight,
                             int32_t aBytePerCell) {
  DoError(0);
  Close();
  FFileName = aFileName;
  FWidth = aWidth;
  FHeight = aHeight;
  FBytePerCell = aBytePerCell;
  FBytePerLine = int64_t(aWidth) * aBytePerCell;
}

uint8_t *TArrayHard::NewScanLine() {
  DoError(0);
  int64_t bytes = 0;
  if (FHeight == INT32_MAX || !ArrayBytes(FWidth, FHeight + 1, FBytePerCell, bytes)) {
    DoError(cErrFileMap);
    return nullptr;
  }
  // Grow the file while the old mapping stays in place, so a failure leaves the
  // array as it was.
  int64_t oldSize = -1; // the file's size before it grew, -1 when it did not
  {
    platform::TMappedFile file;
    if (!file.Open(FFileName, platform::TFileAccess::ReadWrite)) {
      DoError(cErrFileOpen);
      return nullptr;
    }
    const int64_t size = file.Size();
    if (size < 0) {
      DoError(cErrFileOpen);
      return nullptr;
    }
    // A file already longer than the array keeps its bytes, as mapping it
    // larger would.
    if (size < bytes) {
      if (!file.Resize(bytes)) {
        DoError(cErrFileMap);
        return nullptr;
      }
      oldSize = size;
    }
  }
  ++FHeight;
  OpenMapping();
  if (FState != TFileState::fsOpen) {
    // The file goes back to its size and the old rows come back as they were.
    const int32_t code = FErrorCode;
    --FHeight;
    if (oldSize >= 0) {
      platform::TMappedFile file;
      if (file.Open(FFileName, platform::TFileAccess::ReadWrite))
        file.Resize(oldSize);
    }
    OpenMapping();
    DoError(code);
    return nullptr;
  }
  return GetScanLine(FHeight - 1);
}

void TArrayHard::Remap() { OpenMapping(); }

// ---------------------------------------------------------------- TArrayHardLine

TArrayHardLine::~TArrayHardLine() {
  FOnError = nullptr;
  FOnProcChange = nullptr;
  Close();
}

void TArrayHardLine::OpenMapping() {
  Close();
  platform::TMappedFile file;
  if (!file.Open(FFileName, platform::TFileAccess::ReadWrite)) {
    DoError(cErrFileOpen);
    return;
  }
  FFileSize = file.Size();
  if (FFileSize < 0) {
    DoError(cErrFileOpen);
    return;
  }
  int64_t bytes = 0;
  if (!ArrayBytes(FWidth, FHeight, FBytePerCell, bytes) || bytes > FFileSize) {
    DoError(cErrFileShort);
    return;
  }
  // On a 64-bit address space the whole file is mapped once; a row is then an
  // offset into it, and a row that straddles any page boundary is whole.
  FHardStart = file.MapAll(true);
  if (!FHardStart.Valid()) {
    DoError(cErrFileMap);
    return;
  }
  FState = TFileState::fsOpen; // the file handle closes here; the mapping stays
}

uint8_t *TArrayHardLine::GetScanLine(int32_t aRow) {
  if (FState != TFileState::fsOpen || aRow < 0 || aRow >= FHeight) {
    DoError(cErrView);
    return nullptr;
  }
  return FHardStart.Data() + aRow * FBytePerLine;
}

void TArrayHardLine::Close() {
  FHardStart.Release();
  FState = TFileState::fsClose;
}
