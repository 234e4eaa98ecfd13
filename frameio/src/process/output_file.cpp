#include "frameio/process/output_file.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/random.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "frameio/process/file_identity.hpp"
#include "frameio/process/stop_signals.hpp"
#include "live_outputs.hpp"

namespace frameio {

namespace {

constexpr std::size_t suffix_length = 6;

void random_suffix(char* suffix)
{
    static constexpr char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    static std::atomic<std::uint64_t> attempts{0};
    std::uint64_t bits = 0;
    if (::getrandom(&bits, sizeof bits, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bits)) {
        // Without the kernel's randomness, exclusive creation still keeps
        // names apart; retries just become likelier.
        bits = (std::uint64_t{static_cast<std::uint32_t>(::getpid())} << 32) ^
               (attempts++ * 0x9e3779b97f4a7c15u);
    }
    for (std::size_t i = 0; i < suffix_length; ++i) {
        suffix[i] = letters[bits % (sizeof letters - 1)];
        bits /= sizeof letters - 1;
    }
}

bool copy_name(char (&to)[NAME_MAX + 1], const char* from, std::size_t length)
{
    if (length > NAME_MAX) {
        return false;
    }
    std::memcpy(to, from, length);
    to[length] = '\0';
    return true;
}

// The file an open descriptor is, by the name the kernel gives it: a path
// that never needs a link of ours resolved.
struct descriptor_path {
    explicit descriptor_path(int fd) { std::snprintf(text, sizeof text, "/proc/self/fd/%d", fd); }
    char text[32];
};

// Holds the stop signals back in this thread, so that what it does now
// finishes before any of them is taken. Leaves errno as it was.
class stop_signals_held {
public:
    stop_signals_held()
    {
        const sigset_t set = stop_signal_set();
        ::pthread_sigmask(SIG_BLOCK, &set, &previous_);
    }
    stop_signals_held(const stop_signals_held&) = delete;
    stop_signals_held& operator=(const stop_signals_held&) = delete;
    ~stop_signals_held()
    {
        const int error = errno;
        ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
        errno = error;
    }

private:
    sigset_t previous_;
};

int clear_nonblocking(int fd)
{
    const int flags = ::fcntl(fd, F_GETFL);
    return flags != -1 && ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != -1 ? 0 : errno;
}

// Takes the lock that keeps runs writing one file in place apart. Another
// run holding it is waited for, but not forever: a reader of the file may
// hold it too.
int lock_exclusively(int fd)
{
    constexpr int wait_ms = 10;
    constexpr int longest_ms = 10000;
    for (int waited = 0;; waited += wait_ms) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            return 0;
        }
        if (errno != EWOULDBLOCK && errno != EINTR) {
            return errno;
        }
        if (waited >= longest_ms) {
            return EWOULDBLOCK;
        }
        const timespec pause{0, wait_ms * 1000000L};
        ::nanosleep(&pause, nullptr);
    }
}

// Copies the first `size` bytes of `from` over the start of `to`.
int copy_bytes(int from, int to, std::uint64_t size)
{
    static std::uint8_t buffer[64 * 1024];
    for (std::uint64_t done = 0; done < size;) {
        const std::size_t part = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof buffer, size - done));
        const std::span<std::uint8_t> bytes(buffer, part);
        if (!pread_exactly(from, bytes, done) || !pwrite_all(to, bytes, done)) {
            return errno != 0 ? errno : EIO;
        }
        done += part;
    }
    return 0;
}

}  // namespace

output_file::output_file(const output_rules& rules)
    : replace_(rules.replace),
      new_mode_(new_output_mode(rules.sources)),
      withheld_(withheld_read_bits(rules.sources)),
      single_writer_(rules.single_writer),
      fall_back_in_place_(rules.fall_back_in_place && rules.single_writer),
      never_given_(rules.never != nullptr),
      slot_(live_outputs::claim())
{
    if (never_given_) {
        never_ = *rules.never;
    }
}

