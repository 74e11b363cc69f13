#pragma once

#include <cstdint>
#include <string>

#include <boost/assert/source_location.hpp>
#include <boost/system/error_code.hpp>
#include <boost/system/result.hpp>

namespace pacely {

// Why a replay ended early, and with which file or stream.
struct ReplayError {
    boost::system::error_code code;
    // The file as the user named it, in the form of ordwell::shown_name(), or "standard output" /
    // "standard error".
    std::string subject;
    // The line that is not UTF-8, counting from 1; 0 for every other error.
    std::uint64_t invalid_line = 0;
    // When not empty, said in place of the code's message, e.g. what a conversation's turn
    // expected and got.
    std::string reason = {};

    // The error of a line request, which names `line_number` when the line is not UTF-8.
    [[nodiscard]] static ReplayError of_read(const boost::system::error_code& code,
                                             std::string subject, std::uint64_t line_number);

    // "subject: reason", e.g. "logs/app.log: line 3 is not valid UTF-8".
    [[nodiscard]] std::string text() const;
};

using ReplayResult = boost::system::result<void, ReplayError>;

// value() on an error is the caller's bug; Boost finds this by ADL.
[[noreturn]] void throw_exception_from_error(const ReplayError& e,
                                             const boost::source_location& loc);

} // namespace pacely
