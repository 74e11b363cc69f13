#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/system/error_code.hpp>

#include "output/connection.hpp"
#include "output/network_sink.hpp"
#include "output/retry.hpp"

namespace pacely {

struct HttpOptions {
    // The Host header, e.g. "[::1]:8080"; see http_host().
    std::string host;
    std::string path = "/";
    std::size_t batch_lines = 500;
    std::uint64_t batch_ms = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string content_type = "application/x-ndjson";
};

// The Host header of HOST at PORT: an IPv6 address in brackets, the port left out when it is the
// scheme's own.
[[nodiscard]] std::string http_host(std::string_view host, std::uint16_t port, bool tls);

// Lines sent as the bodies of POST requests, one line and its LF after another, a request once
// batch_lines lines are in it or batch_ms has passed since its first. A status outside 2xx is
// counted and the batch sent again after the backoff; a request that got no answer once the
// server had some of it is counted lost, its lines never sent twice. One batch is held at most:
// while a request waits, so does the replay. Once it fails (the policy gave up, a TLS handshake
// failed) every later call fails the same way at once; a stop that cuts a wait for the server
// short fails it with operation_aborted, the batch dropped as lines not started.
class HttpSink final : public NetworkSink {
public:
    HttpSink(std::string name, std::unique_ptr<Connection> connection, HttpOptions options,
             RetryPolicy policy, std::unique_ptr<RetryClock> clock = system_retry_clock());

    [[nodiscard]] boost::system::error_code write_line(std::string_view prefix,
                                                       std::string_view text) override;
    [[nodiscard]] boost::system::error_code write_chunk(std::string_view bytes) override;
    [[nodiscard]] std::string_view name() const noexcept override { return name_; }

    // Before a wait: sends the batch only if batch_ms has passed since its first line, as the
    // batch is held through the waits between lines.
    [[nodiscard]] boost::system::error_code flush() override;
    // A batch of more than one line may be held for batch_ms.
    [[nodiscard]] bool has_deadlines() const noexcept override {
        return options_.batch_lines > 1 && options_.batch_ms > 0;
    }
    // batch_ms after the first line of the batch held, on the sink's clock; none when none is.
    [[nodiscard]] std::optional<std::chrono::steady_clock::time_point>
    due_at() const noexcept override;
    // Sends the batch held now, if any: its time has come, or the replay has ended.
    [[nodiscard]] boost::system::error_code tick() override { return send(); }
    // Sends the batch held at the end of a run; a stop that cuts its wait short is no failure.
    [[nodiscard]] boost::system::error_code finish() override;
    void stop_waits_on(std::stop_token stop) noexcept override { link_.stop_on(std::move(stop)); }

    [[nodiscard]] const SinkCounters& counters() const noexcept override { return counters_; }
    [[nodiscard]] const std::string& reason() const noexcept override { return link_.reason(); }

private:
    [[nodiscard]] boost::system::error_code added(std::uint64_t lines);
    [[nodiscard]] bool due();
    // Sends the batch held, until it is answered with a 2xx or the policy gives up.
    [[nodiscard]] boost::system::error_code send();
    void drop_batch(bool lost);

    std::string name_;
    HttpOptions options_;
    SinkCounters counters_;
    Reconnector link_;
    std::string body_;
    std::uint64_t body_lines_ = 0;
    std::chrono::steady_clock::time_point started_;
    boost::beast::flat_buffer answer_;
    // The failure that ended the sink, for every call after it.
    boost::system::error_code failed_;
};

} // namespace pacely
