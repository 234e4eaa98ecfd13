/*
 * Lists a user's regular files in a directory whose names are an output's temporary prefix plus a
 * temporary suffix, and removes those that were not there before. The caller keeps the map from an
 * earlier find_temporaries call and hands it to remove_lost_temporaries, which lists again and
 * compares.
 */
#include "rawframe/outputs/lost_temporaries.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <unordered_set>

#include "frameio/process/temporary_names.hpp"

namespace rawframe {

std::map<std::string, found_file> find_temporaries(int directory, const std::vector<std::string>& names)
{
    std::map<std::string, found_file> found;
    // A descriptor of its own, since closedir closes the one it reads.
    const int listed = ::openat(directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* entries = listed == -1 ? nullptr : ::fdopendir(listed);
    if (entries == nullptr) {
        // fdopendir owns the descriptor only once it succeeds, so a failure leaves it to be closed
        // here.
        if (listed != -1) {
            ::close(listed);
        }
        return found;
    }
    // Each entry looked up by its prefix, whatever the number of outputs.
    std::unordered_set<std::string> prefixes;
    for (const std::string& output : names) {
        char prefix[NAME_MAX + 1];
        prefixes.emplace(prefix, frameio::temporary_prefix(output, prefix));
    }
    const uid_t user = ::geteuid();
    while (const dirent* entry = ::readdir(entries)) {
        const std::string_view name = entry->d_name;
        // The min keeps the subtraction from wrapping: a name shorter than the suffix gives a cut
        // of 0.
        const std::size_t cut = name.size() - std::min(name.size(), frameio::temporary_suffix_length);
        const bool ours = frameio::is_temporary_suffix(name.substr(cut)) &&
                          prefixes.contains(std::string(name.substr(0, cut)));
        struct stat status {};
        if (ours && ::fstatat(directory, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISREG(status.st_mode) && status.st_uid == user) {
            found.emplace(entry->d_name, found_file{status.st_dev, status.st_ino});
        }
    }
    ::closedir(entries);
    return found;
}

void remove_lost_temporaries(int directory, const std::vector<std::string>& names,
                             const std::map<std::string, found_file>& earlier)
{
    for (const auto& [name, file] : find_temporaries(directory, names)) {
        const auto before = earlier.find(name);
        // A known name with another device or inode is a new file, so it goes too.
        if (before == earlier.end() || before->second != file) {
            ::unlinkat(directory, name.c_str(), 0);
        }
    }
}

}  // namespace rawframe
