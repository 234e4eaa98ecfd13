/*
 * Turns each value's difference from its prediction into a bit-width category and the low bits
 * that go with it. The variants share one signature, and best_sample_codes picks among them by
 * what the processor supports.
 */
#include "dng/sample_codes.hpp"

#include <array>

#include "dng/sample_codes_avx2.hpp"

namespace rawframe::lossless_jpeg {

void portable_sample_codes(const std::uint16_t* values, const std::uint16_t* predictions, std::size_t count,
                           std::uint16_t* low_bits, std::uint8_t* categories)
{
    for (std::size_t i = 0; i < count; ++i) {
        // The difference wraps modulo 65536, so value 0 with prediction 65535 gives 1.
        const auto difference = static_cast<std::int16_t>(static_cast<std::uint16_t>(values[i] - predictions[i]));
        const auto magnitude = static_cast<unsigned>(difference < 0 ? -difference : difference);
        // The bit width of the magnitude, from a count of leading zeros that
        // needs no test for 0.
        const unsigned category = 31 - static_cast<unsigned>(__builtin_clz(2 * magnitude + 1));
        // A difference of -3 has category 2 and low bits 00, where 3 has 11. Only -32768 reaches
        // category 16, which carries no low bits.
        const unsigned mask = category == 16 ? 0 : (1u << category) - 1;
        const unsigned low = difference < 0 ? ~magnitude : magnitude;
        low_bits[i] = static_cast<std::uint16_t>(low & mask);
        categories[i] = static_cast<std::uint8_t>(category);
    }
}

namespace {

bool always() { return true; }

// Ordered by preference, last best; the portable one stays first as the fallback.
constexpr std::array variants{
    sample_codes_variant{"portable", portable_sample_codes, always},
#if RAWFRAME_X86_VARIANTS
    sample_codes_variant{"avx2", avx2_sample_codes, [] { return __builtin_cpu_supports("avx2") != 0; }},
#endif
};

}  // namespace

std::span<const sample_codes_variant> sample_codes_variants() { return variants; }

const sample_codes_variant& best_sample_codes()
{
    // Chosen on the first call and kept for later ones.
    static const sample_codes_variant& best = []() -> const sample_codes_variant& {
        for (auto variant = variants.rbegin(); variant != variants.rend(); ++variant) {
            if (variant->runs_here()) {
                return *variant;
            }
        }
        return variants.front();
    }();
    return best;
}

}  // namespace rawframe::lossless_jpeg
