/*
 * Turns each line or chunk into one datagram sent from an unconnected socket to a fixed address.
 * The factories open the socket first and build the sink only when that worked. Both write methods
 * end in send(), which numbers the datagram, applies the size limit and keeps the counters. Only
 * an overlong datagram with truncation off makes a write fail; an OS send error is recorded and
 * the write still succeeds.
 */
#include "output/datagram_sink.hpp"

#include <utility>

#include <boost/asio/io_context.hpp>
#include <boost/asio/local/datagram_protocol.hpp>

#include <ordwell/os_error.hpp>

#include "output/sink_error.hpp"

namespace pacely {
namespace {

namespace asio = boost::asio;

template <class Protocol> class ProtocolSocket final : public DatagramSink::Socket {
public:
    explicit ProtocolSocket(typename Protocol::endpoint to) : to_(std::move(to)) {}
    boost::system::error_code open() {
        boost::system::error_code ec;
        socket_.open(to_.protocol(), ec);
        return ec;
    }
    std::size_t send(std::string_view bytes, boost::system::error_code& ec) override {
        return socket_.send_to(asio::buffer(bytes.data(), bytes.size()), to_, 0, ec);
    }

private:
    // Must stay declared before socket_, which is built on it and has to be destroyed first.
    asio::io_context io_;
    typename Protocol::socket socket_{io_};
    typename Protocol::endpoint to_;
};

template <class Protocol>
boost::system::result<std::unique_ptr<DatagramSink::Socket>, std::string>
open_socket(typename Protocol::endpoint to) {
    auto socket = std::make_unique<ProtocolSocket<Protocol>>(std::move(to));
    // Opening is a step apart from the constructor so that a failure comes back as text rather
    // than as an exception.
    if (auto ec = socket->open())
        return "can't open a socket: " + ordwell::os_error_text(ec);
    return std::unique_ptr<DatagramSink::Socket>(std::move(socket));
}

} // namespace

DatagramSink::DatagramSink(std::string name, std::unique_ptr<Socket> socket,
                           DatagramOptions options)
    : name_(std::move(name)), socket_(std::move(socket)), options_(options) {}

DatagramSink::~DatagramSink() = default;

boost::system::result<std::unique_ptr<DatagramSink>, std::string>
DatagramSink::udp(std::string name, const std::vector<asio::ip::udp::endpoint>& endpoints,
                  DatagramOptions options) {
    if (endpoints.empty())
        return std::string("no address");
    // The other addresses are not tried, even when opening a socket for the first one fails.
    auto socket = open_socket<asio::ip::udp>(endpoints.front());
    if (!socket)
        return socket.error();
    return std::unique_ptr<DatagramSink>(
        new DatagramSink(std::move(name), std::move(*socket), options));
}

boost::system::result<std::unique_ptr<DatagramSink>, std::string>
DatagramSink::unixgram(std::string name, const std::string& path, DatagramOptions options) {
    using Local = asio::local::datagram_protocol;
    auto socket = open_socket<Local>(Local::endpoint(path));
    if (!socket)
        return socket.error();
    return std::unique_ptr<DatagramSink>(
        new DatagramSink(std::move(name), std::move(*socket), options));
}

boost::system::error_code DatagramSink::write_line(std::string_view prefix, std::string_view text) {
    // Without a prefix the text goes out uncopied; otherwise both parts are joined in datagram_,
    // whose storage is reused from line to line.
    if (prefix.empty())
        return send(text);
    datagram_.assign(prefix);
    datagram_ += text;
    return send(datagram_);
}

boost::system::error_code DatagramSink::write_chunk(std::string_view bytes) {
    // Just one LF goes: "a\n\n" is sent as "a\n", and LFs inside the chunk stay.
    if (bytes.ends_with('\n'))
        bytes.remove_suffix(1);
    return send(bytes);
}

boost::system::error_code DatagramSink::send(std::string_view bytes) {
    // Counted before the size check, so numbers start at 1 and include datagrams that are refused
    // or fail to send. A chunk counts as one, however many lines it holds.
    ++line_number_;
    // The size includes the prefix. With a limit of 5, "abcde" passes whole and "abcdefg" is cut
    // to "abcde" or refused.
    if (bytes.size() > options_.max_datagram) {
        if (!options_.truncate_datagrams) {
            reason_ = "line " + std::to_string(line_number_) + " is " +
                      std::to_string(bytes.size()) + " bytes, more than max_datagram (" +
                      std::to_string(options_.max_datagram) + ")";
            return SinkErrc::datagram_too_long;
        }
        bytes = bytes.substr(0, options_.max_datagram);
        ++counters_.truncated;
    }
    boost::system::error_code ec;
    const std::size_t sent = socket_->send(bytes, ec);
    // Returning success keeps the replay going; the error can be read only through
    // last_send_error() and the counter. A datagram cut above stays counted in truncated even when
    // its send fails here.
    if (ec) {
        ++counters_.send_errors;
        last_send_error_ = ec;
        return {};
    }
    ++counters_.lines_sent;
    counters_.bytes_sent += sent;
    return {};
}

} // namespace pacely
