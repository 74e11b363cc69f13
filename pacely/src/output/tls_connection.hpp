#pragma once

#include <memory>
#include <string>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/system/result.hpp>

#include "output/connection.hpp"

namespace pacely {

// How a TLS connection checks its server and shows itself.
struct TlsOptions {
    // The certificates to verify against; empty: the system's store.
    std::string ca_file;
    // No verification at all, neither of the chain nor of the name.
    bool insecure = false;
    std::string client_cert;
    std::string client_key;
};

// A TLS connection to `host` at the first of `endpoints` that answers, sending the name (SNI) and,
// unless insecure, checking the chain and that the certificate is for `host`. A handshake that
// fails is final. Fails with the reason when a file of the options can't be read, or when this
// build has no TLS.
[[nodiscard]] boost::system::result<std::unique_ptr<Connection>, std::string>
tls_connection(std::vector<boost::asio::ip::tcp::endpoint> endpoints, std::string host,
               const TlsOptions& options);

// The name under which the module that holds OpenSSL exports tls_connection(): loaded by the
// first run that has a TLS target, so that no other run pays for loading OpenSSL.
inline constexpr const char* tls_module_function = "pacely_tls_connection";
using TlsConnectionFunction = decltype(&tls_connection);

} // namespace pacely
