#include "output/tls_connection.hpp"

#include <chrono>
#include <exception>
#include <optional>
#include <type_traits>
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
    ~TlsConnection() override { close(); }

    Outcome connect() override {
        // An exception must not leave the module, which may have a C++ runtime of its own.
        try {
            return try_connect();
        } catch (const std::exception& e) {
            close();
            return {make_error_code(boost::system::errc::io_error), true,
                    std::string("TLS failed: ") + e.what()};
        }
    }
    std::size_t write_some(std::span<const asio::const_buffer> bytes,
                           boost::system::error_code& ec) override {
        return stream_->write_some(bytes, ec);
    }
    std::size_t read_some(asio::mutable_buffer bytes, boost::system::error_code& ec) override {
        return stream_->read_some(bytes, ec);
    }
    void close() noexcept override {
        if (!stream_)
            return;
        if (secured_) {
            // A close_notify, and what the server sent meanwhile (TLS 1.3 tickets) read, for a
            // while at most: a socket closed with bytes unread resets the connection, and the
            // server then drops the lines it had not read yet.
            stream_->async_shutdown([](const boost::system::error_code&) {});
            io_.restart();
            io_.run_for(std::chrono::milliseconds(500));
            secured_ = false;
        }
        boost::system::error_code ignored;
        stream_->lowest_layer().close(ignored);
        // A shutdown still waiting ends aborted before its stream goes.
        io_.restart();
        io_.run();
        stream_.reset();
    }

private:
    Outcome try_connect() {
        close();
        stream_.emplace(io_, context_);
        boost::system::error_code ec;
        asio::connect(stream_->lowest_layer(), endpoints_, ec);
        if (ec)
            return {ec};
        SSL* ssl = stream_->native_handle();
        boost::system::error_code not_address;
        (void)asio::ip::make_address(host_, not_address);
        const bool address = !not_address;
        // A name goes in the hello so a server of several names picks this one's certificate.
        if (!address)
            SSL_set_tlsext_host_name(ssl, host_.c_str());
        if (!insecure_) {
            // OpenSSL's own check, so that a failure says which part did not match.
            X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
            if (address)
                X509_VERIFY_PARAM_set1_ip_asc(param, host_.c_str());
            else
                X509_VERIFY_PARAM_set1_host(param, host_.c_str(), host_.size());
        }
        stream_->handshake(ssl::stream_base::client, ec);
        if (!ec) {
            secured_ = true;
            return {};
        }
        std::string reason = "TLS handshake failed: ";
        if (const long verify = SSL_get_verify_result(ssl); !insecure_ && verify != X509_V_OK)
            reason += std::string("the certificate does not verify: ") +
                      X509_verify_cert_error_string(verify);
        else
            reason += ordwell::os_error_text(ec);
        return {ec, true, std::move(reason)};
    }

    asio::io_context io_;
    std::vector<asio::ip::tcp::endpoint> endpoints_;
    std::string host_;
    ssl::context context_;
    bool insecure_;
    bool secured_ = false;
    std::optional<ssl::stream<asio::ip::tcp::socket>> stream_;
};

std::string file_failure(std::string_view setting, const std::string& path,
                         const boost::system::error_code& ec) {
    return "can't use " + std::string(setting) + " " + path + ": " + ordwell::os_error_text(ec);
}

boost::system::result<std::unique_ptr<Connection>, std::string>
open_tls(std::vector<asio::ip::tcp::endpoint> endpoints, std::string host,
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
        const std::string& key =
            options.client_key.empty() ? options.client_cert : options.client_key;
        if (context.use_private_key_file(key, ssl::context::pem, ec); ec)
            return file_failure("client_key", key, ec);
    }
    return std::unique_ptr<Connection>(std::make_unique<TlsConnection>(
        std::move(endpoints), std::move(host), std::move(context), options.insecure));
}

} // namespace

#ifdef PACELY_TLS_MODULE
// The module's one export; see tls_module_function.
extern "C" {
[[gnu::visibility("default")]] boost::system::result<std::unique_ptr<Connection>, std::string>
pacely_tls_connection(std::vector<asio::ip::tcp::endpoint> endpoints, std::string host,
                      const TlsOptions& options) {
    try {
        return open_tls(std::move(endpoints), std::move(host), options);
    } catch (const std::exception& e) {
        return std::string("TLS failed: ") + e.what();
    }
}
}
static_assert(std::is_same_v<decltype(&pacely_tls_connection), TlsConnectionFunction>);
#else
boost::system::result<std::unique_ptr<Connection>, std::string>
tls_connection(std::vector<asio::ip::tcp::endpoint> endpoints, std::string host,
               const TlsOptions& options) {
    return open_tls(std::move(endpoints), std::move(host), options);
}
#endif

} // namespace pacely
