#include "frameio/process/trusted_names.hpp"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "frameio/process/file_identity.hpp"

namespace frameio {

namespace {

// As many links as the kernel follows in one lookup.
constexpr int most_links = 40;

// The part of a path still to be looked up, one component at a time.
class remaining_path {
public:
    bool assign(const char* text) { return prepend(text, std::strlen(text), false); }

    // Puts a link's text in front of what is left.
    bool prepend(const char* text, std::size_t length, bool keep_rest)
    {
        const std::size_t rest = keep_rest ? std::strlen(text_ + next_) : 0;
        // A slash between the two only where something follows, so that a
        // path as long as the kernel takes fits.
        const std::size_t joined_length = length + (rest > 0 ? 1 + rest : 0);
        if (joined_length >= sizeof text_) {
            return false;
        }
        char joined[PATH_MAX];
        std::memcpy(joined, text, length);
        if (rest > 0) {
            joined[length] = '/';
            std::memcpy(joined + length + 1, text_ + next_, rest);
        }
        joined[joined_length] = '\0';
        std::memcpy(text_, joined, joined_length + 1);
        next_ = 0;
        return true;
    }

    // Whether a text just put in front is absolute.
    bool starts_at_root() const { return next_ == 0 && text_[0] == '/'; }

    void take_root()
    {
        while (text_[next_] == '/') {
            ++next_;
        }
    }

    // The next component (never empty), or nullptr when none is left.
    const char* take()
    {
        while (text_[next_] == '/') {
            ++next_;
        }
        if (text_[next_] == '\0') {
            return nullptr;
        }
        const std::size_t start = next_;
        while (text_[next_] != '\0' && text_[next_] != '/') {
            ++next_;
        }
        const std::size_t length = next_ - start;
        std::memcpy(component_, text_ + start, length);
        component_[length] = '\0';
        return component_;
    }

