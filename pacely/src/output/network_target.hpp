#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/system/result.hpp>

#include "output/datagram_sink.hpp"
#include "output/network_sink.hpp"
#include "output/retry.hpp"
#include "output/socket_sink.hpp"
#include "output/target.hpp"
#include "output/tls_connection.hpp"

namespace pacely {

// The settings of a network target; each kind reads the ones that apply to it.
struct NetworkOptions {
    Framing framing = Framing::Lf;
    RetryPolicy retry;
    DatagramOptions datagram;
    TlsOptions tls;
    std::size_t batch_lines = 500;
    std::uint64_t batch_ms = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string content_type = "application/x-ndjson";
};

// The sink of a tcp, tls, udp, unix, unixgram, http or https target, named `name` (the `to`
// setting as written), its host looked up now. Fails with one line of the reason for a start-up
// error: a host not found, a file of the TLS options unreadable, TLS in a build without it.
[[nodiscard]] boost::system::result<std::unique_ptr<NetworkSink>, std::string>
open_network_sink(std::string name, const Target& target, const NetworkOptions& options,
                  std::unique_ptr<RetryClock> clock = system_retry_clock());

} // namespace pacely
