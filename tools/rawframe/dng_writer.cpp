#include "dng_writer.hpp"

#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

#include "frameio/file_io.hpp"
#include "rawformat/unit_swap.hpp"

namespace rawframe {

namespace {

// The output as libtiff's callbacks see it. libtiff writes the header, then
// each strip where the file ends, then the directory, and last patches the
// header. Its writes are gathered into whole chunks written at chunk-aligned
// offsets, where the kernel copies fastest; only writes before the gathered
// part go straight to the file.
class output_file {
public:
    explicit output_file(int fd) : fd_(fd) {}

    tmsize_t write(const std::uint8_t* data, std::size_t size)
    {
        const std::uint64_t gathered_end = chunk_start_ + filled_;
        if (position_ == gathered_end) {
            for (std::size_t done = 0; done < size;) {
                const std::size_t part = std::min(size - done, chunk_->size() - filled_);
                std::memcpy(chunk_->data() + filled_, data + done, part);
                filled_ += part;
                done += part;
                if (filled_ == chunk_->size() && !flush()) {
                    return -1;
                }
            }
        } else if (position_ >= chunk_start_ && position_ + size <= gathered_end) {
            std::memcpy(chunk_->data() + (position_ - chunk_start_), data, size);
        } else if (!flush() || !write_at(position_, {data, size})) {
            return -1;
        }
        position_ += size;
        return static_cast<tmsize_t>(size);
    }

    tmsize_t read(std::uint8_t* data, std::size_t size)
    {
        if (!flush()) {
            return -1;
        }
        const ssize_t got = ::pread(fd_, data, size, static_cast<off_t>(position_));
        position_ += got > 0 ? static_cast<std::uint64_t>(got) : 0;
        return got;
    }

    toff_t seek(toff_t offset, int whence)
    {
        position_ = whence == SEEK_SET ? offset : whence == SEEK_CUR ? position_ + offset : size() + offset;
        return position_;
    }

    toff_t size() const { return std::max(file_end_, chunk_start_ + filled_); }

    // Writes what is gathered. The chunk after a full one starts aligned.
    bool flush()
    {
        if (filled_ > 0 && !write_at(chunk_start_, std::span(*chunk_).first(filled_))) {
            return false;
        }
        chunk_start_ += filled_;
        filled_ = 0;
        return true;
    }

    int write_errno = 0;          // the first failed write's errno
    char libtiff_error[512] = {};  // libtiff's first complaint, kept without allocating

private:
    bool write_at(std::uint64_t offset, std::span<const std::uint8_t> bytes)
    {
        if (::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0 || !frameio::write_all(fd_, bytes)) {
            if (write_errno == 0) {
                write_errno = errno != 0 ? errno : EIO;
            }
            return false;
        }
        file_end_ = std::max(file_end_, offset + bytes.size());
        return true;
    }

    int fd_;
    std::uint64_t position_ = 0;     // where libtiff reads or writes next
    std::uint64_t chunk_start_ = 0;  // file offset of the chunk's first byte
    std::size_t filled_ = 0;         // bytes gathered in the chunk
    std::uint64_t file_end_ = 0;     // end of what is in the file itself
    struct alignas(4096) chunk_buffer : std::array<std::uint8_t, dng_strip_bytes> {};
    std::unique_ptr<chunk_buffer> chunk_ = std::make_unique_for_overwrite<chunk_buffer>();
};

output_file& file_of(thandle_t handle) { return *static_cast<output_file*>(handle); }

tmsize_t read_output(thandle_t handle, void* data, tmsize_t size)
{
    return file_of(handle).read(static_cast<std::uint8_t*>(data), static_cast<std::size_t>(size));
}

tmsize_t write_output(thandle_t handle, void* data, tmsize_t size)
{
    return file_of(handle).write(static_cast<const std::uint8_t*>(data), static_cast<std::size_t>(size));
}

toff_t seek_output(thandle_t handle, toff_t offset, int whence) { return file_of(handle).seek(offset, whence); }

// The caller closes the descriptor and checks that close.
int keep_open(thandle_t) { return 0; }

toff_t output_size(thandle_t handle) { return file_of(handle).size(); }

int no_map(thandle_t, void**, toff_t*) { return 0; }
void no_unmap(thandle_t, void*, toff_t) {}

// Called from inside libtiff, also while an exception unwinds through its
// close: it must neither throw nor allocate.
int keep_error(TIFF*, void* handle, const char* module, const char* format, va_list arguments) noexcept
{
    output_file& file = file_of(handle);
    if (file.libtiff_error[0] == '\0') {
        const int prefix = std::snprintf(file.libtiff_error, sizeof file.libtiff_error, "%s: ",
                                         module != nullptr ? module : "libtiff");
        if (prefix > 0 && static_cast<std::size_t>(prefix) < sizeof file.libtiff_error) {
            std::vsnprintf(file.libtiff_error + prefix, sizeof file.libtiff_error - static_cast<std::size_t>(prefix),
                           format, arguments);
        }
    }
    return 1;  // handled: libtiff prints nothing itself
}

int ignore_warning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

struct tiff_closer {
    void operator()(TIFF* tiff) const { TIFFClose(tiff); }
};
using tiff_file = std::unique_ptr<TIFF, tiff_closer>;

struct options_freer {
    void operator()(TIFFOpenOptions* options) const { TIFFOpenOptionsFree(options); }
};

tiff_file open_tiff(output_file& file)
{
    const std::unique_ptr<TIFFOpenOptions, options_freer> options(TIFFOpenOptionsAlloc());
    if (!options) {
        return nullptr;
    }
    TIFFOpenOptionsSetErrorHandlerExtR(options.get(), keep_error, &file);
    TIFFOpenOptionsSetWarningHandlerExtR(options.get(), ignore_warning, &file);
    // Little-endian, as most DNG files are.
    return tiff_file(TIFFClientOpenExt("dng", "wl", &file, read_output, write_output, seek_output, keep_open,
                                       output_size, no_map, no_unmap, options.get()));
}

// Every tag is set the way libtiff's own definition of it asks: a wrong
// count or value size would be read as garbage without complaint, so a
// definition that differs from what is passed here refuses the tag.
class tag_writer {
public:
    tag_writer(TIFF* tiff, std::string& error) : tiff_(tiff), error_(error) {}

