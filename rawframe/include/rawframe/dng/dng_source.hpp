#pragma once

// Where a DNG's frame is read from: a file, through its layout, or samples
// already in memory, read where they lie, so that a caller holding them
// need not stage them in a file first.

#include <bit>
#include <cstdint>
#include <optional>
#include <span>

#include "frameio/frame_stream.hpp"
#include "rawformat/frame_layout.hpp"
#include "rawformat/packed_groups.hpp"

namespace rawframe {

class dng_source {
public:
    // The frame laid out as `frame` in the file `fd`, read at offsets.
    static dng_source file(const rawformat::frame_layout& frame, int fd) { return {frame, fd, fd}; }

    // `samples`, `width` to a row, row after row, each of `bits` (10, 12, 14
    // or 16) in this machine's order: the u16 frame of those bits, in memory.
    static dng_source samples(std::span<const rawformat::sample> samples, std::uint32_t width,
                              std::uint32_t height, unsigned bits)
    {
        constexpr rawformat::layout native =
            std::endian::native == std::endian::little ? rawformat::layout::u16le : rawformat::layout::u16be;
        const rawformat::frame_layout frame{{native, bits}, width, height, std::uint64_t{width} * 2, 0};
        const std::span bytes(reinterpret_cast<const std::uint8_t*>(samples.data()), samples.size_bytes());
        return {frame, frameio::stream_input(bytes), std::nullopt};
    }

    const rawformat::frame_layout& frame() const { return frame_; }
    const frameio::stream_input& input() const { return input_; }
    // The file's descriptor; none for samples in memory.
    std::optional<int> fd() const { return fd_; }

private:
    dng_source(const rawformat::frame_layout& frame, frameio::stream_input input, std::optional<int> fd)
        : frame_(frame), input_(input), fd_(fd)
    {
    }

    rawformat::frame_layout frame_;
    frameio::stream_input input_;
    std::optional<int> fd_;
};

}  // namespace rawframe
