#include "recorder.hpp"

#include <cstring>
#include <deque>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>
#include <boost/system/errc.hpp>
#include <gtest/gtest.h>

#include "asciicast_writer.hpp"
#include "record_command.hpp"

namespace pacely {
namespace {

using namespace std::string_literals;

// Each text is what Python 3 gives for bytes.decode("utf-8", "replace").
struct JoinCase {
    std::string bytes;
    std::string text;
    std::uint64_t replaced;
};

const JoinCase join_cases[] = {
    {"plain text\n", "plain text\n", 0},
    {"\xE2\x82\xAC euro", "\xE2\x82\xAC euro", 0},
    {"\xF0\x9F\x98\x80!", "\xF0\x9F\x98\x80!", 0},
    {"a\xFF"
     "b",
     "a\uFFFD"
     "b",
     1},
    // A cut-off sequence followed by more text is one replacement, not one per byte.
    {"\xE2\x82"
     "A",
     "\uFFFD"
     "A",
     1},
    {"\xF0\x9F\x98"
     "A",
     "\uFFFD"
     "A",
     1},
    // Overlong forms, surrogates and values above U+10FFFF: each byte on its own.
    {"\xC0\xAF", "\uFFFD\uFFFD", 2},
    {"\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD", 3},
    {"\xF4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD", 4},
    {"\x80\xBF", "\uFFFD\uFFFD", 2},
    // The stream ends inside a sequence.
    {"ok\xE2\x82", "ok\uFFFD", 1},
    {"\xF0", "\uFFFD", 1},
    {"\xE2\x82\xAC\xE2\x82\xAC\xE2", "\xE2\x82\xAC\xE2\x82\xAC\uFFFD", 1},
};

// The text of `bytes` fed in chunks of `chunk` bytes, then finished.
std::string joined_in_chunks(Utf8Joiner& joiner, std::string_view bytes, std::size_t chunk) {
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); i += chunk)
        joiner.add(bytes.substr(i, chunk), out);
    joiner.finish(out);
    return out;
}

TEST(Utf8Joiner, SameTextWhateverTheChunks) {
    for (const auto& c : join_cases) {
        for (std::size_t chunk = 1; chunk <= c.bytes.size(); ++chunk) {
            Utf8Joiner joiner;
            EXPECT_EQ(joined_in_chunks(joiner, c.bytes, chunk), c.text)
                << "bytes '" << c.bytes << "' in chunks of " << chunk;
            EXPECT_EQ(joiner.replaced(), c.replaced)
                << "bytes '" << c.bytes << "' in chunks of " << chunk;
        }
    }
}

TEST(Utf8Joiner, HoldsBackOnlyACutOffSequence) {
    Utf8Joiner joiner;
    std::string out;
    joiner.add("ab\xE2", out);
    EXPECT_EQ(out, "ab");
    joiner.add("\x82", out);
    EXPECT_EQ(out, "ab");
    joiner.add("\xAC\n", out);
    EXPECT_EQ(out, "ab\xE2\x82\xAC\n");
    joiner.finish(out);
    EXPECT_EQ(out, "ab\xE2\x82\xAC\n");
    EXPECT_EQ(joiner.replaced(), 0U);
}

struct TimeCase {
    std::uint64_t micros;
    std::string_view text;
};
constexpr TimeCase time_cases[] = {{0, "0.000000"},
                                   {1, "0.000001"},
                                   {1500, "0.001500"},
                                   {999999, "0.999999"},
                                   {1000000, "1.000000"},
                                   {1234567, "1.234567"},
                                   {3600000000ULL, "3600.000000"}};

TEST(CastTime, SixDecimals) {
    for (const auto& c : time_cases)
        EXPECT_EQ(cast_time(c.micros), c.text) << c.micros << " us";
}

TEST(CastHeader, AsciicastVersion2) {
    EXPECT_EQ(cast_header(1700000000, "make -j4 \"all\""),
              R"({"version": 2, "width": 80, "height": 24, "timestamp": 1700000000, )"
              R"("command": "make -j4 \"all\""})"
              "\n");
}

