#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include <boost/system/error_code.hpp>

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

// After the playback that answered the call failed with `failure`: when it is a turn whose
// input matched no turn (it differed, ended or did not come), the call counts as a miss in the
// library's state, which `pacely verify` lists; in new mode (`transcript` holding the input the
// playback read) a turn whose input differed or ended is recorded anew instead, the real command
// given that input and then the rest, and its exit status comes back. Messages go to standard
// error.
[[nodiscard]] std::optional<int> playback_failed(const std::string& name,
                                                 std::span<const std::string> args,
                                                 const boost::system::error_code& failure,
                                                 const std::shared_ptr<std::string>& transcript);

} // namespace pacely
