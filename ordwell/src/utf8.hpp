#pragma once

#include <string>
#include <string_view>

namespace ordwell::detail {

// `bytes` with every maximal invalid UTF-8 subsequence replaced by one U+FFFD; valid UTF-8
// comes back unchanged.
[[nodiscard]] std::string decode_utf8_lossy(std::string_view bytes);

} // namespace ordwell::detail
