#include "diff/rerun.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "platform/process.hpp"
#include "record/recorder.hpp"

namespace pacely {
namespace {

// As long as a recording waits for processes the command left behind to close its pipes.
constexpr auto drain_wait = std::chrono::milliseconds(200);

std::uint64_t steady_us() {
    const auto since = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<std::uint64_t>(std::chrono::round<std::chrono::microseconds>(since).count());
}

// The recorder's ports for a run that is only compared: the lines go to a string.
class CapturePorts final : public RecordingPorts {
public:
    explicit CapturePorts(platform::ChildProcess& child) noexcept : child_(child) {}

    boost::system::result<std::size_t> read(StdStream stream, std::span<char> buffer) override {
        return child_.read(stream, buffer);
    }
    std::uint64_t now_us() override { return steady_us(); }
    // The recorder holds its lock around every call.
    boost::system::error_code write_line(std::string_view line) override {
        lines.append(line);
        // How much the command has answered so far, for the input to wait on.
        if (!count_answers)
            return {};
        if (auto events = parse_cast_file("{\"version\": 2}\n" + std::string(line), "run"))
            for (const auto& e : events->events)
                if (e.code == "o" || e.code == "e")
                    answered.fetch_add(e.data.size(), std::memory_order_relaxed);
        return {};
    }
    boost::system::error_code pass_on(StdStream, std::string_view) override { return {}; }
    void close(StdStream stream) override { child_.close(stream); }

    std::string lines;
    // Bytes of "o" and "e" data written, counted when `count_answers`.
    std::atomic<std::uint64_t> answered{0};
    bool count_answers = false;

private:
    platform::ChildProcess& child_;
};

// How long a turn waits, past its recorded time, for the answer to the turn before to be as long
// as the recorded one: a command slower than it was still answers each turn before the next.
constexpr auto answer_wait = std::chrono::seconds(2);

// Writes the recorded input to the command at its recorded times, on a thread of its own.
class InputFeeder {
public:
    InputFeeder(platform::InputPipe pipe, const std::vector<CastEvent>& input, Recorder& recorder,
                std::uint64_t start_us, const std::atomic<std::uint64_t>& answered)
        : pipe_(std::move(pipe)), recorder_(recorder), answered_(answered) {
        for (const auto& e : input) {
            if (e.code == "i")
                turns_.push_back(&e);
            end_us_ = std::max(end_us_, e.time_us);
        }
        const CastOutcome recorded = cast_outcome(input);
        starts_ = recorded.turn_starts;
        for (const auto& answer : recorded.turn_answers)
            answer_bytes_.push_back(answer.size());
        thread_ = std::thread([this, start_us] { run(start_us); });
    }
    InputFeeder(const InputFeeder&) = delete;
    InputFeeder& operator=(const InputFeeder&) = delete;
    ~InputFeeder() { stop(); }

    // Nothing more is fed or recorded; waits for the thread.
    void stop() {
        {
            const std::lock_guard lock(mutex_);
            stopped_ = true;
        }
        changed_.notify_all();
        if (thread_.joinable())
            thread_.join();
    }

private:
    // Waits until `time_us` after the start; false once stopped.
    bool wait_for(std::unique_lock<std::mutex>& lock, std::uint64_t start_us,
                  std::uint64_t time_us) {
        const auto due =
            std::chrono::steady_clock::time_point(std::chrono::microseconds(start_us + time_us));
        changed_.wait_until(lock, due, [&] { return stopped_; });
        return !stopped_;
    }

    // Waits until the command has answered `bytes` since `from`, or answer_wait has passed; false
    // once stopped.
    bool wait_answer(std::unique_lock<std::mutex>& lock, std::uint64_t from, std::uint64_t bytes) {
        const auto until = std::chrono::steady_clock::now() + answer_wait;
        // Polled: the recorder's writes must not wait on this thread's lock.
        while (!stopped_ && answered_.load(std::memory_order_relaxed) - from < bytes &&
               std::chrono::steady_clock::now() < until)
            changed_.wait_for(lock, std::chrono::milliseconds(1), [&] { return stopped_; });
        return !stopped_;
    }

    void run(std::uint64_t start_us) {
        std::size_t turn = 0;
        std::uint64_t answered_at = 0;
        for (std::size_t k = 0; k < turns_.size(); ++k) {
            const CastEvent* e = turns_[k];
            std::unique_lock lock(mutex_);
            if (!wait_for(lock, start_us, e->time_us))
                return;
            if (turn < starts_.size() && starts_[turn] == k) {
                if (turn > 0 && !wait_answer(lock, answered_at, answer_bytes_[turn - 1]))
                    return;
                answered_at = answered_.load(std::memory_order_relaxed);
                ++turn;
            }
            recorder_.input_event(e->data, steady_us());
            lock.unlock();
            if (e->data.empty()) {
                pipe_.close();
                return;
            }
            if (pipe_.write_all(e->data))
                return;
        }
        // The recorded command ended with its input still open: it is closed once the
        // recording ended, so that a command that now waits for more can't wait for ever.
        std::unique_lock lock(mutex_);
        if (!turns_.empty() && wait_for(lock, start_us, end_us_))
            pipe_.close();
        if (turns_.empty())
            pipe_.close();
    }

    platform::InputPipe pipe_;
    Recorder& recorder_;
    const std::atomic<std::uint64_t>& answered_;
    std::vector<const CastEvent*> turns_;
    // Which "i" events begin a turn, and the length of each turn's recorded answer.
    std::vector<std::size_t> starts_;
    std::vector<std::size_t> answer_bytes_;
    std::uint64_t end_us_ = 0;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool stopped_ = false;
    std::thread thread_;
};

} // namespace

boost::system::result<FreshRun> rerun_command(std::span<const std::string> command,
                                              const std::vector<CastEvent>& input,
                                              const Redaction& redaction) {
    FreshRun run;
    run.unix_seconds = std::chrono::duration_cast<std::chrono::seconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
    const std::uint64_t start_us = steady_us();
    platform::InputPipe pipe;
    auto child = platform::ChildProcess::start(command, &pipe);
    if (!child)
        return child.error();
    CapturePorts ports(*child);
    ports.count_answers =
        std::any_of(input.begin(), input.end(), [](const CastEvent& e) { return e.code == "i"; });
    Recorder recorder(ports, start_us, false, &redaction);
    struct {
        std::mutex mutex;
        std::condition_variable changed;
        int reading = 2;
    } streams;
    const auto drain = [&](StdStream stream) {
        recorder.drain(stream);
        const std::lock_guard lock(streams.mutex);
        --streams.reading;
        streams.changed.notify_all();
    };
    std::optional<platform::CommandEnd> end;
    {
        std::jthread out_reader(drain, StdStream::Out);
        std::jthread err_reader(drain, StdStream::Err);
        InputFeeder feeder(std::move(pipe), input, recorder, start_us, ports.answered);
        end = child->wait();
        recorder.ended(steady_us());
        {
            std::unique_lock lock(streams.mutex);
            streams.changed.wait_for(lock, drain_wait, [&] { return streams.reading == 0; });
        }
        child->stop_reading();
        out_reader.join();
        err_reader.join();
        feeder.stop();
    }
    (void)recorder.finish(end->status, end->signal);
    run.lines = std::move(ports.lines);
    auto parsed = parse_cast_file("{\"version\": 2}\n" + run.lines, "fresh run");
    if (parsed)
        run.events = std::move(parsed->events);
    return run;
}

} // namespace pacely
