#include "cli/convert_frame.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <memory>

#include "rawformat/packed_rows.hpp"

namespace raw12to10 {

namespace {

using rawformat::frame_geometry;
using rawformat::max_row_samples;

struct file_closer {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
// Closes on early exits, where nothing more is written; the successful path
// closes explicitly so that it can check the result.
using file_handle = std::unique_ptr<std::FILE, file_closer>;

// Opens the output for reading and writing, creating it if absent but not
// emptying it: a run that is refused later must leave an earlier output as it
// was.
file_handle open_output()
{
    const int fd = ::open(output_name, O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) {
        return nullptr;
    }
    std::FILE* file = ::fdopen(fd, "w+b");  // fdopen never truncates
    if (file == nullptr) {
        ::close(fd);
    }
    return file_handle(file);
}

bool same_file(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Empties the output now that the frame is known to be convertible. Devices
// and pipes cannot be truncated and need not be.
bool empty_output(std::FILE* output, const struct stat& output_status)
{
    return !S_ISREG(output_status.st_mode) || ::ftruncate(::fileno(output), 0) == 0;
}

// Removes the half-written output after an I/O failure, but only if the name
// still refers to the regular file that this run opened.
void discard_output(const struct stat& output_status)
{
    struct stat now {};
    if (::lstat(output_name, &now) == 0 && S_ISREG(now.st_mode) && same_file(now, output_status)) {
        ::unlink(output_name);
    }
}

run_status convert_rows(const frame_geometry& geometry, file_handle input, file_handle output)
{
    alignas(64) std::array<std::uint8_t, rawformat::packed12_length(max_row_samples)> input_row;
    alignas(64) std::array<rawformat::sample, max_row_samples> samples;
    alignas(64) std::array<std::uint8_t, rawformat::packed10_length(max_row_samples)> output_row;
    static_assert(rawformat::known_geometries[0].width <= max_row_samples);
    static_assert(rawformat::known_geometries[1].width <= max_row_samples);

    const std::span<const std::uint8_t> input_bytes(input_row.data(), geometry.input_row_length());
    const std::span<std::uint8_t> output_bytes(output_row.data(), geometry.output_row_length());

    for (std::uint32_t row = 0; row < geometry.height; ++row) {
        // A short read means the file changed since its size was taken.
        if (std::fread(input_row.data(), 1, input_bytes.size(), input.get()) != input_bytes.size()) {
            return run_status::read_failed;
        }
        rawformat::convert_row(input_bytes, geometry.width, samples, output_bytes);
        if (std::fwrite(output_bytes.data(), 1, output_bytes.size(), output.get()) !=
            output_bytes.size()) {
            return run_status::write_failed;
        }
    }
    if (std::fclose(input.release()) != 0) {
        return run_status::read_failed;
    }
    // Buffered rows reach the file only here, so a full disk may first show now.
    if (std::fclose(output.release()) != 0) {
        return run_status::write_failed;
    }
    return run_status::converted;
}

}  // namespace

run_status convert_frame(const char* input_path)
{
    if (input_path == nullptr) {
        return run_status::no_argument;
    }
    // "r+b" although the input is only read: an input the user may not write
    // to is refused, as it always has been.
    file_handle input(std::fopen(input_path, "r+b"));
    file_handle output = open_output();  // opened whatever became of the input
    if (input == nullptr || output == nullptr) {
        return run_status::open_failed;
    }

    struct stat input_status {};
    struct stat output_status {};
    if (::fstat(::fileno(input.get()), &input_status) != 0 ||
        ::fstat(::fileno(output.get()), &output_status) != 0) {
        return run_status::open_failed;
    }
    // However the input is spelled, writing the output would destroy it.
    if (same_file(input_status, output_status)) {
        return run_status::input_is_output;
    }

    struct stat path_status {};
    if (::stat(input_path, &path_status) != 0) {
        return run_status::size_unavailable;
    }
    const auto geometry = rawformat::find_geometry(static_cast<std::uint64_t>(path_status.st_size));
    if (!geometry) {
        return run_status::unknown_size;
    }

    std::printf("processing %s", input_path);
    std::fflush(stdout);

    // Not emptied means still as it was, so there is nothing to discard.
    if (!empty_output(output.get(), output_status)) {
        return run_status::write_failed;
    }
    const run_status status = convert_rows(*geometry, std::move(input), std::move(output));
    if (status != run_status::converted) {
        discard_output(output_status);
    }
    return status;
}

}  // namespace raw12to10
