#include "pauses/seeded_random.hpp"

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "replay/paced_replay.hpp"
#include "test_support.hpp"

namespace pacely {
namespace {

// The expected values come from this independent Python model of the generator and the draw:
//
//   M = (1 << 64) - 1
//   def splitmix(seed):
//       while True:
//           seed = (seed + 0x9E3779B97F4A7C15) & M
//           z = ((seed ^ (seed >> 30)) * 0xBF58476D1CE4E5B9) & M
//           z = ((z ^ (z >> 27)) * 0x94D049BB133111EB) & M
//           yield z ^ (z >> 31)
//   def xoshiro(seed):
//       g = splitmix(seed); s = [next(g) for _ in range(4)]
//       rotl = lambda x, k: ((x << k) | (x >> (64 - k))) & M
//       while True:
//           r = (rotl((s[1] * 5) & M, 7) * 9) & M
//           t = (s[1] << 17) & M
//           s[2] ^= s[0]; s[3] ^= s[1]; s[1] ^= s[2]; s[0] ^= s[3]; s[2] ^= t
//           s[3] = rotl(s[3], 45)
//           yield r
//   def in_range(g, lo, hi):
//       n = hi - lo + 1
//       if n == 1 << 64: return next(g)
//       while True:
//           x = next(g)
//           if x >= (1 << 64) % n: return lo + x % n

TEST(SplitMix64, KnownSequences) {
    std::uint64_t state = 1234567;
    EXPECT_EQ(splitmix64_next(state), 6457827717110365317ULL);
    EXPECT_EQ(splitmix64_next(state), 3203168211198807973ULL);
    EXPECT_EQ(splitmix64_next(state), 9817491932198370423ULL);
    state = 0;
    EXPECT_EQ(splitmix64_next(state), 0xe220a8397b1dcdafULL);
    EXPECT_EQ(splitmix64_next(state), 0x6e789e6aa1b965f4ULL);
}

TEST(SeededRandom, KnownSequences) {
    SeededRandom r42(42);
    for (const std::uint64_t expected : {0x15780b2e0c2ec716ULL, 0x6104d9866d113a7eULL,
                                         0xae17533239e499a1ULL, 0xecb8ad4703b360a1ULL})
        EXPECT_EQ(r42.next(), expected);
    SeededRandom r0(0);
    EXPECT_EQ(r0.next(), 0x99ec5f36cb75f2b4ULL);
    EXPECT_EQ(r0.next(), 0xbf6e1f784956452aULL);
}

TEST(SeededRandom, InRangeKnownDraws) {
    SeededRandom r42(42);
    std::vector<std::uint64_t> pauses;
    for (int i = 0; i < 8; ++i)
        pauses.push_back(r42.in_range(100, 250));
    EXPECT_EQ(pauses, (std::vector<std::uint64_t>{223, 239, 115, 105, 152, 131, 228, 149}));

    // A range of 2^63 + 1 values rejects almost half of all draws; the second draw of seed 7
    // is one of them.
    SeededRandom r7(7);
    std::vector<std::uint64_t> wide;
    for (int i = 0; i < 4; ++i)
        wide.push_back(r7.in_range(0, std::uint64_t{1} << 63));
    EXPECT_EQ(wide, (std::vector<std::uint64_t>{3699983033973700185ULL, 6265020869637863829ULL,
                                                8874686607794401855ULL, 9054773939583320855ULL}));
}

TEST(SeededRandom, InRangeEdges) {
    SeededRandom r(1);
    EXPECT_EQ(r.in_range(5, 5), 5U);
    const std::uint64_t top = ~std::uint64_t{0};
    EXPECT_EQ(r.in_range(top, top), top);
    // The full range takes the raw bits.
    SeededRandom a(9);
    SeededRandom b(9);
    EXPECT_EQ(a.in_range(0, top), b.next());
    for (int i = 0; i < 1000; ++i) {
        const std::uint64_t v = r.in_range(top - 2, top);
        ASSERT_GE(v, top - 2);
    }
}

// What the paced replay asked its waiter for, in order.
std::vector<std::string> pauses_of(std::uint64_t seed) {
    testing::Events events;
    LineReader lines = testing::reader_over("a\nb\nc\nd\ne\nf\n");
    testing::CapturingSink sink(events);
    testing::LoggingWaiter waiter(events);
    SeededPauses pauses(seed);
    const ReplayResult result =
        testing::run_to_end(replay_with_pause(lines, "app.log", sink, waiter, pauses, 100, 250));
    EXPECT_TRUE(result);
    std::vector<std::string> waits;
    for (const auto& e : events)
        if (e.starts_with("wait:"))
            waits.push_back(e);
    return waits;
}

TEST(SeededPauses, OneSeedGivesOneSequenceOfPauses) {
    const auto first = pauses_of(42);
    EXPECT_EQ(first, pauses_of(42));
    // The draws of seed 42 above.
    EXPECT_EQ(first, (std::vector<std::string>{"wait:223", "wait:239", "wait:115", "wait:105",
                                               "wait:152", "wait:131"}));
    EXPECT_NE(first, pauses_of(43));
}

TEST(SeededPauses, EmptyRangeIsABrokenPrecondition) {
    SeededPauses pauses(1);
    EXPECT_THROW((void)pauses.draw_ms(2, 1), std::invalid_argument);
    EXPECT_EQ(pauses.draw_ms(7, 7), 7U);
}

} // namespace
} // namespace pacely
