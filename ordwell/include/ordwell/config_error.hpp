#pragma once

#include <string>
#include <utility>
#include <variant>

#include <boost/system/error_code.hpp>
#include <boost/system/result.hpp>

namespace ordwell {

// The operating system's error when a settings file can't be opened.
struct IoError {
    boost::system::error_code code;
};

// The JSON reader's error (or the OS's, for a failed read); `where` locates it
// ("settings.json:3:14"), empty when unknown.
struct JsonError {
    boost::system::error_code code;
    std::string where;
};

struct UnsupportedError {
    std::string text;
};
struct DecodeError {
    std::string text;
};
struct SyntaxError {
    std::string text;
};

// The library's one error type. Its text is its payload's text alone.
class ConfigError {
public:
    using Variant = std::variant<IoError, JsonError, UnsupportedError, DecodeError, SyntaxError>;

    // Only for result::error() on a success, which gives a default error: an empty IoError.
    ConfigError() = default;
    ConfigError(IoError e) : error_(std::move(e)) {}
    ConfigError(JsonError e) : error_(std::move(e)) {}
    ConfigError(UnsupportedError e) : error_(std::move(e)) {}
    ConfigError(DecodeError e) : error_(std::move(e)) {}
    ConfigError(SyntaxError e) : error_(std::move(e)) {}

    [[nodiscard]] const Variant& variant() const noexcept { return error_; }
    template <class T> [[nodiscard]] bool is() const noexcept {
        return std::holds_alternative<T>(error_);
    }
    template <class T> [[nodiscard]] const T* get_if() const noexcept {
        return std::get_if<T>(&error_);
    }

    // The OS's description, the JSON reader's description after its location
    // ("settings.json:3:14: syntax error"), or the text itself.
    [[nodiscard]] std::string text() const;

private:
    Variant error_;
};

template <class T> using Result = boost::system::result<T, ConfigError>;

// value() on an error is the caller's bug; Boost finds this by ADL.
[[noreturn]] void throw_exception_from_error(const ConfigError& e,
                                             const boost::source_location& loc);

} // namespace ordwell
