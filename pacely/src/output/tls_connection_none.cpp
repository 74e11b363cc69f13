/*
 * Answers each tls_connection() call with the same failure text and ignores the arguments, so no
 * connection is made.
 */
#include "output/tls_connection.hpp"

namespace pacely {

boost::system::result<std::unique_ptr<Connection>, std::string>
tls_connection(std::vector<boost::asio::ip::tcp::endpoint>, std::string, const TlsOptions&) {
    return std::string("TLS is not available in this build, which was made without OpenSSL (as the "
                       "Windows build is)");
}

} // namespace pacely
