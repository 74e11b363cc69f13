/*
 * Compares GapSet, which stores numbers as runs, with a plain std::set and a linear search on
 * random deliveries. Each round inserts the same numbers into both, then checks size, highest
 * number, run count, membership and missing ranges. Fixed tests add the cap on listed ranges,
 * moves and copies, and the largest 64-bit number.
 */
#include "check/gap_set.hpp"

#include <cstdint>
#include <iterator>
#include <set>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "pauses/seeded_random.hpp"

namespace pacely {
namespace {

// The missing ranges of `seen` from 0 to `last`, the slow way.
std::vector<std::pair<std::uint64_t, std::uint64_t>>
brute_missing(const std::set<std::uint64_t>& seen, std::uint64_t last) {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;
    for (std::uint64_t n = 0; n <= last; ++n) {
        if (seen.contains(n))
            continue;
        // Extends the last range when n follows it directly. With 0 and 3 seen and last 4, the
        // result is {1, 2} and {4, 4}.
        if (!ranges.empty() && ranges.back().second + 1 == n)
            ranges.back().second = n;
        else
            ranges.emplace_back(n, n);
    }
    return ranges;
}

// Sequences as pipelines deliver them: mostly in order, with gaps, repeats and lines out of place.
TEST(GapSet, AgreesWithAPlainSetOnRandomDeliveries) {
    for (std::uint64_t seed = 1; seed <= 200; ++seed) {
        SeededRandom random(seed);
        GapSet gaps;
        std::set<std::uint64_t> seen;
        std::uint64_t next = 0;
        const std::uint64_t count = random.in_range(0, 400);
        for (std::uint64_t i = 0; i < count; ++i) {
            std::uint64_t n = next;
            // Case 0 jumps ahead and leaves a gap, case 1 picks a number anywhere up to a little
            // past next, which may be a repeat, and the rest arrive in order.
            switch (random.in_range(0, 9)) {
            case 0:
                next += random.in_range(1, 20);
                n = next;
                break;
            case 1:
                n = random.in_range(0, next + 5);
                break;
            default:
                break;
            }
            // Moves on even when case 1 delivered another number, so the one passed over stays
            // missing unless a later draw brings it.
            ++next;
            ASSERT_EQ(gaps.insert(n), seen.insert(n).second) << "seed " << seed << " n " << n;
        }
        ASSERT_EQ(gaps.size(), seen.size()) << "seed " << seed;
        ASSERT_EQ(gaps.highest(), seen.empty() ? std::nullopt : std::optional(*seen.rbegin()));
        // Runs next to each other are one: memory follows the gaps only.
        std::size_t runs = 0;
        // A run starts at each number whose direct predecessor is absent.
        for (auto it = seen.begin(); it != seen.end(); ++it)
            if (it == seen.begin() || *std::prev(it) + 1 != *it)
                ++runs;
        ASSERT_EQ(gaps.runs(), runs) << "seed " << seed;
        for (std::uint64_t probe = 0; probe < next + 3; ++probe)
            ASSERT_EQ(gaps.contains(probe), seen.contains(probe)) << "seed " << seed;
        const std::uint64_t last = random.in_range(0, next + 10);
        const auto expected = brute_missing(seen, last);
        // One more than the expected number of ranges, so the limit cannot hide a surplus range.
        const auto got = gaps.missing(last, expected.size() + 1);
        EXPECT_EQ(got.ranges, expected) << "seed " << seed << " last " << last;
        std::uint64_t count_missing = 0;
        for (const auto& [first, end] : expected)
            count_missing += end - first + 1;
        EXPECT_EQ(got.count, count_missing) << "seed " << seed;
        EXPECT_EQ(got.more_ranges, 0U);
    }
}

TEST(GapSet, MemoryFollowsTheGapsNotTheNumbers) {
    GapSet gaps;
    for (std::uint64_t n = 0; n < 1'000'000; ++n)
        if (n % 100'000 != 0)
            gaps.insert(n);
    EXPECT_EQ(gaps.runs(), 10U);
    const auto lost = gaps.missing(999'999, 3);
    // The limit of 3 shortens only the list: the count still covers all 10 missing numbers, and
    // the other 7 ranges are reported as a number.
    EXPECT_EQ(lost.count, 10U);
    EXPECT_EQ(lost.ranges.size(), 3U);
    EXPECT_EQ(lost.more_ranges, 7U);
}

// The sets of a map of producers are moved into place after their first number.
TEST(GapSet, AMovedOrCopiedSetGoesOnAsItWas) {
    GapSet first;
    first.insert(0);
    first.insert(1);
    GapSet moved(std::move(first));
    EXPECT_TRUE(moved.insert(2));
    EXPECT_FALSE(moved.insert(1));
    GapSet copied = moved;
    EXPECT_TRUE(copied.insert(3));
    // Leaves 3 and 4 missing in moved, while copied holds 0 to 3 without a gap. The differing run
    // counts show that the two share no state.
    EXPECT_TRUE(moved.insert(5));
    EXPECT_EQ(copied.runs(), 1U);
    EXPECT_EQ(moved.runs(), 2U);
    EXPECT_EQ(copied.size(), 4U);
}

TEST(GapSet, TheLastNumberJoinsNothingBeyondIt) {
    // One more than this wraps to 0, so a search for an upper neighbour must not go past it.
    constexpr std::uint64_t top = ~std::uint64_t{0};
    GapSet gaps;
    EXPECT_TRUE(gaps.insert(top));
    EXPECT_TRUE(gaps.insert(top - 1));
    EXPECT_FALSE(gaps.insert(top));
    EXPECT_EQ(gaps.runs(), 1U);
    EXPECT_EQ(gaps.size(), 2U);
}

} // namespace
} // namespace pacely
