#pragma once

#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>

#include <boost/system/error_code.hpp>

#include "output/connection.hpp"
#include "output/network_sink.hpp"
#include "output/retry.hpp"

namespace pacely {

// How a line goes on a byte stream: with its LF, or as syslog over TCP frames it (the length in
// decimal, a space, the line without its LF).
enum class Framing { Lf, OctetCount };

// Adds the framed line `prefix` + `text` to `out`.
void append_framed(std::string& out, Framing framing, std::string_view prefix,
                   std::string_view text);

// Lines written to a stream socket (tcp:, tls:, unix:), each whole in one go. A refused or lost
// connection is made again after the retry policy's backoff; a line cut by a failed write is
// counted lost, never sent twice, and one of which nothing went is sent on the next connection.
// Fails once the policy gives up, or at a TLS handshake that fails, `reason()` saying why; with
// operation_aborted, the line not sent nor counted, when a stop cuts a wait for the connection
// short.
class SocketSink final : public NetworkSink {
public:
    SocketSink(std::string name, std::unique_ptr<Connection> connection, Framing framing,
               RetryPolicy policy, std::unique_ptr<RetryClock> clock = system_retry_clock());

    [[nodiscard]] boost::system::error_code write_line(std::string_view prefix,
                                                       std::string_view text) override;
    [[nodiscard]] boost::system::error_code write_chunk(std::string_view bytes) override;
    // With LF framing the lines go as they are, in one write; a failed write loses only the line
    // it cut, the whole lines before it are sent and those after it go on the next connection.
    [[nodiscard]] boost::system::error_code write_lines(std::string_view lines) override;
    [[nodiscard]] std::string_view name() const noexcept override { return name_; }
    void stop_waits_on(std::stop_token stop) noexcept override { link_.stop_on(std::move(stop)); }

    [[nodiscard]] const SinkCounters& counters() const noexcept override { return counters_; }
    // The last failure in one line, without the target's name.
    [[nodiscard]] const std::string& reason() const noexcept override { return link_.reason(); }

private:
    [[nodiscard]] boost::system::error_code send(std::uint64_t lines);

    std::string name_;
    Framing framing_;
    SinkCounters counters_;
    Reconnector link_;
    std::string frame_;
};

} // namespace pacely
