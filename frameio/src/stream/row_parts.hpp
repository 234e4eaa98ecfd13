#pragma once

// Keeping the part of an output row that lies inside a chunk: a row at a
// chunk's edge is made whole aside and only its part inside is copied.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

namespace frameio {

// The part of the `length` bytes at output offset `at` that lies inside the
// chunk [begin, end): `skip` bytes in, `kept` bytes long (none when outside).
struct row_part {
    std::uint64_t skip;
    std::size_t kept;
};

inline row_part part_inside(std::uint64_t at, std::uint64_t length, std::uint64_t begin, std::uint64_t end)
{
    const std::uint64_t first = std::max(at, begin);
    const std::uint64_t last = std::min(at + length, end);
    return first < last ? row_part{first - at, static_cast<std::size_t>(last - first)} : row_part{0, 0};
}

// Makes the `length` bytes of a row with `make(span)`, false when it fails,
// and puts their `part`, not empty, at `into`: made there when the row lies whole inside
// the chunk, else made in `whole` and the part copied.
template <typename Make>
bool make_part(row_part part, std::size_t length, std::uint8_t* into, std::span<std::uint8_t> whole, Make make)
{
    if (part.kept == length) {
        return make(std::span(into, length));
    }
    if (!make(whole.first(length))) {
        return false;
    }
    std::memcpy(into, whole.data() + static_cast<std::size_t>(part.skip), part.kept);
    return true;
}

}  // namespace frameio
