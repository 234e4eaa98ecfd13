#pragma once

// Big-endian stores of whole words through memcpy, for the msb layouts.

#include <bit>
#include <cstdint>
#include <cstring>

namespace rawformat {

inline void store_be64(std::uint8_t* bytes, std::uint64_t word)
{
    if constexpr (std::endian::native == std::endian::little) {
        word = __builtin_bswap64(word);
    }
    std::memcpy(bytes, &word, sizeof word);
}

}  // namespace rawformat
