#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/buffer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>
#include <boost/system/result.hpp>

#include "output/retry.hpp"

namespace pacely {

// One byte stream to a target, made again after it is lost.
class Connection {
public:
    virtual ~Connection() = default;
    // Connects, closing the stream before; `final` set when trying again can't help (a TLS
    // handshake that failed).
    struct Outcome {
        boost::system::error_code code;
        bool final = false;
        // When not empty, said in place of the code's text.
        std::string reason = {};
    };
    [[nodiscard]] virtual Outcome connect() = 0;
    // Writes from the front of `bytes`, gathered in one call.
    [[nodiscard]] virtual std::size_t write_some(std::span<const boost::asio::const_buffer> bytes,
                                                 boost::system::error_code& ec) = 0;
    [[nodiscard]] virtual std::size_t read_some(boost::asio::mutable_buffer bytes,
                                                boost::system::error_code& ec) = 0;
    virtual void close() noexcept = 0;
};

// The runtime the connections' blocking sockets are made in, one for all of them: one each
// would hold three descriptors and a reactor's memory, which thousands of connections can't
// afford. It is never destroyed, so no socket outlives it.
[[nodiscard]] boost::asio::io_context& blocking_io();

// The addresses of HOST (a name, or an IPv4 or IPv6 address) at PORT, looked up once.
[[nodiscard]] boost::system::result<std::vector<boost::asio::ip::tcp::endpoint>, std::string>
resolve_host(const std::string& host, std::uint16_t port);

// A TCP connection to the first of `endpoints` that answers.
[[nodiscard]] std::unique_ptr<Connection>
tcp_connection(std::vector<boost::asio::ip::tcp::endpoint> endpoints);

// A stream connection to the unix socket at `path`.
[[nodiscard]] std::unique_ptr<Connection> unix_connection(std::string path);

// Writes all of `bytes`; `written` says how many went before a failure.
[[nodiscard]] boost::system::error_code write_all(Connection& connection, std::string_view bytes,
                                                  std::size_t& written);

// A connection kept up through outages: each lost or refused connection is tried again after the
// policy's backoff, until it gives up. Fails with the last OS error, `reason()` saying why, or
// with operation_aborted once a stop cut a wait short.
class Reconnector {
public:
    Reconnector(std::unique_ptr<Connection> connection, RetryPolicy policy,
                std::unique_ptr<RetryClock> clock, SinkCounters& counters);

    // From now on a stop requested on `stop` ends the backoff's waits at once.
    void stop_on(std::stop_token stop) noexcept { stop_ = std::move(stop); }
    // Connects when not connected. Fails after give_up_ms of failing, or at once when final, or
    // with operation_aborted when a stop came during a wait.
    [[nodiscard]] boost::system::error_code ensure();
    // The connection is lost; the next ensure() makes it again after the backoff.
    void lost() noexcept;
    // A write went through: an outage is over.
    void delivered() noexcept;
    // Fails with `why` once the outage has lasted give_up_ms, the reason saying `what` or else
    // the OS's text of `why`.
    [[nodiscard]] boost::system::error_code check_give_up(const boost::system::error_code& why,
                                                          std::string_view what = {});
    [[nodiscard]] Connection& connection() noexcept { return *connection_; }
    [[nodiscard]] bool connected() const noexcept { return connected_; }
    // One line of why the last failure happened, without the target's name.
    [[nodiscard]] const std::string& reason() const noexcept { return reason_; }
    void set_reason(std::string reason) { reason_ = std::move(reason); }
    // Waits the next step of the backoff, no longer than until giving up; fails with
    // operation_aborted when a stop cut it short.
    [[nodiscard]] boost::system::error_code wait();
    [[nodiscard]] RetryClock& clock() noexcept { return *clock_; }

private:
    std::unique_ptr<Connection> connection_;
    RetryPolicy policy_;
    std::unique_ptr<RetryClock> clock_;
    std::stop_token stop_;
    SinkCounters& counters_;
    Backoff backoff_;
    bool connected_ = false;
    bool ever_connected_ = false;
    std::optional<std::chrono::steady_clock::time_point> failing_since_;
    std::string reason_;
};

// A Connection in the shape Beast's synchronous reads and writes take.
class ConnectionStream {
public:
    explicit ConnectionStream(Connection& connection) noexcept : connection_(connection) {}

    template <class Buffers> std::size_t write_some(const Buffers& buffers) {
        boost::system::error_code ec;
        const std::size_t n = write_some(buffers, ec);
        if (ec)
            throw boost::system::system_error(ec);
        return n;
    }
    template <class Buffers>
    std::size_t write_some(const Buffers& buffers, boost::system::error_code& ec) {
        ec = {};
        // Header and body go in one call, so no segment waits for the other's acknowledgement.
        std::array<boost::asio::const_buffer, 16> gathered;
        std::size_t count = 0;
        for (auto it = boost::asio::buffer_sequence_begin(buffers);
             it != boost::asio::buffer_sequence_end(buffers) && count < gathered.size(); ++it)
            gathered[count++] = boost::asio::const_buffer(*it);
        const std::size_t n = connection_.write_some(std::span(gathered.data(), count), ec);
        written_ += n;
        return n;
    }
    template <class Buffers> std::size_t read_some(const Buffers& buffers) {
        boost::system::error_code ec;
        const std::size_t n = read_some(buffers, ec);
        if (ec)
            throw boost::system::system_error(ec);
        return n;
    }
    template <class Buffers>
    std::size_t read_some(const Buffers& buffers, boost::system::error_code& ec) {
        ec = {};
        for (auto it = boost::asio::buffer_sequence_begin(buffers);
             it != boost::asio::buffer_sequence_end(buffers); ++it) {
            const boost::asio::mutable_buffer b(*it);
            if (b.size() == 0)
                continue;
            const std::size_t n = connection_.read_some(b, ec);
            read_ += n;
            return n;
        }
        return 0;
    }
    [[nodiscard]] std::size_t written() const noexcept { return written_; }
    [[nodiscard]] std::size_t read() const noexcept { return read_; }

private:
    Connection& connection_;
    std::size_t written_ = 0;
    std::size_t read_ = 0;
};

} // namespace pacely
