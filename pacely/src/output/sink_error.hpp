#pragma once

#include <string>
#include <string_view>

#include <boost/system/error_code.hpp>

namespace pacely {

// Failures of a network sink that are not the OS's.
enum class SinkErrc {
    datagram_too_long = 1,
    http_status,
    tls_unavailable,
};

[[nodiscard]] const boost::system::error_category& sink_category() noexcept;
[[nodiscard]] boost::system::error_code make_error_code(SinkErrc e) noexcept;

// The one warning on standard error of a TLS target that is not verified.
[[nodiscard]] std::string insecure_warning(std::string_view target);

} // namespace pacely

template <> struct boost::system::is_error_code_enum<pacely::SinkErrc> : std::true_type {};
