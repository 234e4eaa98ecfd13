#include "cli/frame_output.hpp"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "frameio/process/file_identity.hpp"
#include "frameio/process/signal_handlers.hpp"

namespace raw12to10 {

namespace {

// What a signal handler must undo before the process dies. Plain static
// storage, since the handler may only make async-signal-safe calls; changed
// only while the signals are held back.
enum cleanup : int { nothing = 0, remove_temporary = 1, empty_in_place = 2 };
volatile sig_atomic_t pending_cleanup = nothing;
char temporary_path[PATH_MAX];  // relative to the working directory, which never changes
char target_path[PATH_MAX];
int in_place_fd = -1;

// Those whose default action ends the process, and that a user, a shell or a
// limit may send mid-run.
constexpr int fatal_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGXFSZ, SIGQUIT, SIGALRM, SIGUSR1, SIGUSR2};

void undo_pending()
{
    if ((pending_cleanup & remove_temporary) != 0) {
        ::unlink(temporary_path);
    }
    if ((pending_cleanup & empty_in_place) != 0) {
        // Empty, never partial: a reader can tell an empty file from a frame.
        (void)::ftruncate(in_place_fd, 0);
    }
    pending_cleanup = nothing;
}

extern "C" void undo_and_die(int signal)
{
    undo_pending();
    // Dies by the same signal, so that a calling shell sees what happened.
    // The signal is blocked in its handler, so it lands on return.
    ::signal(signal, SIG_DFL);
    ::raise(signal);
}

sigset_t fatal_signal_set()
{
    sigset_t set;
    sigemptyset(&set);
    for (const int signal : fatal_signals) {
        sigaddset(&set, signal);
    }
    return set;
}

// Holds the fatal signals back while the cleanup state changes, so that a
// handler never sees a file that exists but is not yet recorded. Leaves errno
// as it was.
class signals_held {
public:
    signals_held()
    {
        const sigset_t set = fatal_signal_set();
        ::sigprocmask(SIG_BLOCK, &set, &previous_);
    }
    ~signals_held()
    {
        const int error = errno;
        ::sigprocmask(SIG_SETMASK, &previous_, nullptr);
        errno = error;
    }

private:
    sigset_t previous_;
};

void set_pending(int cleanup)
{
    const signals_held held;
    pending_cleanup = cleanup;
}

// A mkostemp template for a hidden file in the directory of `target`. The
// name is short and fixed, so any target name that fits fits it too.
bool temporary_template(const char (&target)[PATH_MAX], char (&path)[PATH_MAX])
{
    constexpr char hidden_name[] = ".raw12to10.XXXXXX";
    const std::size_t directory = frameio::directory_length(target);
    if (directory + sizeof hidden_name > sizeof path) {
        errno = ENAMETOOLONG;
        return false;
    }
    std::memmove(path, target, directory);
    std::memcpy(path + directory, hidden_name, sizeof hidden_name);
    return true;
}

// Copies all of `from`, from its start, to `to`.
bool copy_all(int from, int to)
{
    static std::uint8_t buffer[64 * 1024];
    for (;;) {
        const ssize_t got = ::read(from, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return got == 0;
        }
        if (!frameio::write_all(to, std::span(buffer, static_cast<std::size_t>(got)))) {
            return false;
        }
    }
}

}  // namespace

bool frame_output::begin(const char* name, const struct stat& existing_status, const struct stat& input_status)
{
    if (!S_ISREG(existing_status.st_mode)) {
        return true;
    }
    frameio::handle_unless_ignored(fatal_signals, undo_and_die);
    if (!frameio::follow_links(name, target_path)) {
        return false;
    }
    struct stat now {};
    const bool exists = ::stat(target_path, &now) == 0;
    // The name may lead elsewhere by now (another run renamed its frame over
    // it): the frame replaces whatever it leads to, but never the input.
    if (exists && frameio::same_file(now, input_status)) {
        return false;
    }
    may_write_in_place_ = exists && frameio::same_file(now, existing_status);

    int error = ENAMETOOLONG;
    {
        const signals_held held;
        if (temporary_template(target_path, temporary_path)) {
            temporary_ = frameio::unique_fd(::mkostemp(temporary_path, O_CLOEXEC));
            error = errno;
        }
        if (temporary_) {
            pending_cleanup = remove_temporary;
        }
    }
    if (temporary_) {
        // The new frame takes the old one's place with its access rights,
        // and its owner where the user may give it away.
        (void)::fchown(temporary_.get(), existing_status.st_uid, existing_status.st_gid);
        return ::fchmod(temporary_.get(), existing_status.st_mode & 07777) == 0;
    }
    // Only where no file may be made there; any other failure to make one
    // (no descriptors, no inodes) would fail a write in place as well.
    const bool not_allowed = error == EACCES || error == EPERM || error == EROFS;
    return not_allowed && start_in_place();
}

// Empties out.crw to take the frame in place, if it still is out.crw.
bool frame_output::start_in_place()
{
    // Runs at once would mix their frames in one file: one at a time, until
    // the frame is closed.
    if (!may_write_in_place_ || ::flock(existing_.get(), LOCK_EX) != 0) {
        return false;
    }
    const signals_held held;
    if (::ftruncate(existing_.get(), 0) != 0) {
        return false;
    }
    in_place_fd = existing_.get();
    pending_cleanup = pending_cleanup | empty_in_place;
    in_place_ = true;
    return true;
}

// The frame written in place must be known whole while it can still be
// emptied, so it is flushed before the close.
bool frame_output::finish_in_place()
{
    if (::fdatasync(existing_.get()) != 0) {
        return false;
    }
    set_pending(pending_cleanup & ~empty_in_place);
    return existing_.close();
}

// The complete temporary file takes out.crw's place.
bool frame_output::move_into_place()
{
    {
        const signals_held held;
        if (::rename(temporary_path, target_path) == 0) {
            pending_cleanup = nothing;
            return true;
        }
    }
    // Replacing can be refused where writing is allowed: another user's file
    // in a sticky directory, a file mounted over. The frame is copied in
    // place there, as it would have been written.
    if (errno != EPERM && errno != EBUSY && errno != EXDEV) {
        return false;
    }
    const frameio::unique_fd finished(::open(temporary_path, O_RDONLY | O_CLOEXEC));
    if (!finished || !start_in_place() || !copy_all(finished.get(), existing_.get()) || !finish_in_place()) {
        return false;
    }
    const signals_held held;
    ::unlink(temporary_path);
    pending_cleanup = nothing;
    return true;
}

bool frame_output::commit()
{
    if (temporary_) {
        if (!temporary_.close() || !move_into_place()) {
            return false;
        }
    } else if (in_place_) {
        if (!finish_in_place()) {
            return false;
        }
    } else if (!existing_.close()) {
        return false;
    }
    committed_ = true;
    return true;
}

frame_output::~frame_output()
{
    if (!committed_) {
        const signals_held held;
        undo_pending();
    }
}

}  // namespace raw12to10
