/*
 * Result<T> holds either the value (variant index 0) or an Error (index 1). Its constructors are
 * implicit, so a function can return a plain value or fail(...) alike, and callers test operator
 * bool before reading value() or error(). Result<void> keeps only a flag and the error.
 */
#pragma once
// Result<T>: the value of an operation that can fail in an expected way (network, permissions,
// malformed input). Shaped like std::expected so that moving to C++23 is a rename.

#include <cassert>
#include <string>
#include <utility>
#include <variant>

namespace halvo {

enum class ErrorCode {
    InvalidInput,
    NotFound,
    PermissionDenied,
    Io,
    Network,
    Protocol,
    Timeout,
    Unavailable,
    Internal,
    Cancelled,
};

struct Error {
    ErrorCode code = ErrorCode::Internal;
    std::string detail;
};

template <typename E>
struct Unexpected {
    E error;
};

// Builds the Unexpected<Error> that converts into any Result, including Result<void>.
inline Unexpected<Error> fail(ErrorCode code, std::string detail = {})
{
    return Unexpected<Error>{Error{code, std::move(detail)}};
}

template <typename T>
class [[nodiscard]] Result {
public:
    Result(T value) : _v(std::in_place_index<0>, std::move(value)) {}
    Result(Unexpected<Error> e) : _v(std::in_place_index<1>, std::move(e.error)) {}

    bool has_value() const { return _v.index() == 0; }
    explicit operator bool() const { return has_value(); }

    // Each accessor asserts the right state; with assertions off, std::get throws
    // bad_variant_access on the wrong alternative.
    T &value() & { assert(has_value()); return std::get<0>(_v); }
    const T &value() const & { assert(has_value()); return std::get<0>(_v); }
    // This overload moves the value out of a temporary Result.
    T &&value() && { assert(has_value()); return std::get<0>(std::move(_v)); }
    T &operator*() & { return value(); }
    const T &operator*() const & { return value(); }
    T *operator->() { return &value(); }
    const T *operator->() const { return &value(); }

    const Error &error() const { assert(!has_value()); return std::get<1>(_v); }

private:
    std::variant<T, Error> _v;
};

template <>
class [[nodiscard]] Result<void> {
public:
    // A default-constructed Result<void> is a success; its Error keeps its default while _ok is
    // true.
    Result() = default;
    Result(Unexpected<Error> e) : _error(std::move(e.error)), _ok(false) {}

    bool has_value() const { return _ok; }
    explicit operator bool() const { return _ok; }
    void value() const { assert(_ok); }
    const Error &error() const { assert(!_ok); return _error; }

private:
    Error _error;
    bool _ok = true;
};

} // namespace halvo
