#pragma once

// Lossless JPEG (ITU T.81 process 14, SOF3) of one tile of CFA samples, with
// predictor 1 and a Huffman table made for the tile.
//
// A tile W samples wide is coded as a JPEG W/2 wide with two interleaved
// components, the even and the odd columns: with predictor 1 (the sample to
// the left) each sample is then predicted from the nearest one of its own
// colour, two columns away, not from its neighbour of another colour, whose
// level differs by the colour's response. A single component would code
// those colour steps in every difference.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "rawframe/dng/sample_codes.hpp"

namespace rawframe::lossless_jpeg {

// Difference categories (SSSS) 0..16: category k holds the differences of
// magnitude 2^(k-1)..2^k-1, 16 the one difference 32768.
inline constexpr std::size_t categories = 17;
inline constexpr unsigned max_code_length = 16;

// Huffman code lengths for categories seen `counts` times, at most 16 bits,
// 0 for a category never seen; no code is all ones, as T.81 reserves it.
std::array<std::uint8_t, categories> code_lengths(const std::array<std::uint64_t, categories>& counts);

// A tile's samples: `height` rows of `width` (even, at least 2) from `first`,
// `stride` samples apart, each below 2^bits.
struct tile_view {
    const std::uint16_t* first;
    std::size_t stride;
    std::uint32_t width;
    std::uint32_t height;
    unsigned bits;  // 2..16: the JPEG's sample precision
};

// The bytes a tile of `samples` may take coded: its markers, and at most 16
// bits of code and 15 of difference a sample, each byte of them perhaps
// stuffed.
std::size_t tile_room(std::size_t samples);

// Codes tiles of up to a given number of samples, in memory of its own made
// once, as each thread needs, through `kernel` for the samples' codes.
class tile_encoder {
public:
    explicit tile_encoder(std::size_t max_samples, sample_codes_kernel kernel = best_sample_codes().kernel);

    // Codes the tile into `out`, of tile_room(its samples) bytes at least;
    // returns the JPEG there, from SOI to EOI.
    std::span<const std::uint8_t> encode(const tile_view& tile, std::span<std::uint8_t> out);

private:
    // Each sample's category and low bits, in coding order.
    void code_samples(const tile_view& tile);

    sample_codes_kernel kernel_;
    std::unique_ptr<std::uint16_t[]> low_bits_;
    std::unique_ptr<std::uint8_t[]> categories_;
};

}  // namespace rawframe::lossless_jpeg
