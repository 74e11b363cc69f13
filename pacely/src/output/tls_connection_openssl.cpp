/*
 * Makes blocking TLS client connections with OpenSSL through Boost.Asio. tls_connection() puts the
 * verification mode and the certificate files into one context, so a file that can't be read fails
 * before any network traffic. The connection owns that context and makes a new stream from it at
 * each connect(), which does the TCP connect, the name setup and the handshake in that order.
 * Reads and writes go through that stream, so they need a connect() that succeeded and no close()
 * since.
 */
#include "output/tls_connection.hpp"

#include <optional>
#include <utility>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ssl.hpp>

#include <ordwell/os_error.hpp>

namespace pacely {
namespace {

namespace asio = boost::asio;
namespace ssl = asio::ssl;

class TlsConnection final : public Connection {
public:
    TlsConnection(std::vector<asio::ip::tcp::endpoint> endpoints, std::string host,
                  ssl::context context, bool insecure)
        : endpoints_(std::move(endpoints)), host_(std::move(host)), context_(std::move(context)),
          insecure_(insecure) {}

    Outcome connect() override {
        // An SSL object holds the state of one session, so each attempt drops the old stream and
        // starts with a fresh one.
        close();
        stream_.emplace(blocking_io(), context_);
        boost::system::error_code ec;
        asio::connect(stream_->lowest_layer(), endpoints_, ec);
        if (ec)
            return {ec};
        SSL* ssl = stream_->native_handle();
        // Parsing is only a test here: a host that doesn't parse as an IP address is taken as a
        // name. SNI carries names only, and a certificate lists addresses apart from names, so the
        // two cases part below.
        boost::system::error_code not_address;
        (void)asio::ip::make_address(host_, not_address);
        const bool address = !not_address;
        // A name goes in the hello so a server of several names picks this one's certificate.
        if (!address)
            SSL_set_tlsext_host_name(ssl, host_.c_str());
        // Has to be set before the handshake, since OpenSSL compares the name or address while it
        // verifies the chain.
        if (!insecure_) {
            // OpenSSL's own check, so that a failure says which part did not match.
            X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
            if (address)
                X509_VERIFY_PARAM_set1_ip_asc(param, host_.c_str());
            else
                X509_VERIFY_PARAM_set1_host(param, host_.c_str(), host_.size());
        }
        stream_->handshake(ssl::stream_base::client, ec);
        if (!ec)
            return {};
        std::string reason = "TLS handshake failed: ";
        // OpenSSL records a verify result even when verification is off, so an insecure connection
        // skips it and reports the plain handshake error.
        if (const long verify = SSL_get_verify_result(ssl); !insecure_ && verify != X509_V_OK)
            reason += std::string("the certificate does not verify: ") +
                      X509_verify_cert_error_string(verify);
        else
            reason += ordwell::os_error_text(ec);
        return {ec, true, std::move(reason)};
    }
    std::size_t write_some(std::span<const asio::const_buffer> bytes,
                           boost::system::error_code& ec) override {
        return stream_->write_some(bytes, ec);
    }
    std::size_t read_some(asio::mutable_buffer bytes, boost::system::error_code& ec) override {
        return stream_->read_some(bytes, ec);
    }
    void close() noexcept override {
        // Nothing to do before the first connect() or after an earlier close(), so calling it
        // again does no harm.
        if (!stream_)
            return;
        boost::system::error_code ignored;
        // Closes the TCP socket directly, with no TLS shutdown exchange that could block on the
        // peer.
        stream_->lowest_layer().close(ignored);
        stream_.reset();
    }

private:
    std::vector<asio::ip::tcp::endpoint> endpoints_;
    std::string host_;
    // Keeps the loaded certificates and key, so a reconnect doesn't read the option files again.
    ssl::context context_;
    bool insecure_;
    std::optional<ssl::stream<asio::ip::tcp::socket>> stream_;
};

std::string file_failure(std::string_view setting, const std::string& path,
                         const boost::system::error_code& ec) {
    return "can't use " + std::string(setting) + " " + path + ": " + ordwell::os_error_text(ec);
}

} // namespace

bool tls_available() noexcept {
    return true;
}

boost::system::result<std::unique_ptr<Connection>, std::string>
tls_connection(std::vector<asio::ip::tcp::endpoint> endpoints, std::string host,
               const TlsOptions& options) {
    ssl::context context(ssl::context::tls_client);
    boost::system::error_code ec;
    if (options.insecure) {
        context.set_verify_mode(ssl::verify_none);
    } else {
        context.set_verify_mode(ssl::verify_peer);
        if (!options.ca_file.empty()) {
            if (context.load_verify_file(options.ca_file, ec); ec)
                return file_failure("ca_file", options.ca_file, ec);
        } else if (context.set_default_verify_paths(ec); ec) {
            return "can't load the system's certificates: " + ordwell::os_error_text(ec);
        }
    }
    if (!options.client_cert.empty()) {
        if (context.use_certificate_chain_file(options.client_cert, ec); ec)
            return file_failure("client_cert", options.client_cert, ec);
        // One PEM file may hold both the certificate and its key, so without client_key the key is
        // looked for in client_cert.
        const std::string& key =
            options.client_key.empty() ? options.client_cert : options.client_key;
        if (context.use_private_key_file(key, ssl::context::pem, ec); ec)
            return file_failure("client_key", key, ec);
    }
    return std::unique_ptr<Connection>(std::make_unique<TlsConnection>(
        std::move(endpoints), std::move(host), std::move(context), options.insecure));
}

} // namespace pacely
