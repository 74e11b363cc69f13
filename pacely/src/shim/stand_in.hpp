#pragma once

#include <chrono>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "settings/configuration.hpp"

namespace pacely {

// The command pacely stands in for when it was started under another name than its own: the
// file name of its first word, without .exe, when that does not begin with "pacely".
[[nodiscard]] std::optional<std::string> stand_in_name(std::span<const std::string> args);

// What a stand-in does with its call (`args` the whole command line): the settings that play the
// recording that answers it, or, when it is answered already or can't be, the exit status. The
// library comes from PACELY_LIBRARY and the mode from PACELY_MODE; every message goes to
// standard error.
[[nodiscard]] std::variant<PacelyConfig, int> answer_call(const std::string& name,
                                                          std::span<const std::string> args);

} // namespace pacely