    // A single SHORT or LONG value.
    template <typename Value>
    void scalar(ttag_t tag, Value value)
    {
        if (fits(tag, 0, 1, sizeof(Value))) {
            check(tag, TIFFSetField(tiff_, tag, value));
        }
    }

    // A fixed number of values, passed without a count.
    template <typename Value>
    void fixed(ttag_t tag, std::span<const Value> values)
    {
        if (fits(tag, 0, static_cast<int>(values.size()), sizeof(Value))) {
            check(tag, TIFFSetField(tiff_, tag, values.data()));
        }
    }

    // Any number of values, passed with their count.
    template <typename Value>
    void counted(ttag_t tag, std::span<const Value> values)
    {
        if (fits(tag, 1, TIFF_VARIABLE, sizeof(Value))) {
            check(tag, TIFFSetField(tiff_, tag, static_cast<int>(values.size()), values.data()));
        }
    }

    void text(ttag_t tag, const std::string& value)
    {
        if (fits(tag, 0, TIFF_VARIABLE, 1)) {
            check(tag, TIFFSetField(tiff_, tag, value.c_str()));
        }
    }

    bool ok() const { return error_.empty(); }

private:
    bool fits(ttag_t tag, int pass_count, int write_count, std::size_t value_size)
    {
        const TIFFField* field = TIFFFieldWithTag(tiff_, tag);
        if (field == nullptr || TIFFFieldPassCount(field) != pass_count ||
            TIFFFieldWriteCount(field) != write_count ||
            static_cast<std::size_t>(TIFFFieldSetGetSize(field)) != value_size) {
            fail("libtiff defines tag " + std::to_string(tag) + " differently from how it is written");
            return false;
        }
        return true;
    }

    void check(ttag_t tag, int set)
    {
        if (set != 1) {
            fail("libtiff refused tag " + std::string(TIFFFieldName(TIFFFieldWithTag(tiff_, tag))));
        }
    }

    void fail(const std::string& why)
    {
        if (error_.empty()) {
            error_ = why;
        }
    }

