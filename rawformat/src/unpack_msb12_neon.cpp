// Built for AArch64, where Advanced SIMD is always present.

#include "layout_kernels.hpp"
#include "unpack_12_neon.hpp"

namespace rawformat {

void unpack_msb12_neon(std::span<const std::uint8_t> row, std::span<sample> samples)
{
    const std::size_t done =
        neon_steps::unpack12_steps(row.data(), row.size(), samples.data(), neon_steps::join_msb12);
    unpack_msb12_words(row.subspan(done / 2 * 3), samples.subspan(done));
}

}  // namespace rawformat
