#pragma once

// The outputs not yet committed, kept where a signal handler can reach and
// undo them with async-signal-safe calls alone: for each, the files to
// remove (by their directory's descriptor and their name: the temporary file,
// and a file made only to be replaced) and a file written in place to empty.

#include <cstddef>

namespace frameio::live_outputs {

inline constexpr std::size_t capacity = 1024;
inline constexpr std::size_t no_slot = capacity;

// A slot of one's own, or no_slot when `capacity` outputs are live.
std::size_t claim();
void release(std::size_t slot);

// What a slot may have to remove.
enum class made { temporary, target };

// Marks the file `name` in `directory` (a descriptor, or AT_FDCWD) for
// removal; `name` is copied. A temporary file is marked before it is made, so
// that no signal can come between making and marking.
void mark(std::size_t slot, made file, int directory, const char* name);
void unmark(std::size_t slot, made file);

// Marks `fd`, a file written in place, for emptying.
void mark_in_place(std::size_t slot, int fd);
void unmark_in_place(std::size_t slot);

// Removes every marked file and empties every file marked in place.
// Async-signal-safe.
void undo_all();

}  // namespace frameio::live_outputs
