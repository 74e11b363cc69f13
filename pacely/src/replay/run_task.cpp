#include "replay/run_task.hpp"

#include <chrono>
#include <functional>
#include <utility>

#include <boost/asio/this_coro.hpp>

#include "input/stdin_lines.hpp"
#include "output/stopping_sink.hpp"
#include "replay/passes.hpp"
#include "replay/sink_waker.hpp"

namespace pacely {
namespace {

// Counts the gap before each line it passes on, from the line before.
class GapSink final : public PassingSink {
public:
    GapSink(LineSink& inner, LogHistogram& gaps, std::mutex* lock) noexcept
        : PassingSink(inner), gaps_(gaps), lock_(lock) {}
    [[nodiscard]] boost::system::error_code write_line(std::string_view prefix,
                                                       std::string_view text) override {
        if (auto ec = inner_.write_line(prefix, text))
            return ec;
        const auto now = std::chrono::steady_clock::now();
        if (last_ && lock_ != nullptr) {
            const std::lock_guard hold(*lock_);
            gaps_.note(now - *last_);
        } else if (last_) {
            gaps_.note(now - *last_);
        }
        last_ = now;
        return {};
    }
    [[nodiscard]] boost::system::error_code write_chunk(std::string_view bytes) override {
        return inner_.write_chunk(bytes);
    }
    [[nodiscard]] boost::system::error_code write_lines(std::string_view lines) override {
        if (auto ec = inner_.write_lines(lines))
            return ec;
        const std::uint64_t count = count_lines(lines);
        if (count == 0)
            return {};
        // The lines handed over together come with no gap between them.
        const auto now = std::chrono::steady_clock::now();
        if (last_)
            gaps_.note(now - *last_);
        gaps_.add(0, count - 1);
        last_ = now;
        return {};
    }

private:
    LogHistogram& gaps_;
    std::mutex* lock_;
    std::optional<std::chrono::steady_clock::time_point> last_;
};

// The sinks a task's lines pass through besides the stream, made only for a task that has them:
// in the task's frame they would cost every one of thousands of connections 1.5 KiB.
struct LayeredSinks {
    std::optional<GapSink> gaps;
    std::optional<StampingSink> stamping;
    std::optional<StampRewriter> rewriter;
    std::optional<RewritingSink> out_rewriting;
    std::optional<RewritingSink> err_rewriting;
};

} // namespace

boost::asio::awaitable<ReplayResult> run_task(std::optional<std::filesystem::path> file,
                                              Player& player, TaskTiming timing,
                                              std::uint64_t repeat,
                                              std::optional<TimeRewrite> rewrite, TaskOutput output,
                                              std::shared_ptr<const std::string> file_bytes) {
    const std::string subject = file ? player.subject_of(*file) : std::string(stdin_subject);
    if (file)
        if (auto checked = player.check_file(*file, subject); !checked)
            co_return checked;
    const auto executor = co_await boost::asio::this_coro::executor;
    StreamSink out_stream(platform::StdStream::Out, player.batching());
    StreamSink err_stream(platform::StdStream::Err);
    LineSink* out_inner = output.target != nullptr ? output.target : &out_stream;
    LineSink* err_inner = &err_stream;
    const bool stamps = output.stamp && output.stamps != nullptr;
    std::unique_ptr<LayeredSinks> layers;
    if (output.gaps != nullptr || stamps || rewrite)
        layers = std::make_unique<LayeredSinks>();
    if (output.gaps != nullptr)
        out_inner = &layers->gaps.emplace(*out_inner, *output.gaps, output.gaps_lock);
    // Stamps go on after time_rewrite, so the rewriter never reads them as the line's time.
    if (stamps)
        out_inner = &layers->stamping.emplace(*out_inner, *output.stamp, *output.stamps,
                                              unix_now_ns, player.batching());
    // The input is one timeline: one rewriter counts both streams' stamps from the first of
    // them, each stream's first stamp deciding the form it reads.
    if (rewrite) {
        StampRewriter& rewriter = layers->rewriter.emplace(*rewrite, timing.controls.speed);
        out_inner = &layers->out_rewriting.emplace(*out_inner, StampReader(), rewriter);
        err_inner = &layers->err_rewriting.emplace(*err_inner, StampReader(), rewriter);
    }
    StoppingSink out(*out_inner, timing.stop);
    StoppingSink err(*err_inner, timing.stop);
    // A target that holds lines for a time of its own is woken then from the waits between
    // lines, which need the runtime's timers for it rather than a sleep of the thread.
    const bool wakes = out.has_deadlines();
    if (wakes)
        timing.sleeps_on_thread = false;
    // Also the waits between passes, which are no line of a player's own schedule.
    WaiterStack waiters(executor, timing);
    Waiter& line_waiter = player.line_waiter(waiters, executor, timing);
    std::optional<SinkWaker> waker;
    Waiter& waiter = wakes ? waker.emplace(line_waiter, out, executor) : line_waiter;
    ReplayResult result;
    if (!file) {
        // A wait for input is no waiter's: the sink's time is looked at while it lasts.
        std::function<void()> idle;
        if (wakes)
            idle = [&out] {
                // A failure stays with the sink, for its next line or the end of the replay.
                if (const auto due = out.due_at(); due && *due <= std::chrono::steady_clock::now())
                    (void)out.tick();
            };
        auto lines = stdin_lines(timing.stop, std::move(idle));
        result = co_await player.play(lines, subject, out, err, waiter);
    } else {
        bool first = true;
        result =
            co_await repeat_passes(repeat, waiters, [&]() -> boost::asio::awaitable<ReplayResult> {
                auto lines = file_bytes
                                 ? boost::system::result<LineReader>(LineReader(file_bytes))
                                 : LineReader::open(*file, player.whole_blocks()
                                                               ? LineReader::block_buffer_size
                                                               : LineReader::buffer_size);
                if (!lines)
                    co_return ReplayError{lines.error(), subject};
                if (auto started = player.start_pass(*lines, subject, std::exchange(first, false));
                    !started)
                    co_return started;
                co_return co_await player.play(*lines, subject, out, err, waiter);
            });
    }
    // No line is to come that what the target holds would wait for.
    if (wakes && result)
        if (auto ec = out.tick())
            co_return ReplayError{ec, std::string(out.name())};
    co_return result;
}

} // namespace pacely
