/*
 * Puts together a recording's messages for standard error and supplies the timestamps of its
 * events, with no state kept between calls.
 */
#include "record/record_messages.hpp"

#include <ordwell/os_error.hpp>
#include <ordwell/quoted.hpp>

#include "platform/files.hpp"

namespace pacely {

void record_say(const std::string& line) {
    (void)platform::write_all(platform::StdStream::Err, "pacely record: " + line + "\n");
}

std::string record_reason(std::string_view name, const boost::system::error_code& e) {
    return ordwell::quoted(name) + ": " + ordwell::os_error_text(e);
}

std::uint64_t record_clock_us() {
    // The steady clock's epoch is arbitrary, so only differences between readings mean anything.
    const auto since = std::chrono::steady_clock::now().time_since_epoch();
    // Ties go to the even count: 2500 ns gives 2.
    return static_cast<std::uint64_t>(std::chrono::round<std::chrono::microseconds>(since).count());
}

} // namespace pacely
