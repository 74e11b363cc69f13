#include "record/stdin_relay.hpp"

#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <boost/system/errc.hpp>
#include <gtest/gtest.h>

#include "record/recorder.hpp"

namespace pacely {
namespace {

// The command's output as a script of reads and the recording as a list of writes.
class FakeRecording final : public RecordingPorts {
public:
    std::deque<std::string> out_reads;
    std::vector<std::string> lines;

    boost::system::result<std::size_t> read(StdStream stream, std::span<char> buffer) override {
        if (stream != StdStream::Out || out_reads.empty())
            return std::size_t{0};
        const std::string chunk = out_reads.front();
        out_reads.pop_front();
        std::memcpy(buffer.data(), chunk.data(), chunk.size());
        return chunk.size();
    }
    std::uint64_t now_us() override { return 1000; }
    boost::system::error_code write_line(std::string_view line) override {
        lines.emplace_back(line);
        return {};
    }
    boost::system::error_code pass_on(StdStream, std::string_view) override { return {}; }
    void close(StdStream) override {}
};

// Standard input as a script of reads, 10 us apart; the command takes what is passed until
// `passes_before_close` have gone, and then has closed its input.
class FakeInput final : public RelayPorts {
public:
    std::deque<std::string> reads;
    std::string passed;
    int passes_before_close = -1;
    bool closed = false;
    std::uint64_t clock_us = 1000;
    // Run inside each pass, as the command answering while its input is being written.
    std::function<void()> on_pass;

    boost::system::result<std::size_t> read(std::span<char> buffer) override {
        clock_us += 10;
        if (reads.empty())
            return std::size_t{0};
        const std::string chunk = reads.front();
        reads.pop_front();
        std::memcpy(buffer.data(), chunk.data(), chunk.size());
        return chunk.size();
    }
    std::uint64_t now_us() override { return clock_us; }
    boost::system::error_code pass(std::string_view bytes) override {
        if (passes_before_close == 0)
            return make_error_code(boost::system::errc::broken_pipe);
        --passes_before_close;
        passed += bytes;
        if (on_pass)
            on_pass();
        return {};
    }
    void close() override { closed = true; }
};

void relay_all(const std::shared_ptr<FakeInput>& input, Recorder& recorder) {
    StdinRelay relay(input, recorder);
    relay.join();
}

TEST(StdinRelay, RecordsEachChunkAndTheEndThenClosesTheCommandsInput) {
    FakeRecording file;
    Recorder recorder(file, 1000, true);
    auto input = std::make_shared<FakeInput>();
    input->reads = {"2+2\n", "caf\xC3", "\xA9\n", "\xFF\n"};
    relay_all(input, recorder);
    EXPECT_FALSE(recorder.finish(0));
    const std::vector<std::string> want = {
        "[0.000010, \"i\", \"2+2\\n\"]\n",
        "[0.000020, \"i\", \"caf\"]\n",
        "[0.000030, \"i\", \"\xC3\xA9\\n\"]\n",
        // Input is bytes: what isn't UTF-8 is kept, escaped, under a code of pacely's own.
        "[0.000040, \"ib\", \"\\\\xff\\n\"]\n",
        "[0.000050, \"i\", \"\"]\n",
        "[0.000050, \"x\", \"0\"]\n",
    };
    EXPECT_EQ(file.lines, want);
    // The command gets the bytes as they were read, not as recorded.
    EXPECT_EQ(input->passed, "2+2\ncaf\xC3\xA9\n\xFF\n");
    EXPECT_TRUE(input->closed);
}

TEST(StdinRelay, AnAnswerWrittenWhileTheInputPassesComesAfterIt) {
    FakeRecording file;
    Recorder recorder(file, 1000, true);
    auto input = std::make_shared<FakeInput>();
    input->reads = {"2+2\n"};
    // The answer's event is written before the relay's pass returns.
    input->on_pass = [&] {
        file.out_reads = {"4\n"};
        recorder.drain(StdStream::Out);
    };
    relay_all(input, recorder);
    std::string joined;
    for (const auto& line : file.lines)
        joined += line;
    EXPECT_EQ(joined, "[0.000010, \"i\", \"2+2\\n\"]\n"
                      "[0.000010, \"o\", \"4\\n\"]\n"
                      "[0.000020, \"i\", \"\"]\n");
}

TEST(StdinRelay, ACommandThatClosedItsInputEndsTheRelay) {
    FakeRecording file;
    Recorder recorder(file, 1000, true);
    auto input = std::make_shared<FakeInput>();
    input->reads = {"one\n", "two\n", "three\n"};
    input->passes_before_close = 1;
    relay_all(input, recorder);
    // The chunk read when the command had gone is recorded, as it was read; nothing more is.
    const std::vector<std::string> want = {"[0.000010, \"i\", \"one\\n\"]\n",
                                           "[0.000020, \"i\", \"two\\n\"]\n"};
    EXPECT_EQ(file.lines, want);
    EXPECT_EQ(input->passed, "one\n");
    EXPECT_EQ(input->reads.size(), 1U);
}

// Standard input whose first read waits until the test lets it go.
class HeldInput final : public RelayPorts {
public:
    std::mutex mutex;
    std::condition_variable cv;
    bool reading = false;
    bool released = false;

    boost::system::result<std::size_t> read(std::span<char> buffer) override {
        std::unique_lock lock(mutex);
        if (released)
            return std::size_t{0};
        reading = true;
        cv.notify_all();
        cv.wait(lock, [&] { return released; });
        buffer[0] = 'x';
        return std::size_t{1};
    }
    std::uint64_t now_us() override { return 2000; }
    boost::system::error_code pass(std::string_view) override { return {}; }
    void close() override {}
};

TEST(StdinRelay, NothingIsRecordedOnceStopped) {
    FakeRecording file;
    Recorder recorder(file, 1000, true);
    auto input = std::make_shared<HeldInput>();
    StdinRelay relay(input, recorder);
    {
        std::unique_lock lock(input->mutex);
        input->cv.wait(lock, [&] { return input->reading; });
    }
    relay.stop();
    EXPECT_FALSE(recorder.finish(0));
    {
        const std::lock_guard lock(input->mutex);
        input->released = true;
    }
    input->cv.notify_all();
    relay.join();
    const std::vector<std::string> want = {"[0.000000, \"x\", \"0\"]\n"};
    EXPECT_EQ(file.lines, want);
}

TEST(Recorder, AQueuedInputEventIsWrittenBeforeAnyLaterOne) {
    for (const bool by_finish : {false, true}) {
        FakeRecording file;
        Recorder recorder(file, 1000, true);
        recorder.queue_input_event("q\n", 1500);
        EXPECT_TRUE(file.lines.empty());
        if (!by_finish) {
            recorder.flush_lines();
            recorder.flush_lines();
        }
        EXPECT_FALSE(recorder.finish(0));
        // A queued line and the one after it may share a write; each is whole.
        std::string joined;
        for (const auto& line : file.lines)
            joined += line;
        EXPECT_EQ(joined, "[0.000500, \"i\", \"q\\n\"]\n[0.000500, \"x\", \"0\"]\n")
            << "by finish: " << by_finish;
        EXPECT_EQ(file.lines.size(), by_finish ? 1U : 2U);
    }
}

} // namespace
} // namespace pacely
