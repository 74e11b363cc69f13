#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include <boost/system/result.hpp>

#include "diff/cast_file.hpp"
#include "text/redaction.hpp"

namespace pacely {

// A command run again through the recorder: the event lines it wrote and the same as events.
struct FreshRun {
    std::int64_t unix_seconds = 0;
    std::string lines;
    std::vector<CastEvent> events;
};

// Runs `command` (its first word a path, or a name looked up on PATH) through the recorder,
// passing nothing on, its text redacted with `redaction`. The "i" events of `input` are written
// to its standard input at their times, each recorded as it goes, an empty one closing it (else
// it closes at the time of the last event); with none the command's input is a pipe closed at
// once. Fails with the OS's error when the command can't be started.
[[nodiscard]] boost::system::result<FreshRun> rerun_command(std::span<const std::string> command,
                                                            const std::vector<CastEvent>& input,
                                                            const Redaction& redaction);

} // namespace pacely
