#pragma once

#include <string>
#include <string_view>

namespace pacely {

// The unified diff of two texts by lines, three lines of context, under `---`/`+++` lines naming
// `old_name` and `new_name`; empty when the texts are equal. A last line without LF is marked as
// diff(1) marks it. Texts too long to compare line by line at reasonable cost come out as one
// hunk replacing all of the one by the other, past their common first and last lines.
[[nodiscard]] std::string unified_diff(std::string_view old_text, std::string_view new_text,
                                       std::string_view old_name, std::string_view new_name);

} // namespace pacely
