#include "live_outputs.hpp"

#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstring>

namespace frameio::live_outputs {

namespace {

// A slot's directory and name are written only while it is unmarked, and read
// by the handler only while it is marked.
struct slot_state {
    std::atomic<bool> claimed{false};
    std::atomic<bool> temporary_marked{false};
    std::atomic<int> in_place_fd{-1};
    int directory = AT_FDCWD;
    char name[NAME_MAX + 1];
};
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free,
              "the signal handler reads these");

std::array<slot_state, capacity> slots;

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
    slots[slot].temporary_marked.store(false);
    slots[slot].in_place_fd.store(-1);
    slots[slot].claimed.store(false);
}

void mark_temporary(std::size_t slot, int directory, const char* name)
{
    slot_state& state = slots[slot];
    state.directory = directory;
    std::strncpy(state.name, name, sizeof state.name - 1);
    state.name[sizeof state.name - 1] = '\0';
    state.temporary_marked.store(true);
}

void unmark_temporary(std::size_t slot) { slots[slot].temporary_marked.store(false); }

void mark_in_place(std::size_t slot, int fd) { slots[slot].in_place_fd.store(fd); }

void unmark_in_place(std::size_t slot) { slots[slot].in_place_fd.store(-1); }

void undo_all()
{
    for (slot_state& state : slots) {
        if (!state.claimed.load()) {
            continue;
        }
        if (state.temporary_marked.load()) {
            ::unlinkat(state.directory, state.name, 0);
        }
        // Empty, never partial: a reader can tell an empty file from a frame.
        if (const int fd = state.in_place_fd.load(); fd >= 0) {
            (void)::ftruncate(fd, 0);
        }
    }
}

}  // namespace frameio::live_outputs
