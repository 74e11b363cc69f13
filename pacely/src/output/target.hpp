#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <boost/system/result.hpp>

namespace pacely {

// Where standard-output lines go instead of descriptor 1.
enum class TargetKind { Tcp, Tls, Udp, Unix, Unixgram, Http, Https, File };

// A `to` setting read apart: the host and port of a network target (the host without the
// brackets of an IPv6 address), the path of an HTTP target, or the path of a socket or file.
struct Target {
    TargetKind kind = TargetKind::Tcp;
    std::string host;
    std::uint16_t port = 0;
    std::string path;
    friend bool operator==(const Target&, const Target&) = default;
};

// "tcp://HOST:PORT", "tls://HOST:PORT", "udp://HOST:PORT", "http://HOST[:PORT]/PATH",
// "https://HOST[:PORT]/PATH", "unix:PATH", "unixgram:PATH" or "file:PATH"; HOST is a name, an IPv4
// address or an IPv6 address in brackets. Fails with the reason, for a message that names the
// setting and its value.
[[nodiscard]] boost::system::result<Target, std::string> parse_target(std::string_view text);

// Whether lines to this kind of target go over a connection, of which there may be several.
[[nodiscard]] bool connects(TargetKind kind) noexcept;

// The scheme's name as written, e.g. "tcp".
[[nodiscard]] std::string_view scheme_of(TargetKind kind) noexcept;

} // namespace pacely
