// Built for AArch64, where Advanced SIMD is always present.

#include <array>

#include "layout_kernels.hpp"
#include "unpack_12_neon.hpp"

namespace rawformat {

namespace {

// msb16le 12 is msb 12 with stream byte s stored at s ^ 1; 48 bytes are
// whole 16-bit units, so three table lookups over them take plane k's byte
// i, stream byte 3i + k, from where it is stored.
constexpr std::array<std::array<std::uint8_t, 16>, 3> plane_bytes = [] {
    std::array<std::array<std::uint8_t, 16>, 3> planes{};
    for (std::size_t k = 0; k < 3; ++k) {
        for (std::size_t i = 0; i < 16; ++i) {
            planes[k][i] = static_cast<std::uint8_t>((3 * i + k) ^ 1);
        }
    }
    return planes;
}();

}  // namespace

void unpack_msb16le12_neon(std::span<const std::uint8_t> row, std::span<sample> samples)
{
    const uint8x16x3_t planes{{vld1q_u8(plane_bytes[0].data()), vld1q_u8(plane_bytes[1].data()),
                               vld1q_u8(plane_bytes[2].data())}};
    const auto split = [planes](const std::uint8_t* bytes) {
        const uint8x16x3_t stored{{vld1q_u8(bytes), vld1q_u8(bytes + 16), vld1q_u8(bytes + 32)}};
        return uint8x16x3_t{{vqtbl3q_u8(stored, planes.val[0]), vqtbl3q_u8(stored, planes.val[1]),
                             vqtbl3q_u8(stored, planes.val[2])}};
    };
    const std::size_t done =
        neon_steps::unpack12_steps(row.data(), row.size(), samples.data(), split, neon_steps::join_msb12);
    unpack_msb16le12_groups(row.subspan(done / 2 * 3), samples.subspan(done));
}

}  // namespace rawformat
