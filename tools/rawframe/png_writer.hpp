#pragma once

// Writes an 8-bit grayscale PNG row by row with libpng.

#include <png.h>

#include <cstdint>
#include <span>

namespace rawframe {

class png_writer {
public:
    // Writes to `fd`, which stays the caller's to close.
    png_writer(int fd, std::uint32_t width, std::uint32_t height);
    png_writer(const png_writer&) = delete;
    png_writer& operator=(const png_writer&) = delete;
    ~png_writer();

    // Each false once libpng or a write has failed; later calls do nothing.
    bool write_row(std::span<const std::uint8_t> row);
    bool finish();

private:
    png_structp png_ = nullptr;
    png_infop info_ = nullptr;
    int fd_;
    bool failed_ = false;
};

}  // namespace rawframe
