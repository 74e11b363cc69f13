#include "output/network_target.hpp"

#include <boost/asio/ip/udp.hpp>

#include "output/connection.hpp"
#include "output/http_sink.hpp"

namespace pacely {

namespace {

using Made = boost::system::result<std::unique_ptr<NetworkSink>, std::string>;

boost::system::result<std::unique_ptr<Connection>, std::string>
connect_to(const Target& target, const NetworkOptions& options, bool tls) {
    auto endpoints = resolve_host(target.host, target.port);
    if (!endpoints)
        return endpoints.error();
    if (tls)
        return tls_connection(std::move(*endpoints), target.host, options.tls);
    return tcp_connection(std::move(*endpoints));
}

} // namespace

Made open_network_sink(std::string name, const Target& target, const NetworkOptions& options,
                       std::unique_ptr<RetryClock> clock) {
    switch (target.kind) {
    case TargetKind::Tcp:
    case TargetKind::Tls: {
        auto connection = connect_to(target, options, target.kind == TargetKind::Tls);
        if (!connection)
            return connection.error();
        return std::unique_ptr<NetworkSink>(
            std::make_unique<SocketSink>(std::move(name), std::move(*connection), options.framing,
                                         options.retry, std::move(clock)));
    }
    case TargetKind::Unix:
        return std::unique_ptr<NetworkSink>(
            std::make_unique<SocketSink>(std::move(name), unix_connection(target.path),
                                         options.framing, options.retry, std::move(clock)));
    case TargetKind::Udp: {
        auto found = resolve_host(target.host, target.port);
        if (!found)
            return found.error();
        std::vector<boost::asio::ip::udp::endpoint> endpoints;
        for (const auto& e : *found)
            endpoints.emplace_back(e.address(), e.port());
        auto sink = DatagramSink::udp(std::move(name), endpoints, options.datagram);
        if (!sink)
            return sink.error();
        return std::unique_ptr<NetworkSink>(std::move(*sink));
    }
    case TargetKind::Unixgram: {
        auto sink = DatagramSink::unixgram(std::move(name), target.path, options.datagram);
        if (!sink)
            return sink.error();
        return std::unique_ptr<NetworkSink>(std::move(*sink));
    }
    case TargetKind::Http:
    case TargetKind::Https: {
        const bool tls = target.kind == TargetKind::Https;
        auto connection = connect_to(target, options, tls);
        if (!connection)
            return connection.error();
        HttpOptions http;
        http.host = http_host(target.host, target.port, tls);
        http.path = target.path;
        http.batch_lines = options.batch_lines;
        http.batch_ms = options.batch_ms;
        http.headers = options.headers;
        http.content_type = options.content_type;
        return std::unique_ptr<NetworkSink>(
            std::make_unique<HttpSink>(std::move(name), std::move(*connection), std::move(http),
                                       options.retry, std::move(clock)));
    }
    case TargetKind::File:
        break;
    }
    return std::string("not a network target");
}

} // namespace pacely