    bool empty() const
    {
        std::size_t at = next_;
        while (text_[at] == '/') {
            ++at;
        }
        return text_[at] == '\0';
    }

private:
    char text_[PATH_MAX] = {};
    std::size_t next_ = 0;
    char component_[PATH_MAX] = {};
};

// Moves the walk into `directory`; false when it could not be opened.
bool enter(found_name& found, unique_fd directory)
{
    found.owned_directory = std::move(directory);
    found.directory = found.owned_directory.get();
    return static_cast<bool>(found.owned_directory);
}

bool on_proc(int fd)
{
    struct statfs system {};
    return ::fstatfs(fd, &system) == 0 && system.f_type == PROC_SUPER_MAGIC;
}

foreign_object kind_of(const struct stat& status)
{
    if (S_ISREG(status.st_mode) || S_ISDIR(status.st_mode)) {
        return foreign_object::file;
    }
    return S_ISFIFO(status.st_mode) || S_ISSOCK(status.st_mode) ? foreign_object::fifo : foreign_object::device;
}

name_error failed(int number) { return {number, foreign_object::none}; }

// find_name's walk; with `open_end`, what the name ends at is opened too
// (O_PATH, into `object`), by the same one lookup of its name.
expected<found_name, name_error> walk(int directory, const char* name, const trusted_owners& trusted, bool owner_too,
                                      bool open_end)
{
    found_name found;
    remaining_path path;
    if (*name == '\0') {
        return unexpected{failed(ENOENT)};
    }
    // Every component is walked, the directories on the way among them: a
    // link there is as much another user's to re-point as one at the end.
    found.directory = directory;
    if (!path.assign(name)) {
        return unexpected{failed(ENAMETOOLONG)};
    }
    const bool must_be_directory = name[std::strlen(name) - 1] == '/';

    int links = 0;
    for (;;) {
        if (path.starts_at_root()) {
            if (!enter(found, unique_fd(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC)))) {
                return unexpected{failed(errno)};
            }
            path.take_root();
        }
        const char* component = path.take();
        if (component == nullptr) {
            // A link to "/" or to "dir/": the directory it leads to.
            found.name[0] = '\0';
            found.exists = ::fstatat(found.directory, "", &found.status, AT_EMPTY_PATH) == 0;
            return found.exists ? expected<found_name, name_error>(std::move(found)) : unexpected{failed(errno)};
        }
        const bool last = path.empty();
        if (std::strlen(component) > NAME_MAX) {
            return unexpected{failed(ENAMETOOLONG)};
        }
        // Only links and directories on the way are opened, each by one
        // lookup of its name: what a name ends at is looked at alone, taking
        // no descriptor.
        struct stat status {};
        unique_fd object;
        if (last && !open_end) {
            if (::fstatat(found.directory, component, &status, AT_SYMLINK_NOFOLLOW) != 0) {
                if (errno == ENOENT) {
                    std::strcpy(found.name, component);
                    return found;
                }
                return unexpected{failed(errno)};
            }
        }
        if (!last || open_end || S_ISLNK(status.st_mode)) {
            object = unique_fd(::openat(found.directory, component, O_PATH | O_NOFOLLOW | O_CLOEXEC));
            if (!object && errno == ENOENT && last) {
                std::strcpy(found.name, component);
                return found;
            }
            if (!object || ::fstat(object.get(), &status) != 0) {
                return unexpected{failed(errno)};
            }
        }
        if (S_ISLNK(status.st_mode)) {
            if (!trusted.trusts(status.st_uid)) {
                return unexpected{name_error{EPERM, foreign_object::link}};
            }
            if (++links > most_links) {
                return unexpected{failed(ELOOP)};
            }
            // Only a link at the name's end makes the output another file
            // than the name: the links of its directories only lead there.
            found.through_link = found.through_link || last;
            if (on_proc(object.get())) {
                // /proc's links lead to open files, pipes among them, that no
                // text names: the kernel follows this one, its owner trusted.
                unique_fd followed(::openat(found.directory, component, O_PATH | O_CLOEXEC));
                if (!followed || ::fstat(followed.get(), &status) != 0) {
                    return unexpected{failed(errno)};
                }
                if (!last) {
                    if (!S_ISDIR(status.st_mode)) {
                        return unexpected{failed(ENOTDIR)};
                    }
                    enter(found, std::move(followed));
                    continue;
                }
                // Reached by the path the kernel gives, when that is still
                // the file; otherwise there is no name to replace it by.
                char target[PATH_MAX];
                const ssize_t length = ::readlinkat(object.get(), "", target, sizeof target - 1);
                if (length > 0 && target[0] == '/' && S_ISREG(status.st_mode)) {
                    target[length] = '\0';
                    auto by_name = walk(AT_FDCWD, target, trusted, owner_too, open_end);
                    if (by_name && by_name->exists && same_file(by_name->status, status)) {
                        by_name->through_link = true;
                        return by_name;
                    }
                }
                enter(found, unique_fd());
                found.exists = true;
                found.status = status;
                found.object = std::move(followed);
                if (!S_ISREG(status.st_mode) && !S_ISDIR(status.st_mode) && !trusted.trusts(status.st_uid)) {
                    return unexpected{name_error{EPERM, kind_of(status)}};
                }
                return found;
            }
            // Read from the very link whose owner was checked.
            char text[PATH_MAX];
            const ssize_t length = ::readlinkat(object.get(), "", text, sizeof text);
            if (length < 0) {
                return unexpected{failed(errno)};
            }
            if (static_cast<std::size_t>(length) >= sizeof text || !path.prepend(text, static_cast<std::size_t>(length), true)) {
                return unexpected{failed(ENAMETOOLONG)};
            }
            continue;
        }
        if (!last) {
            if (!S_ISDIR(status.st_mode)) {
                return unexpected{failed(ENOTDIR)};
            }
            enter(found, std::move(object));
            continue;
        }
        if (must_be_directory && !S_ISDIR(status.st_mode)) {
            return unexpected{failed(ENOTDIR)};
        }
        const bool regular_or_directory = S_ISREG(status.st_mode) || S_ISDIR(status.st_mode);
        if ((!regular_or_directory || owner_too) && !trusted.trusts(status.st_uid)) {
            return unexpected{name_error{EPERM, kind_of(status)}};
        }
        std::strcpy(found.name, component);
        found.exists = true;
        found.status = status;
        found.object = std::move(object);
        return found;
    }
}

}  // namespace

bool trusted_owners::trusts(uid_t owner) const
{
    return owner == ::geteuid() || owner == 0 || (also && owner == *also);
}

const char* foreign_refusal(foreign_object object)
{
    switch (object) {
    case foreign_object::link:
        return "is another user's link: not followed";
    case foreign_object::fifo:
        return "is another user's FIFO: not used";
    case foreign_object::device:
        return "is another user's device: not used";
    case foreign_object::file:
        return "is another user's file: not used";
    case foreign_object::none:
        break;
    }
    return "";
}

expected<found_name, name_error> find_name(int directory, const char* name, const trusted_owners& trusted,
                                           bool owner_too)
{
    return walk(directory, name, trusted, owner_too, false);
}

expected<unique_fd, name_error> open_directory(int directory, const char* path, const trusted_owners& trusted)
{
    auto found = walk(directory, path, trusted, false, true);
    if (!found) {
        return unexpected{found.error()};
    }
    if (!found->exists) {
        return unexpected{failed(ENOENT)};
    }
    if (!S_ISDIR(found->status.st_mode)) {
        return unexpected{failed(ENOTDIR)};
    }
    // The walk ends in the directory itself for "/" and a link to "dir/".
    return found->object ? std::move(found->object) : std::move(found->owned_directory);
}

