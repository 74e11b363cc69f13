#include "record/recorder.hpp"

#include <cstdint>
#include <cstring>
#include <deque>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <boost/system/errc.hpp>
#include <gtest/gtest.h>

#include "text/redaction.hpp"

namespace pacely {
namespace {

// The command's streams as scripts of reads; every read and every write moves the clock 10 us.
class FakePorts final : public RecordingPorts {
public:
    std::map<StdStream, std::deque<std::string>> reads;
    std::vector<std::string> lines;
    std::map<StdStream, std::string> passed;
    std::map<StdStream, int> pass_failures;
    boost::system::error_code pass_error = make_error_code(boost::system::errc::io_error);
    std::vector<StdStream> closed;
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
            return pass_error;
        }
        passed[stream] += bytes;
        return {};
    }
    void close(StdStream stream) override { closed.push_back(stream); }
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

TEST(Recorder, AReaderGoneEndsThatStreamOfTheCommand) {
    FakePorts ports;
    ports.reads[StdStream::Out] = {"y\n", "y\n", "y\n"};
    ports.reads[StdStream::Err] = {"e1\n", "e2\n"};
    ports.pass_failures[StdStream::Out] = 1;
    ports.pass_error = make_error_code(boost::system::errc::broken_pipe);
    Recorder recorder(ports, 1000, true);
    recorder.drain(StdStream::Out);
    recorder.drain(StdStream::Err);
    EXPECT_FALSE(recorder.finish(141));
    // What was read is recorded; nothing more is read from that stream, and it is closed so the
    // command meets the closed pipe; the other stream goes on.
    EXPECT_EQ(ports.closed, std::vector<StdStream>{StdStream::Out});
    EXPECT_EQ(ports.reads[StdStream::Out].size(), 2U);
    const std::vector<std::string> want = {
        "[0.000010, \"o\", \"y\\n\"]\n",
        "[0.000030, \"e\", \"e1\\n\"]\n",
        "[0.000050, \"e\", \"e2\\n\"]\n",
        "[0.000070, \"x\", \"141\"]\n",
    };
    EXPECT_EQ(ports.lines, want);
    EXPECT_EQ(ports.passed[StdStream::Err], "e1\ne2\n");
}

TEST(Recorder, EndsAtTheCommandsEndWithItsSignal) {
    FakePorts ports;
    ports.reads[StdStream::Out] = {"before\n", "after\n"};
    Recorder recorder(ports, 1000, false);
    // The command ended between the two reads: what came after is put at its end, and so is
    // "x", however long the pipes stayed open.
    recorder.ended(1015);
    recorder.drain(StdStream::Out);
    ports.clock_us += 5000;
    EXPECT_FALSE(recorder.finish(139, 11));
    const std::vector<std::string> want = {
        "[0.000010, \"o\", \"before\\n\"]\n",
        "[0.000015, \"o\", \"after\\n\"]\n",
        "[0.000015, \"signal\", \"11\"]\n",
        "[0.000015, \"x\", \"139\"]\n",
    };
    EXPECT_EQ(ports.lines, want);
}

TEST(Recorder, RedactsASecretCutAcrossReads) {
    const std::vector<std::string> patterns = {"tok[0-9]+"};
    const auto redaction = Redaction::compile(patterns);
    ASSERT_TRUE(redaction);
    FakePorts ports;
    ports.reads[StdStream::Out] = {"a to", "k12 b\n"};
    ports.reads[StdStream::Err] = {"tok1", "\n"};
    Recorder recorder(ports, 1000, true, &*redaction);
    recorder.drain(StdStream::Out);
    recorder.drain(StdStream::Err);
    EXPECT_FALSE(recorder.finish(0));
    const std::vector<std::string> want = {
        "[0.000010, \"o\", \"a \"]\n",
        // The secret keeps the time of its first byte, the rest of the read its own.
        "[0.000010, \"o\", \"<REDACTED>\"]\n",
        "[0.000030, \"o\", \" b\\n\"]\n",
        "[0.000070, \"e\", \"<REDACTED>\"]\n",
        "[0.000080, \"e\", \"\\n\"]\n",
        "[0.000110, \"x\", \"0\"]\n",
    };
    EXPECT_EQ(ports.lines, want);
    // What passes on is not the recording's to change.
    EXPECT_EQ(ports.passed[StdStream::Out], "a tok12 b\n");
}

TEST(Recorder, EventsReadAfterHeldTextWaitForIt) {
    const std::vector<std::string> patterns = {"hunter2"};
    const auto redaction = Redaction::compile(patterns);
    ASSERT_TRUE(redaction);
    FakePorts ports;
    ports.reads[StdStream::Out] = {"ok\n"};
    Recorder recorder(ports, 1000, false, &*redaction);
    recorder.input_event("say hun", 1005);
    // Read after the input began the secret: its answer is written after it.
    recorder.drain(StdStream::Out);
    recorder.input_event("ter2\n", 1100);
    recorder.input_event("", 1110);
    EXPECT_FALSE(recorder.finish(0));
    const std::vector<std::string> want = {
        "[0.000005, \"i\", \"say \"]\n",  "[0.000005, \"i\", \"<REDACTED>\"]\n",
        "[0.000020, \"o\", \"ok\\n\"]\n", "[0.000100, \"i\", \"\\n\"]\n",
        "[0.000110, \"i\", \"\"]\n",
    };
    ASSERT_GE(ports.lines.size(), 1U);
    EXPECT_EQ(std::vector<std::string>(ports.lines.begin(), ports.lines.end() - 1), want);
    EXPECT_TRUE(ports.lines.back().ends_with(", \"x\", \"0\"]\n")) << ports.lines.back();
}

} // namespace
} // namespace pacely
