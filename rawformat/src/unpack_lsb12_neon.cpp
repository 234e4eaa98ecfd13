// Built for AArch64, where Advanced SIMD is always present.

#include "layout_kernels.hpp"
#include "unpack_12_neon.hpp"

namespace rawformat {

// Of a pair's bytes b0 b1 b2, the first sample is b1[3..0] : b0 and the
// second b2 : b1[7..4].
void unpack_lsb12_neon(std::span<const std::uint8_t> row, std::span<sample> samples)
{
    const auto join = [](uint8x8_t b0, uint8x8_t b1, uint8x8_t b2) {
        return neon_steps::sample_planes{
            vorrq_u16(vshll_n_u8(vand_u8(b1, vdup_n_u8(0x0F)), 8), vmovl_u8(b0)),
            vorrq_u16(vshll_n_u8(b2, 4), vmovl_u8(vshr_n_u8(b1, 4))),
        };
    };
    const std::size_t done = neon_steps::unpack12_steps(row.data(), row.size(), samples.data(), join);
    unpack_lsb12_words(row.subspan(done / 2 * 3), samples.subspan(done));
}

}  // namespace rawformat
