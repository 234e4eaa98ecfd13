#include "rawframe/dng/sample_codes.hpp"

#include <array>

#include "dng/sample_codes_avx2.hpp"
#include "rawformat/cpu_dispatch.hpp"

namespace rawframe::lossless_jpeg {

// Shifts, masks and adds alone, which compilers vectorise, rather than a
// count of leading zeros per sample, which they do not.
void portable_sample_codes(const std::uint16_t* values, const std::uint16_t* predictions, std::size_t count,
                           std::uint16_t* low_bits, std::uint8_t* categories)
{
    for (std::size_t i = 0; i < count; ++i) {
        const auto difference = static_cast<std::uint16_t>(values[i] - predictions[i]);
        const bool negative = difference >= 0x8000;
        const auto magnitude = static_cast<std::uint16_t>(negative ? -difference : difference);
        // Every bit below the magnitude's highest set: 2^category - 1.
        unsigned mask = magnitude;
        mask |= mask >> 1;
        mask |= mask >> 2;
        mask |= mask >> 4;
        mask |= mask >> 8;
        // The category is the count of those bits.
        unsigned bits = mask - ((mask >> 1) & 0x5555);
        bits = (bits & 0x3333) + ((bits >> 2) & 0x3333);
        bits = (bits + (bits >> 4)) & 0x0F0F;
        bits = (bits + (bits >> 8)) & 0x1F;
        // Category 16 has no further bits.
        const unsigned further = magnitude == 0x8000 ? 0 : mask;
        low_bits[i] = static_cast<std::uint16_t>((negative ? ~magnitude : magnitude) & further);
        categories[i] = static_cast<std::uint8_t>(bits);
    }
}

namespace {

using enum rawformat::cpu_feature;
using rawformat::usable_here;

constexpr std::array variants{
    sample_codes_variant{"portable", portable_sample_codes, usable_here<none>},
#if RAWFRAME_X86_VARIANTS
    sample_codes_variant{"avx2", avx2_sample_codes, usable_here<avx2>},
#endif
};

}  // namespace

std::span<const sample_codes_variant> sample_codes_variants() { return variants; }

const sample_codes_variant& best_sample_codes()
{
    // Never null: the portable kernel runs everywhere.
    static const sample_codes_variant& best = *rawformat::pick(variants);
    return best;
}

}  // namespace rawframe::lossless_jpeg
