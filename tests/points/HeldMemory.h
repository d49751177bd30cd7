#pragma once
// The bytes the program holds from the allocator and in anonymous mappings
// of its own, counted at every allocation and mapping, and their
// high-water mark: the most a piece of work holds at once, the same at
// every repetition. (The resident memory the kernel reports also holds
// what the allocator kept of freed chunks, which depends on the work
// before, and leaves out pages taken and never touched.) Linked into a
// program, HeldMemory.cpp takes the place of the C library's allocation
// functions, which it calls.
#include <cstdint>

namespace heldmemory {
// Held now.
int64_t Held();
// The most held since the last ResetMark.
int64_t Mark();
// The mark from now on: what is held now.
void ResetMark();
} // namespace heldmemory
