// How the service process uses the C library's allocator. glibc hands a thread that finds
// every arena busy a new one, up to eight per core, and each arena keeps the pages freed
// into it. With the service's many worker threads the freed pages spread over many
// arenas and stay resident, so resident memory creeps up under a steady load while the
// memory in use stays level. The service therefore keeps one arena per core (at least
// four), unless the operator chose a number through MALLOC_ARENA_MAX or
// glibc.malloc.arena_max in GLIBC_TUNABLES, and now and then hands the whole free pages
// of every arena back to the system.
//
// LimitAllocatorArenas is called once, at the start of main, before any thread exists;
// ReleaseFreeMemory from any thread (the supervisor calls it at each database check).
#pragma once

#include <optional>

namespace service {

// The arena limit to set for `cores` processors, or none when the environment already
// sets one. `arena_max` and `tunables` are those environment variables (null when unset).
std::optional<int> ArenaLimit(unsigned cores, const char* arena_max, const char* tunables);

// Applies ArenaLimit to this process; returns the limit set, or 0 when none was set.
int LimitAllocatorArenas();

// Returns the whole pages that lie free in the allocator's arenas to the system; they
// are mapped again, zeroed, when next used.
void ReleaseFreeMemory();

}  // namespace service
