#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/read.hpp>

#include "output/retry.hpp"

// Loopback peers and a clock that tests drive, for the network sinks' tests.
namespace pacely::testing {

// Time that moves only when a sink sleeps; the waits are kept. With `stop`, the sleep numbered
// `stop_on_sleep` (from 1) requests a stop on it, as a signal that comes during that sleep would.
class FakeRetryClock final : public RetryClock {
public:
    explicit FakeRetryClock(std::vector<std::chrono::milliseconds>* waits,
                            std::stop_source* stop = nullptr, std::size_t stop_on_sleep = 1)
        : waits_(waits), stop_(stop), stop_on_sleep_(stop_on_sleep) {}
    std::chrono::steady_clock::time_point now() override { return now_; }
    bool sleep_until(std::chrono::steady_clock::time_point when,
                     const std::stop_token& stop) override {
        waits_->push_back(std::chrono::duration_cast<std::chrono::milliseconds>(when - now_));
        if (stop_ != nullptr && waits_->size() == stop_on_sleep_)
            stop_->request_stop();
        // Time goes on even for a sleep the stop cut short, so that a sink that sleeps on
        // regardless still reaches its give_up_ms and the test ends.
        now_ = std::max(now_, when);
        return !stop.stop_requested();
    }

private:
    std::vector<std::chrono::milliseconds>* waits_;
    std::stop_source* stop_;
    std::size_t stop_on_sleep_;
    std::chrono::steady_clock::time_point now_{};
};

// Makes `count` connections to `where` and closes them, for a peer's thread waiting for them.
template <class Protocol> void release_peer(typename Protocol::endpoint where, std::size_t count) {
    boost::asio::io_context io;
    for (std::size_t i = 0; i < count; ++i) {
        typename Protocol::socket socket(io);
        boost::system::error_code ignored;
        socket.connect(where, ignored);
    }
}

// A stream acceptor that takes `connections` connections one after another on its own thread and
// reads each to its end, the first only `first_limit` bytes when that is not 0 before it
// closes it.
template <class Protocol> class StreamPeer {
public:
    StreamPeer(typename Protocol::endpoint where, std::size_t connections,
               std::size_t first_limit = 0)
        : acceptor_(io_, where) {
        received_.resize(connections);
        thread_ = std::thread([this, first_limit] {
            for (auto& text : received_) {
                typename Protocol::socket socket(io_);
                boost::system::error_code ec;
                acceptor_.accept(socket, ec);
                if (ec)
                    return;
                char buffer[4096];
                for (;;) {
                    std::size_t want = sizeof buffer;
                    if (&text == &received_.front() && first_limit != 0)
                        want = std::min(want, first_limit - text.size());
                    if (want == 0)
                        break;
                    const std::size_t n = socket.read_some(boost::asio::buffer(buffer, want), ec);
                    text.append(buffer, n);
                    if (ec)
                        break;
                }
            }
        });
    }
    ~StreamPeer() { join(); }
    typename Protocol::endpoint endpoint() const { return acceptor_.local_endpoint(); }
    // What each connection brought, once all of them have ended.
    const std::vector<std::string>& received() {
        join();
        return received_;
    }

private:
    // Connections the peer still waits for, when a sink made fewer, come empty so that a failing
    // test ends.
    void join() {
        if (!thread_.joinable())
            return;
        release_peer<Protocol>(acceptor_.local_endpoint(), received_.size());
        thread_.join();
    }
    boost::asio::io_context io_;
    typename Protocol::acceptor acceptor_;
    std::vector<std::string> received_;
    std::thread thread_;
};

// A folder of its own for a test's sockets, removed afterwards.
class SocketFolder {
public:
    SocketFolder() {
        path_ = std::filesystem::temp_directory_path() /
                ("pacely-sock-" +
                 std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
        std::filesystem::create_directories(path_);
    }
    ~SocketFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    std::string file(const std::string& name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

// A loopback TCP port that nothing listens on: bound once, then let go.
inline std::uint16_t refused_port() {
    boost::asio::io_context io;
    boost::asio::ip::tcp::acceptor acceptor(
        io, boost::asio::ip::tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0));
    return acceptor.local_endpoint().port();
}

} // namespace pacely::testing
