// The line reader over any bytes, handed out in reads of sizes the input picks, and the timed
// script replay over the same bytes with its waits recorded. Both are checked against a second
// reading of their rules: where lines end, which are timed, what a time field is worth, which
// waits and writes follow.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/system/errc.hpp>

#include "fuzz_support.hpp"
#include "line_reader.hpp"
#include "timed_replay.hpp"

namespace {

// Hands out the text in reads whose sizes cycle through `chunks`.
class ChunkedSource final : public pacely::ByteSource {
public:
    ChunkedSource(std::string_view text, std::vector<std::size_t> chunks)
        : text_(text), chunks_(std::move(chunks)) {}

    boost::system::result<std::size_t> read(std::span<char> buffer) override {
        const std::size_t chunk = chunks_[next_++ % chunks_.size()];
        const std::size_t n = std::min({buffer.size(), chunk, text_.size()});
        if (n > 0)
            std::memcpy(buffer.data(), text_.data(), n);
        text_.remove_prefix(n);
        return n;
    }

private:
    std::string_view text_;
    std::vector<std::size_t> chunks_;
    std::size_t next_ = 0;
};

using Events = std::vector<std::string>;

class RecordingSink final : public pacely::LineSink {
public:
    explicit RecordingSink(Events& events) : events_(events) {}
    boost::system::error_code write_line(std::string_view prefix, std::string_view text) override {
        events_.push_back("write:" + std::string(prefix) + std::string(text));
        return {};
    }
    boost::system::error_code write_chunk(std::string_view bytes) override {
        events_.push_back("chunk:" + std::string(bytes));
        return {};
    }
    std::string_view name() const noexcept override { return "the sink"; }

private:
    Events& events_;
};

class RecordingWaiter final : public pacely::Waiter {
public:
    explicit RecordingWaiter(Events& events) : events_(events) {}
    boost::asio::awaitable<void> wait(pacely::WaitTime time) override {
        events_.push_back("wait:" + std::to_string(time.ms));
        co_return;
    }

private:
    Events& events_;
};

struct ExpectedLine {
    std::string_view text;
    bool valid;
};

// LF ends a line and takes one CR before it along; the bytes after the last LF are one more
// line, CR and all.
std::vector<ExpectedLine> expected_lines(std::string_view data) {
    std::vector<ExpectedLine> lines;
    auto parts = fuzz::split(data, '\n');
    if (parts.back().empty())
        parts.pop_back();
    for (std::size_t i = 0; i < parts.size(); ++i) {
        std::string_view line = parts[i];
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
    if (field.empty())
        return 0;
    std::uint64_t value = 0;
    for (const char c : field) {
        if (c < '0' || c > '9')
            return 0;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        if (value > (UINT64_MAX - digit) / 10)
            return 0;
        value = value * 10 + digit;
    }
    return value;
}

pacely::LineReader reader_over(std::string_view data, const std::vector<std::size_t>& chunks) {
    return pacely::LineReader(std::make_unique<ChunkedSource>(data, chunks));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Bytes bytes(data, size);
    const std::uint8_t pick = bytes.byte();
    const std::vector<std::size_t> chunks = {std::size_t{1} + pick % 13,
                                             pacely::LineReader::buffer_size,
                                             std::size_t{1} + pick / 13 % 7, 8191};
    const std::string_view text = bytes.rest();
    const auto lines = expected_lines(text);

    auto reader = reader_over(text, chunks);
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
        const auto inside = [&](std::string_view part) {
            return part.data() >= line.data() &&
                   part.data() + part.size() <= line.data() + line.size();
        };
        fuzz::check(inside(timed->time_field) && inside(timed->message),
                    "the parts are views into the line, not copies");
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
    const auto after = reader.next_line();
    fuzz::check(after && !after->has_value(), "a finished reader stays finished");

    // The replay over the same bytes.
    Events want;
    std::optional<std::uint64_t> invalid_line;
    std::uint64_t elapsed = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string_view line = lines[i].text;
        if (!lines[i].valid) {
            invalid_line = i + 1;
            break;
        }
        const auto comma = line.find(',');
        if (std::count(line.begin(), line.end(), ',') != 1) {
            want.push_back("write:Invalid line format: " + std::string(line));
            continue;
        }
        const std::uint64_t millis = expected_time(line.substr(0, comma));
        want.push_back("wait:" + std::to_string(millis > elapsed ? millis - elapsed : 0));
        want.push_back("write:" + std::string(line.substr(comma + 1)));
        elapsed = std::max(elapsed, millis);
    }
    Events events;
    RecordingSink sink(events);
    RecordingWaiter waiter(events);
    auto replay_reader = reader_over(text, chunks);
    const std::string subject = "script.txt";
    boost::asio::io_context context;
    std::optional<pacely::ReplayResult> result;
    boost::asio::co_spawn(context, pacely::replay_stepped(replay_reader, subject, sink, waiter),
                          [&](std::exception_ptr failure, pacely::ReplayResult r) {
                              fuzz::check(!failure, "the replay throws nothing");
                              result = std::move(r);
                          });
    context.run();
    fuzz::check(result.has_value(), "the replay ends");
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
