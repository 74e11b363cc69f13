// The playback of a recording over any bytes after a version 2 header, checked against a second
// reading of each line with Boost.JSON's value tree: which lines are events, which bytes go to
// which stream, where playback stops and on which line.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

#include "fuzz_support.hpp"
#include "input/line_reader.hpp"
#include "platform/signals.hpp"
#include "replay/cast_replay.hpp"
#include "test_support.hpp"

namespace {

// The tests' sinks, waiters and sources.
using namespace pacely::testing;

// What one stream was given, whole, from the recorded events of the sink named `name`.
std::string bytes_of(const Events& events, std::string_view name) {
    std::string bytes;
    for (const std::string_view event : events) {
        fuzz::check(!event.starts_with("write:"), "playback writes chunks, never lines");
        if (!event.starts_with(name) || event.substr(name.size(), 1) != ":")
            continue;
        const std::string_view chunk = event.substr(name.size() + 1);
        fuzz::check(!chunk.empty(), "an empty chunk is not written");
        bytes.append(chunk);
    }
    return bytes;
}

struct Expected {
    std::string out;
    std::string err;
    std::optional<int> status;
    // The first line that is not an event, counting the header as line 1; 0 when all are.
    std::uint64_t bad_line = 0;
};

// Each line read as a value tree: an array of a number and two strings, an "x" with 0 to 255 in
// plain digits; a line of spaces, tabs and CRs is skipped. Lines are split at LF with one CR
// before it dropped.
Expected expected_of(std::string_view body) {
    Expected e;
    auto lines = fuzz::split(body, '\n');
    if (lines.back().empty())
        lines.pop_back();
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::string_view line = lines[i];
        if (line.ends_with('\r') && (i + 1 < lines.size() || body.ends_with('\n')))
            line.remove_suffix(1);
        const std::uint64_t number = i + 2;
        // Whitespace alone is no event, and nothing to stop at.
        if (line.find_first_not_of(" \t\r") == std::string_view::npos)
            continue;
        boost::system::error_code ec;
        const boost::json::value v =
            fuzz::is_valid_utf8(line) ? boost::json::parse(line, ec) : boost::json::value();
        const bool shaped = fuzz::is_valid_utf8(line) && !ec && v.is_array() &&
                            v.get_array().size() == 3 && v.get_array()[0].is_number() &&
                            v.get_array()[1].is_string() && v.get_array()[2].is_string();
        if (!shaped) {
            e.bad_line = number;
            return e;
        }
        const std::string_view code = v.get_array()[1].get_string();
        const std::string_view data = v.get_array()[2].get_string();
        if (code == "o") {
            e.out.append(data);
        } else if (code == "e") {
            e.err.append(data);
        } else if (code == "x" || code == "signal") {
            int status = 0;
            bool digits = !data.empty() && data.size() <= 3;
            for (std::size_t k = 0; digits && k < data.size(); ++k) {
                digits = data[k] >= '0' && data[k] <= '9';
                status = status * 10 + (data[k] - '0');
            }
            if (!digits || status > 255 ||
                (code == "signal" && !pacely::ends_process_by_default(status))) {
                e.bad_line = number;
                return e;
            }
            if (code == "x")
                e.status = status;
        }
    }
    return e;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view body = fuzz::as_text(data, size);
    if (body.empty())
        return 0;
    const std::string text = "{\"version\": 2}\n" + std::string(body);
    pacely::LineReader lines = reader_over(text);
    (void)lines.next_line();
    Events events;
    CapturingSink out(events, 0, "out");
    CapturingSink err(events, 0, "err");
    LoggingWaiter waiter(events);
    const std::string subject = "r";
    std::optional<pacely::CastResult> got;
    try {
        got = run_to_end(pacely::play_cast(lines, subject, pacely::CastHeader{}, out, err, waiter));
    } catch (...) {
        fuzz::check(false, "playback throws nothing");
    }
    const Expected want = expected_of(body);
    fuzz::check(bytes_of(events, "out") == want.out,
                "standard output gets the \"o\" data in order");
    fuzz::check(bytes_of(events, "err") == want.err, "standard error gets the \"e\" data in order");
    if (want.bad_line != 0) {
        fuzz::check(!*got, "a line that is not an event ends playback with an error");
        fuzz::check(got->error().subject == "r: line " + std::to_string(want.bad_line),
                    "the error names the first line that is not an event");
    } else {
        fuzz::check(got->has_value(), "a recording of events plays to its end");
        const auto& end = **got;
        fuzz::check((end ? std::optional(end->exit_status) : std::nullopt) == want.status,
                    "the last \"x\" gives the status");
    }
    return 0;
}
