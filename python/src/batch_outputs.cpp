// For rawformat.dask: the outputs of a batch of frames as rawframe's batch
// commands make them, by the library's own rules: their names, the
// collisions that refuse a batch, a frame converted to another format, and
// the temporary files a lost worker leaves.

#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "bindings.hpp"
#include "failures.hpp"
#include "frame_arguments.hpp"
#include "frameio/printable.hpp"
#include "frameio/process/output_file.hpp"
#include "frameio/process/trusted_names.hpp"
#include "output_directory.hpp"
#include "output_errors.hpp"
#include "rawframe/frames/frame_file.hpp"
#include "rawframe/outputs/converted_frames.hpp"
#include "rawframe/outputs/lost_temporaries.hpp"
#include "rawframe/outputs/output_names.hpp"
#include "without_gil.hpp"

namespace rawformat_python {

namespace {

// The format `to` asks for: (layout, bits or None), None for a DNG.
std::optional<rawframe::output_choice> choice_of(const py::handle& to)
{
    if (to.is_none()) {
        return std::nullopt;
    }
    const auto pair = py::reinterpret_borrow<py::tuple>(to);
    const std::optional<rawformat::layout> packing = rawformat::parse_layout(pair[0].cast<std::string>());
    if (!packing) {
        throw py::value_error("not a layout: " + frameio::printable(pair[0].cast<std::string>()));
    }
    return rawframe::output_choice{*packing, pair[1].is_none() ? std::nullopt
                                                               : std::optional(pair[1].cast<unsigned>())};
}

// The output directory, as the batch commands open it: through trusted
// owners' links alone.
frameio::expected<frameio::unique_fd, frameio::name_error> opened_directory(const std::string& directory)
{
    return frameio::open_directory(AT_FDCWD, directory.c_str(), frameio::trusted_owners{});
}

// OSError for the output directory that opened_directory could not open.
void throw_if_unopened(const frameio::expected<frameio::unique_fd, frameio::name_error>& opened,
                       const std::string& directory_name, const py::object& directory)
{
    if (opened) {
        return;
    }
    const frameio::name_error& error = opened.error();
    throw_os_error(error.number,
                   error.foreign != frameio::foreign_object::none
                       ? frameio::printable(directory_name) + frameio::after_name(error)
                       : std::strerror(error.number),
                   directory);
}

std::vector<std::string> names_of(const py::handle& outputs)
{
    std::vector<std::string> names;
    for (const py::handle output : outputs) {
        names.push_back(std::filesystem::path(file_system_path(output)).filename().string());
    }
    return names;
}

// The output paths of `sources` in `directory`, in their order, for frames
// described so (none: known by their size); the description's errors, or
// ValueError naming every collision, as rawframe tells them, when any would
// overwrite an input or another output.
py::list plan_outputs(const py::handle& sources, const py::object& directory, const py::handle& to,
                      const py::object& layout, const py::object& bits, const py::object& width,
                      const py::object& height, const py::object& stride, const py::object& offset)
{
    const std::string directory_name = file_system_path(directory);
    const std::optional<rawframe::output_choice> choice = choice_of(to);
    const std::optional<rawformat::frame_layout> description =
        description_if_given(layout, bits, width, height, stride, offset);
    const std::optional<unsigned> described_bits =
        description ? std::optional(description->format.bits) : std::nullopt;
    std::vector<rawframe::planned_input> plans;
    for (const py::handle source : sources) {
        const std::string input = file_system_path(source);
        std::string name =
            rawframe::output_name(input, choice ? rawframe::converted_extension(input, described_bits, choice) : ".dng");
        plans.push_back({.input = input, .name = std::move(name), .shown = directory_name});
    }
    std::optional<frameio::expected<frameio::unique_fd, frameio::name_error>> opened;
    std::vector<rawframe::output_collision> collisions;
    without_gil([&] {
        opened.emplace(opened_directory(directory_name));
        if (*opened) {
            collisions = rawframe::find_collisions((*opened)->get(), plans);
        }
    });
    throw_if_unopened(*opened, directory_name, directory);
    if (!collisions.empty()) {
        std::string why;
        for (const rawframe::output_collision& collision : collisions) {
            why += why.empty() ? "" : "; ";
            why += rawframe::describe(collision);
        }
        throw py::value_error(why);
    }
    const py::object decoded = py::module_::import("os").attr("fsdecode");
    py::list outputs;
    for (const rawframe::planned_input& plan : plans) {
        outputs.append(decoded(py::bytes(plan.output(0).output.string())));
    }
    return outputs;
}

// The DNGs of a stream's frames, `outputs` in `directory` in frame order, as
// rawframe dng refuses them: two frames' names that lead to one file (a
// link to the other's file, or to nothing where the other's will be made),
// or a frame's that is one of `sources`, the files its frames are read from
// by path when they are written. ValueError naming each; OSError when the
// directory cannot be opened.
void check_frame_outputs(const py::object& directory, const py::handle& outputs, const py::handle& sources)
{
    const std::string directory_name = file_system_path(directory);
    std::vector<rawframe::planned_input> plans;
    std::map<std::string, std::size_t> frames;  // by name, from 1
    for (const py::handle output : outputs) {
        const std::filesystem::path path = file_system_path(output);
        // No input of its own: the sources are looked at below, against every frame's.
        plans.push_back({.input = "", .name = path.filename().string(), .shown = path.parent_path()});
        frames.emplace(plans.back().name, plans.size());
    }
    std::vector<std::string> inputs;
    for (const py::handle source : sources) {
        inputs.push_back(file_system_path(source));
    }
    std::optional<frameio::expected<frameio::unique_fd, frameio::name_error>> opened;
    std::vector<rawframe::output_collision> collisions;
    without_gil([&] {
        opened.emplace(opened_directory(directory_name));
        if (!*opened) {
            return;
        }
        collisions = rawframe::find_collisions((*opened)->get(), plans);
        for (const std::string& input : inputs) {
            struct stat source {};
            // A source that cannot be looked at fails its frames later.
            if (::stat(input.c_str(), &source) != 0) {
                continue;
            }
            for (const rawframe::planned_input& plan : plans) {
                struct stat status {};
                if (::fstatat((*opened)->get(), plan.name.c_str(), &status, 0) == 0 &&
                    status.st_dev == source.st_dev && status.st_ino == source.st_ino) {
                    collisions.push_back({plan.output(0), std::nullopt});
                }
            }
        }
    });
    throw_if_unopened(*opened, directory_name, directory);
    std::string why;
    for (const rawframe::output_collision& collision : collisions) {
        why += why.empty() ? "" : "; ";
        why += !collision.second
                   ? rawframe::describe(collision)
                   : "frame " + std::to_string(frames[collision.first.name]) + " and frame " +
                         std::to_string(frames[collision.second->name]) + " would both be written to " +
                         frameio::printable(collision.second->output.string());
    }
    if (!why.empty()) {
        throw py::value_error(why);
    }
}

// Converts the frame file `source` to `output` in the format `to` asks, as
// rawframe convert does, replacing what is there: the task run again after
// its worker was lost replaces its own first output.
void convert_frame(const py::object& source, const py::object& output, const py::handle& to,
                   const py::object& layout, const py::object& bits, const py::object& width,
                   const py::object& height, const py::object& stride, const py::object& offset)
{
    const std::string name = file_system_path(output);
    const output_directory directory(name, output);
    const std::optional<rawframe::output_choice> choice = choice_of(to);
    const std::optional<rawformat::frame_layout> description =
        description_if_given(layout, bits, width, height, stride, offset);
    const std::string input = file_system_path(source);
    std::optional<rawframe::failure> failed;
    std::optional<frameio::output_error> open_failure;
    int commit_failure = 0;
    without_gil([&] {
        auto file = rawframe::open_frame(input, description);
        if (!file) {
            failed = file.error();
            return;
        }
        if (!file->layout) {
            failed = rawframe::invalid("unknown size (" + std::to_string(file->size()) +
                                       " bytes): describe the frame with layout, bits, width and height");
            return;
        }
        const auto converted = rawframe::converted_layout(*file->layout, choice);
        if (!converted) {
            failed = converted.error();
            return;
        }
        const struct stat made_from[] = {file->status};
        auto written = frameio::output_file::open(directory.fd(), name.c_str(),
                                                  {.sources = made_from, .never = &file->status});
        if (!written) {
            open_failure = written.error();
            return;
        }
        const std::atomic<bool> never_stopped{false};
        if (const auto streamed = rawframe::write_converted(*file, *converted, written->fd(), never_stopped,
                                                            frameio::helpers_for(1));
            !streamed) {
            failed = streamed.error();
            return;
        }
        const auto committed = written->commit();
        commit_failure = committed ? 0 : committed.error();
    });
    if (failed) {
        // A failed write is the output's; any other failure, the frame's.
        const bool writing = failed->kind == rawframe::failure_kind::system && failed->path.empty();
        throw_failure(*failed, writing ? output : source);
    }
    if (open_failure) {
        throw_open_error(*open_failure, name, output);
    }
    if (commit_failure != 0) {
        throw_commit_error(commit_failure, output);
    }
}

// {name: (device, inode)} of the temporary files of `outputs` now in
// `directory`: the running user's own regular files; none when the
// directory cannot be opened.
py::dict find_temporaries(const py::object& directory, const py::handle& outputs)
{
    const std::string directory_name = file_system_path(directory);
    const std::vector<std::string> names = names_of(outputs);
    std::map<std::string, rawframe::found_file> found;
    without_gil([&] {
        if (const auto opened = opened_directory(directory_name)) {
            found = rawframe::find_temporaries(opened->get(), names);
        }
    });
    py::dict temporaries;
    for (const auto& [name, file] : found) {
        temporaries[py::bytes(name)] = py::make_tuple(file.first, file.second);
    }
    return temporaries;
}

void remove_lost_temporaries(const py::object& directory, const py::handle& outputs, const py::dict& earlier)
{
    const std::string directory_name = file_system_path(directory);
    const std::vector<std::string> names = names_of(outputs);
    std::map<std::string, rawframe::found_file> before;
    for (const auto& [name, file] : earlier) {
        const auto identity = py::reinterpret_borrow<py::tuple>(file);
        before.emplace(name.cast<std::string>(),
                       rawframe::found_file{identity[0].cast<dev_t>(), identity[1].cast<ino_t>()});
    }
    without_gil([&] {
        if (const auto opened = opened_directory(directory_name)) {
            rawframe::remove_lost_temporaries(opened->get(), names, before);
        }
    });
}

}  // namespace

void define_batch_outputs(py::module_& module)
{
    module.def("plan_outputs", &plan_outputs, py::arg("sources"), py::arg("directory"), py::arg("to"),
               py::arg("layout") = py::none(), py::arg("bits") = py::none(), py::arg("width") = py::none(),
               py::arg("height") = py::none(), py::arg("stride") = py::none(), py::arg("offset") = 0,
               R"(plan_outputs(sources, directory, to, layout=None, bits=None, width=None, height=None, stride=None, offset=0) -> list

For rawformat.dask: the output paths of `sources` in `directory`, named as
rawframe's batch commands name them (the stem, then ".dng" for to=None,
".crw" for 10-bit msb16le, ".raw" for another layout; `to` is (layout, bits
or None)), the frames known by their size or described as for read().
read()'s errors for a description; ValueError naming every output that
would overwrite an input or another output; OSError when the directory
cannot be opened.)");
    module.def("check_frame_outputs", &check_frame_outputs, py::arg("directory"), py::arg("outputs"),
               py::arg("sources"),
               R"(check_frame_outputs(directory, outputs, sources) -> None

For rawformat.dask.to_dng: ValueError naming every DNG of `outputs` (one a
frame, in frame order, in `directory`) that would overwrite another's
through a link, or a file of `sources`, the streams its frames are read
from; OSError when the directory cannot be opened.)");
    module.def("convert_frame", &convert_frame, py::arg("source"), py::arg("output"), py::arg("to"),
               py::arg("layout") = py::none(), py::arg("bits") = py::none(), py::arg("width") = py::none(),
               py::arg("height") = py::none(), py::arg("stride") = py::none(), py::arg("offset") = 0,
               R"(convert_frame(source, output, to, layout=None, bits=None, width=None, height=None, stride=None, offset=0) -> None

For rawformat.dask: the frame file `source`, known by its size or as
described, converted to `output` as rawframe convert converts it, to `to`
= (layout, bits or None), replacing what is there; the output no more
readable than the frame. The errors of read() and write().)");
    module.def("find_temporaries", &find_temporaries, py::arg("directory"), py::arg("outputs"),
               R"(find_temporaries(directory, outputs) -> dict

For rawformat.dask: {name: (device, inode)} of the hidden temporary files of
`outputs` now in `directory`, the running user's own regular files alone.)");
    module.def("remove_lost_temporaries", &remove_lost_temporaries, py::arg("directory"), py::arg("outputs"),
               py::arg("earlier"),
               R"(remove_lost_temporaries(directory, outputs, earlier) -> None

For rawformat.dask: removes the temporary files of `outputs` in `directory`
that find_temporaries did not find as the same file in `earlier`.)");
}

}  // namespace rawformat_python
