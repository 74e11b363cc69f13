/*
 * Splits one job's rate and seed among numbered shards. A shard comes from text as I/N or from two
 * environment values, and both ways give an index below a count of 1 to max_shards, which the
 * share arithmetic relies on. rate_share() then cuts the total at whole units so that the parts
 * add up, and shard_seed() derives a seed for each shard.
 */
#include "pauses/shard_share.hpp"

#include <charconv>
#include <cmath>

namespace pacely {
namespace {

// Far beyond any job, and small enough that the shares are computed without overflow.
constexpr std::uint64_t max_shards = 1'000'000;

std::optional<std::uint64_t> decimal(std::string_view text) {
    std::uint64_t value = 0;
    const auto* end = text.data() + text.size();
    // Takes digits only: a sign, a space, trailing text or a value beyond 64 bits gives none.
    const auto r = std::from_chars(text.data(), end, value);
    if (text.empty() || r.ec != std::errc{} || r.ptr != end)
        return std::nullopt;
    return value;
}

// floor(units * k / n) without overflow, for k <= n < 2^32.
std::uint64_t scaled(std::uint64_t units, std::uint64_t k, std::uint64_t n) noexcept {
    // Splits units into whole multiples of n and a remainder: for 10 * 2 / 3 that is 3 * 2 + 1 * 2
    // / 3 = 6.
    return units / n * k + units % n * k / n;
}

std::uint64_t share_of(std::uint64_t units, Shard s) noexcept {
    // The difference of neighbouring cut points, so the shares add up to units exactly: 10 units
    // over 3 shards are cut at 3, 6 and 10, giving 3, 3 and 4.
    return scaled(units, s.index + 1, s.count) - scaled(units, s.index, s.count);
}

std::uint64_t mix(std::uint64_t x) noexcept {
    x += 0x9e3779b97f4a7c15ULL;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
    return x ^ (x >> 31);
}

} // namespace

boost::system::result<Shard, std::string> parse_shard(std::string_view text) {
    const auto slash = text.find('/');
    // Without a slash this reads the whole text, and the missing count then makes the parse fail.
    const auto index = decimal(text.substr(0, slash));
    const auto count =
        slash == std::string_view::npos ? std::nullopt : decimal(text.substr(slash + 1));
    if (!index || !count)
        return std::string("expected I/N, two whole numbers, or auto");
    if (*count == 0)
        return std::string("N is 0: there must be at least one shard");
    if (*count > max_shards)
        return std::string("N is above ") + std::to_string(max_shards);
    if (*index >= *count)
        return std::string("I must be below N");
    return Shard{*index, *count};
}

boost::system::result<Shard, std::string>
shard_from_environment(const std::optional<std::string>& index,
                       const std::optional<std::string>& count) {
    if (!index)
        return std::string("auto needs JOB_COMPLETION_INDEX, which is not set");
    if (!count)
        return std::string("auto needs PACELY_SHARDS, which is not set");
    const auto i = decimal(*index);
    if (!i)
        return std::string("JOB_COMPLETION_INDEX is not a whole number");
    const auto n = decimal(*count);
    if (!n || *n == 0 || *n > max_shards)
        return std::string("PACELY_SHARDS is not a whole number from 1 to ") +
               std::to_string(max_shards);
    if (*i >= *n)
        return std::string("JOB_COMPLETION_INDEX must be below PACELY_SHARDS");
    return Shard{*i, *n};
}

double rate_share(double total, Shard s) noexcept {
    // A whole total is split into whole units; the bound keeps the conversion below 2^64.
    if (total == std::floor(total) && total < 1.8e19)
        return static_cast<double>(share_of(static_cast<std::uint64_t>(total), s));
    // A fractional total is split in millionths: 2.5 over two shards is 2500000, so 1.25 each.
    const auto millionths = static_cast<std::uint64_t>(std::llround(total * 1e6));
    return static_cast<double>(share_of(millionths, s)) / 1e6;
}

std::uint64_t shard_seed(std::uint64_t seed, Shard s) noexcept {
    // Each mix() step maps distinct inputs to distinct outputs, so for one seed and count no two
    // shards get the same seed.
    return mix(mix(mix(seed) ^ s.index) ^ s.count);
}

} // namespace pacely
