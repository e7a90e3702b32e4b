// os::mapped_guard: read-only file mappings that survive their file shrinking under them.
//
// Reading a page of a file mapping past the file's current end raises SIGBUS, and a file may be
// truncated by another process at any moment while it is mapped. A guarded region answers such a
// read with zeros instead: a process-wide SIGBUS handler (installed once, on the first guard)
// maps anonymous zero pages over the rest of the region the fault is in, marks the region damaged
// and returns, so the read goes on and sees zeros. A reader of a guarded region checks
// region_intact() once it has used the bytes: a damaged region may have given zeros for any part
// of it, so what was computed from it is not to be trusted.
//
// A SIGBUS outside every guarded region goes to the handler that was there before (or, when that
// was the default, ends the process as SIGBUS always did). The registry is a fixed table of slots
// written with atomics only, so regions may be guarded and released from any thread while a fault
// is being handled on another. A child made by fork keeps the handler and the table; exec resets
// the handler.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vellix::os {

// Guards the mapping [begin, begin + bytes) (page aligned at begin, as mmap gives it): the slot
// that names it, or -1 when every slot is taken or the handler could not be installed.
int guard_region(const void* begin, std::size_t bytes) noexcept;
// Ends the guard of a slot (before its region is unmapped). -1 is ignored.
void unguard_region(int slot) noexcept;
// Whether the slot's region never gave zeros for a page its file no longer had. -1 is intact.
bool region_intact(int slot) noexcept;
// Marks the slot's region damaged as a fault would: for a reader that found, reading the region's
// file by position, that the file no longer holds bytes of it. -1 is ignored.
void mark_region_damaged(int slot) noexcept;
// How many guarded regions have been damaged in this process so far.
std::uint64_t damaged_region_count() noexcept;

}  // namespace vellix::os