    TIFF* tiff_;
    std::string& error_;
};

constexpr std::uint64_t tiff_header_bytes = 8;

// CalibrationIlluminant1: the colour matrix is for D65 light.
constexpr std::uint16_t illuminant_d65 = 21;

template <std::size_t N>
std::array<float, N> as_floats(const std::array<double, N>& values)
{
    std::array<float, N> floats{};
    std::copy(values.begin(), values.end(), floats.begin());
    return floats;
}

bool write_tags(TIFF* tiff, const rawformat::frame_kind& kind, const camera_settings& camera,
                const std::string& software, std::string& error)
{
    tag_writer tags(tiff, error);
    tags.scalar<std::uint32_t>(TIFFTAG_SUBFILETYPE, 0);  // the main image, full resolution
    tags.scalar<std::uint32_t>(TIFFTAG_IMAGEWIDTH, kind.geometry.width);
    tags.scalar<std::uint32_t>(TIFFTAG_IMAGELENGTH, kind.geometry.height);
    tags.scalar<std::uint16_t>(TIFFTAG_BITSPERSAMPLE, static_cast<std::uint16_t>(kind.bits));
    tags.scalar<std::uint16_t>(TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    tags.scalar<std::uint16_t>(TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_CFA);
    tags.scalar<std::uint16_t>(TIFFTAG_SAMPLESPERPIXEL, 1);
    tags.scalar<std::uint16_t>(TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    tags.scalar<std::uint16_t>(TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
    tags.scalar<std::uint32_t>(TIFFTAG_ROWSPERSTRIP, dng_rows_per_strip(kind));
    tags.text(TIFFTAG_MAKE, camera.make);
    tags.text(TIFFTAG_MODEL, camera.model);
    tags.text(TIFFTAG_UNIQUECAMERAMODEL, camera.make + " " + camera.model);
    tags.text(TIFFTAG_SOFTWARE, software);

    static constexpr std::array<std::uint8_t, 4> dng_version{1, 4, 0, 0};
    static constexpr std::array<std::uint8_t, 4> backward_version{1, 1, 0, 0};
    static constexpr std::array<std::uint16_t, 2> pattern_size{2, 2};
    tags.fixed<std::uint8_t>(TIFFTAG_DNGVERSION, dng_version);
    tags.fixed<std::uint8_t>(TIFFTAG_DNGBACKWARDVERSION, backward_version);
    tags.fixed<std::uint16_t>(TIFFTAG_CFAREPEATPATTERNDIM, pattern_size);
    const std::array<std::uint8_t, 4> colours = cfa_colours(camera.cfa);
    tags.counted<std::uint8_t>(TIFFTAG_CFAPATTERN, colours);

    std::vector<float> black(camera.black.begin(), camera.black.end());
    if (black.size() == 4) {
        tags.fixed<std::uint16_t>(TIFFTAG_BLACKLEVELREPEATDIM, pattern_size);
    }
    tags.counted<float>(TIFFTAG_BLACKLEVEL, black);
    const std::array<std::uint32_t, 1> white{camera.white};
    tags.counted<std::uint32_t>(TIFFTAG_WHITELEVEL, white);
    tags.counted<float>(TIFFTAG_COLORMATRIX1, as_floats(camera.color_matrix));
    tags.scalar<std::uint16_t>(TIFFTAG_CALIBRATIONILLUMINANT1, illuminant_d65);
    tags.counted<float>(TIFFTAG_ASSHOTNEUTRAL, as_floats(camera.neutral));
    return tags.ok();
}

}  // namespace

dng_failure write_dng(const rawformat::frame_kind& kind, const camera_settings& camera, const std::string& software,
                      int input, int output, const std::atomic<bool>* stop)
{
    // The header and the strips, reserved up front; the directory follows them.
    if (!frameio::preallocate(output, tiff_header_bytes + kind.file_size())) {
        return {frameio::stream_result::write_failed, std::strerror(errno)};
    }
    // Every allocation before libtiff holds the file, so that none can fail
    // while it does.
    const rawformat::unit_swapper swap = rawformat::best_unit_swap().swap;
    const std::uint32_t rows_per_strip = dng_rows_per_strip(kind);
    const std::size_t strip_length = std::size_t{rows_per_strip} * kind.row_length();
    const auto rows = std::make_unique_for_overwrite<std::uint8_t[]>(strip_length);
    output_file file(output);
    tiff_file tiff = open_tiff(file);
    if (!tiff) {
        return {frameio::stream_result::write_failed, file.libtiff_error};
    }
    std::string tag_error;
    if (!write_tags(tiff.get(), kind, camera, software, tag_error)) {
        return {frameio::stream_result::write_failed,
                file.libtiff_error[0] == '\0' ? tag_error : std::string(file.libtiff_error)};
    }

    const auto write_failure = [&] {
        return dng_failure{frameio::stream_result::write_failed,
                           std::string(file.write_errno != 0 ? std::strerror(file.write_errno) : file.libtiff_error)};
    };

    // Strips go to the file in ascending order, each appended as it comes;
    // libtiff writes the directory after them.
    const std::uint32_t height = kind.geometry.height;
    for (std::uint32_t first = 0, strip = 0; first < height; first += rows_per_strip, ++strip) {
        if (stop != nullptr && stop->load(std::memory_order_relaxed)) {
            return {frameio::stream_result::stopped, {}};
        }
        const std::size_t length = std::size_t{std::min(rows_per_strip, height - first)} * kind.row_length();
        // An early end means the file changed since its size was taken.
        const std::span<std::uint8_t> strip_rows(rows.get(), length);
        if (!frameio::read_exactly(input, strip_rows)) {
            return {frameio::stream_result::read_failed, {}};
        }
        swap(strip_rows, strip_rows);
        if (TIFFWriteRawStrip(tiff.get(), strip, strip_rows.data(), static_cast<tmsize_t>(length)) !=
            static_cast<tmsize_t>(length)) {
            return write_failure();
        }
    }
    // Closing writes whatever libtiff still holds; then the last chunk goes out.
    const bool directory_written = TIFFWriteDirectory(tiff.get()) == 1;
    tiff.reset();
    if (!directory_written || !file.flush()) {
        return write_failure();
    }
    return {};
}

}  // namespace rawframe