output_file::output_file(output_file&& other) noexcept
    : directory_(other.directory_),
      owned_directory_(std::move(other.owned_directory_)),
      target_directory_(other.target_directory_),
      owned_target_directory_(std::move(other.owned_target_directory_)),
      target_checked_(other.target_checked_),
      replace_(other.replace_),
      new_mode_(other.new_mode_),
      withheld_(other.withheld_),
      single_writer_(other.single_writer_),
      fall_back_in_place_(other.fall_back_in_place_),
      never_given_(other.never_given_),
      never_(other.never_),
      way_(other.way_),
      slot_(std::exchange(other.slot_, live_outputs::no_slot)),
      existing_(std::move(other.existing_)),
      existing_writable_(other.existing_writable_),
      existing_status_(other.existing_status_),
      exists_(other.exists_),
      may_write_into_(other.may_write_into_),
      temporary_(std::move(other.temporary_)),
      temporary_live_(std::exchange(other.temporary_live_, false)),
      temporary_status_(other.temporary_status_),
      committed_(other.committed_)
{
    std::memcpy(name_, other.name_, sizeof name_);
    std::memcpy(target_name_, other.target_name_, sizeof target_name_);
    std::memcpy(temporary_name_, other.temporary_name_, sizeof temporary_name_);
}

output_file::~output_file()
{
    if (slot_ == live_outputs::no_slot) {
        return;
    }
    if (!committed_) {
        if (temporary_live_) {
            ::unlinkat(target_directory_, temporary_name_, 0);
        }
        if (way_ == way::in_place) {
            (void)::ftruncate(existing_.get(), 0);
        }
    }
    live_outputs::release(slot_);
}

expected<output_file, output_error> output_file::open(int directory, const char* name, const output_rules& rules)
{
    output_file output(rules);
    output_error error{output.slot_ == live_outputs::no_slot ? EMFILE : output.locate(directory, name)};
    if (error.number == 0) {
        auto found = find_name(output.directory_, output.name_, trusted_owners{});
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
    output_error error{output.slot_ == live_outputs::no_slot ? EMFILE : output.locate(directory, name)};
    if (error.number == 0) {
        auto found = find_name(output.directory_, output.name_, trusted_owners{});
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
    // Another run may make the file between the look and the making.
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
            return unexpected{output_error{ESTALE}};
        }
        return opened;
    }
    return unexpected{output_error{EEXIST}};
}

