// The second script format over any bytes: each line's reading, its time and its message's
// escapes, and the replay of the whole script with its waits and writes recorded. All are checked
// against a second reading of the format written front to back: a time as a grammar read left to
// right and worth its digits in 128 bits, escapes from a table, the schedule from the line before.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <ordwell/quoted.hpp>

#include "formats/script_reader.hpp"
#include "fuzz_support.hpp"
#include "replay/script_player.hpp"
#include "test_support.hpp"

namespace {

// The tests' sinks, waiters and sources.
using namespace pacely::testing;

// Wide enough for any digits a time holds below 2^64, times its unit.
__extension__ using u128 = unsigned __int128;
// A time goes up to 2^64 - 1 milliseconds and a part of one, as the first format's.
constexpr u128 most_ms = ~std::uint64_t{0};
constexpr u128 most = most_ms * 1'000'000 + 999'999;

struct Time {
    u128 ns = 0;
    bool relative = false;
};

// '+'?, digits, then '.' and digits, then "", "ms", "s" or "m". A unit is ten to the power
// `places` nanoseconds times `factor`: the fraction's first `places` digits, as a whole number,
// times `factor`.
std::optional<Time> expected_time(std::string_view field) {
    Time time;
    std::size_t i = 0;
    const auto digit_at = [&](std::size_t k) {
        return k < field.size() && field[k] >= '0' && field[k] <= '9';
    };
    if (i < field.size() && field[i] == '+') {
        time.relative = true;
        ++i;
    }
    const std::size_t whole_begin = i;
    while (digit_at(i))
        ++i;
    const std::string_view whole = field.substr(whole_begin, i - whole_begin);
    std::string_view fraction;
    if (i < field.size() && field[i] == '.') {
        const std::size_t begin = ++i;
        while (digit_at(i))
            ++i;
        fraction = field.substr(begin, i - begin);
        if (fraction.empty())
            return std::nullopt;
    }
    const std::string_view unit = field.substr(i);
    int places = 6;
    u128 factor = 1;
    if (unit == "s") {
        places = 9;
    } else if (unit == "m") {
        places = 10;
        factor = 6;
    } else if (!unit.empty() && unit != "ms") {
        return std::nullopt;
    }
    if (whole.empty())
        return std::nullopt;
    u128 unit_ns = factor;
    for (int p = 0; p < places; ++p)
        unit_ns *= 10;
    // Past 2^64 nothing counts: leading zeros are skipped, and 21 digits are already beyond.
    const std::size_t first = std::min(whole.find_first_not_of('0'), whole.size());
    if (whole.size() - first > 20)
        return std::nullopt;
    u128 count = 0;
    for (const char c : whole.substr(first))
        count = count * 10 + static_cast<unsigned>(c - '0');
    u128 part = 0;
    for (int p = 0; p < places; ++p)
        part = part * 10 + (static_cast<std::size_t>(p) < fraction.size()
                                ? static_cast<unsigned>(fraction[static_cast<std::size_t>(p)] - '0')
                                : 0U);
    const u128 total = count * unit_ns + part * factor;
    // The whole units must fit in milliseconds on their own; then the sum in the longest wait.
    if (count * (unit_ns / 1'000'000) > most_ms || total > most)
        return std::nullopt;
    time.ns = total;
    return time;
}

struct Decoded {
    std::string bytes;
    bool line_end = true;
};

int hex_digit(char c) {
    const std::string_view digits = "0123456789abcdef";
    const std::size_t at = digits.find(static_cast<char>(c >= 'A' && c <= 'F' ? c - 'A' + 'a' : c));
    return at == std::string_view::npos ? -1 : static_cast<int>(at);
}

// Escapes from their table; \xNN with two hex digits; \c as the message's last two bytes drops
// the line end; any other backslash is itself.
Decoded expected_message(std::string_view text) {
    struct Escape {
        char letter;
        char byte;
    };
    constexpr Escape table[] = {{'n', '\n'}, {'r', '\r'}, {'t', '\t'}, {'e', '\x1b'}, {'\\', '\\'}};
    Decoded d;
    while (!text.empty()) {
        if (text.size() >= 2 && text[0] == '\\') {
            bool done = false;
            for (const Escape& e : table)
                if (text[1] == e.letter) {
                    d.bytes.push_back(e.byte);
                    text.remove_prefix(2);
                    done = true;
                    break;
                }
            if (done)
                continue;
            if (text[1] == 'x' && text.size() >= 4 && hex_digit(text[2]) >= 0 &&
                hex_digit(text[3]) >= 0) {
                d.bytes.push_back(static_cast<char>(hex_digit(text[2]) * 16 + hex_digit(text[3])));
                text.remove_prefix(4);
                continue;
            }
            if (text == "\\c") {
                d.line_end = false;
                return d;
            }
        }
        d.bytes.push_back(text[0]);
        text.remove_prefix(1);
    }
    return d;
}

struct Line {
    enum class Kind { Skipped, Timed, Malformed };
    Kind kind = Kind::Skipped;
    Time time;
    bool to_out = false;
    std::string_view message;
};

Line expected_line(std::string_view line) {
    Line l;
    if (!line.empty() && line[0] == '#')
        return l;
    if (line.find_first_not_of(" \t") == std::string_view::npos)
        return l;
    const std::size_t comma = line.find(',');
    const auto time =
        comma == std::string_view::npos ? std::nullopt : expected_time(line.substr(0, comma));
    if (!time) {
        l.kind = Line::Kind::Malformed;
        return l;
    }
    l.kind = Line::Kind::Timed;
    l.time = *time;
    l.message = line.substr(comma + 1);
    const std::string_view stream = l.message.substr(0, 4);
    if (stream == "out," || stream == "err,") {
        l.to_out = stream == "out,";
        l.message.remove_prefix(4);
    }
    return l;
}

bool has_control(std::string_view line) {
    for (const char c : line)
        if (static_cast<unsigned char>(c) < 0x20 || c == '\x7f')
            return true;
    return false;
}

// Records each line as "<name> line:<text>" and each chunk as "<name> chunk:<bytes>".
class NamedSink final : public pacely::LineSink {
public:
    NamedSink(Events& events, std::string name) : events_(events), name_(std::move(name)) {}

