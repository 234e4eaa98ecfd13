#pragma once

// The outputs not yet committed, kept where a signal handler can reach and
// undo them with async-signal-safe calls alone: for each, the temporary file
// to remove (by its directory's descriptor and its name) and a file written
// in place to empty.

#include <cstddef>

namespace frameio::live_outputs {

inline constexpr std::size_t capacity = 1024;
inline constexpr std::size_t no_slot = capacity;

// A slot of one's own, or no_slot when `capacity` outputs are live.
std::size_t claim();
void release(std::size_t slot);

// Marks the temporary file `name` in `directory` (a descriptor) for removal;
// `name` is copied. It is marked before it is made, so that no signal can
// come between making and marking.
void mark(std::size_t slot, int directory, const char* name);
void unmark(std::size_t slot);

// Marks `fd`, a file written in place, for emptying.
void mark_in_place(std::size_t slot, int fd);
void unmark_in_place(std::size_t slot);

// Removes every marked file and empties every file marked in place.
// Async-signal-safe.
void undo_all();

}  // namespace frameio::live_outputs
