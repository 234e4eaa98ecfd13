#include "rawframe/render/png_writer.hpp"

#include <zlib.h>

#include <cerrno>
#include <csetjmp>

#include "frameio/file_io.hpp"

namespace rawframe {

// libpng reports errors by longjmp to the setjmp of the call that failed, so
// every function below that calls it sets one and holds no C++ object that
// would need destroying on the way out.

namespace {

void warn_silently(png_structp, png_const_charp) {}

// The caller reports the failure, with the reason a write gave.
[[noreturn]] void fail_silently(png_structp png, png_const_charp) { png_longjmp(png, 1); }

extern "C" void write_to_fd(png_structp png, png_bytep data, png_size_t length)
{
    auto& output = *static_cast<png_writer::output*>(png_get_io_ptr(png));
    if (!frameio::write_all(output.fd, {data, length})) {
        output.error = errno;
        png_error(png, "write failed");
    }
}

// Every write goes straight to the descriptor: nothing is buffered.
extern "C" void flush_nothing(png_structp) {}

}  // namespace

png_writer::png_writer(int fd, std::uint32_t width, std::uint32_t height, png_pixels pixels, png_content content)
    : output_{fd}
{
    png_ = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, fail_silently, warn_silently);
    info_ = png_ != nullptr ? png_create_info_struct(png_) : nullptr;
    if (info_ == nullptr || setjmp(png_jmpbuf(png_))) {
        failed_ = true;
        return;
    }
    png_set_write_fn(png_, &output_, write_to_fd, flush_nothing);
    const bool colour = pixels == png_pixels::srgb;
    png_set_IHDR(png_, info_, width, height, 8, colour ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_GRAY,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (colour) {
        // The sRGB chunk, with the gAMA and cHRM chunks that say the same to
        // readers that know only those.
        png_set_sRGB_gAMA_and_cHRM(png_, info_, PNG_sRGB_INTENT_PERCEPTUAL);
    }
    // Previews are looked at, not archived. After the "up" filter a smooth
    // picture is mostly small differences, which Huffman coding alone packs
    // nearly as well as a full deflate search, at a fraction of its time;
    // a flat one is mostly runs of zeros, which run-length coding packs to
    // almost nothing, faster still.
    png_set_filter(png_, PNG_FILTER_TYPE_BASE, PNG_FILTER_UP);
    png_set_compression_strategy(png_, content == png_content::flat ? Z_RLE : Z_HUFFMAN_ONLY);
    png_write_info(png_, info_);
}

png_writer::~png_writer() { png_destroy_write_struct(&png_, &info_); }

bool png_writer::write_row(std::span<const std::uint8_t> row)
{
    if (failed_ || setjmp(png_jmpbuf(png_))) {
        failed_ = true;
        return false;
    }
    png_write_row(png_, row.data());
    return true;
}

bool png_writer::finish()
{
    if (failed_ || setjmp(png_jmpbuf(png_))) {
        failed_ = true;
        return false;
    }
    png_write_end(png_, nullptr);
    return true;
}

}  // namespace rawframe
