#include "rawframe/outputs/output_names.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <map>
#include <set>
#include <utility>

#include "frameio/printable.hpp"
#include "frameio/process/trusted_names.hpp"

namespace rawframe {

std::string output_name(const std::string& input, const std::string& extension)
{
    return std::filesystem::path(input).stem().string() + extension;
}

std::string frame_output_name(const std::string& input, std::uint64_t number, const std::string& extension)
{
    const std::string digits = std::to_string(number);
    const std::string padded = std::string(digits.size() < 6 ? 6 - digits.size() : 0, '0') + digits;
    return output_name(input, "_" + padded + extension);
}

namespace {

// Where writing the absent `name` makes its file, as output_file follows
// it: the directory reached, told by its device and inode, and the name
// there; through links, chains of them and `..` after a linked directory,
// as the kernel walks them, not as the text reads. Another user's link at
// the name is placed too, as a link to a file is by the file: the batch is
// refused for it as for that. None where the walk fails (a loop, another
// user's link further on): that output fails on its own later.
std::optional<std::string> destination(int directory, const std::string& name)
{
    struct stat entry {};
    const frameio::trusted_owners owners{
        .also = ::fstatat(directory, name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) == 0 ? std::optional(entry.st_uid)
                                                                                     : std::nullopt};
    const auto found = frameio::find_name(directory, name.c_str(), owners);
    struct stat holder {};
    if (!found || found->exists || found->directory < 0 || ::fstat(found->directory, &holder) != 0) {
        return std::nullopt;
    }
    return std::to_string(holder.st_dev) + ":" + std::to_string(holder.st_ino) + "/" + found->name;
}

}  // namespace

planned_output planned_input::output(std::uint64_t index) const
{
    std::string named = frames ? frame_output_name(input, frames->first + index, extension) : name;
    std::filesystem::path path = shown / named;
    return {input, std::move(named), std::move(path)};
}

namespace {

// Output `index` of input `input`, in the order the batch writes them.
struct output_place {
    std::size_t input = 0;
    std::uint64_t index = 0;

