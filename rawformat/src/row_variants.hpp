#pragma once

// Faster variants of convert_row, each in a file of its own; the vector ones
// are built for their own instruction set. Only row_converters.cpp calls them,
// after asking cpu_dispatch.hpp and checking the spans against the width, so
// that they need not check anything themselves.

#include <cstddef>
#include <cstdint>
#include <span>

#include "rawformat/frame_geometry.hpp"
#include "rawformat/packed_groups.hpp"

namespace rawformat {

void convert_row_words(std::span<const std::uint8_t> input_row, std::size_t width,
                       std::span<sample> samples, std::span<std::uint8_t> output_row);
void convert_row_ssse3(std::span<const std::uint8_t> input_row, std::size_t width,
                       std::span<sample> samples, std::span<std::uint8_t> output_row);
void convert_row_avx2(std::span<const std::uint8_t> input_row, std::size_t width,
                      std::span<sample> samples, std::span<std::uint8_t> output_row);

}  // namespace rawformat
