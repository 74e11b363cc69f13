#include "replay/sink_waker.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include "http_test_peer.hpp"
#include "output/http_sink.hpp"

namespace pacely {
namespace {

namespace asio = boost::asio;
using std::chrono::milliseconds;
using std::chrono::steady_clock;

// A line's wait that lasts until end() or, for a test that fails, two seconds; it keeps the
// time of each wait and how the last one ended.
class HeldWaiter final : public Waiter {
public:
    enum class Ended { Not, ByEnd, Cancelled, TimedOut };
    explicit HeldWaiter(const asio::any_io_executor& executor) : timer_(executor) {}
    asio::awaitable<void> wait(WaitTime time) override {
        times.push_back(time.ms);
        timer_.expires_after(std::chrono::seconds(2));
        const auto [ec] = co_await timer_.async_wait(asio::as_tuple(asio::use_awaitable));
        ended = !ec ? Ended::TimedOut : ending_ ? Ended::ByEnd : Ended::Cancelled;
    }
    void end() {
        ending_ = true;
        timer_.cancel();
    }
    std::vector<std::uint64_t> times;
    Ended ended = Ended::Not;

private:
    asio::steady_timer timer_;
    bool ending_ = false;
};

// Asks to be woken at each of `times` in turn, passing each tick on to `inner` when it has one,
// then calling `after_tick` with the count of ticks so far; the tick numbered `failing` fails.
class TimedSink final : public LineSink {
public:
    boost::system::error_code write_line(std::string_view prefix, std::string_view text) override {
        return inner ? inner->write_line(prefix, text) : boost::system::error_code{};
    }
    boost::system::error_code write_chunk(std::string_view) override { return {}; }
    std::string_view name() const noexcept override { return "timed"; }
    bool has_deadlines() const noexcept override { return true; }
    std::optional<steady_clock::time_point> due_at() const noexcept override {
        if (inner)
            return inner->due_at();
        return times.empty() ? std::nullopt : std::optional(times.front());
    }
    boost::system::error_code tick() override {
        ++ticks;
        if (!times.empty())
            times.erase(times.begin());
        const auto ec = inner ? inner->tick() : boost::system::error_code{};
        if (after_tick)
            after_tick(ticks);
        if (ticks == failing)
            return asio::error::connection_refused;
        return ec;
    }

    LineSink* inner = nullptr;
    std::vector<steady_clock::time_point> times;
    std::function<void(int)> after_tick;
    int failing = 0;
    int ticks = 0;
};

// Waits `time` through `waker` on `io`, to the end.
void wait_through(asio::io_context& io, Waiter& waker, WaitTime time) {
    asio::co_spawn(io, waker.wait(time), asio::detached);
    io.run();
}

TEST(SinkWaker, WakesTheSinkAtEachOfItsTimesAndEndsWithTheLinesOwnWait) {
    asio::io_context io;
    HeldWaiter line(io.get_executor());
    TimedSink sink;
    // Times already gone wake it at once, so that the test never sleeps.
    sink.times = {steady_clock::now() - milliseconds(2), steady_clock::now() - milliseconds(1)};
    sink.after_tick = [&line](int ticks) {
        if (ticks == 2)
            line.end();
    };
    SinkWaker waker(line, sink, io.get_executor());
    wait_through(io, waker, WaitTime{5000});
    EXPECT_EQ(sink.ticks, 2);
    EXPECT_EQ(line.times, std::vector<std::uint64_t>{5000});
    EXPECT_EQ(line.ended, HeldWaiter::Ended::ByEnd);
}

TEST(SinkWaker, ATickThatFailsEndsTheWaitAtOnce) {
    asio::io_context io;
    HeldWaiter line(io.get_executor());
    TimedSink sink;
    sink.times = {steady_clock::now() - milliseconds(1), steady_clock::now()};
    sink.failing = 1;
    SinkWaker waker(line, sink, io.get_executor());
    wait_through(io, waker, WaitTime{5000});
    EXPECT_EQ(sink.ticks, 1);
    EXPECT_EQ(line.ended, HeldWaiter::Ended::Cancelled);
}

TEST(SinkWaker, SendsAHeldHttpBatchOnItsTimeWithNoLineAfterIt) {
    using tcp = asio::ip::tcp;
    testing::HttpPeer<tcp::socket> peer([](tcp::socket s) { return s; },
                                        [](tcp::socket&) { return true; }, 1);
    HttpOptions options;
    options.host = http_host("127.0.0.1", peer.port(), false);
    options.batch_ms = 5;
    {
        HttpSink http(
            "http://127.0.0.1",
            tcp_connection({tcp::endpoint(asio::ip::address_v4::loopback(), peer.port())}), options,
            RetryPolicy{});
        asio::io_context io;
        HeldWaiter line(io.get_executor());
        TimedSink sink;
        sink.inner = &http;
        sink.after_tick = [&line](int) { line.end(); };
        SinkWaker waker(line, sink, io.get_executor());
        EXPECT_FALSE(sink.write_line("", "alone"));
        // A minute's pause after the line: the batch goes after batch_ms, not with the next line.
        wait_through(io, waker, WaitTime{60000});
        EXPECT_EQ(http.counters().lines_sent, 1u);
        EXPECT_EQ(http.due_at(), std::nullopt);
        EXPECT_EQ(line.ended, HeldWaiter::Ended::ByEnd);
    }
    const auto& seen = peer.seen();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].body, "alone\n");
}

} // namespace
} // namespace pacely
