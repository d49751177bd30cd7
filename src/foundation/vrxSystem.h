#pragma once
// What every unit takes for granted: the event types through which workers
// report errors and progress, typed views on large buffers, the program-wide
// storage mode of large arrays and rasters, a message-pumping delay, and small
// helpers for paths, folders, files, decimal separators and INI values.
//
// Paths are strings; a folder path ends with "/" where a helper says "with a
// separator". The decimal separator of the helpers that use one is the
// program-wide one of platform/Locale.h ("." unless the interface sets it).
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace platform {
class TIniFile;
}

// A bare notification (for example a changed range).
using TEvent = std::function<void()>;
// A worker's failure code: 0 none, 1 stopped by the user, else a code of the
// worker's class family.
using TErrorEvent = std::function<void(int32_t aErrorCode)>;
// A long operation or one of its steps starts; the code selects the text shown.
using TProcStartEvent = std::function<void(int32_t aProcCode)>;
// Progress of the current step in percent, 0..100.
using TProcChangeEvent = std::function<void(int32_t aProcPos)>;
// Progress of the step and of the whole, in percent.
using TProcChangeDoubleEvent = std::function<void(int32_t aSmallProcPos, int32_t aBigProcPos)>;
// A coded notice with one integer of information.
using TInfoEvent = std::function<void(int32_t aEventCode, int32_t aEventInfo)>;

// Fires an event when it has a subscriber; an empty event is simply not fired.
template <typename TEv, typename... TArgs> inline void Fire(const TEv &aEvent, TArgs &&...aArgs) {
  if (aEvent)
    aEvent(std::forward<TArgs>(aArgs)...);
}

// Whether a file-backed array or raster has its file open and mapped.
enum class TFileState : int { fsClose, fsOpen };

// Where owners of large arrays and rasters keep them: 0 in memory-mapped
// temporary files, 1 in memory. 0 from start-up.
extern uint8_t StorageMode;

// Typed views on large buffers that other code allocates. The array types give
// the index bounds; the pointer types point at the first element, so a view
// is indexed directly (p[i]) and never owns its memory.
constexpr int64_t WordArrayOfDoubleCount = 65536;
constexpr int64_t Array28bitCount = 268435456;
constexpr int64_t Array30bitCount = 1073741824;
using TWordArrayOfDouble = double[WordArrayOfDoubleCount];
using PWordArrayOfDouble = double *;
using T28bitArrayOfCardinal = uint32_t[Array28bitCount];
using P28bitArrayOfCardinal = uint32_t *;
using T28bitArrayOfInteger = int32_t[Array28bitCount];
using P28bitArrayOfInteger = int32_t *;
using T30bitArrayOfByte = uint8_t[Array30bitCount];
using P30bitArrayOfByte = uint8_t *;

// Waits while keeping the user interface live: pending messages are handled
// (platform::ProcessMessages) until the interval has passed. Runs on the
// user-interface thread; handlers of other messages run inside the wait.
class TDelay {
public:
  TDelay() = default;
  // Returns after at least aInterval milliseconds; messages are pumped at
  // least once, also for an interval of 0 or less.
  void Delay(int32_t aInterval);

private:
  std::chrono::steady_clock::time_point FTimer; // the deadline of the running wait
};

// 1 in a 64-bit process, 0 in a 32-bit one: with 1 rasters, masks and work
// arrays stay in memory whatever their size.
inline constexpr uint8_t ApplicationPlatform = sizeof(void *) == 8 ? 1 : 0;

// The bytes the heap holds from the system (the main and the other malloc
// arenas plus large blocks mapped on their own, from mallinfo2), saturated at
// the 32-bit maximum. Callers compare it with a budget before large
// allocations.
uint32_t GetTotalAddrSpace();
// The system's temporary folder with a trailing "/".
std::string GetTempDir();
// The kernel's version numbers; False leaves the outputs untouched.
bool GetOSVersion(int32_t &aMajor, int32_t &aMinor, int32_t &aBuild);

// round(aValue * 10^N) / 10^N with ties to even; N is taken within 0..9.
double RoundToDecimals(double aValue, int32_t aDecimals);
// aValue rounded to N decimals (ties to even) in the general text form, with
// the program's decimal separator always present and N digits after it:
// (3.1, 2) gives "3.10", (3.1, 0) gives "3.". N is taken within 0..9.
std::string FloatToStrDecimals(double aValue, int32_t aDecimals);
// A copy of aText whose first program decimal separator is replaced by aChar.
std::string ReplaceDecimalSeparator(const std::string &aText, char aChar);
// A copy of aText in which the first "," and then the first "." are each
// replaced by the program's decimal separator.
std::string NormalizeDecimalSeparator(const std::string &aText);
// A number stored in an INI file, written with "." and read accepting "," or
// "."; a missing or unreadable value gives the default.
double ReadIniFloat(const platform::TIniFile &aIni, const std::string &aSection, const std::string &aKey,
                    double aDefault);
// Writes aValue with up to 15 significant digits and "." as the separator.
void WriteIniFloat(platform::TIniFile &aIni, const std::string &aSection, const std::string &aKey,
                   double aValue);

// Below 0 gives 0, above 255 gives 255.
inline uint8_t ClampToByte(int32_t aValue) {
  return static_cast<uint8_t>(aValue < 0 ? 0 : (aValue > 255 ? 255 : aValue));
}
// The time of day of a date-time (days) in seconds: fractional part x 86400.
double SecondsOfDay(double aDateTime);

// Appends "/" to a non-empty path that lacks it; an empty path stays empty.
std::string AddBackslash(const std::string &aPath);
// Drops one trailing "/", then keeps everything up to and including the last
// "/"; empty when there is none.
std::string GetParentDir(const std::string &aPath);
// 1-based position of the last occurrence of aSubText in aText, 0 when none.
int32_t LastPos(const std::string &aSubText, const std::string &aText);
// aPath relative to the folder aBase ("../" for each level climbed).
std::string GetRelativePath(const std::string &aBase, const std::string &aPath);
// The extension of the aIndex-th (from 1) mask of a file-dialog filter
// "description|*.ext|description|*.ext|"; empty when the filter has no such
// pair or the mask is not followed by "|".
std::string GetFilterExt(const std::string &aFilter, int32_t aIndex);
// Every entry of aFolder (and, unless aTopOnly, of its sub-folders first)
// whose name matches the mask, as folder + name, in listing order (by name,
// ignoring case). "." and ".." are never listed. A missing folder gives an
// empty list.
void FindFiles(const std::string &aFolder, const std::string &aMask, std::vector<std::string> &aList,
               bool aTopOnly);
// Deletes a folder (given with a trailing "/") with everything in it. Links
// are removed as links: what they point at is left alone. True when the
// folder itself is gone.
bool DeleteDirectory(const std::string &aFolder);
// Copies a file, replacing the destination. The copy is written beside the
// destination and renamed over it once whole, so on any failure (a short
// write included) the destination is as it was and no part of the copy is
// left. Copying a file onto itself fails without touching it.
bool CopyFileByBlocks(const std::string &aSource, const std::string &aDestination);
// TDelay::Delay on a fresh object.
void DelayMs(int32_t aMilliseconds);
