/*
 * Turns a numpy array of samples into a DNG, split by where Python may be touched. The arguments
 * are checked first, with the GIL held, and the frame that results then sizes the span laid over
 * the array's memory. The file is opened, written and committed with the GIL released, so that
 * part reports its failure as data, and the exception is raised once the GIL is back. The span
 * only borrows, so the checked array has to outlive the write.
 */
#include "dng_output.hpp"

#include <algorithm>
#include <charconv>
#include <limits>
#include <optional>

#include "rawframe/dng/dng_writer.hpp"
#include "rawframe/frames/frame_description.hpp"
#include "rawframe/frames/frame_rows.hpp"
#include "frame_arguments.hpp"
#include "frameio/process/output_file.hpp"
#include "failures.hpp"
#include "output_directory.hpp"
#include "output_errors.hpp"
#include "without_gil.hpp"

namespace rawformat_python {

namespace {

// A number's decimal text as T, or none when T cannot hold it.
template <typename T>
std::optional<T> parsed(const std::string& text)
{
    // from_chars takes no leading space or plus, refuses a minus for an unsigned T and reports a
    // number out of range. The test of end refuses text left over after the digits.
    T value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc{} && end == text.data() + text.size() ? std::optional(value) : std::nullopt;
}

// A length as T, or none when T cannot hold it.
template <typename T>
std::optional<T> fitted(py::ssize_t length)
{
    // The sign is tested before the cast, which would turn -1 into the largest 64-bit value. For
    // uint32_t, 4294967295 fits and 4294967296 gives none.
    return length >= 0 && static_cast<std::uint64_t>(length) <= std::numeric_limits<T>::max()
               ? std::optional(static_cast<T>(length))
               : std::nullopt;
}

// The first sample above the frame's bits, told where as rawframe tells it;
// none when there is none.
std::optional<std::string> sample_above_bits(const rawformat::frame_layout& frame,
                                             std::span<const rawformat::sample> samples)
{
    const rawformat::sample largest = rawformat::max_sample(frame.format);
    const auto above = std::find_if(samples.begin(), samples.end(), [&](rawformat::sample s) { return s > largest; });
    if (above == samples.end()) {
        return std::nullopt;
    }
    // The samples lie row after row: with a width of 640, index 1283 is row 2, column 3, both from
    // 0. An index is found only in a span that is not empty, so the width divided by is not zero.
    const auto at = static_cast<std::size_t>(above - samples.begin());
    return rawframe::sample_above(frame.format, static_cast<std::uint32_t>(at / frame.width), at % frame.width);
}

}  // namespace

rawformat::frame_layout dng_frame(py::ssize_t height, py::ssize_t width, const py::handle& bits)
{
    const std::string depth = integer_text(bits, "bits");
    // numpy's shape is rows first, the option's size columns first: an array of shape (480, 640)
    // is named 640x480.
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    const rawframe::description_names names{"--bits '" + depth + "'", "--size '" + size + "'", {}};
    // A depth that does not fit, such as -1, goes on as 0 for layout_has_bits to judge, while the
    // message still quotes the text given.
    const rawformat::pixel_format format{rawformat::layout::u16le, parsed<unsigned>(depth).value_or(0)};
    if (!rawformat::layout_has_bits(format.packing, format.bits)) {
        throw_failure(rawframe::bits_not_of(format.packing, names.bits), py::none());
    }
    const std::optional<std::uint32_t> columns = fitted<std::uint32_t>(width);
    const std::optional<std::uint32_t> rows = fitted<std::uint32_t>(height);
    if (!columns || !rows) {
        throw_failure(rawframe::not_a_size(names.size), py::none());
    }
    const auto frame = rawframe::describe_frame({format, *columns, *rows, std::nullopt, 0}, names);
    if (!frame) {
        throw_failure(frame.error(), py::none());
    }
    // Only the failure matters here; asking now refuses such a frame before an output is opened
    // for it.
    if (const auto dng = rawframe::dng_rows(*frame); !dng) {
        throw_failure(dng.error(), py::none());
    }
    return *frame;
}

dng_samples dng_samples_of(const py::handle& samples, const py::handle& bits)
{
    // Both -1 accept any size, but two dimensions are certain afterwards, so shape(0) and shape(1)
    // exist. The result may be an aligned copy, so it is kept in place of the caller's object.
    py::array given = checked_array(samples, py::dtype::of<rawformat::sample>(), -1, -1, false, "samples");
    const rawformat::frame_layout frame = dng_frame(given.shape(0), given.shape(1), bits);
    return {std::move(given), frame};
}

dng_output_failure write_dng_file(const output_directory& directory, const std::string& name,
                                  const rawframe::dng_source& source, const rawframe::camera_settings& settings,
                                  const frameio::output_rules& rules)
{
    auto output = frameio::output_file::open(directory.fd(), name.c_str(), rules);
    if (!output) {
        // Each return fills the member of its own stage and leaves the others at their defaults,
        // which is how raise_dng_failure tells the stages apart.
        return {.open = output.error()};
    }
    if (const auto written = rawframe::write_dng(source, settings, "rawframe " RAWFRAME_VERSION, output->fd());
        !written) {
        return {.write = written.error()};
    }
    const auto committed = output->commit();
    return {.commit = committed ? 0 : committed.error()};
}

void raise_dng_failure(const dng_output_failure& failed, const std::string& name, const py::handle& path,
                       const py::handle& frame)
{
    if (failed.open) {
        throw_open_error(*failed.open, name, path);
    }
    if (failed.write) {
        // A system failure with no path of its own is the DNG's write; any
        // other, the frame's.
        const bool writing = failed.write->kind == rawframe::failure_kind::system && failed.write->path.empty();
        // The condition is the whole of the or: path is named for a failed write or when there is
        // no frame file, as for samples from an array.
        throw_failure(*failed.write, writing || frame.is_none() ? path : frame);
    }
    if (failed.commit != 0) {
        throw_commit_error(failed.commit, path);
    }
}

void write_dng_output(const py::handle& path, const output_directory& directory, const std::string& name,
                      const dng_samples& samples, const rawframe::camera_settings& settings,
                      const std::vector<struct stat>& made_from)
{
    const rawformat::frame_layout& frame = samples.frame;
    // The width is widened before multiplying: 70000 x 70000 is 4.9 billion samples, more than 32
    // bits hold.
    const std::span held(static_cast<const rawformat::sample*>(samples.array.data()),
                         std::size_t{frame.width} * frame.height);
    // Both results live outside the lambda, which fills them without the GIL; the exceptions are
    // made from them after it returns.
    std::optional<std::string> sample_above;
    dng_output_failure failed;
    without_gil([&] {
        failed = write_dng_file(directory, name,
                                rawframe::dng_source::samples(held, frame.width, frame.height, frame.format.bits),
                                settings, {.sources = made_from});
        // A sample above the bits is told before any other failure, wherever
        // the stream stopped: the stream finds one but cannot say where, so
        // the samples are searched, and only once something has failed.
        if (failed.failed()) {
            sample_above = sample_above_bits(frame, held);
        }
    });
    if (sample_above) {
        throw py::value_error(*sample_above);
    }
    raise_dng_failure(failed, name, path, py::none());
}

}  // namespace rawformat_python
