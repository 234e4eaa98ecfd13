#include "live_outputs.hpp"

#include <limits.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstring>

namespace frameio::live_outputs {

namespace {

// A file's directory and name are written only while it is unmarked, and
// read by the handler only while it is marked.
struct marked_file {
    std::atomic<bool> marked{};
    int directory{};
    char name[NAME_MAX + 1]{};
};

// All zero to begin with, so that the table costs a process nothing until a
// slot is used.
struct slot_state {
    std::atomic<bool> claimed{};
    marked_file temporary{};
    std::atomic<bool> in_place_marked{};
    int in_place_fd{};
};
static_assert(std::atomic<bool>::is_always_lock_free, "the signal handler reads these");

constinit std::array<slot_state, capacity> slots{};

}  // namespace

std::size_t claim()
{
    for (std::size_t slot = 0; slot < capacity; ++slot) {
        bool expected = false;
        if (slots[slot].claimed.compare_exchange_strong(expected, true)) {
            return slot;
        }
    }
    return no_slot;
}

void release(std::size_t slot)
{
    slots[slot].temporary.marked.store(false);
    slots[slot].in_place_marked.store(false);
    slots[slot].claimed.store(false);
}

void mark(std::size_t slot, int directory, const char* name)
{
    marked_file& entry = slots[slot].temporary;
    entry.directory = directory;
    std::strncpy(entry.name, name, sizeof entry.name - 1);
    entry.name[sizeof entry.name - 1] = '\0';
    entry.marked.store(true);
}

void unmark(std::size_t slot) { slots[slot].temporary.marked.store(false); }

void mark_in_place(std::size_t slot, int fd)
{
    slots[slot].in_place_fd = fd;
    slots[slot].in_place_marked.store(true);
}

void unmark_in_place(std::size_t slot) { slots[slot].in_place_marked.store(false); }

void undo_all()
{
    for (slot_state& state : slots) {
        if (!state.claimed.load()) {
            continue;
        }
        if (state.temporary.marked.load()) {
            ::unlinkat(state.temporary.directory, state.temporary.name, 0);
        }
        // Empty, never partial: a reader can tell an empty file from a frame.
        if (state.in_place_marked.load()) {
            (void)::ftruncate(state.in_place_fd, 0);
        }
    }
}

}  // namespace frameio::live_outputs
