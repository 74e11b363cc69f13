/*
 * Runs HttpSink against a real HTTP server on loopback, whose thread records each request and
 * answers with a scripted status. Tests of batch times and retries give the sink a fake clock, so
 * waits are recorded instead of slept. Where a peer is used, the sink lives in an inner scope: the
 * peer reads a connection until it closes, and peer.seen() joins the peer's thread, so the sink
 * has to be gone before the requests are looked at.
 */
#include "output/http_sink.hpp"

#include <chrono>
#include <stop_token>
#include <string>
#include <vector>

#include <boost/asio/error.hpp>
#include <gtest/gtest.h>

#include "http_test_peer.hpp"
#include "output/sink_error.hpp"
#include "socket_test_support.hpp"

namespace pacely {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using std::chrono::milliseconds;

using PlainPeer = testing::HttpPeer<tcp::socket>;
// For plain TCP the accepted socket is already the stream, and there is no handshake that could
// fail. The n-th status answers the n-th request, and 200 follows when they run out.
PlainPeer plain_peer(std::size_t connections, std::vector<unsigned> statuses = {},
                     bool close_each = false) {
    return PlainPeer([](tcp::socket s) { return s; }, [](tcp::socket&) { return true; },
                     connections, std::move(statuses), close_each);
}

std::unique_ptr<Connection> to_peer(std::uint16_t port) {
    return tcp_connection({tcp::endpoint(asio::ip::address_v4::loopback(), port)});
}

// Leaves batch_ms at its default; tests that depend on the time set it themselves.
HttpOptions options(std::uint16_t port, std::size_t batch_lines) {
    HttpOptions o;
    o.host = http_host("127.0.0.1", port, false);
    o.path = "/ingest?x=1";
    o.batch_lines = batch_lines;
    return o;
}

TEST(HttpHost, BracketsIpv6AndLeavesOutTheSchemesPort) {
    EXPECT_EQ(http_host("::1", 8080, false), "[::1]:8080");
    EXPECT_EQ(http_host("logs.test", 80, false), "logs.test");
    EXPECT_EQ(http_host("logs.test", 443, true), "logs.test");
    // 443 is the default only with TLS, so it has to be shown here.
    EXPECT_EQ(http_host("127.0.0.1", 443, false), "127.0.0.1:443");
}

TEST(HttpSink, PostsBatchesOfLinesWithTheHeaders) {
    auto peer = plain_peer(1);
    SinkCounters counters;
    {
        auto o = options(peer.port(), 2);
        o.headers = {{"X-Test", "yes"}};
        HttpSink sink("http://127.0.0.1", to_peer(peer.port()), o, RetryPolicy{});
        for (const char* line : {"a", "b", "c", "d", "e"})
            EXPECT_FALSE(sink.write_line("", line));
        // Two full batches have gone out, and "e" is held because its batch has one line of two.
        EXPECT_EQ(sink.counters().lines_sent, 4u);
        // The end of the run sends what is held, whatever its time.
        EXPECT_FALSE(sink.flush());
        EXPECT_EQ(sink.counters().lines_sent, 4u);
        EXPECT_FALSE(sink.finish());
        // A second finish succeeds and sends nothing; the peer still sees three requests.
        EXPECT_FALSE(sink.finish());
        // Copied out because the sink ends with this scope.
        counters = sink.counters();
    }
    const auto& seen = peer.seen();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].body, "a\nb\n");
    EXPECT_EQ(seen[1].body, "c\nd\n");
    EXPECT_EQ(seen[2].body, "e\n");
    EXPECT_EQ(seen[0].target, "/ingest?x=1");
    EXPECT_EQ(seen[0].host, "127.0.0.1:" + std::to_string(peer.port()));
    EXPECT_EQ(seen[0].content_type, "application/x-ndjson");
    EXPECT_EQ(seen[0].x_test, "yes");
    EXPECT_EQ(counters.lines_sent, 5u);
    // Five lines of one letter and a newline each; the HTTP headers are not counted.
    EXPECT_EQ(counters.bytes_sent, 10u);
    EXPECT_EQ(counters.statuses, (std::map<unsigned, std::uint64_t>{{200, 3}}));
    EXPECT_EQ(counters.reconnects, 0u);
}

TEST(HttpSink, HoldsABatchThroughTheWaitsUntilBatchMsHasPassed) {
    auto peer = plain_peer(1);
    std::vector<milliseconds> waits;
    auto clock = std::make_unique<testing::FakeRetryClock>(&waits);
    // The sink takes the clock over below, so this pointer, and the lambda that uses it, are good
    // only while the sink lives.
    auto* time = clock.get();
    const auto pass = [time](int ms) {
        (void)time->sleep_until(time->now() + milliseconds(ms), {});
    };
    {
        // Far more lines than the test writes, so only the time can send a batch.
        auto o = options(peer.port(), 500);
        o.batch_ms = 200;
        HttpSink sink("http://127.0.0.1", to_peer(peer.port()), o, RetryPolicy{}, std::move(clock));
        EXPECT_TRUE(sink.has_deadlines());
        EXPECT_EQ(sink.due_at(), std::nullopt);
        EXPECT_FALSE(sink.write_line("", "early"));
        EXPECT_EQ(sink.due_at(), time->now() + milliseconds(200));
        // The flush before each wait keeps a batch whose time has not come.
        pass(199);
        // At 199 of 200 ms the batch stays; one more millisecond and the same call sends it.
        EXPECT_FALSE(sink.flush());
        EXPECT_EQ(sink.counters().lines_sent, 0u);
        pass(1);
        EXPECT_FALSE(sink.flush());
        EXPECT_EQ(sink.counters().lines_sent, 1u);
        EXPECT_EQ(sink.due_at(), std::nullopt);
        // On its deadline, with no line after it, as a wait's wake-up sends it.
        EXPECT_FALSE(sink.write_line("", "alone"));
        pass(200);
        EXPECT_FALSE(sink.tick());
        EXPECT_EQ(sink.counters().lines_sent, 2u);
        EXPECT_FALSE(sink.write_line("", "late"));
        pass(300);
        // The deadline has passed by now, but the new line joins the batch before it is sent, so
        // both go out in one request.
        EXPECT_FALSE(sink.write_line("", "later"));
        EXPECT_EQ(sink.counters().lines_sent, 4u);
    }
    const auto& seen = peer.seen();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].body, "early\n");
    EXPECT_EQ(seen[1].body, "alone\n");
    EXPECT_EQ(seen[2].body, "late\nlater\n");
}

