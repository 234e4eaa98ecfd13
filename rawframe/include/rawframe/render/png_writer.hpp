#pragma once

// Writes an 8-bit grayscale or sRGB colour PNG row by row with libpng.

#include <png.h>

#include <cstdint>
#include <span>

namespace rawframe {

enum class png_pixels { gray, srgb };  // one byte a pixel, or three: red, green, blue

// What the picture is like, which decides how it is compressed: a preview's
// smooth gradients, or a plot's flat areas of one colour.
enum class png_content { smooth, flat };

class png_writer {
public:
    // Writes to `fd`, which stays the caller's to close.
    png_writer(int fd, std::uint32_t width, std::uint32_t height, png_pixels pixels, png_content content);
    png_writer(const png_writer&) = delete;
    png_writer& operator=(const png_writer&) = delete;
    ~png_writer();

    // Each false once libpng or a write has failed; later calls do nothing.
    bool write_row(std::span<const std::uint8_t> row);
    bool finish();
    // Why a write to the descriptor failed; 0 if none did.
    int write_error() const { return output_.error; }

    // Where the bytes go, and why writing them failed.
    struct output {
        int fd;
        int error = 0;
    };

private:
    png_structp png_ = nullptr;
    png_infop info_ = nullptr;
    output output_;
    bool failed_ = false;
};

}  // namespace rawframe
