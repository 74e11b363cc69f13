#include "output/datagram_sink.hpp"

#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/local/datagram_protocol.hpp>
#include <gtest/gtest.h>

#include "output/sink_error.hpp"
#include "socket_test_support.hpp"

namespace pacely {
namespace {

namespace asio = boost::asio;
using udp = asio::ip::udp;
using Local = asio::local::datagram_protocol;

// Takes `count` datagrams waiting on `socket`.
template <class Socket> std::vector<std::string> take(Socket& socket, std::size_t count) {
    std::vector<std::string> got;
    char buffer[70000];
    while (got.size() < count) {
        boost::system::error_code ec;
        const std::size_t n = socket.receive(asio::buffer(buffer), 0, ec);
        if (ec)
            break;
        got.emplace_back(buffer, n);
    }
    return got;
}

// Sends a line, a prefixed line, an empty line and a chunk through `sink`.
void send_four(DatagramSink& sink) {
    EXPECT_FALSE(sink.write_line("", "one"));
    EXPECT_FALSE(sink.write_line("<13>", "two"));
    EXPECT_FALSE(sink.write_line("", ""));
    EXPECT_FALSE(sink.write_chunk("four\n"));
}

const std::vector<std::string> four{"one", "<13>two", "", "four"};

TEST(DatagramSink, SendsOneDatagramALineOverUdpAndUnixgram) {
    asio::io_context io;
    udp::socket reader(io, udp::endpoint(asio::ip::address_v4::loopback(), 0));
    auto sink = DatagramSink::udp("udp://127.0.0.1", {reader.local_endpoint()}, {});
    ASSERT_TRUE(sink) << sink.error();
    send_four(**sink);
    EXPECT_EQ(take(reader, 4), four);
    EXPECT_EQ((*sink)->counters().lines_sent, 4u);
    EXPECT_EQ((*sink)->counters().bytes_sent, 14u);

    testing::SocketFolder folder;
    const std::string path = folder.file("log");
    Local::socket local(io, Local::endpoint(path));
    auto gram = DatagramSink::unixgram("unixgram:log", path, {});
    ASSERT_TRUE(gram) << gram.error();
    send_four(**gram);
    EXPECT_EQ(take(local, 4), four);
}

TEST(DatagramSink, RefusesALineLongerThanMaxDatagramUnlessTruncating) {
    asio::io_context io;
    udp::socket reader(io, udp::endpoint(asio::ip::address_v4::loopback(), 0));
    auto strict = DatagramSink::udp("udp://127.0.0.1", {reader.local_endpoint()}, {5, false});
    ASSERT_TRUE(strict);
    EXPECT_FALSE((*strict)->write_line("", "12345"));
    EXPECT_EQ((*strict)->write_line("", "123456"), SinkErrc::datagram_too_long);
    EXPECT_EQ((*strict)->reason(), "line 2 is 6 bytes, more than max_datagram (5)");

    auto cutting = DatagramSink::udp("udp://127.0.0.1", {reader.local_endpoint()}, {5, true});
    ASSERT_TRUE(cutting);
    EXPECT_FALSE((*cutting)->write_line("<1>", "23456"));
    EXPECT_EQ(take(reader, 2), (std::vector<std::string>{"12345", "<1>23"}));
    EXPECT_EQ((*cutting)->counters().truncated, 1u);
}

TEST(DatagramSink, CountsSendsTheOsRefuses) {
    testing::SocketFolder folder;
    auto sink = DatagramSink::unixgram("unixgram:none", folder.file("nobody"), {});
    ASSERT_TRUE(sink);
    EXPECT_FALSE((*sink)->write_line("", "lost"));
    EXPECT_FALSE((*sink)->write_line("", "lost too"));
    EXPECT_EQ((*sink)->counters().send_errors, 2u);
    EXPECT_EQ((*sink)->counters().lines_sent, 0u);
    EXPECT_EQ((*sink)->last_send_error(), boost::system::errc::no_such_file_or_directory);
}

} // namespace
} // namespace pacely
