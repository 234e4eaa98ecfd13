// Built with -mssse3; called only where the CPU has SSSE3.

#include "layout_kernels.hpp"
#include "simd_layout_steps.hpp"

namespace rawformat {

void unpack_msb16le14_ssse3(std::span<const std::uint8_t> row, std::span<sample> samples)
{
    const std::size_t done = simd_layout_steps::unpack_msb16le14_steps(row.data(), row.size(), samples.data());
    reference_unpack({layout::msb16le, 14}, row.subspan(done / 8 * 14), samples.subspan(done));
}

}  // namespace rawformat