expected<directory_to_make, name_error> find_directory_to_make(int directory, const char* path,
                                                               const trusted_owners& trusted)
{
    // The parent and the last component, trailing slashes aside.
    std::size_t end = std::strlen(path);
    while (end > 1 && path[end - 1] == '/') {
        --end;
    }
    const char* slash = nullptr;
    for (const char* at = path; at != path + end; ++at) {
        slash = *at == '/' ? at : slash;
    }
    const std::size_t base_start = slash == nullptr ? 0 : static_cast<std::size_t>(slash - path) + 1;
    const std::size_t base_length = end - base_start;
    directory_to_make to_make;
    char parent[PATH_MAX];
    if (base_length == 0 || base_length > NAME_MAX || base_start >= sizeof parent) {
        return unexpected{failed(ENOENT)};
    }
    std::memcpy(to_make.name, path + base_start, base_length);
    to_make.name[base_length] = '\0';
    if (std::strcmp(to_make.name, ".") == 0 || std::strcmp(to_make.name, "..") == 0) {
        return unexpected{failed(ENOENT)};
    }
    // "dir/" of "dir/out", "/" of "/out", "." of "out".
    const std::size_t parent_length = slash == nullptr ? 0 : std::max<std::size_t>(base_start - 1, 1);
    std::memcpy(parent, slash == nullptr ? "." : path, slash == nullptr ? 1 : parent_length);
    parent[slash == nullptr ? 1 : parent_length] = '\0';
    auto opened_parent = open_directory(directory, parent, trusted);
    if (!opened_parent) {
        return unexpected{opened_parent.error()};
    }
    to_make.parent = std::move(*opened_parent);
    // Anything there, a link to nothing as much as a file, is not made over.
    struct stat status {};
    if (::fstatat(to_make.parent.get(), to_make.name, &status, AT_SYMLINK_NOFOLLOW) == 0) {
        return unexpected{failed(S_ISLNK(status.st_mode) ? ENOENT : EEXIST)};
    }
    if (errno != ENOENT) {
        return unexpected{failed(errno)};
    }
    return to_make;
}

expected<unique_fd, name_error> open_or_make_directory(int directory, const char* path,
                                                       const trusted_owners& trusted)
{
    // Named once when it is there.
    auto existing = open_directory(directory, path, trusted);
    if (existing || existing.error().number != ENOENT || existing.error().foreign != foreign_object::none) {
        return existing;
    }
    auto to_make = find_directory_to_make(directory, path, trusted);
    if (!to_make) {
        return existing;
    }
    // Another run may make it meanwhile: theirs is taken as found.
    if (::mkdirat(to_make->parent.get(), to_make->name, 0777) != 0 && errno != EEXIST) {
        return unexpected{failed(errno)};
    }
    return open_directory(to_make->parent.get(), to_make->name, trusted);
}

expected<unique_fd, name_error> open_to_read(const char* path, const trusted_owners* trusted, struct stat& status)
{
    unique_fd opened;
    if (trusted != nullptr) {
        auto found = find_name(AT_FDCWD, path, *trusted, true);
        if (!found) {
            return unexpected{found.error()};
        }
        if (!found->exists) {
            return unexpected{failed(ENOENT)};
        }
        if (!S_ISREG(found->status.st_mode)) {
            return unexpected{failed(EINVAL)};
        }
        if (found->directory == -1) {
            return unexpected{failed(ESTALE)};
        }
        opened = unique_fd(
            ::openat(found->directory, found->name, O_RDONLY | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
        if (!opened || ::fstat(opened.get(), &status) != 0) {
            return unexpected{failed(errno)};
        }
        if (!same_file(status, found->status)) {
            return unexpected{failed(ESTALE)};
        }
    } else {
        // Looked at before it is opened for real.
        const unique_fd looked(::open(path, O_PATH | O_CLOEXEC));
        if (!looked || ::fstat(looked.get(), &status) != 0) {
            return unexpected{failed(errno)};
        }
        if (!S_ISREG(status.st_mode)) {
            return unexpected{failed(EINVAL)};
        }
        struct stat now {};
        opened = unique_fd(::open(path, O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
        if (!opened || ::fstat(opened.get(), &now) != 0) {
            return unexpected{failed(errno)};
        }
        if (!same_file(now, status)) {
            return unexpected{failed(ESTALE)};
        }
    }
    const int flags = ::fcntl(opened.get(), F_GETFL);
    if (flags == -1 || ::fcntl(opened.get(), F_SETFL, flags & ~O_NONBLOCK) == -1) {
        return unexpected{failed(errno)};
    }
    return opened;
}

mode_t withheld_read_bits(output_sources sources)
{
    mode_t withheld = 0;
    for (const struct stat& source : sources) {
        withheld |= ~source.st_mode & (S_IRGRP | S_IROTH);
    }
    return withheld;
}

mode_t new_output_mode(output_sources sources)
{
    mode_t mode = 0666;
    for (const struct stat& source : sources) {
        mode &= source.st_mode | S_IRUSR | S_IWUSR;
    }
    return mode;
}

bool could_read_all(uid_t owner, output_sources sources)
{
    for (const struct stat& source : sources) {
        // Groups are not looked up: only what is certain counts.
        const bool readable = owner == 0 || (source.st_mode & S_IROTH) != 0 ||
                              (source.st_uid == owner && (source.st_mode & S_IRUSR) != 0);
        if (!readable) {
            return false;
        }
    }
    return true;
}

}  // namespace frameio
