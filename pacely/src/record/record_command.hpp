#pragma once

#include <span>
#include <string>

#include "record/record_args.hpp"

namespace pacely {

// The command line `words` make as a POSIX shell reads it back: each word as it stands when it
// needs no quotes, else in single quotes. UTF-8, bytes that are not becoming U+FFFD.
[[nodiscard]] std::string shell_command_line(std::span<const std::string> words);

// Runs `pacely record` with the words after `record`, writing its messages to standard error;
// the exit status: the command's, 128 + N when signal N ended it, 127 when it was not found, 126
// when it was found but could not be run, 1 for a wrong request or a file that can't be created,
// 2 when writing the file failed.
[[nodiscard]] int run_record(std::span<const std::string> words);

// Runs a request as run_record does once the words are read.
[[nodiscard]] int record_command(RecordRequest request);

} // namespace pacely
