#pragma once

#include <optional>
#include <string_view>

#include "pauses/seeded_random.hpp"

namespace pacely {

// The shapes a pause may be drawn from.
enum class PauseDist { Uniform, Constant, Exponential, Normal, Lognormal, Pareto };

// The distribution called `name` in the settings ("uniform", "constant", ...); none for any other.
[[nodiscard]] std::optional<PauseDist> pause_dist_named(std::string_view name) noexcept;
[[nodiscard]] std::string_view name_of(PauseDist dist) noexcept;

// A distribution and its parameters, times in milliseconds; each uses only its own fields.
struct PauseShape {
    PauseDist dist = PauseDist::Uniform;
    // Uniform: from `low_ms` (included) to `high_ms`.
    double low_ms = 0;
    double high_ms = 0;
    // Constant.
    double value_ms = 0;
    // Exponential; normal, with `sd_ms`, drawn again below 0.
    double mean_ms = 0;
    double sd_ms = 0;
    // Lognormal: e^(N(ln median, sigma^2)).
    double median_ms = 0;
    double sigma = 0;
    // Pareto: `min_ms` and above, P(X > x) = (min / x)^shape.
    double min_ms = 0;
    double shape = 0;
};

// `shape` moved so that its mean is `mean_ms`, its spread kept: the mean, median or minimum set
// from it, a uniform one spanning 0 to twice the mean. A Pareto shape needs `shape` above 1 for
// a mean; at or below 1 its minimum is set to `mean_ms`.
[[nodiscard]] PauseShape with_mean(PauseShape shape, double mean_ms) noexcept;

// Uniform in (0, 1]: 53 random bits, never 0, so that its logarithm is finite.
[[nodiscard]] double unit_above_zero(SeededRandom& random) noexcept;

// One pause in milliseconds from `shape`, at least 0 (infinity for a huge Pareto draw).
// Requires parameters that describe the distribution: no sd, sigma or shape below 0.
[[nodiscard]] double draw_ms(const PauseShape& shape, SeededRandom& random) noexcept;

} // namespace pacely
