/*
 * Gives Python write(), which packs an array of samples into a frame file. Everything that needs
 * Python objects (the path, the array, the description, the sources' status) is settled first with
 * the GIL held. Opening, writing and committing the output then run as one piece of work without
 * it. Each of these stages has its own failure variable, turned into the matching Python exception
 * afterwards.
 */
#include <fcntl.h>

#include <cstring>
#include <optional>

#include "bindings.hpp"
#include "frame_arguments.hpp"
#include "frame_writing.hpp"
#include "frameio/process/output_file.hpp"
#include "failures.hpp"
#include "without_gil.hpp"
#include "output_directory.hpp"
#include "output_errors.hpp"
#include "output_sources.hpp"

namespace rawformat_python {

namespace {

void write(const py::object& path, const py::object& samples, const py::object& layout, const py::object& bits,
           const py::object& stride, const py::object& sources)
{
    const std::string name = file_system_path(path);
    const output_directory directory(name, path);
    // The size is left open with -1 for both dimensions, as the array itself sets the frame's
    // size, unlike in unpack(), where the description does.
    const py::array given = checked_array(samples, py::dtype::of<rawformat::sample>(), -1, -1, false, "samples");
    // Shape is (rows, columns), so shape(1) is the width and shape(0) the height: an array of
    // shape (1080, 1920) makes a 1920x1080 frame. The offset is fixed at 0, as the file has no
    // header.
    const rawformat::frame_layout frame =
        describe_frame(layout, bits, py::int_(given.shape(1)), py::int_(given.shape(0)), stride, py::int_(0));
    // Taken before the output is opened, since opening it needs them, and while the GIL is held,
    // since sources are Python objects.
    const std::vector<struct stat> made_from = stat_sources(sources);
    // The frame took its width and height from this array's shape, so the span covers exactly its
    // samples.
    const std::span source(static_cast<const rawformat::sample*>(given.data()), std::size_t{frame.width} * frame.height);
    // At most one of these three is set, because each stage runs only when the one before it
    // succeeded.
    std::optional<frameio::output_error> open_failure;
    frame_write_failure failure;
    int commit_failure = 0;
    without_gil([&] {
        // The output belongs to the work itself, so it is gone, and undone if not committed,
        // before any exception below is thrown.
        auto output = frameio::output_file::open(directory.fd(), name.c_str(), {.sources = made_from});
        if (!output) {
            open_failure = output.error();
        } else if (failure = write_frame(output->fd(), frame, source); !failure.failed()) {
            // Reached only after the whole frame was written; committing earlier could put a
            // partial frame in place of the old file.
            const auto committed = output->commit();
            commit_failure = committed ? 0 : committed.error();
        }
        // Anything short of commit() has undone the output.
    });
    if (open_failure) {
        throw_open_error(*open_failure, name, path);
    }
    // A sample above the bits is a fault of the arguments, hence ValueError; a failed system call,
    // below, becomes an OSError carrying its error number.
    if (!failure.sample_above.empty()) {
        throw py::value_error(failure.sample_above);
    }
    if (failure.number != 0) {
        throw_os_error(failure.number, std::strerror(failure.number), path);
    }
    if (commit_failure != 0) {
        throw_commit_error(commit_failure, path);
    }
}

}  // namespace

void define_write(py::module_& module)
{
    // The names are matched to the parameters of write by position. Those after kw_only() must be
    // given by name, and the empty tuple means no sources.
    module.def("write", &write, py::arg("path"), py::arg("samples"), py::arg("layout"), py::arg("bits"),
               py::arg("stride") = py::none(), py::kw_only(), py::arg("sources") = py::tuple(),
               R"(write(path, samples, layout, bits, stride=None, *, sources=()) -> None

Write samples as a frame file of packed rows, as pack() makes them.

The file is written as rawframe writes its outputs: to a temporary file
beside it, renamed over it once whole, so that it holds either its earlier
content or the whole new frame, never a part. A FIFO or a device is written
directly. Another user's link, FIFO or device at path is never used: only
the caller's own and root's are, whoever may write the directory.

sources: the paths (str, bytes or os.PathLike) of the files the samples
    were made from, or their os.stat_result (os.fstat of a file held open,
    so that no later rename of its path counts), so that the file is no
    more readable than they are: a
    new file gets 0666 less what any of them withholds from its group or
    others (and less the umask); a file replaced keeps its permission bits
    less the read bits they withhold, and another owner only where that
    owner also owns the directory and could read all of them. A replaced
    file's setuid, setgid and sticky bits are always dropped.

Raises ValueError for a description rawframe would refuse or a sample above
the bits, leaving the file as it was; TypeError for samples of the wrong
dtype, shape or memory order; PermissionError (EPERM) for another user's
link, FIFO or device at path, "PATH is another user's link: not followed";
OSError (with errno and filename) when the file cannot be written or a
source cannot be stat'ed; OSError (ESTALE) "the output was replaced by
another writer meanwhile; this write was not kept" when another writer
replaced the file while this one wrote it, whose file is then left whole.
The GIL is released while the file is written; KeyboardInterrupt (or what
another signal's handler raises) ends a write that waits, such as one into
a FIFO nobody reads, undoing the output as any failure does.)");
}

}  // namespace rawformat_python
