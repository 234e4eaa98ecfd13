#pragma once

// Frames of any layout as files hold them, built from format_model's rules:
// a header, then each row packed and followed by its padding. The header and
// padding bytes are not zero, so that reading them as samples shows.

#include <cstddef>
#include <cstdint>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "format_model.hpp"
#include "rawformat/pixel_format.hpp"

namespace test_support {

struct described_frame {
    rawformat::pixel_format format;
    std::uint32_t width;
    std::uint32_t height;
    std::size_t padding = 0;  // bytes after each packed row
    std::size_t offset = 0;   // bytes of header

    // The command line's description of it.
    std::vector<std::string> options() const
    {
        return {"--layout",      std::string(rawformat::layout_name(format.packing)),
                "--bits",        std::to_string(format.bits),
                "--size",        std::to_string(width) + "x" + std::to_string(height),
                "--stride",      std::to_string(row_bytes() + padding),
                "--offset",      std::to_string(offset)};
    }

    // A u16 layout takes a word per sample, whatever its bits.
    std::size_t row_bytes() const
    {
        return std::size_t{width} * (rawformat::is_word_layout(format.packing) ? 16 : format.bits) / 8;
    }
};

// `count` samples of `bits` bits, uniformly drawn.
inline std::vector<std::uint16_t> random_samples(std::size_t count, unsigned bits, unsigned seed)
{
    std::mt19937 generator(seed);
    std::uniform_int_distribution<unsigned> value(0, (1u << bits) - 1);
    std::vector<std::uint16_t> samples(count);
    for (std::uint16_t& s : samples) {
        s = static_cast<std::uint16_t>(value(generator));
    }
    return samples;
}

// The file of `frame` holding `samples`, row by row.
inline std::vector<std::uint8_t> frame_file_of(const described_frame& frame, std::span<const std::uint16_t> samples)
{
    std::vector<std::uint8_t> file(frame.offset, 0xE5);
    for (std::uint32_t y = 0; y < frame.height; ++y) {
        const std::vector<std::uint8_t> row =
            format_model::pack(frame.format, samples.subspan(std::size_t{y} * frame.width, frame.width));
        file.insert(file.end(), row.begin(), row.end());
        file.insert(file.end(), frame.padding, 0x5A);
    }
    return file;
}

// Samples converted between depths: fewer bits drop the low ones, more
// shift them left over zeros.
inline std::vector<std::uint16_t> at_depth(std::vector<std::uint16_t> samples, unsigned from, unsigned to)
{
    for (std::uint16_t& s : samples) {
        s = static_cast<std::uint16_t>(from >= to ? s >> (from - to) : s << (to - from));
    }
    return samples;
}

}  // namespace test_support
