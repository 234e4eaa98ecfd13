#pragma once

// The per-sample half of lossless JPEG coding, before any Huffman table: a
// sample's difference from its prediction as its category (SSSS) and the
// further bits sent after the category's code. A portable kernel and vector
// variants of it, chosen once, each giving the portable one's values.

#include <cstddef>
#include <cstdint>
#include <span>

namespace rawframe::lossless_jpeg {

// For each i below `count`, the difference values[i] - predictions[i]
// modulo 2^16, as T.81 has decoders add it back: its category into
// categories[i] and its low bits into low_bits[i] (a negative difference's
// less one; none for category 16).
using sample_codes_kernel = void (*)(const std::uint16_t* values, const std::uint16_t* predictions, std::size_t count,
                                     std::uint16_t* low_bits, std::uint8_t* categories);

void portable_sample_codes(const std::uint16_t* values, const std::uint16_t* predictions, std::size_t count,
                           std::uint16_t* low_bits, std::uint8_t* categories);

struct sample_codes_variant {
    const char* name;
    sample_codes_kernel kernel;
    bool (*runs_here)();  // rawformat::usable of the instructions it needs
};

// Every variant, the portable one first.
std::span<const sample_codes_variant> sample_codes_variants();

// The fastest variant this process may run, picked once by rawformat's
// dispatch (RAWFORMAT_VARIANTS=portable holds it to the portable one).
const sample_codes_variant& best_sample_codes();

}  // namespace rawframe::lossless_jpeg
