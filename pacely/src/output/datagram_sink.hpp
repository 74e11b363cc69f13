#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/ip/udp.hpp>
#include <boost/system/error_code.hpp>
#include <boost/system/result.hpp>

#include "output/network_sink.hpp"
#include "output/retry.hpp"

namespace pacely {

// Where datagrams go, and how a line too long for one is handled.
struct DatagramOptions {
    std::size_t max_datagram = 65507;
    bool truncate_datagrams = false;
};

// One datagram a line, without its LF (udp:, unixgram:). A datagram the OS won't send is counted
// and the replay goes on. A line longer than max_datagram is cut to it when truncating, and else
// fails with datagram_too_long, `reason()` naming its line number. A chunk is one datagram
// without its last LF.
class DatagramSink final : public NetworkSink {
public:
    // Opens a socket to send to `endpoints`' first address; fails with the OS's reason.
    [[nodiscard]] static boost::system::result<std::unique_ptr<DatagramSink>, std::string>
    udp(std::string name, const std::vector<boost::asio::ip::udp::endpoint>& endpoints,
        DatagramOptions options);
    [[nodiscard]] static boost::system::result<std::unique_ptr<DatagramSink>, std::string>
    unixgram(std::string name, const std::string& path, DatagramOptions options);
    ~DatagramSink() override;

    [[nodiscard]] boost::system::error_code write_line(std::string_view prefix,
                                                       std::string_view text) override;
    [[nodiscard]] boost::system::error_code write_chunk(std::string_view bytes) override;
    [[nodiscard]] std::string_view name() const noexcept override { return name_; }

    [[nodiscard]] const SinkCounters& counters() const noexcept override { return counters_; }
    // The last OS error of a send, counted in send_errors.
    [[nodiscard]] const boost::system::error_code& last_send_error() const noexcept {
        return last_send_error_;
    }
    [[nodiscard]] const std::string& reason() const noexcept override { return reason_; }

    // Sends one datagram to wherever the sink points.
    class Socket {
    public:
        virtual ~Socket() = default;
        [[nodiscard]] virtual std::size_t send(std::string_view bytes,
                                               boost::system::error_code& ec) = 0;
    };

private:
    DatagramSink(std::string name, std::unique_ptr<Socket> socket, DatagramOptions options);
    [[nodiscard]] boost::system::error_code send(std::string_view bytes);

    std::string name_;
    std::unique_ptr<Socket> socket_;
    DatagramOptions options_;
    SinkCounters counters_;
    std::uint64_t line_number_ = 0;
    boost::system::error_code last_send_error_;
    std::string reason_;
    std::string datagram_;
};

} // namespace pacely
