/*
 * Tests how one run is divided among shards: reading a shard from text or from two environment
 * values, splitting a rate, and deriving a seed per shard. The parsing tests compare either the
 * shard or the exact error text. The rate tests add the shares up again, since shards that each
 * compute their own share must together play the total. The seed tests look for distinct but
 * repeatable values.
 */
#include "pauses/shard_share.hpp"

#include <cmath>
#include <cstdint>
#include <set>
#include <string>

#include <gtest/gtest.h>

namespace pacely {
namespace {

// An empty error marks a case that must parse; otherwise shard is not looked at.
struct ShardText {
    std::string text;
    std::string error;
    Shard shard;
};

TEST(ParseShard, ReadsIOverNOrSaysWhatIsWrong) {
    const ShardText cases[] = {
        {"0/1", "", {0, 1}},
        {"63/64", "", {63, 64}},
        {"4/4", "I must be below N", {}},
        {"0/0", "N is 0: there must be at least one shard", {}},
        {"1/2000000", "N is above 1000000", {}},
        {"1", "expected I/N, two whole numbers, or auto", {}},
        {"-1/2", "expected I/N, two whole numbers, or auto", {}},
        {"1/2/3", "expected I/N, two whole numbers, or auto", {}},
        {" 1/2", "expected I/N, two whole numbers, or auto", {}},
        {"", "expected I/N, two whole numbers, or auto", {}},
    };
    for (const auto& c : cases) {
        const auto got = parse_shard(c.text);
        if (c.error.empty()) {
            ASSERT_TRUE(got) << c.text << ": " << got.error();
            EXPECT_EQ(*got, c.shard) << c.text;
        } else {
            ASSERT_FALSE(got) << c.text;
            EXPECT_EQ(got.error(), c.error) << c.text;
        }
    }
}

TEST(ShardFromEnvironment, NamesTheVariableThatIsMissingOrWrong) {
    using Env = std::optional<std::string>;
    // The index comes first and the shard count second.
    EXPECT_EQ(*shard_from_environment(Env("2"), Env("5")), (Shard{2, 5}));
    EXPECT_EQ(shard_from_environment(std::nullopt, Env("5")).error(),
              "auto needs JOB_COMPLETION_INDEX, which is not set");
    EXPECT_EQ(shard_from_environment(Env("2"), std::nullopt).error(),
              "auto needs PACELY_SHARDS, which is not set");
    EXPECT_EQ(shard_from_environment(Env("x"), Env("5")).error(),
              "JOB_COMPLETION_INDEX is not a whole number");
    EXPECT_EQ(shard_from_environment(Env("2"), Env("0")).error(),
              "PACELY_SHARDS is not a whole number from 1 to 1000000");
    EXPECT_EQ(shard_from_environment(Env("5"), Env("5")).error(),
              "JOB_COMPLETION_INDEX must be below PACELY_SHARDS");
}

// Exact comparison of doubles works here because the shares are whole numbers and the sums stay at
// or below 1e12, well under 2^53, so no addition rounds.
TEST(RateShare, SharesAddUpToTheTotalExactly) {
    for (const double total : {1.0, 7.0, 100.0, 640'000.0, 1e12}) {
        for (const std::uint64_t n : {1, 3, 7, 64, 1000}) {
            double sum = 0;
            for (std::uint64_t i = 0; i < n; ++i) {
                const double share = rate_share(total, Shard{i, n});
                EXPECT_EQ(share, std::floor(share)) << total << " over " << n;
                sum += share;
            }
            EXPECT_EQ(sum, total) << total << " over " << n;
        }
    }
}

TEST(RateShare, AFractionalRateSplitsInMillionthsOfALine) {
    // 2.5 lines a second over 3 shards: 833333, 833333 and 833334 millionths.
    EXPECT_DOUBLE_EQ(rate_share(2.5, Shard{0, 3}), 0.833333);
    EXPECT_DOUBLE_EQ(rate_share(2.5, Shard{2, 3}), 0.833334);
    // Each share is rounded back to whole millionths before adding, so floating-point error can't
    // build up: the seven shares must give 1234.567891 * 1e6 = 1234567891.
    long long millionths = 0;
    for (std::uint64_t i = 0; i < 7; ++i)
        millionths += std::llround(rate_share(1234.567891, Shard{i, 7}) * 1e6);
    EXPECT_EQ(millionths, 1'234'567'891);
    // More shards than lines: some play none.
    EXPECT_EQ(rate_share(2, Shard{0, 3}), 0);
}

TEST(ShardSeed, EveryShardOfARunHasItsOwnStreamAndItRepeats) {
    std::set<std::uint64_t> seeds;
    for (std::uint64_t i = 0; i < 64; ++i)
        seeds.insert(shard_seed(42, Shard{i, 64}));
    // The set drops duplicates, so 64 entries mean that no two shards share a seed.
    EXPECT_EQ(seeds.size(), 64U);
    EXPECT_EQ(shard_seed(42, Shard{3, 64}), shard_seed(42, Shard{3, 64}));
    // The shard count is part of the seed too: shard 3 of 64 and shard 3 of 65 must differ.
    EXPECT_NE(shard_seed(42, Shard{3, 64}), shard_seed(42, Shard{3, 65}));
    EXPECT_NE(shard_seed(42, Shard{3, 64}), shard_seed(43, Shard{3, 64}));
}

} // namespace
} // namespace pacely
