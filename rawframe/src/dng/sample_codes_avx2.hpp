#pragma once

// The AVX2 variant of the sample codes, in a file of its own built for that
// instruction set; only the dispatch in sample_codes.cpp calls it, once
// rawformat::usable has said that AVX2 may run.

#include <cstddef>
#include <cstdint>

namespace rawframe::lossless_jpeg {

void avx2_sample_codes(const std::uint16_t* values, const std::uint16_t* predictions, std::size_t count,
                       std::uint16_t* low_bits, std::uint8_t* categories);

}  // namespace rawframe::lossless_jpeg
