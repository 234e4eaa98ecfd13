#pragma once

// Big-endian loads and stores of whole words through memcpy, for the msb
// layouts.

#include <bit>
#include <cstdint>
#include <cstring>

namespace rawformat {

inline std::uint64_t load_be64(const std::uint8_t* bytes)
{
    std::uint64_t word;
    std::memcpy(&word, bytes, sizeof word);
    if constexpr (std::endian::native == std::endian::little) {
        word = __builtin_bswap64(word);
    }
    return word;
}

inline void store_be64(std::uint8_t* bytes, std::uint64_t word)
{
    if constexpr (std::endian::native == std::endian::little) {
        word = __builtin_bswap64(word);
    }
    std::memcpy(bytes, &word, sizeof word);
}

}  // namespace rawformat