TEST(HttpSink, SendsABatchAgainAfterAStatusOutside2xxAndGivesUp) {
    auto peer = plain_peer(1, {503, 500, 200, 500, 500, 500, 500});
    std::vector<milliseconds> waits;
    {
        HttpSink sink("http://127.0.0.1", to_peer(peer.port()), options(peer.port(), 1),
                      RetryPolicy{100, 5000, 250},
                      std::make_unique<testing::FakeRetryClock>(&waits));
        EXPECT_FALSE(sink.write_line("", "kept"));
        // Three answers of 500 use up the 250 ms, and the batch is dropped and counted as lost.
        EXPECT_EQ(sink.write_line("", "dropped"), SinkErrc::http_status);
        EXPECT_EQ(sink.reason(), "gave up after 250 ms: HTTP status 500");
        EXPECT_EQ(sink.counters().lines_sent, 1u);
        EXPECT_EQ(sink.counters().lines_lost, 1u);
        EXPECT_EQ(sink.counters().statuses,
                  (std::map<unsigned, std::uint64_t>{{200, 1}, {500, 4}, {503, 1}}));
    }
    // The wait doubles from 100 ms, but the second is cut from 200 to 150 because only that much
    // of the 250 ms is left. The second batch starts again at 100, so the waits of one batch do
    // not carry over.
    EXPECT_EQ(waits, (std::vector<milliseconds>{milliseconds(100), milliseconds(150),
                                                milliseconds(100), milliseconds(150)}));
    const auto& seen = peer.seen();
    ASSERT_EQ(seen.size(), 6u);
    EXPECT_EQ(seen[2].body, "kept\n");
    EXPECT_EQ(seen[5].body, "dropped\n");
}

TEST(HttpSink, AStopDuringTheBackoffDropsTheBatchAsNotStartedAndEndsTheRunQuietly) {
    const auto port = testing::refused_port();
    std::vector<milliseconds> waits;
    std::stop_source stop;
    // The fake clock is given the stop source and the number 2, and the stop ends the second wait.
    // The limit of 60000 ms is far off, so giving up cannot be what ends the retries.
    HttpSink sink("http://127.0.0.1", to_peer(port), options(port, 2),
                  RetryPolicy{100, 5000, 60000},
                  std::make_unique<testing::FakeRetryClock>(&waits, &stop, 2));
    sink.stop_waits_on(stop.get_token());
    // Only held, as a batch takes two lines; the next write fills it and meets the refused port.
    EXPECT_FALSE(sink.write_line("", "one"));
    EXPECT_EQ(sink.write_line("", "two"), asio::error::operation_aborted);
    EXPECT_EQ(waits, (std::vector<milliseconds>{milliseconds(100), milliseconds(200)}));
    // Held at the end of a run that a stop ended: its wait ends at once, and is no failure.
    EXPECT_FALSE(sink.write_line("", "held"));
    EXPECT_FALSE(sink.finish());
    // The third wait belongs to the attempt to send "held". The stop is already requested, so
    // there is no fourth.
    EXPECT_EQ(waits.size(), 3u);
    EXPECT_EQ(sink.counters().lines_sent, 0u);
    // Nothing was ever connected, so the dropped lines count neither as sent nor as lost.
    EXPECT_EQ(sink.counters().lines_lost, 0u);
}

TEST(HttpSink, SendsABatchAgainOnANewConnectionWhenTheKeptOneWasClosed) {
    // The peer closes after each answer although the answer promises to keep the connection, so
    // the sink cannot learn of it from the response. The second connection is there for the batch
    // that is sent again.
    auto peer = plain_peer(2, {}, true);
    SinkCounters counters;
    {
        HttpSink sink("http://127.0.0.1", to_peer(peer.port()), options(peer.port(), 1),
                      RetryPolicy{});
        EXPECT_FALSE(sink.write_line("", "first"));
        EXPECT_FALSE(sink.write_line("", "second"));
        counters = sink.counters();
    }
    const auto& seen = peer.seen();
    // Each line reached the peer once, so sending again made no duplicate.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].body, "second\n");
    EXPECT_EQ(counters.lines_sent, 2u);
    EXPECT_EQ(counters.lines_lost, 0u);
    EXPECT_EQ(counters.reconnects, 1u);
}

} // namespace
} // namespace pacely
