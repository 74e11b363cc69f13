#include "record/stdin_relay.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/files.hpp"
#include "text/utf8_joiner.hpp"

namespace pacely {
namespace {

// A terminal's line or a caller's write is seldom larger; a bigger one takes more reads.
constexpr std::size_t read_size = std::size_t{1} << 16;

class ProcessRelayPorts final : public RelayPorts {
public:
    ProcessRelayPorts(platform::InputPipe pipe, std::string preface) noexcept
        : pipe_(std::move(pipe)), preface_(std::move(preface)) {}

    boost::system::result<std::size_t> read(std::span<char> buffer) override {
        if (taken_ < preface_.size()) {
            const std::size_t n = std::min(buffer.size(), preface_.size() - taken_);
            std::copy_n(preface_.data() + taken_, n, buffer.data());
            taken_ += n;
            return n;
        }
        return platform::read_stdin(buffer);
    }
    std::uint64_t now_us() override {
        // The recorder's clock: steady, rounded to the nearest microsecond.
        const auto since = std::chrono::steady_clock::now().time_since_epoch();
        return static_cast<std::uint64_t>(
            std::chrono::round<std::chrono::microseconds>(since).count());
    }
    boost::system::error_code pass(std::string_view bytes) override {
        return pipe_.write_all(bytes);
    }
    void close() override { pipe_.close(); }

private:
    platform::InputPipe pipe_;
    std::string preface_;
    std::size_t taken_ = 0;
};

} // namespace

std::shared_ptr<RelayPorts> process_relay_ports(platform::InputPipe pipe, std::string preface) {
    return std::make_shared<ProcessRelayPorts>(std::move(pipe), std::move(preface));
}

struct StdinRelay::Shared {
    Shared(std::shared_ptr<RelayPorts> ports_, Recorder& recorder_,
           std::shared_ptr<const OutputActivity> activity_, std::chrono::milliseconds quiet_)
        : ports(std::move(ports_)), activity(std::move(activity_)), quiet(quiet_),
          recorder(&recorder_) {}

    std::shared_ptr<RelayPorts> ports;
    std::shared_ptr<const OutputActivity> activity;
    const std::chrono::milliseconds quiet;
    std::mutex mutex;
    std::condition_variable ended_cv;
    // Null once stopped: the recorder may be gone then.
    Recorder* recorder;
    bool ended = false;

    // Records under the lock, so that stop() never returns while an event is being written.
    void record(std::string_view text, std::uint64_t read_us) {
        const std::lock_guard lock(mutex);
        if (recorder != nullptr)
            recorder->input_event(text, read_us);
    }
    void queue(std::string_view text, std::uint64_t read_us) {
        const std::lock_guard lock(mutex);
        if (recorder != nullptr)
            recorder->queue_input_event(text, read_us);
    }
    void write_queued() {
        const std::lock_guard lock(mutex);
        if (recorder != nullptr)
            recorder->flush_lines();
    }

    // Passes one line, or the part of one a read gave, its event stamped as it goes; false
    // once the command has closed its input.
    bool pass_piece(std::string_view piece, Utf8Joiner& joiner, std::string& text) {
        text.clear();
        joiner.add(piece, text);
        if (!text.empty())
            queue(text, ports->now_us());
        const auto passed = ports->pass(piece);
        write_queued();
        return !passed;
    }

    static void run(const std::shared_ptr<Shared>& self) {
        std::vector<char> buffer(read_size);
        // Input is recorded as bytes: the recorder escapes what is not UTF-8.
        Utf8Joiner joiner(Utf8Joiner::Invalid::Kept);
        std::string text;
        std::optional<TurnPacer> pacer;
        if (self->activity)
            pacer.emplace(*self->activity, self->quiet);
        bool line_start = true;
        for (;;) {
            const auto got = self->ports->read(buffer);
            if (pacer && (!got || *got == 0))
                pacer->before_line();
            const std::uint64_t read_us = self->ports->now_us();
            if (!got || *got == 0) {
                text.clear();
                joiner.finish(text);
                if (!text.empty())
                    self->record(text, read_us);
                self->record({}, read_us);
                self->ports->close();
                break;
            }
            const std::string_view chunk(buffer.data(), *got);
            if (pacer) {
                std::string_view rest = chunk;
                bool open = true;
                while (open && !rest.empty()) {
                    // A filter takes the rest of the read at once; a conversation, a line.
                    const bool at_once = line_start && pacer->before_line();
                    const std::size_t lf = rest.find('\n');
                    const std::string_view piece = rest.substr(
                        0, at_once || lf == std::string_view::npos ? rest.size() : lf + 1);
                    rest.remove_prefix(piece.size());
                    open = self->pass_piece(piece, joiner, text);
                    line_start = piece.back() == '\n';
                    if (line_start)
                        pacer->after_line();
                }
                if (!open)
                    break;
                continue;
            }
            text.clear();
            joiner.add(chunk, text);
            // A chunk that only started a character waits for the rest of it. The event takes
            // its place in the file before the command gets the chunk, but is written after: the
            // command's answer needn't wait for the file.
            if (!text.empty())
                self->queue(text, read_us);
            // The bytes go on as they came.
            const auto passed = self->ports->pass(chunk);
            self->write_queued();
            if (passed)
                break;
        }
        const std::lock_guard lock(self->mutex);
        self->ended = true;
        self->ended_cv.notify_all();
    }
};

StdinRelay::StdinRelay(std::shared_ptr<RelayPorts> ports, Recorder& recorder,
                       std::shared_ptr<const OutputActivity> activity,
                       std::chrono::milliseconds quiet)
    : shared_(std::make_shared<Shared>(std::move(ports), recorder, std::move(activity), quiet)) {
    std::thread(Shared::run, shared_).detach();
}

StdinRelay::~StdinRelay() {
    stop();
}

void StdinRelay::stop() noexcept {
    const std::lock_guard lock(shared_->mutex);
    shared_->recorder = nullptr;
}

void StdinRelay::join() {
    std::unique_lock lock(shared_->mutex);
    shared_->ended_cv.wait(lock, [&] { return shared_->ended; });
}

} // namespace pacely
