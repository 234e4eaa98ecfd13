#pragma once

// The one way every tool writes an output, so that the output only ever holds
// its earlier content or one whole new file, whatever stops the run:
//
// - a new output, a regular file, or the file a symbolic link at the name
//   leads to, is written to a hidden temporary file beside it (beside the
//   link's target) and renamed over it by commit(); the link stays a link;
// - a device or a FIFO is written directly, as it must be;
// - where no temporary file may be made there (a directory the user may not
//   write), or the name cannot reach the file it opens (a link to a deleted
//   file), the output is written in place under flock, and emptied again if
//   the run fails; where it may be written but not replaced (another user's
//   file in a sticky directory, a file mounted over), the complete new file is
//   copied into it, with its space reserved first and the stop signals held
//   back while it is copied. Both only for a caller that writes on one thread
//   and asks for them (output_rules), and never into a file with other links.
//
// Every name is looked up by the kernel, relative to a directory opened once,
// so that its protections (fs.protected_symlinks, _fifos, _regular) apply;
// the file replaced is the file opened, checked by identity before the rename.
// Until commit(), anything else (a failure, a return, an exception, one of
// frameio::stop_signal_set()) undoes the output.

#include <sys/stat.h>
#include <sys/types.h>

#include <climits>
#include <cstddef>
#include <optional>

#include "frameio/expected.hpp"
#include "frameio/file_io.hpp"
#include "frameio/process/trusted_names.hpp"

namespace frameio {

struct output_rules {
    // False: an existing output is kept, and opening or committing fails with
    // EEXIST.
    bool replace = true;
    // The files the output is made from (the frame, a profile, a sidecar):
    // a new output gets 0666 less what any of them withholds from group or
    // others, the umask taking its share; a replaced output keeps the earlier
    // file's 0777 bits less the read bits they withhold, and its owner only
    // where that owner could already read every one of them.
    output_sources sources{};
    // The caller writes the output on one thread and takes every signal on
    // it, so that the output may be written in place: a regular file that its
    // name cannot reach (a link to a deleted file) is then written so.
    bool single_writer = false;
    // With single_writer: where no temporary file may be made beside the
    // output, or the output may not be replaced, it is written in place or
    // copied into (raw12to10's way) rather than refused.
    bool fall_back_in_place = false;
    // A file the output must never replace (the input), or none.
    const struct stat* never = nullptr;
};

// Why an output could not be opened: the errno value (EEXIST for an existing
// output that is kept, EPIPE for a FIFO without a reader, ESTALE for a name
// that cannot reach the file it leads to, EMLINK for a file with other links
// that could only be written in place), and whether it came from making the
// temporary file, which names a directory rather than the output.
struct output_error {
    int number = 0;
    bool making_temporary = false;
    // EPERM for another user's link, FIFO or device at the name (or, for a
    // file that would be written into, another user's file).
    foreign_object foreign = foreign_object::none;
};

class output_file {
public:
    // Opens the output `name`, relative to `directory` (a descriptor, or
    // AT_FDCWD).
    static expected<output_file, output_error> open(int directory, const char* name, const output_rules& rules);

    // Opens `name` for reading and writing before what to write is known
    // (raw12to10 opens out.crw before it knows the frame), leaving it as it
    // is: the file there, or where the user's links lead, or a new plain
    // file made at the name with the bits `sources` allow. A link to no file
    // yet gives no descriptor, once its directory is known to be writable:
    // that file is made only by open(), never by a refused run.
    static expected<unique_fd, output_error> claim(int directory, const char* name, output_sources sources);

    // open() for an output that claim() opened, still under `name`.
    static expected<output_file, output_error> adopt(unique_fd opened, int directory, const char* name,
                                                     const output_rules& rules);

    output_file(output_file&& other) noexcept;
    output_file& operator=(output_file&&) = delete;
    ~output_file();

    // Where to write the output, from its start.
    int fd() const;
    // Whether the output is written into the file itself. A signal then
    // empties it from whichever thread takes the signal, so no other thread
    // may write it.
    bool in_place() const { return way_ == way::in_place; }

    // Closes the written output and makes it final. On failure (a write only
    // now found to have failed, the output's name no longer leading to the
    // file opened) the errno value; the output is then undone.
    expected<void, int> commit();

private:
    enum class way { temporary, direct, in_place };

    // A name's last component and the directory it is in.
    struct located_name {
        int directory = -1;  // the caller's, or owned_directory
        unique_fd owned_directory;
        char name[NAME_MAX + 1] = {};
    };

    // The file at the name when the output was opened.
    struct existing_file {
        unique_fd fd;  // as found, or opened for writing
        bool writable = false;
        struct stat status {};
        bool may_write_into = false;  // the user's, or its owner could read every source
    };

    // The hidden file the output is written to before it takes the name.
    struct temporary_file {
        unique_fd fd;
        bool live = false;  // made, and neither renamed nor removed
        char name[NAME_MAX + 1] = {};
        struct stat status {};
    };

    explicit output_file(const output_rules& rules);
    output_error locate(int directory, const char* name);
    void aim_at(found_name&& found);
    output_error start_new(found_name&& found);
    output_error start_existing(found_name&& found, unique_fd opened, output_sources sources);
    bool keeps_earlier_owner(output_sources sources) const;
    int start_direct();
    output_error in_place_or(int error, nlink_t own_links);
    int start_in_place(nlink_t own_links);
    int refuse_other_links(nlink_t own_links) const;
    int drop_unsafe_bits() const;
    int make_temporary(int directory, const char* name, mode_t mode);
    int reopen_for_writing(unique_fd& reopened) const;
    int make_existing_writable();
    int finish_in_place();
    int move_into_place();
    int copy_into_existing();

    // The output's name as given.
    located_name given_;
    // Where the output goes: the output's name, or where links at it lead,
    // as found once; no directory for a file that no name reaches.
    located_name target_;
    bool target_checked_ = false;  // reached through a link: replaced only while it is the file found

    bool replace_;
    mode_t new_mode_;
    mode_t withheld_;  // read bits a source withholds from group or others
    bool single_writer_;
    bool fall_back_in_place_;
    std::optional<struct stat> never_;

    way way_ = way::temporary;
    std::size_t slot_;
    std::optional<existing_file> existing_;
    temporary_file temporary_;
};

}  // namespace frameio
