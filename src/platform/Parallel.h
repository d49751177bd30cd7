#pragma once
// A small pool of worker threads for loops whose iterations are independent:
// the raster tools split their rows into column strips and run the strips
// side by side. The calling thread works too and gets control back only when
// every iteration is done, so progress, pause and stop stay on the caller
// between calls and no worker ever fires an event or pumps messages.
#include <cstdint>
#include <functional>

namespace platform {

// Threads a parallel loop uses, the caller included: the usable cores, at
// most 8, unless SetParallelThreads chose another count.
int32_t ParallelThreads();
// 0 goes back to the usable cores; 1 runs every loop on the caller alone.
void SetParallelThreads(int32_t aCount);

// Calls aBody(aIndex, aThread) once for each aIndex in 0 .. aCount - 1, where
// aThread (0 .. ParallelThreads() - 1) is the same for calls that never run
// at once, so a body can keep scratch memory per thread. Iterations go to the
// threads as they come free. Returns when all are done; the first exception
// a body threw is thrown again here, once the iterations under way ended. A call
// made while another loop runs (from a body or another thread) runs on its
// caller alone.
void ParallelFor(int32_t aCount, const std::function<void(int32_t, int32_t)> &aBody);

// Wakes the threads of the loops ahead of one that comes within about a
// millisecond, which they then start at once: a thread woken from sleep can
// start a loop a millisecond late. Nothing when a loop runs.
void WarmParallel();

} // namespace platform
