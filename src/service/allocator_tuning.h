// How the service process uses the C library's allocator. glibc hands a thread that finds
// every arena busy a new one, up to eight per core, and each arena keeps the memory freed
// into it for its own threads. With the service's many worker threads that is many
// arenas each holding free memory: under a load of 64 clients they held about two fifths
// of what the heap had taken from the system. One arena per core, and at least four,
// keeps about a sixth less resident memory under that load; no more threads than cores
// allocate at one time. An operator's MALLOC_ARENA_MAX, or glibc.malloc.arena_max in
// GLIBC_TUNABLES, takes precedence. (Handing free pages back with malloc_trim returned
// little: the free memory lies in pieces smaller than a page.)
//
// LimitAllocatorArenas is called once, at the start of main, before any thread exists.
#pragma once

#include <optional>

namespace service {

// The arena limit to set for `cores` processors, or none when the environment already
// sets one. `arena_max` and `tunables` are those environment variables (null when unset).
std::optional<int> ArenaLimit(unsigned cores, const char* arena_max, const char* tunables);

// Applies ArenaLimit to this process; returns the limit set, or 0 when none was set.
int LimitAllocatorArenas();

}  // namespace service
