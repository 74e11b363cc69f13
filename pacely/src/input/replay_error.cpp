/*
 * Builds the error that ends a replay and words it for the user.
 */
#include "input/replay_error.hpp"

#include <stdexcept>
#include <utility>

#include <boost/system/errc.hpp>
#include <boost/throw_exception.hpp>

#include <ordwell/os_error.hpp>

namespace pacely {
ReplayError ReplayError::of_read(const boost::system::error_code& code, std::string subject,
                                 std::uint64_t line_number) {
    // Other errors drop the line number, since a nonzero invalid_line is what makes text() blame
    // the encoding.
    const bool invalid = code == boost::system::errc::illegal_byte_sequence;
    return {code, std::move(subject), invalid ? line_number : 0};
}

std::string ReplayError::text() const {
    // The order decides which wording wins: the invalid line, then `reason`, then the message of
    // `code`.
    if (invalid_line != 0)
        return subject + ": line " + std::to_string(invalid_line) + " is not valid UTF-8";
    if (!reason.empty())
        return subject + ": " + reason;
    return subject + ": " + ordwell::os_error_text(code);
}

void throw_exception_from_error(const ReplayError& e, const boost::source_location& loc) {
    boost::throw_exception(std::runtime_error(e.text()), loc);
}

} // namespace pacely
