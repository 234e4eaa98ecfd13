#pragma once

// Where the outputs of a batch of frames go, and the batches refused because
// an output would overwrite an input or another output.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "rawframe/frames/frame_stream.hpp"

namespace rawframe {

// The name of the output of `input` in the output directory: its stem and
// `extension` ("a.b" of "dir/a.b.raw", ".hidden" of ".hidden").
std::string output_name(const std::string& input, const std::string& extension);

// The name of the output of frame `number` of the stream `input`: its stem,
// the number in six digits at least ("a_000002.dng"), more where it needs
// them, and `extension`.
std::string frame_output_name(const std::string& input, std::uint64_t number, const std::string& extension);

// An input, its output's name in the output directory, and that output as
// the user knows it, for messages.
struct planned_output {
    std::string input;
    std::string name;
    std::filesystem::path output;
};

// What a batch writes of one input in the output directory, `shown` as the
// user named it: one output named `name`, or, with `frames`, one of each of
// those frames of its stream, frame_output_name(input, K, extension). A
// stream's outputs are told one by one, never all held.
struct planned_input {
    std::string input;
    std::string name;                   // of its one output
    std::string extension{};            // of its frames' outputs
    std::optional<frame_range> frames{};
    std::filesystem::path shown{"."};

    std::uint64_t outputs() const { return frames ? frames->count() : 1; }
    // Its output `index`, from 0: of frame frames->first + index.
    planned_output output(std::uint64_t index) const;
};

// Two inputs whose outputs are one file, or (no `second`) an output that is
// one of the inputs.
struct output_collision {
    planned_output first;
    std::optional<planned_output> second;
};

// The collisions among the outputs of `inputs` in `directory` (opened once):
// the same name, or names that lead to one file, through a link say, or to
// an input; two streams whose outputs share names are told once, at the
// first. Memory follows the inputs, and the outputs there already that
// other names lead to, not the frames.
std::vector<output_collision> find_collisions(int directory, const std::vector<planned_input>& inputs);

// "a.raw and b.raw would both be written to out/a.dng", "out/a.raw is an
// input and an output".
std::string describe(const output_collision& collision);

}  // namespace rawframe
