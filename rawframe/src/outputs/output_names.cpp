#include "rawframe/outputs/output_names.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <map>
#include <utility>

#include "frameio/printable.hpp"
#include "frameio/process/file_identity.hpp"

namespace rawframe {

std::string output_name(const std::string& input, const std::string& extension)
{
    return std::filesystem::path(input).stem().string() + extension;
}

std::vector<output_collision> find_collisions(int directory, const std::vector<planned_output>& plans)
{
    // Told apart by name, and by the file a name leads to where there is one
    // (through a link, say), looked up in the directory opened.
    std::map<std::string, const planned_output*> by_name;
    std::vector<std::pair<struct stat, const planned_output*>> existing;
    const auto existing_one = [&](const struct stat& status) -> const planned_output* {
        for (const auto& [output_status, output] : existing) {
            if (frameio::same_file(status, output_status)) {
                return output;
            }
        }
        return nullptr;
    };
    std::vector<output_collision> collisions;
    for (const planned_output& plan : plans) {
        struct stat status {};
        const bool exists = ::fstatat(directory, plan.name.c_str(), &status, 0) == 0;
        const auto named = by_name.find(plan.name);
        const planned_output* first = named != by_name.end() ? named->second : exists ? existing_one(status) : nullptr;
        if (first != nullptr) {
            collisions.push_back({first, &plan});
            continue;
        }
        by_name.emplace(plan.name, &plan);
        if (exists) {
            existing.emplace_back(status, &plan);
        }
    }
    for (const planned_output& plan : plans) {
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
