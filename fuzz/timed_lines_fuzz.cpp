// The line reader over any bytes, handed out in reads of sizes the input picks, and the timed
// script replay over the same bytes with its waits recorded. Both are checked against a second
// reading of their rules: where lines end, which are timed, what a time field is worth, which
// waits and writes follow.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/system/errc.hpp>

#include "fuzz_support.hpp"
#include "input/line_reader.hpp"
#include "replay/script_player.hpp"
#include "test_support.hpp"

namespace {

// The tests' sinks, waiters and sources.
using namespace pacely::testing;

// The text is a view into the fuzz input, so it may be used only while those bytes live. Validity
// is judged on the line as cut, after its CR is gone.
struct ExpectedLine {
    std::string_view text;
    bool valid;
};

// LF ends a line and takes one CR before it along; the bytes after the last LF are one more
// line, CR and all.
std::vector<ExpectedLine> expected_lines(std::string_view data) {
    std::vector<ExpectedLine> lines;
    auto parts = fuzz::split(data, '\n');
    // Data ending in LF leaves an empty part behind the last line, which is no line of its own.
    // Just one is dropped, so "a\n\n" still gives "a" and a blank line, while empty data gives no
    // lines.
    if (parts.back().empty())
        parts.pop_back();
    for (std::size_t i = 0; i < parts.size(); ++i) {
        std::string_view line = parts[i];
        // The last part left counts as ended only when the data itself ends in LF: "a\r\n" yields
        // "a", but a final "a\r" keeps its CR.
        const bool ended_by_lf = i + 1 < parts.size() || data.ends_with('\n');
        if (ended_by_lf && line.ends_with('\r'))
            line.remove_suffix(1);
        lines.push_back({line, fuzz::is_valid_utf8(line)});
    }
    return lines;
}

// An optional '+' and digits, worth at most 2^64 - 1; 0 otherwise.
std::uint64_t expected_time(std::string_view field) {
    if (field.starts_with('+'))
        field.remove_prefix(1);
    // A lone "+" ends up here too and is worth 0.
    if (field.empty())
        return 0;
    std::uint64_t value = 0;
    for (const char c : field) {
        if (c < '0' || c > '9')
            return 0;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tested before multiplying, as unsigned arithmetic would wrap silently. After
        // 1844674407370955161 a 5 still fits and gives 2^64 - 1, while a 6 lowers the limit to
        // 1844674407370955160 and the field is worth 0.
        if (value > (UINT64_MAX - digit) / 10)
            return 0;
        value = value * 10 + digit;
    }
    return value;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Bytes bytes(data, size);
    const std::uint8_t pick = bytes.byte();
    // The added 1 keeps the picked sizes from being zero: they run from 1 to 13 and from 1 to 7. A
    // pick of 200 gives 6 and 2. Sizes this small can cut a CR LF pair or a UTF-8 sequence between
    // two reads.
    const std::vector<std::size_t> chunks = {std::size_t{1} + pick % 13,
                                             pacely::LineReader::buffer_size,
                                             std::size_t{1} + pick / 13 % 7, 8191};
    const std::string_view text = bytes.rest();
    const auto lines = expected_lines(text);

    auto reader = reader_over(std::string(text), chunks);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const auto got = reader.next_line();
        fuzz::check(reader.line_number() == i + 1, "lines are counted from 1");
        if (!lines[i].valid) {
            fuzz::check(!got && got.error() == boost::system::errc::illegal_byte_sequence,
                        "a line that is not UTF-8 is an invalid-data error");
            break;
        }
        fuzz::check(got && got->has_value() && **got == lines[i].text, "the lines as written");
        const std::string_view line = **got;
        const auto timed = pacely::split_timed_line(line);
        fuzz::check(timed.has_value() == (std::count(line.begin(), line.end(), ',') == 1),
                    "a timed line has exactly one comma");
        if (!timed)
            continue;
        // Compares addresses rather than characters, since a copy would hold equal text elsewhere.
        const auto inside = [&](std::string_view part) {
            return part.data() >= line.data() &&
                   part.data() + part.size() <= line.data() + line.size();
        };
        fuzz::check(inside(timed->time_field) && inside(timed->message),
                    "the parts are views into the line, not copies");
        // For "12,hi" the sizes are 2 + 1 + 2 = 5 and the comma sits at index 2.
        fuzz::check(timed->time_field.data() == line.data() &&
                        timed->time_field.size() + 1 + timed->message.size() == line.size() &&
                        line[timed->time_field.size()] == ',',
                    "the parts are the text before and after the comma");
        fuzz::check(pacely::parse_time_field(timed->time_field) == expected_time(timed->time_field),
                    "a time field is worth what its digits say, else 0");
    }
    if (std::all_of(lines.begin(), lines.end(), [](const auto& l) { return l.valid; })) {
        const auto end = reader.next_line();
        fuzz::check(end && !end->has_value(), "the lines end with the data");
    }
    // Reached after a bad line as well, so an encoding error must also finish the reader, even
    // with more lines behind it.
    const auto after = reader.next_line();
    fuzz::check(after && !after->has_value(), "a finished reader stays finished");

    // The replay over the same bytes.
    Events want;
    // Counted from 1, like the reader's own line numbers.
    std::optional<std::uint64_t> invalid_line;
    std::uint64_t elapsed = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string_view line = lines[i].text;
        if (!lines[i].valid) {
            invalid_line = i + 1;
            break;
        }
        const auto comma = line.find(',');
        // A line without exactly one comma is written at once, with no wait, and leaves the
        // elapsed time alone. Past this test the comma position is known to be valid.
        if (std::count(line.begin(), line.end(), ',') != 1) {
            want.push_back("write:Invalid line format: " + std::string(line));
            continue;
        }
        const std::uint64_t millis = expected_time(line.substr(0, comma));
        // Times count from the start of the script, so a wait is the difference to the latest time
        // reached. Times 100, 40, 250 give waits 100, 0, 150; a wait of 0 is still recorded.
        want.push_back("wait:" + std::to_string(millis > elapsed ? millis - elapsed : 0));
        want.push_back("write:" + std::string(line.substr(comma + 1)));
        // The maximum keeps an earlier time from turning the clock back, which would lengthen the
        // next wait.
        elapsed = std::max(elapsed, millis);
    }
    // Sink and waiter share one log, so a single comparison also checks how waits and writes
    // interleave.
    Events events;
    CapturingSink sink(events);
    LoggingWaiter waiter(events);
    // The first reader is used up by now, so the replay gets its own over the same bytes and read
    // sizes.
    auto replay_reader = reader_over(std::string(text), chunks);
    const std::string subject = "script.txt";
    std::optional<pacely::ReplayResult> result;
    try {
        result = run_to_end(pacely::replay_stepped(replay_reader, subject, sink, waiter));
    } catch (...) {
        fuzz::check(false, "the replay throws nothing");
    }
    // Holds for a failing script too: the lines before the bad one must have been played, and
    // nothing after them.
    fuzz::check(events == want, "the waits and writes of the schedule");
    if (invalid_line) {
        fuzz::check(!*result && result->error().invalid_line == *invalid_line &&
                        result->error().subject == subject,
                    "the replay fails naming the line that is not UTF-8");
    } else {
        fuzz::check(result->has_value(), "a script of UTF-8 lines plays to its end");
    }
    return 0;
}
