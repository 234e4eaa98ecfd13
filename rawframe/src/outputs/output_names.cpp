#include "rawframe/outputs/output_names.hpp"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <utility>

#include "frameio/printable.hpp"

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

// The directory's path, for where links lead; empty where /proc is not.
std::string directory_path(int directory)
{
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", directory);
    char path[PATH_MAX];
    const ssize_t length = ::readlink(link, path, sizeof path);
    return length > 0 && static_cast<std::size_t>(length) < sizeof path ? std::string(path, static_cast<std::size_t>(length))
                                                                          : std::string();
}

// Where writing the absent `name` makes its file: at the name, or where
// the user's own link to nothing there leads, as output_file follows it.
std::string destination(int directory, const std::string& where, const std::string& name)
{
    char text[PATH_MAX];
    const ssize_t length = ::readlinkat(directory, name.c_str(), text, sizeof text);
    const std::filesystem::path target =
        length > 0 && static_cast<std::size_t>(length) < sizeof text ? std::string(text, static_cast<std::size_t>(length))
                                                                      : name;
    return (target.is_absolute() ? target : std::filesystem::path(where) / target).lexically_normal().string();
}

}  // namespace

std::vector<output_collision> find_collisions(int directory, const std::vector<planned_output>& plans)
{
    // Told apart by name, by the file a name leads to where there is one
    // (through a link, say), looked up in the directory opened, and for a
    // name with no file by where its file would be made.
    const std::string where = directory_path(directory);
    std::map<std::string, const planned_output*> by_name;
    std::map<std::pair<dev_t, ino_t>, const planned_output*> by_file;
    std::map<std::string, const planned_output*> by_destination;
    const auto existing_one = [&](const struct stat& status) -> const planned_output* {
        const auto found = by_file.find({status.st_dev, status.st_ino});
        return found == by_file.end() ? nullptr : found->second;
    };
    std::vector<output_collision> collisions;
    for (const planned_output& plan : plans) {
        struct stat status {};
        const bool exists = ::fstatat(directory, plan.name.c_str(), &status, 0) == 0;
        const std::string made_at = exists ? std::string() : destination(directory, where, plan.name);
        const auto named = by_name.find(plan.name);
        const auto destined = exists ? by_destination.end() : by_destination.find(made_at);
        const planned_output* first = named != by_name.end()          ? named->second
                                      : exists                        ? existing_one(status)
                                      : destined != by_destination.end() ? destined->second
                                                                      : nullptr;
        if (first != nullptr) {
            collisions.push_back({first, &plan});
            continue;
        }
        by_name.emplace(plan.name, &plan);
        if (exists) {
            by_file.emplace(std::pair{status.st_dev, status.st_ino}, &plan);
        } else {
            by_destination.emplace(made_at, &plan);
        }
    }
    // Each input once, though each frame of a stream has a plan of its own.
    const std::string* last_input = nullptr;
    for (const planned_output& plan : plans) {
        if (last_input != nullptr && *last_input == plan.input) {
            continue;
        }
        last_input = &plan.input;
        // An input that cannot be looked at fails on its own later.
        struct stat status {};
        const planned_output* output = ::stat(plan.input.c_str(), &status) == 0 ? existing_one(status) : nullptr;
        if (output != nullptr) {
            collisions.push_back({output, nullptr});
        }
    }
    return collisions;
}

std::string describe(const output_collision& collision)
{
    if (collision.second == nullptr) {
        return frameio::printable(collision.first->output.string()) + " is an input and an output";
    }
    return frameio::printable(collision.first->input) + " and " + frameio::printable(collision.second->input) +
           " would both be written to " + frameio::printable(collision.second->output.string());
}

}  // namespace rawframe
