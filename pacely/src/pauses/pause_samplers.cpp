/*
 * Draws pauses from six distributions, using the project's own logarithm and exponential so that a
 * seed gives repeatable results. draw_ms() turns uniform values from unit_above_zero() into the
 * wanted shape, by inverting the distribution or by way of standard_normal(). with_mean() sets a
 * shape's parameters for a given mean before such a draw. Rejected values use up generator output,
 * so a changed loop shifts the draws that follow.
 */
#include "pauses/pause_samplers.hpp"

#include <array>
#include <cmath>
#include <utility>

#include "pauses/portable_math.hpp"

namespace pacely {
namespace {

constexpr std::array<std::pair<std::string_view, PauseDist>, 6> dist_names{{
    {"uniform", PauseDist::Uniform},
    {"constant", PauseDist::Constant},
    {"exponential", PauseDist::Exponential},
    {"normal", PauseDist::Normal},
    {"lognormal", PauseDist::Lognormal},
    {"pareto", PauseDist::Pareto},
}};

constexpr double two_to_minus_53 = 1.0 / 9007199254740992.0;

// Marsaglia's polar method needs only a logarithm and a square root (correctly rounded by
// IEEE-754), so one seed gives the same draws everywhere.
double standard_normal(SeededRandom& random) noexcept {
    for (;;) {
        // u and v are drawn in separate statements, which fixes their order; both lie in (-1, 1].
        const double u = 2 * unit_above_zero(random) - 1;
        const double v = 2 * unit_above_zero(random) - 1;
        const double s = u * u + v * v;
        // Only points inside the unit circle count, and s = 0 would make the logarithm and the
        // division fail. The pair could give a second normal value, v times the same root, which
        // is not kept.
        if (s > 0 && s < 1)
            return u * std::sqrt(-2 * portable_log(s) / s);
    }
}

} // namespace

std::optional<PauseDist> pause_dist_named(std::string_view name) noexcept {
    for (const auto& [text, dist] : dist_names)
        if (text == name)
            return dist;
    return std::nullopt;
}

std::string_view name_of(PauseDist dist) noexcept {
    for (const auto& [text, d] : dist_names)
        if (d == dist)
            return text;
    return "uniform";
}

PauseShape with_mean(PauseShape shape, double mean_ms) noexcept {
    switch (shape.dist) {
    case PauseDist::Uniform:
        shape.low_ms = 0;
        shape.high_ms = 2 * mean_ms;
        break;
    case PauseDist::Constant:
        shape.value_ms = mean_ms;
        break;
    case PauseDist::Exponential:
    case PauseDist::Normal:
        shape.mean_ms = mean_ms;
        break;
    // For a mean of 100 and sigma 1 the median becomes 100 * e^-0.5, about 60.7.
    case PauseDist::Lognormal:
        // The mean of e^(N(mu, sigma^2)) is e^(mu + sigma^2 / 2).
        shape.median_ms = mean_ms * portable_exp(-shape.sigma * shape.sigma / 2);
        break;
    case PauseDist::Pareto:
        // A Pareto mean is min * shape / (shape - 1), solved here for min: mean 90 with shape 3
        // gives 60.
        shape.min_ms = shape.shape > 1 ? mean_ms * (shape.shape - 1) / shape.shape : mean_ms;
        break;
    }
    return shape;
}

double unit_above_zero(SeededRandom& random) noexcept {
    // The shift leaves 0 to 2^53 - 1 and the 1 added makes it 1 to 2^53, which a double holds
    // exactly; the results run from 2^-53 to 1.
    return static_cast<double>((random.next() >> 11) + 1) * two_to_minus_53;
}

double draw_ms(const PauseShape& shape, SeededRandom& random) noexcept {
    switch (shape.dist) {
    case PauseDist::Uniform:
        // 1 - unit lies in [0, 1), which lets low_ms come up.
        return shape.low_ms + (shape.high_ms - shape.low_ms) * (1 - unit_above_zero(random));
    case PauseDist::Constant:
        return shape.value_ms;
    case PauseDist::Exponential:
        // Inverts the distribution: with mean 100, a unit value of 0.5 gives about 69.3 ms.
        return -shape.mean_ms * portable_log(unit_above_zero(random));
    case PauseDist::Normal:
        for (;;) {
            // With sd 0 the first draw is the mean; a mean below 0 would never be left.
            const double x = shape.mean_ms + shape.sd_ms * standard_normal(random);
            if (x >= 0 || shape.mean_ms < 0)
                return x < 0 ? 0 : x;
        }
    case PauseDist::Lognormal:
        return shape.median_ms * portable_exp(shape.sigma * standard_normal(random));
    case PauseDist::Pareto:
        // Equals min * unit^(-1 / shape): min 10, shape 2 and a unit value of 0.25 give 20.
        return shape.min_ms * portable_exp(-portable_log(unit_above_zero(random)) / shape.shape);
    }
    return 0;
}

} // namespace pacely
