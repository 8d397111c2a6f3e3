// MappedRead: reads of a file's mapping that survive the file being cut under them.
//
// A mapped page past the file's new end faults with SIGBUS, which ends the process. readMapped runs
// a read of one mapping with a bus error in that mapping turned into a false return, for the
// calling thread only. The SIGBUS action is process-wide, so it is installed once, on first use,
// and keeps the action it found for every other fault: a bus error outside a guarded read (another
// mapping, another thread) goes to that action, and by default still ends the process.
#pragma once

#include <cstddef>
#include <span>

namespace kovari::sys {

// Calls read(context) and returns true, or false when it touched a page of `mapping` that the file
// no longer has; `read` is then abandoned where it faulted, never unwound. So `read` must hold
// nothing that needs releasing while it runs (no allocation, lock or object with a destructor):
// a plain loop over the bytes. Not nested. Any thread.
[[nodiscard]] bool readMapped(std::span<const std::byte> mapping, void (*read)(void* context),
                              void* context);

}  // namespace kovari::sys
