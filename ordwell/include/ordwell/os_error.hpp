#pragma once

#include <string>

#include <boost/system/error_code.hpp>

namespace ordwell {

// The OS's description of the error without the line end and the one full stop that Windows'
// and some C runtimes' texts end with, so that a message reads alike on every platform.
[[nodiscard]] std::string os_error_text(const boost::system::error_code& ec);

} // namespace ordwell
