#include "diff/line_diff.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace pacely {
namespace {

// Cells of the table of common lengths at most: past it the middle is one replacement.
constexpr std::size_t table_limit = std::size_t{1} << 22;
constexpr std::size_t context = 3;

// Each line with its LF, the last one without when the text doesn't end in one.
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const std::size_t lf = text.find('\n');
        const std::size_t n = lf == std::string_view::npos ? text.size() : lf + 1;
        lines.push_back(text.substr(0, n));
        text.remove_prefix(n);
    }
    return lines;
}

enum class Op : char { Same = ' ', Gone = '-', Added = '+' };

struct Step {
    Op op;
    std::string_view line;
};

std::vector<Step> script_of(const std::vector<std::string_view>& a,
                            const std::vector<std::string_view>& b) {
    std::size_t head = 0;
    while (head < a.size() && head < b.size() && a[head] == b[head])
        ++head;
    std::size_t tail = 0;
    while (tail < a.size() - head && tail < b.size() - head &&
           a[a.size() - 1 - tail] == b[b.size() - 1 - tail])
        ++tail;
    std::vector<Step> steps;
    for (std::size_t i = 0; i < head; ++i)
        steps.push_back({Op::Same, a[i]});
    const std::size_t n = a.size() - head - tail;
    const std::size_t m = b.size() - head - tail;
    if (n != 0 && m != 0 && (n + 1) * (m + 1) <= table_limit) {
        // lcs[i][j]: the longest common run of lines of a's middle from i and b's from j.
        std::vector<std::uint32_t> lcs((n + 1) * (m + 1), 0);
        const auto at = [&](std::size_t i, std::size_t j) -> std::uint32_t& {
            return lcs[i * (m + 1) + j];
        };
        for (std::size_t i = n; i-- > 0;)
            for (std::size_t j = m; j-- > 0;)
                at(i, j) = a[head + i] == b[head + j] ? at(i + 1, j + 1) + 1
                                                      : std::max(at(i + 1, j), at(i, j + 1));
        std::size_t i = 0, j = 0;
        while (i < n || j < m) {
            if (i < n && j < m && a[head + i] == b[head + j]) {
                steps.push_back({Op::Same, a[head + i]});
                ++i, ++j;
            } else if (i < n && (j == m || at(i + 1, j) >= at(i, j + 1))) {
                // What went comes before what came, as diff(1) shows a change.
                steps.push_back({Op::Gone, a[head + i++]});
            } else {
                steps.push_back({Op::Added, b[head + j++]});
            }
        }
    } else {
        for (std::size_t i = 0; i < n; ++i)
            steps.push_back({Op::Gone, a[head + i]});
        for (std::size_t j = 0; j < m; ++j)
            steps.push_back({Op::Added, b[head + j]});
    }
    for (std::size_t i = a.size() - tail; i < a.size(); ++i)
        steps.push_back({Op::Same, a[i]});
    return steps;
}

// diff(1)'s range: the first line and the count, the count left out when it is 1.
std::string range(std::size_t first, std::size_t count) {
    if (count == 0)
        return std::to_string(first == 0 ? 0 : first - 1) + ",0";
    if (count == 1)
        return std::to_string(first);
    return std::to_string(first) + "," + std::to_string(count);
}

} // namespace

std::string unified_diff(std::string_view old_text, std::string_view new_text,
                         std::string_view old_name, std::string_view new_name) {
    if (old_text == new_text)
        return {};
    const auto a = lines_of(old_text);
    const auto b = lines_of(new_text);
    const auto steps = script_of(a, b);
    std::string out = "--- ";
    out.append(old_name);
    out += "\n+++ ";
    out.append(new_name);
    out += "\n";
    std::size_t k = 0;
    // Line numbers, from 1, of the step at k in each text.
    std::size_t old_line = 1, new_line = 1;
    while (k < steps.size()) {
        // The next change, and the hunk from `context` lines before it to `context` after the
        // last change that lies within twice that of the one before.
        std::size_t change = k;
        while (change < steps.size() && steps[change].op == Op::Same)
            ++change;
        if (change == steps.size())
            break;
        const std::size_t start = change - std::min(context, change - k);
        for (; k < start; ++k)
            ++old_line, ++new_line;
        std::size_t end = change;
        std::size_t same_run = 0;
        for (std::size_t s = change; s < steps.size(); ++s) {
            if (steps[s].op == Op::Same) {
                if (++same_run > 2 * context)
                    break;
            } else {
                same_run = 0;
                end = s + 1;
            }
        }
        end = std::min(steps.size(), end + context);
        std::size_t old_count = 0, new_count = 0;
        for (std::size_t s = start; s < end; ++s) {
            old_count += steps[s].op != Op::Added;
            new_count += steps[s].op != Op::Gone;
        }
        out += "@@ -" + range(old_line, old_count) + " +" + range(new_line, new_count) + " @@\n";
        for (; k < end; ++k) {
            out.push_back(static_cast<char>(steps[k].op));
            out.append(steps[k].line);
            if (steps[k].line.empty() || steps[k].line.back() != '\n')
                out += "\n\\ No newline at end of file\n";
            old_line += steps[k].op != Op::Added;
            new_line += steps[k].op != Op::Gone;
        }
    }
    return out;
}

} // namespace pacely
