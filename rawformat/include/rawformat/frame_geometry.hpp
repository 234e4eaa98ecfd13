#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace rawformat {

// Bytes taken by a row of `samples` samples in each packed layout. Exact for
// any multiple of 8 samples, which every known width is.
constexpr std::size_t packed12_length(std::size_t samples) { return samples * 12 / 8; }
constexpr std::size_t packed10_length(std::size_t samples) { return samples * 10 / 8; }

// One frame the tool knows. Frames carry no header, so the exact input size
// is the only thing that identifies them.
struct frame_geometry {
    std::uint32_t width;   // samples per row
    std::uint32_t height;  // rows per frame

    constexpr std::size_t input_row_length() const { return packed12_length(width); }
    constexpr std::size_t output_row_length() const { return packed10_length(width); }
    constexpr std::uint64_t input_file_size() const { return std::uint64_t{height} * input_row_length(); }
    constexpr std::uint64_t output_file_size() const
    {
        return std::uint64_t{height} * output_row_length();
    }
};

// Tested in this order; the first whose size matches wins.
inline constexpr std::array<frame_geometry, 2> known_geometries{{
    {3720, 2772},
    {4480, 3348},
}};

// The geometry whose input size equals `file_size` exactly, if any.
constexpr std::optional<frame_geometry> find_geometry(std::uint64_t file_size)
{
    for (const frame_geometry& geometry : known_geometries) {
        if (geometry.input_file_size() == file_size) {
            return geometry;
        }
    }
    return std::nullopt;
}

}  // namespace rawformat
