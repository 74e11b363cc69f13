/*
 * Drives the network sinks against real loopback TCP, UDP and Unix sockets, and checks both the
 * bytes that arrive and the counters the sink keeps. A StreamPeer accepts on its own thread while
 * the test writes through a SocketSink; the sink has to be gone before the peer's received() is
 * called, because the peer reads until the connection ends. The retry tests swap the real clock
 * for FakeRetryClock, so long backoffs take no real time and the waits can be compared exactly.
 * Functions that return an error code are checked with EXPECT_FALSE, as a false code means
 * success.
 */
#include "output/socket_sink.hpp"

#include <boost/asio/ip/udp.hpp>
#include <boost/asio/local/datagram_protocol.hpp>

#include <chrono>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/error.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/system/errc.hpp>
#include <gtest/gtest.h>

#include "output/network_target.hpp"
#include "socket_test_support.hpp"

namespace pacely {
namespace {

namespace asio = boost::asio;
using std::chrono::milliseconds;
using tcp = asio::ip::tcp;

// One call of append_framed: prefix and text go in separately and come out as a single frame,
// which must equal framed.
struct FrameCase {
    Framing framing;
    std::string_view prefix;
    std::string_view text;
    std::string_view framed;
};
// The octet count covers the prefix and the text together, so "<13>" and "hi" give 4 + 2 = 6. It
// counts bytes, not characters: "caf\xc3\xa9" shows as four letters but counts 5. An empty line is
// still a frame, "\n" or "0 ".
constexpr FrameCase frame_cases[] = {
    {Framing::Lf, "", "hello", "hello\n"},
    {Framing::Lf, "<13>", "hi", "<13>hi\n"},
    {Framing::Lf, "", "", "\n"},
    {Framing::OctetCount, "", "hello", "5 hello"},
    {Framing::OctetCount, "<13>", "hi", "6 <13>hi"},
    {Framing::OctetCount, "", "", "0 "},
    {Framing::OctetCount, "", "caf\xc3\xa9", "5 caf\xc3\xa9"},
};

TEST(Framing, FramesALine) {
    for (const auto& c : frame_cases) {
        // The string starts non-empty so that a version which overwrites its output instead of
        // appending to it fails.
        std::string out = "before";
        append_framed(out, c.framing, c.prefix, c.text);
        EXPECT_EQ(out, "before" + std::string(c.framed)) << "text '" << c.text << "'";
    }
}

TEST(Backoff, DoublesToTheMaximumAndStartsAgainAfterReset) {
    // The default policy starts at 100 ms and is capped at 5000 ms: 3200 would double to 6400, so
    // the seventh wait and those after it are 5000.
    Backoff defaults{RetryPolicy{}};
    std::vector<long> waits;
    for (int i = 0; i < 9; ++i)
        waits.push_back(static_cast<long>(defaults.next().count()));
    EXPECT_EQ(waits, (std::vector<long>{100, 200, 400, 800, 1600, 3200, 5000, 5000, 5000}));
    defaults.reset();
    EXPECT_EQ(defaults.next(), milliseconds(100));

    // The cap need not be a doubling of the start: 30, 60, then 120 cut down to 70.
    Backoff odd{RetryPolicy{30, 70, {}}};
    waits.clear();
    for (int i = 0; i < 4; ++i)
        waits.push_back(static_cast<long>(odd.next().count()));
    EXPECT_EQ(waits, (std::vector<long>{30, 60, 70, 70}));
}

// Sends the same five lines through a sink that takes over the connection, and returns what the
// peer read. The peer must have been made for at least one connection. The counters have to be
// copied inside the block, while the sink still exists.
template <class Protocol>
std::string send_lines(std::unique_ptr<Connection> connection, Framing framing,
                       testing::StreamPeer<Protocol>& peer, SinkCounters* counters = nullptr) {
    {
        // The sink lives in an inner block because its end closes the connection. If it were still
        // open at received(), the peer's thread would go on waiting for bytes and the join would
        // hang.
        SocketSink sink("target", std::move(connection), framing, RetryPolicy{});
        EXPECT_FALSE(sink.write_line("", "first"));
        EXPECT_FALSE(sink.write_line("<13>", "second line"));
        // A chunk goes out as it stands, without a frame of its own: it arrives as "chunk\n" even
        // under octet counting.
        EXPECT_FALSE(sink.write_chunk("chunk\n"));
        // A block of lines is split at its newlines and framed line by line, so octet counting
        // turns it into "1 a2 bb".
        EXPECT_FALSE(sink.write_lines("a\nbb\n"));
        if (counters != nullptr)
            *counters = sink.counters();
    }
    return peer.received().at(0);
}

TEST(SocketSink, SendsFramedLinesOverLoopbackTcp) {
    for (const auto framing : {Framing::Lf, Framing::OctetCount}) {
        // Port 0 lets the system pick a free port, which peer.endpoint() then reports for the sink
        // to connect to.
        testing::StreamPeer<tcp> peer(tcp::endpoint(asio::ip::address_v4::loopback(), 0), 1);
        const auto endpoints = resolve_host("127.0.0.1", peer.endpoint().port());
        ASSERT_TRUE(endpoints) << endpoints.error();
        SinkCounters counters;
        const std::string got = send_lines(tcp_connection(*endpoints), framing, peer, &counters);
        if (framing == Framing::Lf)
            EXPECT_EQ(got, "first\n<13>second line\nchunk\na\nbb\n");
        else
            EXPECT_EQ(got, "5 first15 <13>second linechunk\n1 a2 bb");
        // The chunk counts as one line, beside the two single lines and the two of the block.
        EXPECT_EQ(counters.lines_sent, 5u);
        // Framing is part of the byte count: newline framing gives 6 + 16 + 6 + 2 + 3 = 33, octet
        // counting 7 + 18 + 6 + 3 + 4 = 38.
        EXPECT_EQ(counters.bytes_sent, got.size());
        EXPECT_EQ(counters.lines_lost, 0u);
        EXPECT_EQ(counters.reconnects, 0u);
    }
}

TEST(SocketSink, SendsOverIpv6LoopbackAndAUnixSocket) {
    boost::system::error_code ec;
    asio::io_context io;
    // Finds out whether the host has an IPv6 loopback. The peer's constructor throws when it can't
    // bind, so without this probe a host that lacks IPv6 would fail the test instead of skipping
    // this half.
    tcp::acceptor probe(io);
    probe.open(tcp::v6(), ec);
    if (!ec)
        probe.bind(tcp::endpoint(asio::ip::address_v6::loopback(), 0), ec);
    if (!ec) {
        probe.close();
        testing::StreamPeer<tcp> peer(tcp::endpoint(asio::ip::address_v6::loopback(), 0), 1);
        const auto endpoints = resolve_host("::1", peer.endpoint().port());
        ASSERT_TRUE(endpoints) << endpoints.error();
        EXPECT_EQ(send_lines(tcp_connection(*endpoints), Framing::Lf, peer),
                  "first\n<13>second line\nchunk\na\nbb\n");
    }

    // Declared before the peer so that it is destroyed after it: a peer whose thread still waits
    // is released by connecting to the socket's path, which must exist until then.
    testing::SocketFolder folder;
    const std::string path = folder.file("sink.sock");
    using Local = asio::local::stream_protocol;
    testing::StreamPeer<Local> peer(Local::endpoint(path), 1);
    EXPECT_EQ(send_lines(unix_connection(path), Framing::OctetCount, peer),
              "5 first15 <13>second linechunk\n1 a2 bb");
}

TEST(SocketSink, GivesUpOnATargetThatRefusesAfterTheBackoff) {
    const auto endpoints = resolve_host("127.0.0.1", testing::refused_port());
    ASSERT_TRUE(endpoints);
    // The fake clock keeps a pointer to this vector, so it has to outlive the sink that owns the
    // clock.
    std::vector<milliseconds> waits;
    SocketSink sink("tcp://127.0.0.1", tcp_connection(*endpoints), Framing::Lf,
                    RetryPolicy{100, 5000, 2000},
                    std::make_unique<testing::FakeRetryClock>(&waits));
    const auto ec = sink.write_line("", "never sent");
    EXPECT_EQ(ec, boost::system::errc::connection_refused);
    EXPECT_EQ(sink.reason(), "gave up after 2000 ms: Connection refused");
    // The first four waits add up to 1500 ms. The next would be 1600, but only 500 remain of the
    // 2000 ms limit, so the last wait is cut to that and the sink gives up after it.
    EXPECT_EQ(waits,
              (std::vector<milliseconds>{milliseconds(100), milliseconds(200), milliseconds(400),
                                         milliseconds(800), milliseconds(500)}));
    EXPECT_EQ(sink.counters().lines_sent, 0u);
    EXPECT_EQ(sink.counters().lines_lost, 1u);
}

TEST(SocketSink, AStopDuringTheBackoffEndsItWithTheLineNeitherSentNorLost) {
    const auto endpoints = resolve_host("127.0.0.1", testing::refused_port());
    ASSERT_TRUE(endpoints);
    std::vector<milliseconds> waits;
    std::stop_source stop;
    // give_up_ms only bounds a sink that would sleep on through the stop.
    SocketSink sink("tcp://127.0.0.1", tcp_connection(*endpoints), Framing::Lf,
                    RetryPolicy{100, 5000, 60000},
                    std::make_unique<testing::FakeRetryClock>(&waits, &stop, 3));
    // The fake clock requests the stop on the source, and the sink learns of it through this
    // token, which it hands to sleep_until.
    sink.stop_waits_on(stop.get_token());
    EXPECT_EQ(sink.write_line("", "waiting"), asio::error::operation_aborted);
    // The third wait is listed although the stop came during it, because the fake clock records a
    // wait before it requests the stop.
    EXPECT_EQ(waits,
              (std::vector<milliseconds>{milliseconds(100), milliseconds(200), milliseconds(400)}));
    EXPECT_EQ(sink.counters().lines_sent, 0u);
    EXPECT_EQ(sink.counters().lines_lost, 0u);
}

TEST(SystemRetryClock, AStopBeforeOrDuringTheSleepEndsItAtOnce) {
    const auto clock = system_retry_clock();
    const auto an_hour = std::chrono::hours(1);
    // True means the time was reached, which holds at once for a moment already past. A
    // default-made token can't be stopped.
    EXPECT_TRUE(clock->sleep_until(clock->now() - milliseconds(1), std::stop_token{}));
    std::stop_source before;
    before.request_stop();
    // The hour makes a sleep that ignores the stop show up as a hanging test rather than a slow
    // pass.
    EXPECT_FALSE(clock->sleep_until(clock->now() + an_hour, before.get_token()));
    // From another thread, as a signal's handler stops the run.
    std::stop_source during;
    // Declared after the stop source it refers to, so the thread is joined before the source goes
    // away.
    std::jthread stopper([&during] {
        std::this_thread::sleep_for(milliseconds(10));
        during.request_stop();
    });
    EXPECT_FALSE(clock->sleep_until(clock->now() + an_hour, during.get_token()));
}

TEST(SocketSink, CountsALineCutByAPeerThatClosesAndSendsTheNextOnANewConnection) {
    // The peer takes two connections and closes the first after 1000 bytes.
    testing::StreamPeer<tcp> peer(tcp::endpoint(asio::ip::address_v4::loopback(), 0), 2, 1000);
    const auto endpoints = resolve_host("127.0.0.1", peer.endpoint().port());
    ASSERT_TRUE(endpoints);
    SinkCounters counters;
    {
        SocketSink sink("tcp://127.0.0.1", tcp_connection(*endpoints), Framing::Lf, RetryPolicy{});
        // More than the loopback's buffers hold, so the write is still going when the peer
        // closes.
        EXPECT_FALSE(sink.write_line("", std::string(std::size_t{32} << 20, 'x')));
        // The write of the cut line reported success as well: its loss shows in the counters, not
        // in the returned code, and the sink goes on with this line.
        EXPECT_FALSE(sink.write_line("", "after 1"));
        EXPECT_FALSE(sink.write_line("", "after 2"));
        counters = sink.counters();
    }
    const auto& received = peer.received();
    EXPECT_EQ(received.at(0), std::string(1000, 'x'));
    EXPECT_EQ(received.at(1), "after 1\nafter 2\n");
    // The cut line isn't sent again, although its first 1000 bytes arrived; the second connection
    // begins with the line after it.
    EXPECT_EQ(counters.lines_lost, 1u);
    EXPECT_EQ(counters.lines_sent, 2u);
    EXPECT_EQ(counters.reconnects, 1u);
}

TEST(SocketSink, LosesOnlyTheLineABlockWasCutInAndSendsTheRestOnANewConnection) {
    testing::StreamPeer<tcp> peer(tcp::endpoint(asio::ip::address_v4::loopback(), 0), 2, 1000);
    const auto endpoints = resolve_host("127.0.0.1", peer.endpoint().port());
    ASSERT_TRUE(endpoints);
    SinkCounters counters;
    {
        SocketSink sink("tcp://127.0.0.1", tcp_connection(*endpoints), Framing::Lf, RetryPolicy{});
        // The long line is still going when the peer closes, after the line before it.
        const std::string block =
            "before\n" + std::string(std::size_t{32} << 20, 'x') + "\nafter 1\nafter 2\n";
        EXPECT_FALSE(sink.write_lines(block));
        counters = sink.counters();
    }
    const auto& received = peer.received();
    // The peer stops at 1000 bytes: 7 for "before\n" and 993 of the long line.
    EXPECT_EQ(received.at(0), "before\n" + std::string(993, 'x'));
    EXPECT_EQ(received.at(1), "after 1\nafter 2\n");
    EXPECT_EQ(counters.lines_lost, 1u);
    EXPECT_EQ(counters.lines_sent, 3u);
    // Bytes count for whole lines sent, 7 for "before\n" and 16 for the two after it. The 993
    // bytes of the cut line are left out even though the peer got them.
    EXPECT_EQ(counters.bytes_sent, 7u + 16u);
    EXPECT_EQ(counters.reconnects, 1u);
}

TEST(NetworkTarget, OpensTheSinkOfEachKindOfTarget) {
    testing::SocketFolder folder;
    using Local = asio::local::stream_protocol;
    testing::StreamPeer<tcp> tcp_peer(tcp::endpoint(asio::ip::address_v4::loopback(), 0), 1);
    testing::StreamPeer<Local> unix_peer(Local::endpoint(folder.file("s")), 1);
    asio::io_context io;
    // Both datagram readers are bound before the sinks write, so the system queues their datagrams
    // until the receive calls after the loop.
    asio::ip::udp::socket udp_reader(io,
                                     asio::ip::udp::endpoint(asio::ip::address_v4::loopback(), 0));
    asio::local::datagram_protocol::socket gram_reader(
        io, asio::local::datagram_protocol::endpoint(folder.file("g")));
    const std::string to[] = {
        "tcp://127.0.0.1:" + std::to_string(tcp_peer.endpoint().port()),
        "unix:" + folder.file("s"),
        "udp://127.0.0.1:" + std::to_string(udp_reader.local_endpoint().port()),
        "unixgram:" + folder.file("g"),
    };
    NetworkOptions options;
    // Octet counting shows on the two streams as "5 hello", while the datagrams stay at 5 bytes,
    // the bare text, since a datagram marks its own end.
    options.framing = Framing::OctetCount;
    for (const auto& text : to) {
        const auto target = parse_target(text);
        ASSERT_TRUE(target) << text;
        // The sink ends with its turn of the loop, which closes the stream connections and lets
        // received() return later.
        auto sink = open_network_sink(text, *target, options);
        ASSERT_TRUE(sink) << text << ": " << sink.error();
        EXPECT_EQ((*sink)->name(), text);
        EXPECT_FALSE((*sink)->write_line("", "hello")) << text;
        EXPECT_FALSE((*sink)->flush()) << text;
        EXPECT_EQ((*sink)->counters().lines_sent, 1u) << text;
    }
    EXPECT_EQ(tcp_peer.received().at(0), "5 hello");
    EXPECT_EQ(unix_peer.received().at(0), "5 hello");
    char buffer[16];
    EXPECT_EQ(udp_reader.receive(asio::buffer(buffer)), 5u);
    EXPECT_EQ(gram_reader.receive(asio::buffer(buffer)), 5u);

    // A file target parses well but has no socket behind it, so opening it must give an error
    // rather than a sink.
    const auto file = parse_target("file:x");
    ASSERT_TRUE(file);
    EXPECT_EQ(open_network_sink("file:x", *file, options).error(), "not a network target");
}

} // namespace
} // namespace pacely
