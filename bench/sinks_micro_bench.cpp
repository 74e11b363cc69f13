#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>

#include "output/connection.hpp"
#include "output/socket_sink.hpp"

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

constexpr std::size_t line_bytes = 256;

// A loopback reader that only reads, as fast as it can, until the writer closes.
class Drain {
public:
    Drain() : acceptor_(io_, tcp::endpoint(asio::ip::address_v4::loopback(), 0)) {
        thread_ = std::thread([this] {
            tcp::socket socket(io_);
            acceptor_.accept(socket);
            std::string buffer(1 << 16, '\0');
            boost::system::error_code ec;
            while (!ec)
                (void)socket.read_some(asio::buffer(buffer), ec);
        });
    }
    ~Drain() { thread_.join(); }
    tcp::endpoint endpoint() const { return acceptor_.local_endpoint(); }

private:
    asio::io_context io_;
    tcp::acceptor acceptor_;
    std::thread thread_;
};

// The sink, one line of 256 bytes with its LF at a time.
void socket_sink_tcp(benchmark::State& state) {
    Drain drain;
    pacely::SocketSink sink("tcp", pacely::tcp_connection({drain.endpoint()}), pacely::Framing::Lf,
                            pacely::RetryPolicy{});
    const std::string text(line_bytes - 1, 'x');
    for (auto _ : state)
        if (sink.write_line("", text)) {
            state.SkipWithError("write failed");
            break;
        }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(line_bytes));
}
BENCHMARK(socket_sink_tcp);

// The floor: one write of the same line on a connected socket, nothing else.
void raw_write_tcp(benchmark::State& state) {
    Drain drain;
    asio::io_context io;
    tcp::socket socket(io);
    socket.connect(drain.endpoint());
    const std::string line = std::string(line_bytes - 1, 'x') + "\n";
    for (auto _ : state)
        asio::write(socket, asio::buffer(line));
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(line_bytes));
}
BENCHMARK(raw_write_tcp);

} // namespace
