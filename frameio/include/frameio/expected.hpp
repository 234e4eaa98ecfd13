#pragma once

// What every fallible function returns: its value, or why it failed. The
// shape of C++23's std::expected, cut down to what the tools use, so that
// one error model holds from the system calls up to the messages: the error
// is an errno value where the system said why, a message where a person
// must be told.

#include <optional>
#include <utility>

namespace frameio {

template <typename E>
struct unexpected {
    E error;
};

template <typename E>
unexpected(E) -> unexpected<E>;

template <typename T, typename E>
class [[nodiscard]] expected {
public:
    expected(T value) : value_(std::move(value)) {}
    expected(unexpected<E> failure) : error_(std::move(failure.error)) {}

    bool has_value() const { return value_.has_value(); }
    explicit operator bool() const { return has_value(); }
    T& operator*() { return *value_; }
    const T& operator*() const { return *value_; }
    T* operator->() { return &*value_; }
    const T* operator->() const { return &*value_; }
    // Only after a failure.
    const E& error() const { return error_; }

private:
    std::optional<T> value_;
    E error_{};
};

template <typename E>
class [[nodiscard]] expected<void, E> {
public:
    expected() = default;
    expected(unexpected<E> failure) : error_(std::move(failure.error)), failed_(true) {}

    bool has_value() const { return !failed_; }
    explicit operator bool() const { return has_value(); }
    const E& error() const { return error_; }

private:
    E error_{};
    bool failed_ = false;
};

}  // namespace frameio
