/*
 * Turns a row of packed 12-bit samples into packed 10-bit ones in two passes: groups of four are
 * unpacked and reduced into the caller's samples, which the second pass then packs by eights.
 */
#include "rawformat/packed_rows.hpp"

#include <algorithm>

namespace rawformat {

bool convert_row(std::span<const std::uint8_t> input_row, std::size_t width,
                 std::span<sample> samples, std::span<std::uint8_t> output_row)
{
    // A failed check returns before anything is written.
    if (!row_fits(width, input_row.size(), samples.size(), output_row.size())) {
        return false;
    }
    const std::size_t groups_of_8 = width / 8;
    const std::size_t whole_width = groups_of_8 * 8;

    // Sizes are checked once above; the loops below index raw pointers.
    const std::uint8_t* in = input_row.data();
    sample* reduced = samples.data();
    std::uint8_t* out = output_row.data();

    for (std::size_t g = 0; g < whole_width / 4; ++g) {
        const auto group = unpack12_group(std::span<const std::uint8_t, 6>(in + 6 * g, 6));
        for (std::size_t k = 0; k < 4; ++k) {
            // Dropping the two low bits truncates: 4095 becomes 1023 and 7 becomes 1.
            reduced[4 * g + k] = static_cast<sample>(group[k] >> 2);
        }
    }
    for (std::size_t h = 0; h < groups_of_8; ++h) {
        const auto packed = pack10_group(std::span<const sample, 8>(reduced + 8 * h, 8));
        std::copy(packed.begin(), packed.end(), out + 10 * h);
    }
    return true;
}

}  // namespace rawformat
