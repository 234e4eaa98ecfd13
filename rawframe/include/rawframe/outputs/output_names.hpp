#pragma once

// Where the outputs of a batch of frames go, and the batches refused because
// an output would overwrite an input or another output.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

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

// Two inputs whose outputs are one file, or (`second` null) an output that
// is one of the inputs.
struct output_collision {
    const planned_output* first;
    const planned_output* second;
};

// The collisions among `plans` in `directory` (opened once): the same name,
// or names that lead to one file, through a link say, or to an input.
std::vector<output_collision> find_collisions(int directory, const std::vector<planned_output>& plans);

// "a.raw and b.raw would both be written to out/a.dng", "out/a.raw is an
// input and an output".
std::string describe(const output_collision& collision);

}  // namespace rawframe
