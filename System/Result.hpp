// Result: what a System call that may fail gives back: its value, or the errno of the failure.
#pragma once

#include <cerrno>
#include <optional>
#include <utility>

namespace kovari::sys {

// The errno of a failed call, as a Result is made from it: `return Errno{errno};`.
struct Errno {
    int value;
};

// The value of a call that succeeded, or the errno of one that failed (never 0: a failure said
// with 0 reads as EIO). Test it before taking the value; the value of a failure is not there.
// Values, any thread; the caller owns what it holds.
template <class T>
class [[nodiscard]] Result {
public:
    Result(T value) : value_(std::move(value)) {}
    Result(Errno failure) : error_(failure.value != 0 ? failure.value : EIO) {}

    explicit operator bool() const { return error_ == 0; }
    // The errno of the failure; 0 when the call succeeded.
    int error() const { return error_; }

    T& operator*() & { return *value_; }
    const T& operator*() const& { return *value_; }
    T&& operator*() && { return *std::move(value_); }
    T* operator->() { return &*value_; }
    const T* operator->() const { return &*value_; }

private:
    std::optional<T> value_;
    int error_ = 0;
};

// A call with nothing to give back: success, or the errno of the failure.
template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Errno failure) : error_(failure.value != 0 ? failure.value : EIO) {}

    explicit operator bool() const { return error_ == 0; }
    // The errno of the failure; 0 when the call succeeded.
    int error() const { return error_; }

private:
    int error_ = 0;
};

}  // namespace kovari::sys
