#include "output/target.hpp"

#include <array>
#include <charconv>
#include <optional>
#include <utility>

namespace pacely {
namespace {

using Fail = std::string;

struct Scheme {
    std::string_view prefix;
    TargetKind kind;
};
constexpr std::array<Scheme, 8> schemes{{{"tcp://", TargetKind::Tcp},
                                         {"tls://", TargetKind::Tls},
                                         {"udp://", TargetKind::Udp},
                                         {"http://", TargetKind::Http},
                                         {"https://", TargetKind::Https},
                                         {"unix:", TargetKind::Unix},
                                         {"unixgram:", TargetKind::Unixgram},
                                         {"file:", TargetKind::File}}};

// HOST:PORT, or HOST alone when the scheme has a default port (not 0).
boost::system::result<void, Fail> read_authority(std::string_view text, Target& target,
                                                 std::uint16_t default_port) {
    std::string_view host = text;
    std::optional<std::string_view> port_text;
    if (text.starts_with('[')) {
        const auto close = text.find(']');
        if (close == std::string_view::npos)
            return Fail("an IPv6 address goes in brackets: [::1]:514");
        host = text.substr(1, close - 1);
        const std::string_view rest = text.substr(close + 1);
        if (!rest.empty() && !rest.starts_with(':'))
            return Fail("expected :PORT after the address");
        if (!rest.empty())
            port_text = rest.substr(1);
    } else if (const auto colon = text.rfind(':'); colon != std::string_view::npos) {
        if (text.find(':') != colon)
            return Fail("an IPv6 address goes in brackets: [::1]:514");
        host = text.substr(0, colon);
        port_text = text.substr(colon + 1);
    }
    if (host.empty())
        return Fail("no host");
    if (host.find_first_of(" /?#@[]") != std::string_view::npos)
        return Fail("the host holds a character no host name has");
    target.host = std::string(host);
    if (!port_text) {
        if (default_port == 0)
            return Fail("no port");
        target.port = default_port;
        return {};
    }
    unsigned port = 0;
    const auto* end = port_text->data() + port_text->size();
    const auto r = std::from_chars(port_text->data(), end, port);
    if (port_text->empty() || r.ec != std::errc{} || r.ptr != end || port == 0 || port > 65535)
        return Fail("the port is not a number from 1 to 65535");
    target.port = static_cast<std::uint16_t>(port);
    return {};
}

} // namespace

boost::system::result<Target, std::string> parse_target(std::string_view text) {
    const Scheme* scheme = nullptr;
    for (const auto& s : schemes)
        if (text.starts_with(s.prefix))
            scheme = &s;
    if (scheme == nullptr)
        return Fail("unknown scheme: expected tcp://, tls://, udp://, http://, https://, unix:, "
                    "unixgram: or file:");
    Target target;
    target.kind = scheme->kind;
    const std::string_view rest = text.substr(scheme->prefix.size());
    switch (target.kind) {
    case TargetKind::Unix:
    case TargetKind::Unixgram:
    case TargetKind::File:
        if (rest.empty())
            return Fail("no path");
        if (rest.find('\0') != std::string_view::npos)
            return Fail("the path holds a NUL");
        target.path = std::string(rest);
        return target;
    case TargetKind::Http:
    case TargetKind::Https: {
        const auto slash = rest.find('/');
        const std::string_view authority = rest.substr(0, slash);
        target.path = slash == std::string_view::npos ? "/" : std::string(rest.substr(slash));
        if (auto r = read_authority(authority, target, target.kind == TargetKind::Http ? 80 : 443);
            !r)
            return r.error();
        return target;
    }
    case TargetKind::Tcp:
    case TargetKind::Tls:
    case TargetKind::Udp:
        if (rest.find('/') != std::string_view::npos)
            return Fail("expected HOST:PORT and nothing after it");
        if (auto r = read_authority(rest, target, 0); !r)
            return r.error();
        return target;
    }
    return Fail("unknown scheme");
}

bool connects(TargetKind kind) noexcept {
    return kind == TargetKind::Tcp || kind == TargetKind::Tls || kind == TargetKind::Unix ||
           kind == TargetKind::Http || kind == TargetKind::Https;
}

std::string_view scheme_of(TargetKind kind) noexcept {
    for (const auto& s : schemes)
        if (s.kind == kind) {
            std::string_view name = s.prefix;
            return name.substr(0, name.find(':'));
        }
    return {};
}

} // namespace pacely
