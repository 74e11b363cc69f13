#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <boost/json/value.hpp>
#include <boost/system/error_code.hpp>
#include <boost/system/result.hpp>

// Reading the program's own record from the settings document with boost::json::try_value_to:
// the field readers a tag_invoke overload uses, and how its failure becomes a message.
namespace ordwell {

// Reads a boolean field: a JSON boolean, the integer 1 or 0, or a string true/false, yes/no,
// on/off, 1/0 in any letter case.
struct SerBoolVisitor {
    // The boolean, or nothing when `v` is none of the accepted forms.
    [[nodiscard]] static std::optional<bool> visit(const boost::json::value& v);
    // Appends what visit() accepts: "a boolean or a string representing a boolean".
    static void expecting(std::string& sink);
    // visit() for a record reader: on failure leaves the reading_error
    // "<field>: expected a boolean or a string representing a boolean, found <what>".
    [[nodiscard]] static boost::system::result<bool> read(const boost::json::value& v,
                                                          std::string_view field);
};

// Boost.JSON's typed reading fails with an error code alone. A record's reader calls this to
// leave the whole description of the failure, which Config::run shows in place of the code's
// message, and fails with the code it gives back.
[[nodiscard]] boost::system::error_code reading_error(std::string description);

// A short description of a JSON value for error texts, e.g. `the string "100"` (in the quoted
// form of messages), `the integer -1`, `the floating-point number 100.0`, `an array of 3 elements`.
[[nodiscard]] std::string describe(const boost::json::value& v);

// A JSON number of any of the three kinds as a double; none for any other kind.
[[nodiscard]] std::optional<double> number_of(const boost::json::value& v) noexcept;

// Forgets the description the last reading_error() of this thread left.
void clear_reading_error();

// The description left by reading_error() for this code, else the code's message: what
// Config::run writes after "Error applying configuration: ".
[[nodiscard]] std::string reading_error_text(const boost::system::error_code& ec);

} // namespace ordwell
