#include "output/socket_sink.hpp"

#include <algorithm>
#include <utility>

#include <boost/asio/error.hpp>

namespace pacely {

void append_framed(std::string& out, Framing framing, std::string_view prefix,
                   std::string_view text) {
    if (framing == Framing::OctetCount) {
        out += std::to_string(prefix.size() + text.size());
        out += ' ';
    }
    out += prefix;
    out += text;
    if (framing == Framing::Lf)
        out += '\n';
}

SocketSink::SocketSink(std::string name, std::unique_ptr<Connection> connection, Framing framing,
                       RetryPolicy policy, std::unique_ptr<RetryClock> clock)
    : name_(std::move(name)), framing_(framing),
      link_(std::move(connection), policy, std::move(clock), counters_) {}

boost::system::error_code SocketSink::write_line(std::string_view prefix, std::string_view text) {
    frame_.clear();
    append_framed(frame_, framing_, prefix, text);
    return send(1);
}

boost::system::error_code SocketSink::write_chunk(std::string_view bytes) {
    frame_.assign(bytes);
    return send(static_cast<std::uint64_t>(std::count(bytes.begin(), bytes.end(), '\n')));
}

boost::system::error_code SocketSink::write_lines(std::string_view lines) {
    // Each octet-counted line needs its own count in front.
    if (framing_ != Framing::Lf)
        return LineSink::write_lines(lines);
    while (!lines.empty()) {
        if (auto ec = link_.ensure()) {
            // A stop during the backoff leaves the lines not started, not lost.
            if (ec != boost::asio::error::operation_aborted)
                counters_.lines_lost += count_lines(lines);
            return ec;
        }
        std::size_t written = 0;
        const auto ec = write_all(link_.connection(), lines, written);
        const std::size_t lf =
            written == 0 ? std::string_view::npos : lines.rfind('\n', written - 1);
        const std::size_t whole = lf == std::string_view::npos ? 0 : lf + 1;
        counters_.lines_sent += count_lines(lines.substr(0, whole));
        counters_.bytes_sent += whole;
        if (!ec) {
            link_.delivered();
            return {};
        }
        link_.lost();
        lines.remove_prefix(whole);
        if (written > whole) {
            // The peer may hold the first part of this one: sending it again would write it twice.
            const std::size_t end = lines.find('\n');
            ++counters_.lines_lost;
            lines.remove_prefix(end == std::string_view::npos ? lines.size() : end + 1);
            continue;
        }
        if (auto give_up = link_.check_give_up(ec)) {
            counters_.lines_lost += count_lines(lines);
            return give_up;
        }
        if (auto stopped = link_.wait())
            return stopped;
    }
    return {};
}

boost::system::error_code SocketSink::send(std::uint64_t lines) {
    for (;;) {
        if (auto ec = link_.ensure()) {
            // A stop during the backoff leaves the line not started, not lost.
            if (ec != boost::asio::error::operation_aborted)
                counters_.lines_lost += lines;
            return ec;
        }
        std::size_t written = 0;
        const auto ec = write_all(link_.connection(), frame_, written);
        if (!ec) {
            link_.delivered();
            counters_.lines_sent += lines;
            counters_.bytes_sent += frame_.size();
            return {};
        }
        link_.lost();
        if (written > 0) {
            // The peer may hold the first part: sending it again would write it twice.
            counters_.lines_lost += lines;
            return {};
        }
        // A peer that takes connections and drops them at once must not spin: the outage goes
        // on until a write goes through.
        if (auto give_up = link_.check_give_up(ec)) {
            counters_.lines_lost += lines;
            return give_up;
        }
        if (auto stopped = link_.wait())
            return stopped;
    }
}

} // namespace pacely
