#pragma once

// A frame's rows unpacked into, or packed from, one array of samples, row
// after row. Plain C++: the bindings call these with the GIL released.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "rawformat/frame_layout.hpp"
#include "rawformat/packed_groups.hpp"

namespace rawformat_python {

// The bytes that hold `frame`: its offset and rows, the last without its
// padding, which a buffer need not have.
std::uint64_t bytes_needed(const rawformat::frame_layout& frame);

// Unpacks every row of `frame` from `bytes` (the file's bytes from its start,
// at least bytes_needed) into `samples` (width x height). On a u16 sample
// above the frame's bits, stops and says where, as rawframe does; else "".
std::string unpack_frame(const rawformat::frame_layout& frame, std::span<const std::uint8_t> bytes,
                         std::span<rawformat::sample> samples);

// Packs rows `first_row` onwards of `samples` (width x height) into the rows
// of `destination`, `destination_stride` bytes apart, as many as it holds,
// leaving the bytes after each packed row as they are. On a sample above the
// frame's bits, stops and says where; else "".
std::string pack_rows(const rawformat::frame_layout& frame, std::span<const rawformat::sample> samples,
                      std::uint32_t first_row, std::span<std::uint8_t> destination, std::size_t destination_stride);

}  // namespace rawformat_python
