/*
 * Opens frame files for Python callers and reads chosen frames of them into one new numpy array.
 * The Python arguments become a description, the file is opened with the GIL released, and only a
 * file whose layout is known is returned; read_frames relies on that and takes the layout
 * unchecked. Failures met while the GIL is released are kept in locals and thrown once it is held
 * again, since throwing them creates Python exceptions.
 */
#include "stream_frames.hpp"

#include <optional>
#include <string>

#include "failures.hpp"
#include "frame_arguments.hpp"
#include "rawframe/frames/frame_rows.hpp"
#include "without_gil.hpp"

namespace rawformat_python {

namespace {

// frames= as the choice --frames N makes, named as the argument.
rawframe::stream_choice choice_of(const py::object& frames)
{
    rawframe::stream_choice choice;
    if (frames.is_none()) {
        return choice;
    }
    choice.frames_name = "frames=" + integer_text(frames, "frames");
    choice.frames = counting_number(frames, "frames");
    if (!choice.frames) {
        throw py::value_error(choice.frames_name + ": not a whole number of frames from 1");
    }
    return choice;
}

}  // namespace

rawframe::frame_file open_stream_file(const py::object& path, const py::object& layout, const py::object& bits,
                                      const py::object& width, const py::object& height, const py::object& stride,
                                      const py::object& offset, const py::object& frames, bool warn)
{
    const std::optional<rawformat::frame_layout> frame =
        description_if_given(layout, bits, width, height, stride, offset);
    const rawframe::stream_choice choice = choice_of(frames);
    // The count reaches open_stream only inside a description, so without one it would be dropped
    // unnoticed.
    if (choice.frames && !frame) {
        throw py::value_error("frames only with layout, bits, width and height: a known frame is one frame");
    }
    const std::optional<rawframe::stream_description> description =
        frame ? std::optional(rawframe::stream_description{*frame, choice}) : std::nullopt;
    const std::string name = file_system_path(path);
    std::optional<rawframe::outcome<rawframe::frame_file>> opened;
    without_gil([&] { opened.emplace(rawframe::open_stream(name, description)); });
    if (!*opened) {
        throw_failure(opened->error(), path);
    }
    rawframe::frame_file file = std::move(**opened);
    if (!file.layout) {
        throw py::value_error("unknown size (" + std::to_string(file.size()) +
                              " bytes): describe the frame with layout, bits, width and height");
    }
    // The note's text up to its first ": " is cut off, the 2 being the length of that separator.
    // PyErr_WarnEx returns nonzero when a warnings filter turns the warning into an exception;
    // that exception is already set, and is thrown as it stands.
    if (const std::string note = file.stream && warn ? rawframe::ignored_bytes(*file.stream, choice) : "";
        !note.empty() && PyErr_WarnEx(PyExc_UserWarning, note.substr(note.find(": ") + 2).c_str(), 1) != 0) {
        throw py::error_already_set();
    }
    return file;
}

bool stacked(const rawframe::frame_file& file) { return file.stream && file.stream->numbered(); }

std::uint64_t frame_count(const rawframe::frame_file& file) { return file.stream ? file.stream->frames : 1; }

py::array read_frames(const rawframe::frame_file& file, std::span<const std::uint64_t> numbers,
                      const py::handle& path)
{
    const rawformat::frame_layout& first = *file.layout;
    // Widened before multiplying: 70000 x 70000 samples are 4,900,000,000, more than 32 bits hold.
    const std::size_t frame_samples = std::size_t{first.width} * first.height;
    py::array samples(py::dtype::of<rawformat::sample>(),
                      {static_cast<py::ssize_t>(numbers.size()), static_cast<py::ssize_t>(first.height),
                       static_cast<py::ssize_t>(first.width)});
    // The pointer is taken while the GIL is still held, as the work below may touch no Python
    // object.
    const std::span destination(static_cast<rawformat::sample*>(samples.mutable_data()),
                                numbers.size() * frame_samples);
    std::optional<rawframe::failure> failure;
    without_gil([&] {
        // Frames land in the order asked for, not in file order. For numbers 3 and 5 of 4 x 2
        // frames, frame 5 has i = 1 and fills samples 8 to 15, its second row 12 to 15. The first
        // failure ends the loop.
        for (std::size_t i = 0; i < numbers.size() && !failure; ++i) {
            rawframe::frame_rows rows(file.fd.get(), file.stream ? rawframe::frame_at(*file.stream, numbers[i])
                                                                 : first);
            // Unpacked where they belong, with no copy between.
            const std::span frame = destination.subspan(i * frame_samples, frame_samples);
            std::uint32_t row = 0;
            // Stops at the last row or when no row comes; failed() below tells the two apart.
            while (row < first.height && rows.next_into(frame.subspan(std::size_t{row} * first.width, first.width))) {
                ++row;
            }
            failure = rows.failed();
            if (failure && stacked(file)) {
                failure->subject = "frame " + std::to_string(numbers[i]);
            }
        }
    });
    if (failure) {
        throw_failure(*failure, path);
    }
    return samples;
}

}  // namespace rawformat_python
