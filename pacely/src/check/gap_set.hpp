#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <utility>
#include <vector>

namespace pacely {

// Which numbers have been seen, as runs of consecutive ones: its memory grows with the gaps
// between them, not with how many there are. Numbers arriving in order cost no search.
class GapSet {
public:
    GapSet() = default;
    // A copy or a move forgets the run touched last: an iterator would still point into the
    // other set.
    GapSet(const GapSet& other) : runs_(other.runs_), size_(other.size_) {}
    GapSet(GapSet&& other) noexcept : runs_(std::move(other.runs_)), size_(other.size_) {}
    GapSet& operator=(const GapSet& other) {
        runs_ = other.runs_;
        size_ = other.size_;
        recent_.reset();
        return *this;
    }
    GapSet& operator=(GapSet&& other) noexcept {
        runs_ = std::move(other.runs_);
        size_ = other.size_;
        recent_.reset();
        return *this;
    }
    ~GapSet() = default;

    // False when `n` was already in the set.
    bool insert(std::uint64_t n);

    [[nodiscard]] bool contains(std::uint64_t n) const;
    // Numbers in the set.
    [[nodiscard]] std::uint64_t size() const noexcept { return size_; }
    // The highest number in the set; none when it is empty.
    [[nodiscard]] std::optional<std::uint64_t> highest() const;
    // Runs of the set.
    [[nodiscard]] std::size_t runs() const noexcept { return runs_.size(); }

    // The numbers from 0 to `last` that are not in the set: how many, and the first `most`
    // ranges of them (first and last, both included).
    struct Missing {
        std::uint64_t count = 0;
        std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;
        // Ranges beyond the first `most`.
        std::uint64_t more_ranges = 0;
    };
    [[nodiscard]] Missing missing(std::uint64_t last, std::size_t most) const;

private:
    // First number of each run to its last.
    std::map<std::uint64_t, std::uint64_t> runs_;
    // The run touched last; none before the first number or after a copy.
    std::optional<std::map<std::uint64_t, std::uint64_t>::iterator> recent_;
    std::uint64_t size_ = 0;
};

} // namespace pacely
