#pragma once
// A value or an error code ("cleanup_timeout", "cleanup_failed: HTTP 500", ...). Cleanup never
// reports failure by throwing across its interface; every way out is one of these.

#include <cassert>
#include <optional>
#include <string>
#include <utility>

namespace ov {

template <class T>
class Outcome {
public:
    static Outcome success(T value) { return Outcome(std::move(value), {}); }
    static Outcome failure(std::string code) { return Outcome(std::nullopt, std::move(code)); }

    bool ok() const { return value_.has_value(); }
    explicit operator bool() const { return ok(); }

    const T& value() const& { assert(ok()); return *value_; }
    T& value() & { assert(ok()); return *value_; }
    T&& value() && { assert(ok()); return std::move(*value_); }
    // The error code; empty on success.
    const std::string& error() const { return error_; }

private:
    Outcome(std::optional<T> value, std::string error) : value_(std::move(value)), error_(std::move(error)) {}
    std::optional<T> value_;
    std::string error_;
};

// The answer of one cleanup: the cleaned text or an error code.
using CleanupResult = Outcome<std::string>;

}  // namespace ov
