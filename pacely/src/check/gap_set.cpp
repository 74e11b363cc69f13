/*
 * Keeps the seen numbers as disjoint runs in a map, with at least one unseen number between
 * neighbours. Inserting extends, joins or adds runs to keep that rule, and the lookups and the gap
 * walk rely on it. The iterator to the run touched last lets a number that continues that run skip
 * the search.
 */
#include "check/gap_set.hpp"

#include <limits>

namespace pacely {

bool GapSet::insert(std::uint64_t n) {
    constexpr std::uint64_t top = std::numeric_limits<std::uint64_t>::max();
    // The usual case: the number after the run touched last, with no run just above it.
    if (recent_ && (*recent_)->second != top && n == (*recent_)->second + 1) {
        const auto next = std::next(*recent_);
        if (next == runs_.end() || next->first > n + 1 || n == top) {
            (*recent_)->second = n;
            ++size_;
            return true;
        }
    }
    auto above = runs_.upper_bound(n);
    if (above != runs_.begin()) {
        const auto below = std::prev(above);
        if (below->second >= n)
            return false;
        if (below->second + 1 == n) {
            below->second = n;
            // Filling a one-number gap joins both neighbours: with runs 1-3 and 5-8, inserting 4
            // leaves 1-8. The erased run may be the remembered one, so recent_ must be set
            // afterwards.
            if (above != runs_.end() && n != top && above->first == n + 1) {
                below->second = above->second;
                runs_.erase(above);
            }
            recent_ = below;
            ++size_;
            return true;
        }
    }
    // A run's first number is its map key, so growing downwards means replacing the entry.
    if (above != runs_.end() && n != top && above->first == n + 1) {
        const std::uint64_t last = above->second;
        runs_.erase(above);
        recent_ = runs_.emplace(n, last).first;
    } else {
        recent_ = runs_.emplace_hint(above, n, n);
    }
    ++size_;
    return true;
}

bool GapSet::contains(std::uint64_t n) const {
    auto above = runs_.upper_bound(n);
    if (above == runs_.begin())
        return false;
    return std::prev(above)->second >= n;
}

std::optional<std::uint64_t> GapSet::highest() const {
    if (runs_.empty())
        return std::nullopt;
    return runs_.rbegin()->second;
}

GapSet::Missing GapSet::missing(std::uint64_t last, std::size_t most) const {
    Missing gaps;
    const auto add = [&](std::uint64_t first, std::uint64_t end) {
        gaps.count += end - first + 1;
        if (gaps.ranges.size() < most)
            gaps.ranges.emplace_back(first, end);
        else
            ++gaps.more_ranges;
    };
    std::uint64_t next = 0;
    bool done = false;
    for (const auto& [first, end] : runs_) {
        if (first > last)
            break;
        if (first > next)
            add(next, first - 1);
        if (end >= last) {
            done = true;
            break;
        }
        // Cannot wrap, since end is below last here. Runs 0-2 and 5-6 with last 9 give gaps 3-4
        // and 7-9, count 5.
        next = end + 1;
    }
    if (!done)
        add(next, last);
    return gaps;
}

} // namespace pacely
