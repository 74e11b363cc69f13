#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <boost/system/result.hpp>

namespace pacely {

// Which of how many copies of one run this one is: a shard plays its share of the run.
struct Shard {
    std::uint64_t index = 0;
    std::uint64_t count = 1;
    friend bool operator==(const Shard&, const Shard&) = default;
};

// "I/N" with 0 <= I < N, both decimal; fails with the reason.
[[nodiscard]] boost::system::result<Shard, std::string> parse_shard(std::string_view text);

// The shard an Indexed Job's pod is: I from `index` (JOB_COMPLETION_INDEX), N from `count`
// (PACELY_SHARDS); fails naming the variable that is missing or not a number.
[[nodiscard]] boost::system::result<Shard, std::string>
shard_from_environment(const std::optional<std::string>& index,
                       const std::optional<std::string>& count);

// Shard `s`'s share of a total rate: floor(R(I+1)/N) - floor(RI/N) lines (or bytes) a second for a
// whole R, the same in millionths of a line for a fractional one, so that the N shares add up to
// R exactly. May be 0 when there are more shards than the rate has units.
[[nodiscard]] double rate_share(double total, Shard s) noexcept;

// The seed of shard `s`'s pauses: `seed`, I and N mixed through SplitMix64, so that no two shards
// of a run share a pause stream and a run of N shards repeats from one seed.
[[nodiscard]] std::uint64_t shard_seed(std::uint64_t seed, Shard s) noexcept;

} // namespace pacely