    auto operator<=>(const output_place&) const = default;
};

using file_id = std::pair<dev_t, ino_t>;

file_id id_of(const struct stat& status) { return {status.st_dev, status.st_ino}; }

// Calls `each(place, name)` for every output of `inputs`, in order.
template <typename Each>
void for_each_output(const std::vector<planned_input>& inputs, Each each)
{
    for (std::size_t input = 0; input < inputs.size(); ++input) {
        for (std::uint64_t index = 0; index < inputs[input].outputs(); ++index) {
            each(output_place{input, index}, inputs[input].output(index).name);
        }
    }
}

// The stream's frame whose output `name` is, if any: its stem, "_", its
// number as frame_output_name writes it, and its extension.
std::optional<std::uint64_t> frame_named(const planned_input& stream, const std::string& name)
{
    const std::string lead = std::filesystem::path(stream.input).stem().string() + "_";
    if (name.size() <= lead.size() + stream.extension.size() || !name.starts_with(lead) ||
        !name.ends_with(stream.extension)) {
        return std::nullopt;
    }
    const char* digits = name.data() + lead.size();
    const char* end = name.data() + name.size() - stream.extension.size();
    std::uint64_t number = 0;
    const auto read = std::from_chars(digits, end, number);
    if (read.ec != std::errc{} || read.ptr != end || number < stream.frames->first || number > stream.frames->last ||
        frame_output_name(stream.input, number, stream.extension) != name) {
        return std::nullopt;
    }
    return number;
}

// The outputs of two inputs that have one name: the same name given twice,
// a name another input's stream gives one of its frames, or two streams of
// one stem whose frames overlap, told at their first frame in common.
std::vector<std::pair<output_place, output_place>> same_names(const std::vector<planned_input>& inputs)
{
    std::vector<std::pair<output_place, output_place>> found;
    std::map<std::string, std::size_t> singles;
    std::map<std::pair<std::string, std::string>, std::vector<std::size_t>> streams;  // by stem and extension
    for (std::size_t input = 0; input < inputs.size(); ++input) {
        const planned_input& plan = inputs[input];
        if (!plan.frames) {
            if (const auto [first, fresh] = singles.emplace(plan.name, input); !fresh) {
                found.push_back({{first->second, 0}, {input, 0}});
            }
            continue;
        }
        std::vector<std::size_t>& alike =
            streams[{std::filesystem::path(plan.input).stem().string(), plan.extension}];
        for (const std::size_t earlier : alike) {
            const frame_range& before = *inputs[earlier].frames;
            const std::uint64_t common = std::max(before.first, plan.frames->first);
            if (common <= std::min(before.last, plan.frames->last)) {
                found.push_back({{earlier, common - before.first}, {input, common - plan.frames->first}});
            }
        }
        alike.push_back(input);
    }
    std::set<std::string> extensions;
    for (const auto& [key, alike] : streams) {
        extensions.insert(key.second);
    }
    for (const auto& [name, single] : singles) {
        for (const std::string& extension : extensions) {
            // The stem a frame's output of this name would have: what comes
            // before its last "_".
            const std::size_t mark = name.ends_with(extension) ? name.rfind('_', name.size() - extension.size()) : 0;
            const auto alike = mark == 0 || mark == std::string::npos
                                   ? streams.end()
                                   : streams.find({name.substr(0, mark), extension});
            if (alike == streams.end()) {
                continue;
            }
            for (const std::size_t stream : alike->second) {
                if (const auto number = frame_named(inputs[stream], name)) {
                    const output_place frame{stream, *number - inputs[stream].frames->first};
                    const output_place one{single, 0};
                    found.push_back(single < stream ? std::pair{one, frame} : std::pair{frame, one});
                }
            }
        }
    }
    return found;
}

}  // namespace

std::vector<output_collision> find_collisions(int directory, const std::vector<planned_input>& inputs)
{
    // Told apart by name, by the file a name leads to where there is one
    // (through a link, say), looked up in the directory opened, and for a
    // name with no file by where its file would be made; each collision is
    // told against the first output in order to reach that file or place.
    // What is kept follows the inputs and the outputs there already, never
    // the names still to be made: every file an output name leads to, in a
    // sorted list, since a file system may give one file names that no link
    // or link count shows (names differing in case), and the places links to
    // nothing lead to.
    std::map<file_id, std::size_t> input_files;
    for (std::size_t input = 0; input < inputs.size(); ++input) {
        // An input that cannot be looked at fails on its own later.
        struct stat status {};
        if (::stat(inputs[input].input.c_str(), &status) == 0) {
            input_files.emplace(id_of(status), input);
        }
    }
    std::vector<file_id> files;
    std::map<std::string, std::optional<output_place>> made_at;  // where links to nothing lead
    for_each_output(inputs, [&](const output_place&, const std::string& name) {
        struct stat status {};
        if (::fstatat(directory, name.c_str(), &status, 0) == 0) {
            files.push_back(id_of(status));
            return;
        }
        struct stat entry {};
        if (::fstatat(directory, name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(entry.st_mode)) {
            if (auto place = destination(directory, name)) {
                made_at.emplace(std::move(*place), std::nullopt);
            }
        }
    });
    std::sort(files.begin(), files.end());
    files.erase(std::unique(files.begin(), files.end()), files.end());
    std::vector<std::optional<output_place>> first_to_reach(files.size());

    std::vector<std::pair<output_place, output_place>> pairs = same_names(inputs);
    std::vector<output_place> inputs_written;
    std::vector<bool> input_told(inputs.size());
    for_each_output(inputs, [&](const output_place& place, const std::string& name) {
        const auto meet = [&](std::optional<output_place>& first) {
            if (!first) {
                first = place;
            } else if (inputs[first->input].output(first->index).name != name) {
                // The same name twice is told by same_names.
                pairs.push_back({*first, place});
            }
        };
        struct stat status {};
        if (::fstatat(directory, name.c_str(), &status, 0) != 0) {
            // Only a link to nothing can make another name's file.
            if (made_at.empty()) {
                return;
            }
            if (const auto place_made = destination(directory, name)) {
                if (const auto found = made_at.find(*place_made); found != made_at.end()) {
                    meet(found->second);
                }
            }
            return;
        }
        if (const auto found = input_files.find(id_of(status)); found != input_files.end() && !input_told[found->second]) {
            input_told[found->second] = true;
            inputs_written.push_back(place);
        }
        // Every name that leads to a file was listed above, unless it came
        // to be since.
        if (const auto found = std::lower_bound(files.begin(), files.end(), id_of(status));
            found != files.end() && *found == id_of(status)) {
            meet(first_to_reach[static_cast<std::size_t>(found - files.begin())]);
        }
    });

    std::stable_sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
    std::vector<output_collision> collisions;
    const auto output_at = [&](const output_place& place) { return inputs[place.input].output(place.index); };
    for (const auto& [first, second] : pairs) {
        collisions.push_back({output_at(first), output_at(second)});
    }
    for (const output_place& place : inputs_written) {
        collisions.push_back({output_at(place), std::nullopt});
    }
    return collisions;
}

std::string describe(const output_collision& collision)
{
    if (!collision.second) {
        return frameio::printable(collision.first.output.string()) + " is an input and an output";
    }
    return frameio::printable(collision.first.input) + " and " + frameio::printable(collision.second->input) +
           " would both be written to " + frameio::printable(collision.second->output.string());
}

}  // namespace rawframe
