#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace pacely {

// The real command `name` stands for: the next program of that name on PATH after the folder of
// the shim `first_word` started (its folder, or when it has none the first folder holding a shim
// of that name), never a shim of pacely; none when there is no such program.
[[nodiscard]] std::optional<std::filesystem::path> real_program(const std::string& name,
                                                                std::string_view first_word);

// The first program `name` on PATH that starts neither pacely nor any of `passed`; none when
// there is no such program.
[[nodiscard]] std::optional<std::filesystem::path>
real_program_past(const std::string& name, std::span<const std::filesystem::path> passed);

} // namespace pacely
