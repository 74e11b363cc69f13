/*
 * Turns StampErrc values into boost::system error codes and their messages. make_error_code pairs
 * the enumerator's number with the shared category, and the category's message switches on that
 * number again when the text is asked for.
 */
#include "stamps/stamp.hpp"

#include <string>

namespace pacely {
namespace {

class StampCategory final : public boost::system::error_category {
public:
    const char* name() const noexcept override { return "pacely.stamp"; }
    std::string message(int code) const override {
        switch (static_cast<StampErrc>(code)) {
        case StampErrc::regex_invalid:
            return "the regex is not a valid ECMAScript regular expression";
        case StampErrc::regex_without_ts:
            return "the regex has no (?<ts>...) group";
        case StampErrc::format_invalid:
            return "the format has a % that starts no known directive";
        case StampErrc::format_mismatch:
            return "the timestamp the regex found does not match the format";
        case StampErrc::no_stamp:
            return "no line has a timestamp that time_from reads";
        case StampErrc::regex_too_complex:
            return "the time_from regex is too complex to search this line";
        case StampErrc::rewrite_out_of_range:
            return "the rewritten timestamp falls outside the years 0 to 9999, which its form "
                   "writes in four digits";
        case StampErrc::no_auto_stamp:
            return "no timestamp that time_from auto reads in the first 1000 lines (RFC 3339, "
                   "syslog, epoch or Common Log Format, at the start of a line); give "
                   "time_from.regex and time_from.format for other stamps";
        }
        // Numbers that are no enumerator end here, 0 among them, since StampErrc starts at 1 to
        // leave 0 for success.
        return "unknown stamp error";
    }
};

} // namespace

// One instance, built at the first call, serves every code: Boost.System compares categories
// without an id by address, so codes from a second instance would compare unequal.
const boost::system::error_category& stamp_category() noexcept {
    static const StampCategory category;
    return category;
}

boost::system::error_code make_error_code(StampErrc e) noexcept {
    return {static_cast<int>(e), stamp_category()};
}

} // namespace pacely
