// u16le packing on a little-endian CPU: the samples as they lie in memory.

#include <cstring>

#include "layout_kernels.hpp"

namespace rawformat {

void pack_u16le_words(std::span<const sample> samples, std::span<std::uint8_t> row)
{
    std::memcpy(row.data(), samples.data(), samples.size_bytes());
}

}  // namespace rawformat
