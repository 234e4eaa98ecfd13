#pragma once

// Memory for a band's samples, each thread's, in pages as large as the
// system gives where it can: a thread's first pass over a band then takes a
// few page faults, not hundreds, which side by side wait on each other in
// the kernel, and freeing it is as quick.

#include <cstddef>
#include <cstdint>

#include "rawformat/packed_groups.hpp"

namespace rawframe {

class band_memory {
public:
    // Room for `samples`, left unset; throws std::bad_alloc without it.
    explicit band_memory(std::size_t samples);
    ~band_memory();
    band_memory(const band_memory&) = delete;
    band_memory& operator=(const band_memory&) = delete;

    rawformat::sample* get() const { return samples_; }

private:
    void* mapped_;
    std::size_t mapped_bytes_;
    rawformat::sample* samples_;
};

}  // namespace rawframe
