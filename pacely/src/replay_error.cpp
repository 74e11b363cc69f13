#include "replay_error.hpp"

#include <stdexcept>
#include <utility>

#include <boost/system/errc.hpp>
#include <boost/throw_exception.hpp>

#include <ordwell/quoted.hpp>

namespace pacely {
namespace {

// The OS's description of the error, without the line end or full stop a Windows or C runtime
// text may end with, so a report reads alike on every platform.
std::string error_text(const boost::system::error_code& ec) {
    std::string text = ec.message();
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == '.'))
        text.pop_back();
    return text;
}

} // namespace

ReplayError ReplayError::of_read(const boost::system::error_code& code, std::string subject,
                                 std::uint64_t line_number) {
    const bool invalid = code == boost::system::errc::illegal_byte_sequence;
    return {code, std::move(subject), invalid ? line_number : 0};
}

std::string ReplayError::text() const {
    if (invalid_line != 0)
        return subject + ": line " + std::to_string(invalid_line) + " is not valid UTF-8";
    return subject + ": " + error_text(code);
}

std::string display_name(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return ordwell::shown_name({reinterpret_cast<const char*>(text.data()), text.size()});
}

void throw_exception_from_error(const ReplayError& e, const boost::source_location& loc) {
    boost::throw_exception(std::runtime_error(e.text()), loc);
}

} // namespace pacely
