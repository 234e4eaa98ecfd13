// Opening an output: its name located once, the file at it looked at, and
// the way it is written chosen; what each way does is in its own file.

#include "frameio/process/output_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "frameio/process/file_identity.hpp"
#include "live_outputs.hpp"
#include "output_descriptors.hpp"

namespace frameio {

namespace {

bool copy_name(char (&to)[NAME_MAX + 1], const char* from, std::size_t length)
{
    if (length > NAME_MAX) {
        return false;
    }
    std::memcpy(to, from, length);
    to[length] = '\0';
    return true;
}

}  // namespace

output_file::output_file(const output_rules& rules)
    : replace_(rules.replace),
      new_mode_(new_output_mode(rules.sources)),
      withheld_(withheld_read_bits(rules.sources)),
      single_writer_(rules.single_writer),
      fall_back_in_place_(rules.fall_back_in_place && rules.single_writer),
      never_(rules.never != nullptr ? std::optional<struct stat>(*rules.never) : std::nullopt),
      slot_(live_outputs::claim())
{
}

// The slot goes with the output: the one moved from undoes nothing.
output_file::output_file(output_file&& other) noexcept
    : given_(std::move(other.given_)),
      target_(std::move(other.target_)),
      target_checked_(other.target_checked_),
      replace_(other.replace_),
      new_mode_(other.new_mode_),
      withheld_(other.withheld_),
      single_writer_(other.single_writer_),
      fall_back_in_place_(other.fall_back_in_place_),
      never_(other.never_),
      way_(other.way_),
      slot_(std::exchange(other.slot_, live_outputs::no_slot)),
      existing_(std::move(other.existing_)),
      temporary_(std::move(other.temporary_))
{
}

output_file::~output_file()
{
    if (slot_ == live_outputs::no_slot) {
        return;
    }
    // Undone unless committed, which leaves no temporary file live and
    // nothing to empty.
    if (temporary_.live) {
        ::unlinkat(target_.directory, temporary_.name, 0);
    }
    if (way_ == way::in_place) {
        (void)::ftruncate(existing_->fd.get(), 0);
    }
    live_outputs::release(slot_);
}

expected<output_file, output_error> output_file::open(int directory, const char* name, const output_rules& rules)
{
    output_file output(rules);
    output_error error = output.slot_ == live_outputs::no_slot ? output_error{EMFILE} : output.locate(directory, name);
    if (error.number == 0) {
        auto found = find_name(output.given_.directory, output.given_.name, trusted_owners{});
        if (!found) {
            error = {found.error().number, false, found.error().foreign};
        } else if (!found->exists && !found->through_link) {
            error = output.start_new(std::move(*found));
        } else if (!rules.replace) {
            error = {EEXIST};
        } else if (!found->exists) {
            // A link to no file yet: that file is made by the rename, and
            // nothing at all if the output is undone.
            error = output.start_new(std::move(*found));
        } else {
            error = output.start_existing(std::move(*found), unique_fd(), rules.sources);
        }
    }
    if (error.number != 0) {
        return unexpected{error};
    }
    return output;
}

expected<output_file, output_error> output_file::adopt(unique_fd opened, int directory, const char* name,
                                                       const output_rules& rules)
{
    output_file output(rules);
    output_error error = output.slot_ == live_outputs::no_slot ? output_error{EMFILE} : output.locate(directory, name);
    if (error.number == 0) {
        auto found = find_name(output.given_.directory, output.given_.name, trusted_owners{});
        struct stat status {};
        if (!found) {
            error = {found.error().number, false, found.error().foreign};
        } else if (::fstat(opened.get(), &status) != 0) {
            error = {errno};
        } else if (!found->exists) {
            error = output.start_new(std::move(*found));
        } else {
            // Another run may have renamed its output over the name since:
            // that is replaced instead, never written into.
            const bool same = same_file(found->status, status);
            error = output.start_existing(std::move(*found), same ? std::move(opened) : unique_fd(), rules.sources);
        }
    }
    if (error.number != 0) {
        return unexpected{error};
    }
    return output;
}

expected<unique_fd, output_error> output_file::claim(int directory, const char* name, output_sources sources)
{
    constexpr int flags = O_RDWR | O_NOCTTY | O_CLOEXEC;
    // Another run may make the file, or rename its own over it, between the
    // look and the opening: looked at again.
    int error = EEXIST;
    for (int attempt = 0; attempt < 3; ++attempt) {
        auto found = find_name(directory, name, trusted_owners{});
        if (!found) {
            return unexpected{output_error{found.error().number, false, found.error().foreign}};
        }
        if (!found->exists && found->through_link) {
            if (::faccessat(found->directory, ".", W_OK | X_OK, AT_EACCESS) != 0) {
                return unexpected{output_error{errno}};
            }
            return unique_fd();
        }
        unique_fd opened;
        if (!found->exists) {
            opened = unique_fd(::openat(found->directory, found->name, flags | O_CREAT | O_EXCL | O_NOFOLLOW,
                                        new_output_mode(sources)));
            if (!opened && errno == EEXIST) {
                error = EEXIST;
                continue;
            }
        } else if (S_ISDIR(found->status.st_mode)) {
            return unexpected{output_error{EISDIR}};
        } else if (found->directory != -1) {
            // O_CREAT, so that the kernel's protections of FIFOs and files in
            // sticky directories apply too; never where a link led.
            opened = unique_fd(::openat(found->directory, found->name,
                                        flags | O_NOFOLLOW | (found->through_link ? 0 : O_CREAT),
                                        new_output_mode(sources)));
        } else {
            // A file or pipe only /proc reaches: the very one found.
            opened = unique_fd(::open(descriptor_path(found->object.get()).text, flags));
        }
        struct stat status {};
        if (!opened || ::fstat(opened.get(), &status) != 0) {
            return unexpected{output_error{errno}};
        }
        if (found->exists && !same_file(status, found->status)) {
            error = ESTALE;
            continue;
        }
        return opened;
    }
    return unexpected{output_error{error}};
}

// Splits `name` into the directory it is in, opened once here, and its last
// component, so that every later step looks up only that component.
output_error output_file::locate(int directory, const char* name)
{
    const char* slash = std::strrchr(name, '/');
    const char* base = slash == nullptr ? name : slash + 1;
    if (*base == '\0' || std::strcmp(base, ".") == 0 || std::strcmp(base, "..") == 0) {
        return {*name == '\0' ? ENOENT : EISDIR};
    }
    if (!copy_name(given_.name, base, std::strlen(base))) {
        return {ENAMETOOLONG};
    }
    given_.directory = directory;
    if (slash != nullptr) {
        char path[PATH_MAX];
        const std::size_t length = std::max<std::size_t>(static_cast<std::size_t>(slash - name), 1);
        if (length >= sizeof path) {
            return {ENAMETOOLONG};
        }
        std::memcpy(path, name, length);
        path[length] = '\0';
        // Through trusted links alone, as the name's end is.
        auto opened = open_directory(directory, path, trusted_owners{});
        if (!opened) {
            return {opened.error().number, false, opened.error().foreign};
        }
        given_.owned_directory = std::move(*opened);
        given_.directory = given_.owned_directory.get();
    }
    return {};
}

// Where the output goes once written: `found`'s name in its directory.
void output_file::aim_at(found_name&& found)
{
    target_.directory = found.directory;
    target_.owned_directory = std::move(found.owned_directory);
    std::memcpy(target_.name, found.name, sizeof target_.name);
}

output_error output_file::start_new(found_name&& found)
{
    aim_at(std::move(found));
    return {make_temporary(target_.directory, target_.name, new_mode_), true};
}

output_error output_file::start_existing(found_name&& found, unique_fd opened, output_sources sources)
{
    // Assigned rather than emplaced: clang cannot default-construct a nested
    // struct with member initializers through std::optional.
    existing_ = existing_file{};
    existing_file& existing = *existing_;
    existing.status = found.status;
    if (never_ && same_file(existing.status, *never_)) {
        return {EINVAL};
    }
    if (S_ISDIR(existing.status.st_mode)) {
        return {EISDIR};
    }
    const bool reachable = found.directory != -1;
    target_checked_ = found.through_link;
    aim_at(std::move(found));
    existing.writable = static_cast<bool>(opened);
    existing.fd = opened ? std::move(opened) : std::move(found.object);
    if (!S_ISREG(existing.status.st_mode)) {
        return {start_direct()};
    }
    // A file that is not the user's is written into only where its owner
    // could read what it is made from: it keeps that owner.
    existing.may_write_into = existing.status.st_uid == ::geteuid() || could_read_all(existing.status.st_uid, sources);
    if (!reachable) {
        // A name that cannot reach the file it leads to (a link to a deleted
        // file): only written in place.
        return in_place_or(ESTALE, 0);
    }

    const bool keeps_earlier = keeps_earlier_owner(sources);
    const mode_t kept_mode = existing.status.st_mode & 0777 & ~withheld_;
    const int error = make_temporary(target_.directory, target_.name, keeps_earlier ? 0600 : new_mode_);
    if (error == 0) {
        if (!keeps_earlier) {
            return {};
        }
        // The new file takes the old one's place with its access rights, and
        // its owner where the user may give it away.
        (void)::fchown(temporary_.fd.get(), existing.status.st_uid, existing.status.st_gid);
        return {::fchmod(temporary_.fd.get(), kept_mode) == 0 ? 0 : errno};
    }
    // Only where no file may be made there; any other failure to make one (no
    // descriptors, no inodes) would fail a write in place as well.
    const bool not_allowed = error == EACCES || error == EPERM || error == EROFS;
    if (not_allowed && fall_back_in_place_) {
        return in_place_or(error, 1);
    }
    return {error, true};
}

// Whether a replaced file's owner and bits are the new file's: when it is the
// user's own, or its directory owner's who could already read every source.
// A file that another user planted in a directory they do not own (such as
// /tmp) gets what a new file gets, so that no one can choose who reads an
// output by planting its name.
bool output_file::keeps_earlier_owner(output_sources sources) const
{
    const uid_t owner = existing_->status.st_uid;
    if (owner == ::geteuid()) {
        return true;
    }
    struct stat directory {};
    // AT_FDCWD names no descriptor: ask for the directory itself.
    return ::fstatat(target_.directory, "", &directory, AT_EMPTY_PATH) == 0 && directory.st_uid == owner &&
           could_read_all(owner, sources);
}

int output_file::fd() const { return way_ == way::temporary ? temporary_.fd.get() : existing_->fd.get(); }

expected<void, int> output_file::commit()
{
    int error = 0;
    switch (way_) {
    case way::direct:
        error = existing_->fd.close() ? 0 : errno;
        break;
    case way::in_place:
        error = finish_in_place();
        break;
    case way::temporary:
        error = move_into_place();
        break;
    }
    if (error != 0) {
        return unexpected{error};
    }
    return {};
}

}  // namespace frameio
