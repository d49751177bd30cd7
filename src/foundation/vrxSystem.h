#pragma once
// What every unit takes for granted: the event types through which workers
// report errors and progress, and the program-wide storage mode of large
// arrays and rasters.
#include <cstdint>
#include <functional>
#include <utility>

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

// Where owners of large arrays and rasters keep them: 0 in memory-mapped
// temporary files, 1 in memory. 0 from start-up.
extern uint8_t StorageMode;
