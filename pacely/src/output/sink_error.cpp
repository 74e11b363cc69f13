#include "output/sink_error.hpp"

#include <string>

namespace pacely {
namespace {

class SinkCategory final : public boost::system::error_category {
public:
    const char* name() const noexcept override { return "pacely.sink"; }
    std::string message(int code) const override {
        switch (static_cast<SinkErrc>(code)) {
        case SinkErrc::datagram_too_long:
            return "the line is longer than max_datagram";
        case SinkErrc::http_status:
            return "the server answered with a status outside 2xx";
        case SinkErrc::tls_unavailable:
            return "TLS is not available in this build";
        }
        return "unknown sink error";
    }
};

} // namespace

const boost::system::error_category& sink_category() noexcept {
    static const SinkCategory category;
    return category;
}

boost::system::error_code make_error_code(SinkErrc e) noexcept {
    return {static_cast<int>(e), sink_category()};
}

std::string insecure_warning(std::string_view target) {
    return "pacely: " + std::string(target) +
           ": insecure is set: the server's certificate is not "
           "checked";
}

} // namespace pacely
