/*
 * Turns JSON values into booleans and doubles, and words the errors for values that don't fit. A
 * failed read builds its description with describe and hands it to reading_error, which keeps the
 * text in a per-thread string and returns only a small error code. reading_error_text joins the
 * two again, so it has to run on the same thread, before another reading error overwrites the
 * text.
 */
#include <ordwell/record_reading.hpp>

#include <charconv>

#include <ordwell/quoted.hpp>

#include "overrides.hpp"

namespace ordwell {

namespace {

class ReadingCategory final : public boost::system::error_category {
public:
    [[nodiscard]] const char* name() const noexcept override { return "ordwell.reading"; }
    [[nodiscard]] std::string message(int) const override {
        return "the settings record could not be read";
    }
};

const ReadingCategory& reading_category() {
    // Boost compares categories like this one by address, so the test in reading_error_text needs
    // every code to refer to this one instance.
    static const ReadingCategory category;
    return category;
}

std::string& reading_description() {
    thread_local std::string description;
    return description;
}

} // namespace

boost::system::error_code reading_error(std::string description) {
    reading_description() = std::move(description);
    return {1, reading_category()};
}

std::string describe(const boost::json::value& v) {
    switch (v.kind()) {
    case boost::json::kind::null:
        return "null";
    case boost::json::kind::bool_:
        return v.get_bool() ? "the boolean true" : "the boolean false";
    case boost::json::kind::int64:
        return "the integer " + std::to_string(v.get_int64());
    case boost::json::kind::uint64:
        return "the integer " + std::to_string(v.get_uint64());
    case boost::json::kind::double_: {
        char buffer[64];
        // Without a precision, to_chars writes the shortest text that reads back as the same
        // double, well within 64 characters. 100.0 comes out as "100" and gets ".0" below, while
        // "1e+30", "inf" and "nan" each hold one of the searched letters and stay as they are.
        const auto r = std::to_chars(buffer, buffer + sizeof buffer, v.get_double());
        std::string text(buffer, r.ptr);
        // A whole number written as "100" would read as an integer in an error text.
        if (text.find_first_of(".en") == std::string::npos)
            text += ".0";
        return "the floating-point number " + text;
    }
    case boost::json::kind::string:
        return "the string " + ordwell::quoted(v.get_string());
    case boost::json::kind::array: {
        const std::size_t n = v.get_array().size();
        return "an array of " + std::to_string(n) + (n == 1 ? " element" : " elements");
    }
    case boost::json::kind::object:
        return "an object";
    }
    return "a value";
}

void clear_reading_error() {
    reading_description().clear();
}

std::string reading_error_text(const boost::system::error_code& ec) {
    if (ec.category() == reading_category() && !reading_description().empty())
        return reading_description();
    return ec.message();
}

std::optional<double> number_of(const boost::json::value& v) noexcept {
    if (v.is_double())
        return v.get_double();
    // Integers beyond 2^53 may be rounded: 9007199254740993 becomes 9007199254740992.
    if (v.is_int64())
        return static_cast<double>(v.get_int64());
    if (v.is_uint64())
        return static_cast<double>(v.get_uint64());
    return std::nullopt;
}

std::optional<bool> SerBoolVisitor::visit(const boost::json::value& v) {
    if (v.is_bool())
        return v.get_bool();
    // A 1 or 0 on the command line arrives typed as an integer.
    if (v.is_int64() && (v.get_int64() == 0 || v.get_int64() == 1))
        return v.get_int64() == 1;
    if (v.is_uint64() && v.get_uint64() <= 1)
        return v.get_uint64() == 1;
    // Doubles end here, so 1.0 is no boolean although the integer 1 is.
    if (!v.is_string())
        return std::nullopt;
    const std::string_view s = v.get_string();
    for (std::string_view t : {"true", "yes", "on", "1"})
        if (detail::equals_ignoring_case(s, t))
            return true;
    for (std::string_view f : {"false", "no", "off", "0"})
        if (detail::equals_ignoring_case(s, f))
            return false;
    return std::nullopt;
}

void SerBoolVisitor::expecting(std::string& sink) {
    sink += "a boolean or a string representing a boolean";
}

boost::system::result<bool> SerBoolVisitor::read(const boost::json::value& v,
                                                 std::string_view field) {
    // Tests whether visit found an answer, not the answer itself, so a false that was read is
    // still a success.
    if (auto b = visit(v))
        return *b;
    // For the field "debug" and the integer 2 this gives "debug: expected a boolean or a string
    // representing a boolean, found the integer 2".
    std::string description(field);
    description += ": expected ";
    expecting(description);
    description += ", found ";
    description += describe(v);
    // in_place_error: an error_code would otherwise be taken for a bool.
    return {boost::system::in_place_error, reading_error(std::move(description))};
}

} // namespace ordwell
