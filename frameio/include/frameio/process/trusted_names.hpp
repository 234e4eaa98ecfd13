#pragma once

// Whose objects a run may use at a name it did not make: its own user's and
// root's, and for a frame's sidecar the frame's owner. Another user who may
// write a directory can plant a link, a FIFO or a device at an output's or a
// sidecar's name; these are refused by their owner, whatever the kernel's
// fs.protected_* settings, before any of them is opened for real.
//
// Names are looked up one component at a time (O_PATH | O_NOFOLLOW), each
// link's owner checked before its text is read from the very link checked, so
// that no name can be re-pointed between the look and the use.

#include <sys/stat.h>
#include <sys/types.h>

#include <climits>
#include <optional>
#include <span>
#include <string>

#include "frameio/expected.hpp"
#include "frameio/file_io.hpp"

namespace frameio {

struct trusted_owners {
    // Beside the running user and root.
    std::optional<uid_t> also{};

    bool trusts(uid_t owner) const;
};

// What made a name unusable: another user's object on the way or at its end.
enum class foreign_object { none, link, fifo, device, file };

// "is another user's link: not followed", to follow the name in a message.
const char* foreign_refusal(foreign_object object);

// Where a name leads: the directory that holds what it names and the last
// component there, or no directory (-1) for what only /proc reaches (a pipe,
// a deleted file); whether something is there, and what it is (never a
// link).
struct found_name {
    int directory = -1;  // the caller's, or owned_directory
    unique_fd owned_directory;
    char name[NAME_MAX + 1] = {};
    bool exists = false;
    struct stat status {};
    unique_fd object;           // what only /proc reaches, opened O_PATH
    bool through_link = false;  // a link was followed on the way
};

struct name_error {
    int number = 0;  // EPERM for a foreign object
    foreign_object foreign = foreign_object::none;
};

// What follows a name in a message about `error`: " is another user's
// link: not followed", or ": " and the system's text.
std::string after_name(const name_error& error);

// Follows `name`, relative to `directory`, through the links of trusted
// owners alone, on the way to its last component as much as at it. A FIFO,
// device or socket at the end must be a trusted owner's too; with
// `owner_too`, so must a regular file or a directory.
expected<found_name, name_error> find_name(int directory, const char* name, const trusted_owners& trusted,
                                           bool owner_too = false);

// The directory `path` names relative to `directory`, opened O_PATH, reached
// through the links of trusted owners alone: every file made in it is made
// where the walk led, however its name is re-pointed later.
expected<unique_fd, name_error> open_directory(int directory, const char* path, const trusted_owners& trusted);

// Where the directory `path` would be made: its parent, opened as the walk
// reaches it, and its last component's name, at which nothing is. ENOENT
// when a link (to nothing) is there, or the name is none ("." or ".."),
// EEXIST when another object is.
struct directory_to_make {
    unique_fd parent;
    char name[NAME_MAX + 1] = {};
};
expected<directory_to_make, name_error> find_directory_to_make(int directory, const char* path,
                                                               const trusted_owners& trusted);

// open_directory, first making the directory (mode 0777 less the umask)
// where find_directory_to_make finds it: one level, never a link's target.
expected<unique_fd, name_error> open_or_make_directory(int directory, const char* path,
                                                       const trusted_owners& trusted);

// Opens the regular file `path` names for reading (O_NONBLOCK cleared,
// O_NOCTTY), looked at first so that nothing else is ever opened: no FIFO
// waited on, no terminal taken. With `trusted`, only through its links and
// only its file; without, as the kernel resolves `path`. `status` gets the
// file's. ENOENT when there is none, EINVAL when it is not a regular file.
expected<unique_fd, name_error> open_to_read(const char* path, const trusted_owners* trusted, struct stat& status);

// The files an output is made from: nothing is more readable than they are.
using output_sources = std::span<const struct stat>;

// A new output's bits, the umask taking its share: 0666 less what any source
// withholds from its group or others.
mode_t new_output_mode(output_sources sources);

// Whether `owner` could already read every source.
bool could_read_all(uid_t owner, output_sources sources);

// The read bits any source withholds from group or others.
mode_t withheld_read_bits(output_sources sources);

}  // namespace frameio
