// A portable one-pass variant: each 12-byte group of 8 samples is read as
// machine words and its 10 output bytes are formed with shifts and masks of
// those words, without going through the sample buffer.

#include <cstdint>

#include "little_endian.hpp"
#include "row_variants.hpp"

namespace rawformat {

namespace {

// From a 6-byte input group read as a little-endian 48-bit word, the 40-bit
// stream of its four reduced samples, t0 on top:
//   t0 = b1 : b0[7..6]         t1 = b0[3..0] : b3[7..2]
//   t2 = b2 : b5[7..6]         t3 = b5[3..0] : b4[7..2]
// First the fields that sit 2 bits too low for their neighbours (b0[3..0],
// b2, b5[3..0]:b4[7..2]) are lifted by 2 over the dropped bits above them;
// then three shifts carry t0:t1[9..6], t1[5..0]:t2[9..2] and t2[1..0]:t3 to
// their places.
constexpr std::uint64_t reduced_stream(std::uint64_t group)
{
    constexpr std::uint64_t in_place = (std::uint64_t{0x3FF} << 6) | (std::uint64_t{0x3F} << 26) |
                                       (std::uint64_t{0x3} << 46);
    constexpr std::uint64_t too_low = std::uint64_t{0xF} | (std::uint64_t{0xFF} << 16) |
                                      (std::uint64_t{0x3FF} << 34);
    const std::uint64_t aligned = (group & in_place) | ((group & too_low) << 2);
    return ((aligned << 24) & (std::uint64_t{0x3FFF} << 26)) |
           ((aligned >> 6) & (std::uint64_t{0x3FFF} << 12)) |
           ((aligned >> 36) & 0xFFF);
}

}  // namespace

void convert_row_words(std::span<const std::uint8_t> input_row, std::size_t width,
                       std::span<sample>, std::span<std::uint8_t> output_row)
{
    const std::uint8_t* in = input_row.data();
    std::uint8_t* out = output_row.data();
    for (std::size_t h = 0; h < width / 8; ++h, in += 12, out += 10) {
        const std::uint64_t first8 = load_le<std::uint64_t>(in);
        const std::uint64_t last4 = load_le<std::uint32_t>(in + 8);
        const std::uint64_t high = reduced_stream(first8);
        const std::uint64_t low = reduced_stream((first8 >> 48) | (last4 << 16));

        // The 80-bit stream high:low as five 16-bit units, each low byte
        // first: the first four units in reversed order make the first word.
        std::uint64_t units = (high << 24) | (low >> 16);
        units = (units << 32) | (units >> 32);
        units = ((units & 0x0000FFFF0000FFFF) << 16) | ((units >> 16) & 0x0000FFFF0000FFFF);
        store_le<std::uint64_t>(out, units);
        store_le<std::uint16_t>(out + 8, static_cast<std::uint16_t>(low));
    }
}

}  // namespace rawformat
