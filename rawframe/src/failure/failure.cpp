#include "rawframe/failure.hpp"

#include <cerrno>
#include <cstring>
#include <utility>

namespace rawframe {

namespace {

std::string told(const failure& failed)
{
    switch (failed.kind) {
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
    return failed.detail;
}

}  // namespace

std::string message(const failure& failed)
{
    return failed.subject.empty() ? told(failed) : failed.subject + ": " + told(failed);
}

failure invalid(std::string detail) { return {failure_kind::invalid, 0, std::move(detail)}; }

failure system_failure(int number, std::string detail, std::string path)
{
    return {failure_kind::system, number, std::move(detail), std::move(path)};
}

failure file_failure(int number, std::string detail, std::string path)
{
    return {failure_kind::file, number, std::move(detail), std::move(path)};
}

failure interrupted() { return {failure_kind::interrupted, EINTR, {}}; }

}  // namespace rawframe