// Splits `name` into the directory it is in, opened once here, and its last
// component, so that every later step looks up only that component.
int output_file::locate(int directory, const char* name)
{
    const char* slash = std::strrchr(name, '/');
    const char* base = slash == nullptr ? name : slash + 1;
    if (*base == '\0' || std::strcmp(base, ".") == 0 || std::strcmp(base, "..") == 0) {
        return *name == '\0' ? ENOENT : EISDIR;
    }
    if (!copy_name(name_, base, std::strlen(base))) {
        return ENAMETOOLONG;
    }
    directory_ = directory;
    if (slash != nullptr) {
        char path[PATH_MAX];
        const std::size_t length = std::max<std::size_t>(static_cast<std::size_t>(slash - name), 1);
        if (length >= sizeof path) {
            return ENAMETOOLONG;
        }
        std::memcpy(path, name, length);
        path[length] = '\0';
        owned_directory_ = unique_fd(::openat(directory, path, O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!owned_directory_) {
            return errno;
        }
        directory_ = owned_directory_.get();
    }
    return 0;
}

// Where the output goes once written: `found`'s name in its directory.
void output_file::aim_at(found_name&& found)
{
    target_directory_ = found.directory;
    owned_target_directory_ = std::move(found.owned_directory);
    std::memcpy(target_name_, found.name, sizeof target_name_);
}

output_error output_file::start_new(found_name&& found)
{
    aim_at(std::move(found));
    return {make_temporary(target_directory_, target_name_, new_mode_), true};
}

output_error output_file::start_existing(found_name&& found, unique_fd opened, output_sources sources)
{
    existing_status_ = found.status;
    exists_ = true;
    if (never_given_ && same_file(existing_status_, never_)) {
        return {EINVAL};
    }
    if (S_ISDIR(existing_status_.st_mode)) {
        return {EISDIR};
    }
    const bool reachable = found.directory != -1;
    target_checked_ = found.through_link;
    aim_at(std::move(found));
    existing_writable_ = static_cast<bool>(opened);
    existing_ = opened ? std::move(opened) : std::move(found.object);
    if (!S_ISREG(existing_status_.st_mode)) {
        return {start_direct()};
    }
    // A file that is not the user's is written into only where its owner
    // could read what it is made from: it keeps that owner.
    may_write_into_ = existing_status_.st_uid == ::geteuid() || could_read_all(existing_status_.st_uid, sources);
    if (!reachable) {
        // A name that cannot reach the file it leads to (a link to a deleted
        // file): only written in place.
        return in_place_or(ESTALE, 0);
    }

    const bool keeps_earlier = keeps_earlier_owner(sources);
    const mode_t kept_mode = existing_status_.st_mode & 0777 & ~withheld_;
    const int error = make_temporary(target_directory_, target_name_, keeps_earlier ? 0600 : new_mode_);
    if (error == 0) {
        if (!keeps_earlier) {
            return {};
        }
        // The new file takes the old one's place with its access rights, and
        // its owner where the user may give it away.
        (void)::fchown(temporary_.get(), existing_status_.st_uid, existing_status_.st_gid);
        return {::fchmod(temporary_.get(), kept_mode) == 0 ? 0 : errno};
    }
    // Only where no file may be made there; any other failure to make one (no
    // descriptors, no inodes) would fail a write in place as well.
    const bool not_allowed = error == EACCES || error == EPERM || error == EROFS;
    if (not_allowed && fall_back_in_place_) {
        return in_place_or(error, 1);
    }
    return {error, true};
}

// Written in place where the caller allows it, else `error`.
output_error output_file::in_place_or(int error, nlink_t own_links)
{
    if (!single_writer_ || (own_links != 0 && !fall_back_in_place_)) {
        return {error, own_links != 0};
    }
    const int failure = start_in_place(own_links);
    return {failure, false, failure == EPERM && !may_write_into_ ? foreign_object::file : foreign_object::none};
}

// Whether a replaced file's owner and bits are the new file's: when it is the
// user's own, or its directory owner's who could already read every source.
// A file that another user planted in a directory they do not own (such as
// /tmp) gets what a new file gets, so that no one can choose who reads an
// output by planting its name.
bool output_file::keeps_earlier_owner(output_sources sources) const
{
    if (existing_status_.st_uid == ::geteuid()) {
        return true;
    }
    struct stat directory {};
    // AT_FDCWD names no descriptor: ask for the directory itself.
    return ::fstatat(target_directory_, "", &directory, AT_EMPTY_PATH) == 0 && directory.st_uid == existing_status_.st_uid &&
           could_read_all(existing_status_.st_uid, sources);
}

// A device or a FIFO, written as it is.
int output_file::start_direct()
{
    way_ = way::direct;
    if (!S_ISFIFO(existing_status_.st_mode)) {
        if (existing_writable_) {
            return 0;
        }
        const int error = reopen_for_writing(existing_);
        return error != 0 ? error : clear_nonblocking(existing_.get());
    }
    // Written through a descriptor that only writes, so that the run is no
    // reader of its own FIFO: once the last reader goes, a write ends the run
    // by SIGPIPE, and no reader at all fails at once instead of waiting.
    unique_fd opened = std::move(existing_);
    int error = 0;
    if (existing_writable_) {
        existing_ = unique_fd(::open(descriptor_path(opened.get()).text, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        error = existing_ ? 0 : errno;
    } else {
        existing_ = std::move(opened);
        error = reopen_for_writing(existing_);
    }
    opened = unique_fd();
    if (error != 0) {
        return error == ENXIO ? EPIPE : error;
    }
    pollfd state{existing_.get(), POLLOUT, 0};
    if (::poll(&state, 1, 0) == 1 && (state.revents & POLLERR) != 0) {
        return EPIPE;
    }
    return clear_nonblocking(existing_.get());
}

// Opens the existing output for writing by the name it was found by, never
// through a link put there since, and checks that it is still that file. One
// that no name reaches is opened as the kernel gives it.
int output_file::reopen_for_writing(unique_fd& reopened) const
{
    constexpr int flags = O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    if (target_directory_ != -1) {
        // O_CREAT, so that the kernel's protections of FIFOs and files in
        // sticky directories apply too; never where a link led.
        reopened = unique_fd(::openat(target_directory_, target_name_,
                                      flags | O_NOFOLLOW | (target_checked_ ? 0 : O_CREAT), new_mode_));
    } else {
        reopened = unique_fd(::open(descriptor_path(existing_.get()).text, flags));
    }
    struct stat now {};
    if (!reopened || ::fstat(reopened.get(), &now) != 0) {
        return errno;
    }
    return same_file(now, existing_status_) ? 0 : ESTALE;
}

int output_file::make_existing_writable()
{
    if (existing_writable_) {
        return 0;
    }
    unique_fd writable;
    if (const int error = reopen_for_writing(writable); error != 0) {
        return error;
    }
    existing_ = std::move(writable);
    existing_writable_ = true;
    return clear_nonblocking(existing_.get());
}

int output_file::start_in_place(nlink_t own_links)
{
    if (!may_write_into_) {
        return EPERM;
    }
    if (const int error = make_existing_writable(); error != 0) {
        return error;
    }
    if (const int error = refuse_other_links(own_links); error != 0) {
        return error;
    }
    // Runs at once would mix their outputs in one file: one at a time, until
    // the output is closed.
    if (const int error = lock_exclusively(existing_.get()); error != 0) {
        return error;
    }
    if (const int error = drop_unsafe_bits(); error != 0) {
        return error;
    }
    live_outputs::mark_in_place(slot_, existing_.get());
    way_ = way::in_place;
    return ::ftruncate(existing_.get(), 0) == 0 ? 0 : errno;
}

// A file written into has no other names, which would change with it: beside
// the output's own name, `own_links` (none for a file its name cannot reach).
int output_file::refuse_other_links(nlink_t own_links) const
{
    struct stat now {};
    if (::fstat(existing_.get(), &now) != 0) {
        return errno;
    }
    return now.st_nlink > own_links ? EMLINK : 0;
}

// A file written into keeps its owner, but no setuid, setgid or sticky bit
// and no read bits that what it is made from withholds.
int output_file::drop_unsafe_bits() const
{
    const mode_t kept = existing_status_.st_mode & 0777 & ~withheld_;
    if ((existing_status_.st_mode & 07777) == kept) {
        return 0;
    }
    return ::fchmod(existing_.get(), kept) == 0 ? 0 : errno;
}

int output_file::make_temporary(int directory, const char* name, mode_t mode)
{
    // `.NAME.XXXXXX`, NAME cut short where needed so that the temporary name
    // is never longer than the longest name the output itself may have.
    const std::size_t kept = std::min(std::strlen(name), std::size_t{NAME_MAX} - 2 - suffix_length);
    temporary_name_[0] = '.';
    std::memcpy(temporary_name_ + 1, name, kept);
    temporary_name_[1 + kept] = '.';
    char* suffix = temporary_name_ + 2 + kept;
    suffix[suffix_length] = '\0';
    constexpr int attempts = 100;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        random_suffix(suffix);
        live_outputs::mark(slot_, directory, temporary_name_);
        temporary_ = unique_fd(
            ::openat(directory, temporary_name_, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
        if (temporary_) {
            temporary_live_ = true;
            return ::fstat(temporary_.get(), &temporary_status_) == 0 ? 0 : errno;
        }
        const int error = errno;
        live_outputs::unmark(slot_);
        if (error != EEXIST) {
            return error;
        }
    }
    return EEXIST;
}

int output_file::fd() const { return way_ == way::temporary ? temporary_.get() : existing_.get(); }

expected<void, int> output_file::commit()
{
    int error = 0;
    switch (way_) {
    case way::direct:
        error = existing_.close() ? 0 : errno;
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
    committed_ = true;
    return {};
}

// The output written in place must be known whole while it can still be
// emptied, so it is flushed before the close.
int output_file::finish_in_place()
{
    if (::fdatasync(existing_.get()) != 0) {
        return errno;
    }
    live_outputs::unmark_in_place(slot_);
    way_ = way::direct;  // nothing left to empty
    return existing_.close() ? 0 : errno;
}

int output_file::move_into_place()
{
    if (!temporary_.close()) {
        return errno;
    }
    struct stat now {};
    if (target_checked_ && (::fstatat(target_directory_, target_name_, &now, AT_SYMLINK_NOFOLLOW) != 0 ||
                            !same_file(now, existing_status_))) {
        return ESTALE;
    }
    const int moved = replace_ ? ::renameat(target_directory_, temporary_name_, target_directory_, target_name_)
                               : ::renameat2(target_directory_, temporary_name_, target_directory_, target_name_,
                                             RENAME_NOREPLACE);
    if (moved == 0) {
        live_outputs::unmark(slot_);
        temporary_live_ = false;
        return 0;
    }
    // Replacing can be refused where writing is allowed: another user's file
    // in a sticky directory, a file mounted over.
    const int error = errno;
    if (exists_ && fall_back_in_place_ && (error == EPERM || error == EBUSY || error == EXDEV)) {
        return copy_into_existing();
    }
    return error;
}

// Copies the complete temporary file into the existing output, which keeps
// its earlier content until the copy begins and must then not stop halfway:
// its space is reserved first, and the stop signals wait for the end.
int output_file::copy_into_existing()
{
    if (!may_write_into_) {
        return EPERM;
    }
    if (const int error = make_existing_writable(); error != 0) {
        return error;
    }
    const unique_fd finished(::openat(target_directory_, temporary_name_, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat finished_status {};
    struct stat now {};
    if (!finished || ::fstat(finished.get(), &finished_status) != 0) {
        return errno;
    }
    if (!same_file(finished_status, temporary_status_) ||
        ::fstatat(target_directory_, target_name_, &now, AT_SYMLINK_NOFOLLOW) != 0 ||
        !same_file(now, existing_status_)) {
        return ESTALE;
    }
    if (const int error = lock_exclusively(existing_.get()); error != 0) {
        return error;
    }
    // Checked now, not when it was opened: a link may have been made since.
    if (const int error = refuse_other_links(1); error != 0) {
        return error;
    }
    if (const int error = drop_unsafe_bits(); error != 0) {
        return error;
    }
    const auto size = static_cast<std::uint64_t>(finished_status.st_size);
    int reserved = 0;
    do {
        reserved = size == 0 ? 0 : ::fallocate(existing_.get(), FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(size));
    } while (reserved != 0 && errno == EINTR);
    if (reserved != 0) {
        return errno;
    }
    const stop_signals_held held;
    int error = copy_bytes(finished.get(), existing_.get(), size);
    if (error == 0 && (::ftruncate(existing_.get(), static_cast<off_t>(size)) != 0 ||
                       ::fdatasync(existing_.get()) != 0)) {
        error = errno;
    }
    if (error != 0) {
        // Part earlier, part new: empty, never mixed.
        (void)::ftruncate(existing_.get(), 0);
        return error;
    }
    ::unlinkat(target_directory_, temporary_name_, 0);
    live_outputs::unmark(slot_);
    temporary_live_ = false;
    return existing_.close() ? 0 : errno;
}

}  // namespace frameio
