// Built with -mavx2; called only where the CPU has AVX2.

#include "layout_kernels.hpp"
#include "simd_layout_steps_avx2.hpp"

namespace rawformat {

void convert_mipi12_to_msb12_avx2(std::span<const std::uint8_t> input, std::span<std::uint8_t> output)
{
    using namespace simd_layout_steps;
    const std::size_t done = mipi12_to_msb12_steps_avx2(input, output);
    convert_mipi12_to_msb12(input.subspan(done), output.subspan(done));
}

}  // namespace rawformat
