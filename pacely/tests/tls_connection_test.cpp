/*
 * Sends lines through tls_connection to real TLS servers on loopback, with certificates made on
 * the spot by the openssl command. The first two tests start a server, build a connection from its
 * endpoint, a host name and TlsOptions, and hand it to a sink that writes the lines. The sink sits
 * in an inner scope so that it is gone before the test looks at what the peer received. The retry
 * clock is a fake that gets a vector for the waits. The last test needs no server, as it fails on
 * the options alone.
 */
#include "output/tls_connection.hpp"

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <gtest/gtest.h>

#include "http_test_peer.hpp"
#include "output/http_sink.hpp"
#include "output/socket_sink.hpp"
#include "socket_test_support.hpp"

namespace pacely {
namespace {

namespace asio = boost::asio;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using std::chrono::milliseconds;

// A self-signed certificate for localhost and 127.0.0.1 and its key, made by openssl req.
struct Certificate {
    // Both are paths of PEM files, not their contents.
    std::string cert;
    std::string key;
};
// Two stems give two certificates with the same names in them but different keys, so neither
// vouches for the other.
Certificate make_certificate(const testing::SocketFolder& folder, const std::string& stem) {
    Certificate made{folder.file(stem + ".crt"), folder.file(stem + ".key")};
    // The paths stand in single quotes for the shell, so the folder's path must not contain one.
    // With stderr dropped, a failure shows only as a nonzero status and the printed command.
    const std::string command =
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 "
        "-subj /CN=localhost -addext subjectAltName=DNS:localhost,IP:127.0.0.1 -keyout '" +
        made.key + "' -out '" + made.cert + "' 2>/dev/null";
    // An ASSERT can't be used in a function that returns a value, so the test goes on after a
    // failure here.
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return made;
}

// A TLS server on loopback that takes one connection and reads it to its end.
class TlsPeer {
public:
    // Port 0 lets the system pick a free port, which endpoints() then reports. The acceptor is
    // already listening when the constructor returns, so a client may connect before the thread
    // reaches accept().
    explicit TlsPeer(const Certificate& certificate)
        : acceptor_(io_, tcp::endpoint(asio::ip::address_v4::loopback(), 0)) {
        context_.use_certificate_chain_file(certificate.cert);
        context_.use_private_key_file(certificate.key, ssl::context::pem);
        thread_ = std::thread([this] {
            ssl::stream<tcp::socket> stream(io_, context_);
            boost::system::error_code ec;
            acceptor_.accept(stream.lowest_layer(), ec);
            // A failed handshake leaves `ec` set, which skips the read loop and keeps received_
            // empty.
            if (!ec)
                stream.handshake(ssl::stream_base::server, ec);
            char buffer[4096];
            while (!ec) {
                // The client's close arrives as an error and ends the loop; a failed read returns
                // 0, so the append after it adds nothing.
                const std::size_t n = stream.read_some(asio::buffer(buffer), ec);
                received_.append(buffer, n);
            }
        });
    }
    ~TlsPeer() { join(); }
    std::vector<tcp::endpoint> endpoints() const { return {acceptor_.local_endpoint()}; }
    // Joining first means the thread has finished with received_, so no lock is needed. It blocks
    // until the client has connected and closed, so call it after the sink is gone.
    const std::string& received() {
        join();
        return received_;
    }

private:
    void join() {
        // received() may have joined already when the destructor comes here, and joining twice
        // would throw.
        if (thread_.joinable())
            thread_.join();
    }
    // Declared before the acceptor, which is built on it.
    asio::io_context io_;
    ssl::context context_{ssl::context::tls_server};
    tcp::acceptor acceptor_;
    std::string received_;
    std::thread thread_;
};

struct TlsCase {
    const char* what;
    // The name to verify, not where to connect: the endpoints come from the peer, so "other.test"
    // is never looked up.
    std::string host;
    bool own_ca;
    bool insecure;
    // Empty when the lines go through.
    std::string reason;
};

TEST(TlsConnection, VerifiesTheChainAndTheNameAndNeverRetriesAFailedHandshake) {
    testing::SocketFolder folder;
    const Certificate server = make_certificate(folder, "server");
    const Certificate stranger = make_certificate(folder, "stranger");
    const TlsCase cases[] = {
        {"verified by name", "localhost", true, false, ""},
        {"verified by address", "127.0.0.1", true, false, ""},
        {"another name", "other.test", true, false,
         "TLS handshake failed: the certificate does not verify: hostname mismatch"},
        {"another ca", "localhost", false, false,
         "TLS handshake failed: the certificate does not verify: self-signed certificate"},
        {"insecure", "other.test", false, true, ""},
    };
    for (const auto& c : cases) {
        // A new peer for each case, as one takes a single connection.
        TlsPeer peer(server);
        TlsOptions options;
        // The stranger's certificate is a readable CA file that did not sign the server's, so the
        // failure comes from verifying and not from loading.
        options.ca_file = c.own_ca ? server.cert : stranger.cert;
        options.insecure = c.insecure;
        auto connection = tls_connection(peer.endpoints(), c.host, options);
        ASSERT_TRUE(connection) << connection.error();
        std::vector<milliseconds> waits;
        {
            SocketSink sink("tls://" + c.host, std::move(*connection), Framing::OctetCount,
                            RetryPolicy{}, std::make_unique<testing::FakeRetryClock>(&waits));
            const auto ec = sink.write_line("", "secret");
            EXPECT_EQ(!ec, c.reason.empty()) << c.what;
            EXPECT_EQ(sink.reason(), c.reason) << c.what;
        }
        // Octet counting puts the length first: "secret" has 6 bytes, hence "6 secret". In the
        // refused cases not a byte of the line may reach the server.
        EXPECT_EQ(peer.received(), c.reason.empty() ? "6 secret" : "") << c.what;
        // No wait means that no retry was scheduled, even where the handshake failed.
        EXPECT_TRUE(waits.empty()) << c.what;
    }
}

TEST(TlsConnection, CarriesHttpsRequests) {
    testing::SocketFolder folder;
    const Certificate server = make_certificate(folder, "server");
    ssl::context context(ssl::context::tls_server);
    context.use_certificate_chain_file(server.cert);
    context.use_private_key_file(server.key, ssl::context::pem);
    using Stream = ssl::stream<tcp::socket>;
    // The first callable wraps the accepted socket in TLS and the second does the server's
    // handshake, returning whether it worked.
    testing::HttpPeer<Stream> peer([&](tcp::socket s) { return Stream(std::move(s), context); },
                                   [](Stream& s) {
                                       boost::system::error_code ec;
                                       s.handshake(ssl::stream_base::server, ec);
                                       return !ec;
                                   },
                                   1, {502});
    TlsOptions tls;
    tls.ca_file = server.cert;
    auto connection = tls_connection({tcp::endpoint(asio::ip::address_v4::loopback(), peer.port())},
                                     "localhost", tls);
    ASSERT_TRUE(connection) << connection.error();
    HttpOptions options;
    options.host = http_host("localhost", peer.port(), true);
    // The second line fills the batch, so both go out in one request during that write.
    options.batch_lines = 2;
    std::vector<milliseconds> waits;
    {
        HttpSink sink("https://localhost", std::move(*connection), options, RetryPolicy{},
                      std::make_unique<testing::FakeRetryClock>(&waits));
        EXPECT_FALSE(sink.write_line("", "one"));
        EXPECT_FALSE(sink.write_line("", "two"));
        // The batch was sent twice, once answered 502 and once 200, yet its two lines count once.
        EXPECT_EQ(sink.counters().lines_sent, 2u);
        EXPECT_EQ(sink.counters().statuses,
                  (std::map<unsigned, std::uint64_t>{{200, 1}, {502, 1}}));
    }
    const auto& seen = peer.seen();
    ASSERT_EQ(seen.size(), 2u);
    // The repeated request must carry the whole batch again.
    EXPECT_EQ(seen[1].body, "one\ntwo\n");
    EXPECT_EQ(seen[1].host, "localhost:" + std::to_string(peer.port()));
}

TEST(TlsConnection, RefusesAnUnreadableCaFile) {
    testing::SocketFolder folder;
    TlsOptions options;
    options.ca_file = folder.file("missing.pem");
    // No endpoints are needed, since the file is refused when the connection is built, before any
    // connecting.
    const auto connection = tls_connection({}, "localhost", options);
    ASSERT_FALSE(connection);
    // rfind from position 0 checks only the start; the text after the colon is the cause and is
    // left open.
    EXPECT_EQ(connection.error().rfind("can't use ca_file " + options.ca_file + ": ", 0), 0u)
        << connection.error();
}

} // namespace
} // namespace pacely
