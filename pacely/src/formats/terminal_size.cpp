/*
 * Converts a terminal's size to and from its COLSxROWS text, refusing the whole text when either
 * side fails.
 */
#include "formats/terminal_size.hpp"

namespace pacely {
namespace {

constexpr int largest_side = 9999;

std::optional<int> side(std::string_view digits) {
    // Four digits at most keep `n` far from overflowing. Leading zeros count towards them: "0080"
    // is 80, "00080" is refused.
    if (digits.empty() || digits.size() > 4)
        return std::nullopt;
    int n = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9')
            return std::nullopt;
        n = n * 10 + (c - '0');
    }
    if (n < 1 || n > largest_side)
        return std::nullopt;
    return n;
}

} // namespace

std::optional<platform::TerminalSize> parse_terminal_size(std::string_view text) {
    // A second 'x' lands in the rows, where it is refused as a non-digit.
    const auto x = text.find('x');
    if (x == std::string_view::npos)
        return std::nullopt;
    const auto cols = side(text.substr(0, x));
    const auto rows = side(text.substr(x + 1));
    if (!cols || !rows)
        return std::nullopt;
    return platform::TerminalSize{*cols, *rows};
}

std::string terminal_size_text(platform::TerminalSize size) {
    return std::to_string(size.cols) + "x" + std::to_string(size.rows);
}

} // namespace pacely