TEST(CastEvent, EscapesAsPythonAndReadsBack) {
    std::string line;
    append_cast_event(line, 1500, "o", "a\"b\\c\n\r\t\x1B[1m\x7F\xE2\x82\xAC");
    EXPECT_EQ(line, R"([0.001500, "o", "a\"b\\c\n\r\t\u001b[1m)"
                    "\x7F\xE2\x82\xAC"
                    R"("])"
                    "\n");

    // Every byte below 0x80 survives a JSON reader's round trip.
    std::string all;
    for (int c = 0; c < 0x80; ++c)
        all.push_back(static_cast<char>(c));
    line.clear();
    append_cast_event(line, 0, "e", all);
    const boost::json::value event = boost::json::parse(line);
    ASSERT_TRUE(event.is_array());
    EXPECT_EQ(event.as_array().at(1).as_string(), "e");
    EXPECT_EQ(std::string_view(event.as_array().at(2).as_string()), all);
}

// The command's streams as scripts of reads; every read and every write moves the clock 10 us.
class FakePorts final : public RecordingPorts {
public:
    std::map<StdStream, std::deque<std::string>> reads;
    std::vector<std::string> lines;
    std::map<StdStream, std::string> passed;
    std::map<StdStream, int> pass_failures;
    int file_writes_before_failure = -1;
    std::uint64_t clock_us = 1000;

    boost::system::result<std::size_t> read(StdStream stream, std::span<char> buffer) override {
        clock_us += 10;
        auto& queue = reads[stream];
        if (queue.empty())
            return std::size_t{0};
        const std::string chunk = queue.front();
        queue.pop_front();
        std::memcpy(buffer.data(), chunk.data(), chunk.size());
        return chunk.size();
    }
    std::uint64_t now_us() override { return clock_us; }
    boost::system::error_code write_line(std::string_view line) override {
        clock_us += 10;
        if (file_writes_before_failure == 0)
            return make_error_code(boost::system::errc::no_space_on_device);
        --file_writes_before_failure;
        lines.emplace_back(line);
        return {};
    }
    boost::system::error_code pass_on(StdStream stream, std::string_view bytes) override {
        if (pass_failures[stream] > 0) {
            --pass_failures[stream];
            return make_error_code(boost::system::errc::broken_pipe);
        }
        passed[stream] += bytes;
        return {};
    }
};

TEST(Recorder, OneEventPerChunkWithWholeCharacters) {
    FakePorts ports;
    ports.reads[StdStream::Out] = {"ab\xE2", "\x82", "\xAC\rdone", "\n"};
    ports.reads[StdStream::Err] = {"bad \xFF\n", "cut \xF0\x9F"};
    Recorder recorder(ports, 1000, true);
    recorder.drain(StdStream::Out);
    recorder.drain(StdStream::Err);
    EXPECT_FALSE(recorder.finish(3));
    const std::vector<std::string> want = {
        "[0.000010, \"o\", \"ab\"]\n",
        // The read that brought only the second byte of the euro sign makes no event.
        "[0.000040, \"o\", \"\xE2\x82\xAC\\rdone\"]\n",
        "[0.000060, \"o\", \"\\n\"]\n",
        "[0.000090, \"e\", \"bad \xEF\xBF\xBD\\n\"]\n",
        "[0.000110, \"e\", \"cut \"]\n",
        // The stream ended inside a character.
        "[0.000130, \"e\", \"\xEF\xBF\xBD\"]\n",
        "[0.000140, \"x\", \"3\"]\n",
    };
    EXPECT_EQ(ports.lines, want);
    EXPECT_EQ(recorder.replaced(), 2U);
    // Passed on as read, not as recorded.
    EXPECT_EQ(ports.passed[StdStream::Out], "ab\xE2\x82\xAC\rdone\n");
    EXPECT_EQ(ports.passed[StdStream::Err], "bad \xFF\ncut \xF0\x9F");
}

