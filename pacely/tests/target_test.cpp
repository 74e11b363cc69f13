/*
 * Runs a table of target texts through parse_target and checks each outcome whole: the parsed
 * Target, or the exact error message. One loop serves both kinds of row, and the row's error text
 * decides which is expected. Messages are compared in full, so rewording one in the parser means
 * changing its row here too.
 */
#include "output/target.hpp"

#include <string>

#include <gtest/gtest.h>

namespace pacely {
namespace {

// An empty `error` means that `text` must parse to `target`. Otherwise `target` stays default and
// is not compared.
struct TargetCase {
    std::string text;
    std::string error;
    Target target;
};

TEST(ParseTarget, EveryFormAndWhatIsWrongWithTheRest) {
    // The rows fix the defaults too: http without a port gets 80 and without a path "/", https
    // gets 443, while tcp without a port is an error. An IPv6 host loses its brackets, and a query
    // stays in the path.
    const TargetCase cases[] = {
        {"tcp://127.0.0.1:514", "", {TargetKind::Tcp, "127.0.0.1", 514, ""}},
        {"tcp://[::1]:6514", "", {TargetKind::Tcp, "::1", 6514, ""}},
        {"tls://logs.example:6514", "", {TargetKind::Tls, "logs.example", 6514, ""}},
        {"udp://localhost:514", "", {TargetKind::Udp, "localhost", 514, ""}},
        {"http://127.0.0.1:8080/ingest", "", {TargetKind::Http, "127.0.0.1", 8080, "/ingest"}},
        {"http://collector", "", {TargetKind::Http, "collector", 80, "/"}},
        {"https://[::1]/v1/logs?x=1", "", {TargetKind::Https, "::1", 443, "/v1/logs?x=1"}},
        {"unix:/run/app.sock", "", {TargetKind::Unix, "", 0, "/run/app.sock"}},
        {"unixgram:/dev/log", "", {TargetKind::Unixgram, "", 0, "/dev/log"}},
        {"file:logs/app.log", "", {TargetKind::File, "", 0, "logs/app.log"}},
        {"tcp://127.0.0.1", "no port", {}},
        {"tcp://:514", "no host", {}},
        {"tcp://127.0.0.1:0", "the port is not a number from 1 to 65535", {}},
        {"tcp://127.0.0.1:65536", "the port is not a number from 1 to 65535", {}},
        {"tcp://127.0.0.1:5x", "the port is not a number from 1 to 65535", {}},
        {"tcp://::1:514", "an IPv6 address goes in brackets: [::1]:514", {}},
        {"tcp://[::1:514", "an IPv6 address goes in brackets: [::1]:514", {}},
        {"tcp://[::1]514", "expected :PORT after the address", {}},
        {"tcp://127.0.0.1:514/x", "expected HOST:PORT and nothing after it", {}},
        {"tcp://a b:514", "the host holds a character no host name has", {}},
        {"file:", "no path", {}},
        {"ftp://x:21",
         "unknown scheme: expected tcp://, tls://, udp://, http://, https://, unix:, unixgram: or "
         "file:",
         {}},
        {"127.0.0.1:514",
         "unknown scheme: expected tcp://, tls://, udp://, http://, https://, unix:, unixgram: or "
         "file:",
         {}},
    };
    for (const auto& c : cases) {
        const auto got = parse_target(c.text);
        if (c.error.empty()) {
            // A wrong kind of outcome ends the test here, because the next line reads the value,
            // which exists only on success.
            ASSERT_TRUE(got) << c.text << ": " << got.error();
            EXPECT_EQ(*got, c.target) << c.text;
        } else {
            ASSERT_FALSE(got) << c.text;
            EXPECT_EQ(got.error(), c.error) << c.text;
        }
    }
}

} // namespace
} // namespace pacely
