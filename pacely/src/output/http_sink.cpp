/*
 * Gathers lines into one request body and posts it over a connection that is kept between
 * requests. write_line and write_chunk append to the body and end in added(), which sends once the
 * batch is full or old enough; flush and finish reach the same send(). send() loops until the
 * batch is delivered, lost or cut off by a stop, and each way out of that loop empties the batch.
 * A failure kept in failed_ is tested before bytes are taken, so a sink that has failed holds
 * nothing more.
 */
#include "output/http_sink.hpp"

#include <algorithm>

#include <boost/asio/error.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include "output/sink_error.hpp"

namespace pacely {

namespace http = boost::beast::http;

std::string http_host(std::string_view host, std::uint16_t port, bool tls) {
    boost::system::error_code not_address;
    // A host name fails to parse and so gets no brackets. "::1" at 8080 gives "[::1]:8080";
    // "example.com" at 443 with TLS stays "example.com".
    const auto address = boost::asio::ip::make_address(host, not_address);
    // Appended piece by piece: GCC 12 warns falsely on `":" + string` here.
    const bool brackets = !not_address && address.is_v6();
    std::string text = brackets ? "[" : "";
    text += host;
    if (brackets)
        text += ']';
    if (port != (tls ? 443 : 80)) {
        text += ':';
        text += std::to_string(port);
    }
    return text;
}

HttpSink::HttpSink(std::string name, std::unique_ptr<Connection> connection, HttpOptions options,
                   RetryPolicy policy, std::unique_ptr<RetryClock> clock)
    : name_(std::move(name)), options_(std::move(options)),
      link_(std::move(connection), policy, std::move(clock), counters_) {}

boost::system::error_code HttpSink::write_line(std::string_view prefix, std::string_view text) {
    if (failed_)
        return failed_;
    if (body_lines_ == 0)
        started_ = link_.clock().now();
    body_ += prefix;
    body_ += text;
    body_ += '\n';
    return added(1);
}

boost::system::error_code HttpSink::write_chunk(std::string_view bytes) {
    if (failed_)
        return failed_;
    // Tests the bytes, not the line count: a chunk without an LF leaves the count at 0 though the
    // body is no longer empty.
    if (body_.empty())
        started_ = link_.clock().now();
    body_ += bytes;
    return added(static_cast<std::uint64_t>(std::count(bytes.begin(), bytes.end(), '\n')));
}

boost::system::error_code HttpSink::added(std::uint64_t lines) {
    body_lines_ += lines;
    // The batch is never split: with batch_lines at 500, a chunk of 600 LFs goes out in one
    // request.
    if (body_lines_ >= options_.batch_lines || due())
        return send();
    return {};
}

bool HttpSink::due() {
    return !body_.empty() &&
           link_.clock().now() - started_ >= std::chrono::milliseconds(options_.batch_ms);
}

std::optional<std::chrono::steady_clock::time_point> HttpSink::due_at() const noexcept {
    if (body_.empty())
        return std::nullopt;
    return started_ + std::chrono::milliseconds(options_.batch_ms);
}

boost::system::error_code HttpSink::flush() {
    if (failed_)
        return failed_;
    return due() ? send() : boost::system::error_code{};
}

boost::system::error_code HttpSink::finish() {
    if (failed_)
        return failed_;
    const auto ec = send();
    return ec == boost::asio::error::operation_aborted ? boost::system::error_code{} : ec;
}

// Clears the body and its line count together; whatever is to be counted from them must be read
// before this call.
void HttpSink::drop_batch(bool lost) {
    if (lost)
        counters_.lines_lost += body_lines_;
    body_.clear();
    body_lines_ = 0;
}

boost::system::error_code HttpSink::send() {
    if (failed_)
        return failed_;
    if (body_.empty())
        return {};
    http::request<http::string_body> request{http::verb::post, options_.path, 11};
    request.set(http::field::host, options_.host);
    request.set(http::field::content_type, options_.content_type);
    // set() replaces a field of the same name, so a header given in the options overrides the Host
    // and Content-Type above.
    for (const auto& [field, value] : options_.headers)
        request.set(field, value);
    request.keep_alive(true);
    // Copied, as body_ is still needed for bytes_sent after the delivery.
    request.body() = body_;
    // Sets Content-Length from the body, so it must follow it.
    request.prepare_payload();
    for (;;) {
        // Asked before ensure(), after which the link is connected either way.
        const bool reused = link_.connected();
        if (auto ec = link_.ensure()) {
            const bool stopped = ec == boost::asio::error::operation_aborted;
            drop_batch(!stopped);
            // A stop isn't kept as the sink's failure, nor are its lines counted lost.
            if (!stopped)
                failed_ = ec;
            return ec;
        }
        ConnectionStream stream(link_.connection());
        http::response<http::string_body> response;
        boost::system::error_code ec;
        http::write(stream, request, ec);
        if (!ec)
            http::read(stream, answer_, response, ec);
        // Bytes left over from one answer must not be read as the start of the next.
        answer_.clear();
        if (ec) {
            link_.lost();
            // A kept connection the server has closed meanwhile takes the request and answers
            // nothing: the request is sent again on a new one.
            if (reused && stream.read() == 0)
                continue;
            // The server may have taken the lines. The loss shows only in lines_lost: success is
            // returned and the sink goes on with the next batch.
            if (stream.written() > 0) {
                drop_batch(true);
                return {};
            }
            // Reached only when no byte was written, so sending again can't repeat a line.
            if (auto give_up = link_.check_give_up(ec)) {
                drop_batch(true);
                return failed_ = give_up;
            }
            if (auto stopped = link_.wait()) {
                drop_batch(false);
                return stopped;
            }
            continue;
        }
        const unsigned status = response.result_int();
        ++counters_.statuses[status];
        // Done before the status is looked at, as the server may end the connection after a
        // success or a refusal alike.
        if (!response.keep_alive())
            link_.lost();
        if (status >= 200 && status < 300) {
            link_.delivered();
            counters_.lines_sent += body_lines_;
            counters_.bytes_sent += body_.size();
            drop_batch(false);
            return {};
        }
        // Every status outside 2xx takes this path, 404 as much as 503; the policy alone decides
        // when to stop.
        if (auto give_up = link_.check_give_up(SinkErrc::http_status,
                                               "HTTP status " + std::to_string(status))) {
            drop_batch(true);
            return failed_ = give_up;
        }
        if (auto stopped = link_.wait()) {
            drop_batch(false);
            return stopped;
        }
    }
}

} // namespace pacely
