/*
 * Opens blocking stream connections over TCP or a local socket and keeps one usable across
 * failures. Reconnector::ensure() returns at once while connected; otherwise it tries to connect,
 * and after a failure either stops or waits and tries again. The caller reports back: lost() makes
 * the next ensure() connect anew, and delivered() ends the run of failures that the backoff and
 * the time to give up are counted from.
 */
#include "output/connection.hpp"

#include <utility>

#include <boost/asio/connect.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/write.hpp>

#include <ordwell/os_error.hpp>

namespace pacely {
namespace {

namespace asio = boost::asio;

// A socket of either stream protocol, reconnected to its endpoints.
template <class Protocol> class SocketConnection final : public Connection {
public:
    explicit SocketConnection(std::vector<typename Protocol::endpoint> endpoints)
        : endpoints_(std::move(endpoints)) {}

    // Tries the endpoints in order until one connects; when none does, the code is that of the
    // last try.
    Outcome connect() override {
        close();
        boost::system::error_code ec;
        asio::connect(socket_, endpoints_, ec);
        return {ec};
    }
    std::size_t write_some(std::span<const asio::const_buffer> bytes,
                           boost::system::error_code& ec) override {
        // One buffer goes by send(), cheaper per line than the gathering sendmsg().
        if (bytes.size() == 1)
            return socket_.write_some(bytes.front(), ec);
        return socket_.write_some(bytes, ec);
    }
    std::size_t read_some(asio::mutable_buffer bytes, boost::system::error_code& ec) override {
        return socket_.read_some(bytes, ec);
    }
    void close() noexcept override {
        boost::system::error_code ignored;
        socket_.close(ignored);
    }

private:
    typename Protocol::socket socket_{blocking_io()};
    std::vector<typename Protocol::endpoint> endpoints_;
};

} // namespace

// Never deleted, so that sockets destroyed as late as the program's exit still have their context.
// Nothing here runs it, as the socket calls are synchronous.
asio::io_context& blocking_io() {
    static auto* const io = new asio::io_context;
    return *io;
}

boost::system::result<std::vector<asio::ip::tcp::endpoint>, std::string>
resolve_host(const std::string& host, std::uint16_t port) {
    asio::io_context io;
    asio::ip::tcp::resolver resolver(io);
    boost::system::error_code ec;
    const auto found =
        resolver.resolve(host, std::to_string(port), asio::ip::resolver_base::numeric_service, ec);
    if (ec)
        return "can't find " + host + ": " + ordwell::os_error_text(ec);
    std::vector<asio::ip::tcp::endpoint> endpoints;
    for (const auto& entry : found)
        endpoints.push_back(entry.endpoint());
    if (endpoints.empty())
        return "can't find " + host + ": no address";
    return endpoints;
}

std::unique_ptr<Connection> tcp_connection(std::vector<asio::ip::tcp::endpoint> endpoints) {
    return std::make_unique<SocketConnection<asio::ip::tcp>>(std::move(endpoints));
}

std::unique_ptr<Connection> unix_connection(std::string path) {
    using Local = asio::local::stream_protocol;
    // Local::endpoint throws when the path is longer than a local socket address can hold.
    return std::make_unique<SocketConnection<Local>>(
        std::vector<Local::endpoint>{Local::endpoint(path)});
}

// Goes on after short writes until all bytes are taken. `written` is right on failure too: when 4
// of 10 bytes went out before the error, it is 4.
boost::system::error_code write_all(Connection& connection, std::string_view bytes,
                                    std::size_t& written) {
    written = 0;
    boost::system::error_code ec;
    while (written < bytes.size()) {
        const asio::const_buffer rest(bytes.data() + written, bytes.size() - written);
        written += connection.write_some(std::span(&rest, 1), ec);
        if (ec)
            return ec;
    }
    return {};
}

Reconnector::Reconnector(std::unique_ptr<Connection> connection, RetryPolicy policy,
                         std::unique_ptr<RetryClock> clock, SinkCounters& counters)
    : connection_(std::move(connection)), policy_(policy), clock_(std::move(clock)),
      counters_(counters), backoff_(policy) {}

boost::system::error_code Reconnector::ensure() {
    while (!connected_) {
        const auto outcome = connection_->connect();
        if (!outcome.code) {
            connected_ = true;
            if (ever_connected_)
                ++counters_.reconnects;
            ever_connected_ = true;
            return {};
        }
        connection_->close();
        // A final failure ends the tries at once, however much time is left before giving up.
        if (outcome.final) {
            reason_ =
                outcome.reason.empty() ? ordwell::os_error_text(outcome.code) : outcome.reason;
            return outcome.code;
        }
        if (auto ec = check_give_up(outcome.code))
            return ec;
        if (auto ec = wait())
            return ec;
    }
    return {};
}

void Reconnector::lost() noexcept {
    connection_->close();
    connected_ = false;
}

// Connecting alone resets neither of these: with a peer that accepts and then drops each
// connection, the time to give up keeps running from the first failure.
void Reconnector::delivered() noexcept {
    failing_since_.reset();
    backoff_.reset();
}

boost::system::error_code Reconnector::check_give_up(const boost::system::error_code& why,
                                                     std::string_view what) {
    // Time counts from the first failure since delivered(). With give_up_ms 5000 and a first
    // failure at 0, one at 4999 is retried and one at 5000 gives up; with 0 the first failure
    // already does, and without a limit none does.
    const auto now = clock_->now();
    if (!failing_since_)
        failing_since_ = now;
    if (!policy_.give_up_ms ||
        now - *failing_since_ < std::chrono::milliseconds(*policy_.give_up_ms))
        return {};
    reason_ = "gave up after " + std::to_string(*policy_.give_up_ms) +
              " ms: " + (what.empty() ? ordwell::os_error_text(why) : std::string(what));
    return why;
}

boost::system::error_code Reconnector::wait() {
    auto until = clock_->now() + backoff_.next();
    // Cuts the sleep at the time to give up, so that one last try comes then: failing since 0 with
    // 5000 allowed, a delay of 2000 begun at 4000 ends at 5000, not 6000.
    if (policy_.give_up_ms && failing_since_)
        until = std::min(until, *failing_since_ + std::chrono::milliseconds(*policy_.give_up_ms));
    if (!clock_->sleep_until(until, stop_))
        return boost::asio::error::operation_aborted;
    return {};
}

} // namespace pacely