    boost::system::error_code write_line(std::string_view prefix, std::string_view text) override {
        events_.push_back(name_ + " line:" + std::string(prefix) + std::string(text));
        return {};
    }
    boost::system::error_code write_chunk(std::string_view bytes) override {
        fuzz::check(!bytes.empty(), "an empty chunk is not written");
        events_.push_back(name_ + " chunk:" + std::string(bytes));
        return {};
    }
    std::string_view name() const noexcept override { return name_; }

private:
    Events& events_;
    std::string name_;
};

std::string wait_event(u128 ns) {
    std::string text = "wait:" + std::to_string(static_cast<std::uint64_t>(ns / 1'000'000));
    if (ns % 1'000'000 != 0)
        text += "+" + std::to_string(static_cast<std::uint64_t>(ns % 1'000'000));
    return text;
}

u128 ns_of(const pacely::WaitTime& time) {
    return u128{time.ms} * 1'000'000 + static_cast<u128>(time.fraction.count());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Bytes bytes(data, size);
    const std::uint8_t pick = bytes.byte();
    const std::vector<std::size_t> chunks = {std::size_t{1} + pick % 13,
                                             pacely::LineReader::buffer_size,
                                             std::size_t{1} + pick / 13 % 7, 8191};
    const std::string_view text = bytes.rest();

    // Lines as the line reader gives them: LF ends one and takes one CR before it along.
    auto parts = fuzz::split(text, '\n');
    if (parts.back().empty())
        parts.pop_back();
    Events want;
    std::optional<std::uint64_t> invalid_line;
    u128 latest = 0;
    u128 previous = 0;
    std::string decoded;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        std::string_view line = parts[i];
        if ((i + 1 < parts.size() || text.ends_with('\n')) && line.ends_with('\r'))
            line.remove_suffix(1);

        // The reading of each line, whatever its bytes.
        const Line expected = expected_line(line);
        const pacely::ScriptEntry entry = pacely::read_script_line(line);
        fuzz::check(static_cast<int>(entry.kind) == static_cast<int>(expected.kind),
                    "a line is skipped, timed or malformed as the format says");
        if (expected.kind == Line::Kind::Timed) {
            fuzz::check(ns_of(entry.time.time) == expected.time.ns &&
                            entry.time.relative == expected.time.relative,
                        "a time is worth what its digits and unit say");
            fuzz::check(entry.message.data() == expected.message.data() &&
                            entry.message.size() == expected.message.size(),
                        "the message is the view after the time and the stream");
            fuzz::check((entry.stream == pacely::ScriptStream::Out) == expected.to_out,
                        "the stream is out only when named");
            const Decoded want_message = expected_message(entry.message);
            const bool line_end = pacely::decode_message(entry.message, decoded);
            fuzz::check(decoded == want_message.bytes && line_end == want_message.line_end,
                        "escapes become their bytes; a final \\c drops the line end");
        }

        // What the replay makes of the script, up to the first line that is not UTF-8.
        if (invalid_line)
            continue;
        if (!fuzz::is_valid_utf8(line)) {
            invalid_line = i + 1;
            continue;
        }
        if (expected.kind == Line::Kind::Malformed) {
            want.push_back("err line:Invalid line format: " +
                           (has_control(line) ? ordwell::quoted(line) : std::string(line)));
            continue;
        }
        if (expected.kind == Line::Kind::Skipped)
            continue;
        u128 at = expected.time.ns;
        if (expected.time.relative)
            at = std::min<u128>(previous + at, most);
        previous = at;
        want.push_back(wait_event(at > latest ? at - latest : 0));
        latest = std::max(latest, at);
        const Decoded message = expected_message(expected.message);
        const std::string sink = expected.to_out ? "out" : "err";
        if (message.line_end)
            want.push_back(sink + " line:" + message.bytes);
        else if (!message.bytes.empty())
            want.push_back(sink + " chunk:" + message.bytes);
    }

    Events events;
    NamedSink out(events, "out");
    NamedSink err(events, "err");
    FineWaiter waiter(events);
    auto reader = reader_over(std::string(text), chunks);
    const std::string subject = "script.txt";
    std::optional<pacely::ReplayResult> result;
    try {
        result = run_to_end(pacely::replay_script2(reader, subject, out, err, waiter));
    } catch (...) {
        fuzz::check(false, "the replay throws nothing");
    }
    fuzz::check(events == want, "the waits and writes of the schedule, in file order");
    if (invalid_line) {
        fuzz::check(!*result && result->error().invalid_line == *invalid_line &&
                        result->error().subject == subject,
                    "the replay fails naming the line that is not UTF-8");
    } else {
        fuzz::check(result->has_value(), "a script of UTF-8 lines plays to its end");
    }
    return 0;
}