TEST(Recorder, QuietOrFailingStreamsStillRecord) {
    for (const bool pass_on : {false, true}) {
        FakePorts ports;
        ports.reads[StdStream::Out] = {"one\n", "two\n"};
        ports.reads[StdStream::Err] = {"e1\n", "e2\n"};
        ports.pass_failures[StdStream::Out] = 1;
        Recorder recorder(ports, 1000, pass_on);
        recorder.drain(StdStream::Out);
        recorder.drain(StdStream::Err);
        EXPECT_FALSE(recorder.finish(0));
        EXPECT_EQ(ports.lines.size(), 5U) << "pass_on " << pass_on;
        // After its first failed write, standard output is passed nothing more.
        EXPECT_EQ(ports.passed[StdStream::Out], "") << "pass_on " << pass_on;
        EXPECT_EQ(ports.passed[StdStream::Err], pass_on ? "e1\ne2\n" : "") << "pass_on " << pass_on;
    }
}

TEST(Recorder, FirstFileErrorStopsWritesAndIsReported) {
    FakePorts ports;
    ports.reads[StdStream::Out] = {"one\n", "two\n", "three\n"};
    ports.file_writes_before_failure = 1;
    Recorder recorder(ports, 1000, true);
    recorder.drain(StdStream::Out);
    recorder.drain(StdStream::Err);
    EXPECT_EQ(recorder.finish(0), boost::system::errc::no_space_on_device);
    EXPECT_EQ(ports.lines, std::vector<std::string>{"[0.000010, \"o\", \"one\\n\"]\n"});
    // The command's output still reaches our own stream in full.
    EXPECT_EQ(ports.passed[StdStream::Out], "one\ntwo\nthree\n");
}

struct ArgsCase {
    std::vector<std::string> words;
    // The error's text, or empty when the words are a request.
    std::string error;
    std::string file;
    bool quiet;
    std::vector<std::string> command;
};

const ArgsCase args_cases[] = {
    {{"-o", "a.cast", "make", "-j4"}, "", "a.cast", false, {"make", "-j4"}},
    {{"--quiet", "-o", "a.cast", "--", "-x", "--quiet"}, "", "a.cast", true, {"-x", "--quiet"}},
    // Options end at the command's name.
    {{"-o", "a.cast", "ls", "-o", "b"}, "", "a.cast", false, {"ls", "-o", "b"}},
    {{"-o", "a", "-o", "b.cast", "-", "x"}, "", "b.cast", false, {"-", "x"}},
    {{"-o"}, "-o needs a FILE", "", false, {}},
    {{"ls"}, "-o FILE is required", "", false, {}},
    {{"-o", "", "ls"}, "the FILE after -o is empty", "", false, {}},
    {{"-o", "a.cast"}, "no COMMAND given", "", false, {}},
    {{"-o", "a.cast", "--"}, "no COMMAND given", "", false, {}},
    {{"-q", "-o", "a.cast", "ls"}, "unknown option \"-q\"", "", false, {}},
};

TEST(RecordArgs, RequestOrMessage) {
    for (const auto& c : args_cases) {
        const auto got = parse_record_args(c.words);
        const std::string shown = ::testing::PrintToString(c.words);
        if (!c.error.empty()) {
            ASSERT_FALSE(got) << shown;
            EXPECT_EQ(got.error().text, c.error) << shown;
            continue;
        }
        ASSERT_TRUE(got) << shown << ": " << got.error().text;
        EXPECT_FALSE(got->help) << shown;
        EXPECT_EQ(got->file_name, c.file) << shown;
        EXPECT_EQ(got->quiet, c.quiet) << shown;
        EXPECT_EQ(got->command, c.command) << shown;
    }
    const std::vector<std::string> help = {"-o", "a.cast", "--help", "--bad"};
    EXPECT_TRUE(parse_record_args(help)->help);
}

} // namespace
} // namespace pacely
