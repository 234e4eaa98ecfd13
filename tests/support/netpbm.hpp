#pragma once

// PNG files decoded by netpbm's pngtopnm, a reader that shares nothing with
// the writer under test, into RGB pixels.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>

#include "process.hpp"
#include "test_files.hpp"

namespace test_support {

struct rgb_picture {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bytes pixels;  // red, green, blue, row by row

    std::array<std::uint8_t, 3> at(std::uint32_t x, std::uint32_t y) const
    {
        const std::size_t i = (std::size_t{y} * width + x) * 3;
        return {pixels.at(i), pixels.at(i + 1), pixels.at(i + 2)};
    }
};

// The RGB picture of `png`, from the binary PPM that pngtopnm writes; none
// when it fails or gives something else.
inline std::optional<rgb_picture> decode_with_pngtopnm(const std::filesystem::path& png)
{
    const process_result decoded = run({"pngtopnm", png.string()}, png.parent_path());
    if (decoded.exit_status != 0) {
        return std::nullopt;
    }
    std::istringstream header(decoded.output);
    std::string magic;
    rgb_picture picture;
    unsigned maximum = 0;
    header >> magic >> picture.width >> picture.height >> maximum;
    header.get();  // the one whitespace byte before the pixels
    const auto start = static_cast<std::size_t>(header.tellg());
    if (!header || magic != "P6" || maximum != 255 ||
        decoded.output.size() - start != std::size_t{picture.width} * picture.height * 3) {
        return std::nullopt;
    }
    picture.pixels.assign(decoded.output.begin() + static_cast<std::ptrdiff_t>(start), decoded.output.end());
    return picture;
}

}  // namespace test_support
