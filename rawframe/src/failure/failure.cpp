/*
 * Makes the failures the rest of the program returns and turns them into text. The small makers
 * fill in kind, number and detail, stream_failure picks one of them by how a stream ended, and
 * message puts the subject, if there is one, before what told says of the kind.
 */
#include "rawframe/failure.hpp"

#include "frameio/frame_stream.hpp"

#include <cerrno>
#include <cstring>
#include <utility>

namespace rawframe {

namespace {

std::string told(const failure& failed)
{
    switch (failed.kind) {
    // Only this kind adds the system's reason for the number. With an empty detail the reason
    // stands alone, so ENOENT reads "No such file or directory" with no colon before it.
    case failure_kind::system: {
        const std::string reason = std::strerror(failed.number);
        return failed.detail.empty() ? reason : failed.detail + ": " + reason;
    }
    case failure_kind::interrupted:
        return "interrupted";
    case failure_kind::invalid:
    case failure_kind::file:
        break;
    }
    // The number of a `file` failure is kept in the failure but not put into words, so its detail
    // must tell the whole story.
    return failed.detail;
}

}  // namespace

std::string message(const failure& failed)
{
    return failed.subject.empty() ? told(failed) : failed.subject + ": " + told(failed);
}

failure invalid(std::string detail) { return {failure_kind::invalid, 0, std::move(detail)}; }

failure invalid_about(std::string subject, std::string detail)
{
    failure failed = invalid(std::move(detail));
    failed.subject = std::move(subject);
    return failed;
}

failure system_failure(int number, std::string detail, std::string path)
{
    return {failure_kind::system, number, std::move(detail), std::move(path)};
}

failure file_failure(int number, std::string detail, std::string path)
{
    return {failure_kind::file, number, std::move(detail), std::move(path)};
}

failure interrupted() { return {failure_kind::interrupted, EINTR, {}}; }

failure stream_failure(frameio::stream_result result)
{
    switch (result) {
    case frameio::stream_result::write_failed:
        // errno is read here, not kept in the result, so a caller must get here before another
        // call can change it.
        return system_failure(errno, frameio::describe(result));
    case frameio::stream_result::read_failed:
        return file_failure(EIO, frameio::describe(result));
    case frameio::stream_result::stopped:
        return interrupted();
    case frameio::stream_result::sample_too_large:
    case frameio::stream_result::done:
        // `done` is no failure; stream_outcome and write_frames turn it away before they call
        // this.
        break;
    }
    return invalid(frameio::describe(result));
}

}  // namespace rawframe
