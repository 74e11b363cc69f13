#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <boost/json/object.hpp>

#include "library/library.hpp"

namespace pacely {

// The file of a library that check mode appends a line to for each call whose real command
// answered otherwise than its recording.
[[nodiscard]] std::filesystem::path drift_path(const std::filesystem::path& dir);

// Runs `command` (the real program, then the call's own arguments) with the recorded input of
// the recording `file` of the library `dir`, and when it answers otherwise appends one line to
// the library's drift file: {"recording", "command", "args" (`shown_args`, redacted as the
// library holds them), "differs" (what: "stdout", "stderr", "end", "turns", or "not found"
// without a `command`), "stdout", "stderr" (the diffs), "end"}. The line is appended whole under
// the library's lock. Fails when the recording can't be read, the command can't start or the
// line can't be written.
[[nodiscard]] LibraryResult<void> check_call(const std::filesystem::path& dir,
                                             const std::string& file,
                                             const std::optional<std::vector<std::string>>& command,
                                             const std::string& call_command,
                                             std::span<const std::string> shown_args);

// The lines of the library's drift file, each as its object; lines that are not objects are
// skipped. Empty when there is no file. Call it while holding the lock.
[[nodiscard]] LibraryResult<std::vector<boost::json::object>>
read_drift(const std::filesystem::path& dir);

// The drift lines as `pacely verify --drift` lists them: one line a call, "drift: FILE: CALL:
// WHAT", or a line saying there is none.
[[nodiscard]] std::string drift_text(const std::vector<boost::json::object>& lines);

// The same as one JSON object, {"drift": [...]}, with its LF.
[[nodiscard]] std::string drift_json(const std::vector<boost::json::object>& lines);

} // namespace pacely
