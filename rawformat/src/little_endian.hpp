#pragma once

// Little-endian loads and stores of whole words through memcpy: one move on a
// little-endian CPU, byte by byte elsewhere.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace rawformat {

template <typename Word>
Word load_le(const std::uint8_t* bytes)
{
    Word word = 0;
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(&word, bytes, sizeof word);
    } else {
        for (std::size_t k = 0; k < sizeof word; ++k) {
            word |= static_cast<Word>(Word{bytes[k]} << (8 * k));
        }
    }
    return word;
}

template <typename Word>
void store_le(std::uint8_t* bytes, Word word)
{
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(bytes, &word, sizeof word);
    } else {
        for (std::size_t k = 0; k < sizeof word; ++k) {
            bytes[k] = static_cast<std::uint8_t>(word >> (8 * k));
        }
    }
}

}  // namespace rawformat
