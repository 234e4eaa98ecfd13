#include "png_writer.hpp"

#include <csetjmp>

#include "frameio/file_io.hpp"

namespace rawframe {

// libpng reports errors by longjmp to the setjmp of the call that failed, so
// every function below that calls it sets one and holds no C++ object that
// would need destroying on the way out.

namespace {

void warn_silently(png_structp, png_const_charp) {}

extern "C" void write_to_fd(png_structp png, png_bytep data, png_size_t length)
{
    const int fd = *static_cast<const int*>(png_get_io_ptr(png));
    if (!frameio::write_all(fd, {data, length})) {
        png_error(png, "write failed");
    }
}

// Every write goes straight to the descriptor: nothing is buffered.
extern "C" void flush_nothing(png_structp) {}

}  // namespace

png_writer::png_writer(int fd, std::uint32_t width, std::uint32_t height) : fd_(fd)
{
    png_ = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, warn_silently);
    info_ = png_ != nullptr ? png_create_info_struct(png_) : nullptr;
    if (info_ == nullptr || setjmp(png_jmpbuf(png_))) {
        failed_ = true;
        return;
    }
    png_set_write_fn(png_, &fd_, write_to_fd, flush_nothing);
    png_set_IHDR(png_, info_, width, height, 8, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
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
