#pragma once
// The one way the core and the platform seam report failure: a value or an `Error`.
//
// An error carries a short snake_case code that callers and pages branch on ("no_model",
// "clipboard_busy", "cleanup_timeout") and an optional detail for people and the log. As text it
// reads "code" or "code: detail", which is also the form commands reject with.
//
// GCC 12 in C++20 mode has no std::expected, so this is our own, kept small on purpose.

#include <cassert>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

namespace ov {

struct Error {
    std::string code;    // snake_case; never empty for a real error
    std::string detail;  // may be empty

    Error() = default;
    Error(std::string code_in, std::string detail_in = {}) : code(std::move(code_in)), detail(std::move(detail_in)) {}

    // Reads "code: detail" (or a bare "code") back into its parts.
    static Error parse(std::string_view text) {
        const auto colon = text.find(": ");
        if (colon == std::string_view::npos) return Error(std::string(text));
        return Error(std::string(text.substr(0, colon)), std::string(text.substr(colon + 2)));
    }

    // "code" or "code: detail".
    std::string text() const { return detail.empty() ? code : code + ": " + detail; }

    friend bool operator==(const Error&, const Error&) = default;
};

template <class T>
class [[nodiscard]] Result {
    static_assert(!std::is_same_v<std::decay_t<T>, Error>, "a Result of an Error says nothing");

public:
    // Implicit from a value or an error, so `return value;` and `return Error{"code"};` both work.
    Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
    Result(Error error) : state_(std::in_place_index<1>, std::move(error)) {}

    static Result success(T value) { return Result(std::move(value)); }
    static Result failure(Error error) { return Result(std::move(error)); }

    bool ok() const { return state_.index() == 0; }
    explicit operator bool() const { return ok(); }

    const T& value() const& {
        assert(ok());
        return std::get<0>(state_);
    }
    T& value() & {
        assert(ok());
        return std::get<0>(state_);
    }
    T&& value() && {
        assert(ok());
        return std::get<0>(std::move(state_));
    }
    const T* operator->() const { return &value(); }
    T* operator->() { return &value(); }
    const T& operator*() const& { return value(); }
    T& operator*() & { return value(); }

    // The error; only meaningful when !ok().
    const Error& error() const {
        assert(!ok());
        return std::get<1>(state_);
    }

private:
    std::variant<T, Error> state_;
};

// Success with nothing to say, or an error.
template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Error error) : error_(std::move(error)), ok_(false) {}

    static Result success() { return Result(); }
    static Result failure(Error error) { return Result(std::move(error)); }

    bool ok() const { return ok_; }
    explicit operator bool() const { return ok_; }

    const Error& error() const {
        assert(!ok_);
        return error_;
    }

private:
    Error error_;
    bool ok_ = true;
};

}  // namespace ov
