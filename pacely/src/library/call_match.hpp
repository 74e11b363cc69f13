#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pacely {

// Whether `text` matches the glob `pattern`: `*` stands for any run of characters, `?` for one
// character (a UTF-8 sequence), `\` takes the next character as it is; everything else matches
// itself.
[[nodiscard]] bool glob_match(std::string_view pattern, std::string_view text);

// Whether `args` match `patterns`, one glob an argument, a pattern of just `**` standing for any
// number of arguments, none included.
[[nodiscard]] bool args_match(std::span<const std::string> patterns,
                              std::span<const std::string> args);

// The call as a shell line: the command, then each argument, in single quotes when it is empty
// or holds anything a shell would read otherwise, and as $'...' with \xhh for its bytes when it
// is not UTF-8.
[[nodiscard]] std::string call_text(std::string_view command, std::span<const std::string> args);

// The command a program's word names: its file name, without a final .exe in any case.
[[nodiscard]] std::string command_name(std::string_view word);

// One argument list a call is held up against: a recording's arguments or its patterns.
struct CallShape {
    std::span<const std::string> words;
    bool patterns = false;
};

// The closest of `shapes` to `args` and where it first differs.
struct Nearest {
    std::size_t index = 0;
    // Counting the arguments from 1.
    std::size_t differs_at = 0;
};

// The shape that agrees with `args` for the most leading arguments, then the one nearest in
// length, then the first; none when `shapes` is empty.
[[nodiscard]] std::optional<Nearest> nearest_call(std::span<const CallShape> shapes,
                                                  std::span<const std::string> args);

} // namespace pacely
