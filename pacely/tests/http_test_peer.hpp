#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include "socket_test_support.hpp"

// An HTTP server on loopback for the HTTP sink's tests.
namespace pacely::testing {

struct SeenRequest {
    std::string target;
    std::string host;
    std::string content_type;
    std::string x_test;
    std::string body;
};

// Takes `connections` connections one after another on its own thread, each made a Stream by
// `open` (which may fail it), and answers every request on them with the next of `statuses`, then
// 200. With `close_each`, it closes a connection after one answer without saying so.
template <class Stream> class HttpPeer {
public:
    using Open = std::function<bool(Stream&)>;
    HttpPeer(std::function<Stream(boost::asio::ip::tcp::socket)> make, Open open,
             std::size_t connections, std::vector<unsigned> statuses = {}, bool close_each = false)
        : acceptor_(io_, {boost::asio::ip::address_v4::loopback(), 0}),
          statuses_(std::move(statuses)) {
        connections_ = connections;
        thread_ = std::thread([this, make, open, connections, close_each] {
            namespace http = boost::beast::http;
            for (std::size_t i = 0; i < connections; ++i) {
                boost::asio::ip::tcp::socket socket(io_);
                boost::system::error_code ec;
                acceptor_.accept(socket, ec);
                if (ec)
                    return;
                Stream stream = make(std::move(socket));
                if (!open(stream))
                    continue;
                boost::beast::flat_buffer buffer;
                for (;;) {
                    http::request<http::string_body> request;
                    http::read(stream, buffer, request, ec);
                    if (ec)
                        break;
                    seen_.push_back({std::string(request.target()),
                                     std::string(request[http::field::host]),
                                     std::string(request[http::field::content_type]),
                                     std::string(request["X-Test"]), request.body()});
                    const std::size_t n = seen_.size() - 1;
                    http::response<http::string_body> response{
                        http::int_to_status(n < statuses_.size() ? statuses_[n] : 200), 11};
                    response.keep_alive(true);
                    response.body() = "ok";
                    response.prepare_payload();
                    http::write(stream, response, ec);
                    if (ec || close_each)
                        break;
                }
            }
        });
    }
    ~HttpPeer() { join(); }
    std::uint16_t port() const { return acceptor_.local_endpoint().port(); }
    // The requests, once all the connections have ended.
    const std::vector<SeenRequest>& seen() {
        join();
        return seen_;
    }

private:
    // Connections the peer still waits for, when a sink made fewer, come empty so that a failing
    // test ends.
    void join() {
        if (!thread_.joinable())
            return;
        release_peer<boost::asio::ip::tcp>(acceptor_.local_endpoint(), connections_);
        thread_.join();
    }
    boost::asio::io_context io_;
    std::size_t connections_ = 0;
    boost::asio::ip::tcp::acceptor acceptor_;
    std::vector<unsigned> statuses_;
    std::vector<SeenRequest> seen_;
    std::thread thread_;
};

} // namespace pacely::testing
