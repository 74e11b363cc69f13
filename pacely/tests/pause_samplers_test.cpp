/*
 * Checks the pause samplers by statistics: a million draws are compared with the exact CDF of
 * their distribution, using the Kolmogorov-Smirnov distance. The seed is fixed, so a result does
 * not change from run to run by chance. draws_of feeds both the CDF suite and the test of
 * with_mean. Smaller tests cover the constant shape, the lookup of names and the range of the unit
 * draw.
 */
#include "pauses/pause_samplers.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace pacely {
namespace {

constexpr std::size_t draw_count = 1'000'000;
constexpr std::uint64_t fixed_seed = 20240517;

// Uses erfc instead of 1 + erf, which would lose digits by cancellation far below zero, where the
// result is tiny.
double normal_cdf(double z) {
    return 0.5 * std::erfc(-z / std::sqrt(2.0));
}

// The largest distance between the draws' empirical CDF and `cdf`.
double ks_distance(std::vector<double> draws, const std::function<double(double)>& cdf) {
    // The draws came in by value, so sorting leaves the caller's order alone.
    std::sort(draws.begin(), draws.end());
    const auto n = static_cast<double>(draws.size());
    double largest = 0;
    for (std::size_t i = 0; i < draws.size(); ++i) {
        const double f = cdf(draws[i]);
        // The empirical CDF jumps at each draw from i/n to (i+1)/n, so the gap is measured on both
        // sides of the step. With n = 4, i = 1 and f = 0.4, the gaps are 0.15 and 0.1, and 0.15
        // counts.
        largest =
            std::max({largest, f - static_cast<double>(i) / n, static_cast<double>(i + 1) / n - f});
    }
    return largest;
}

std::vector<double> draws_of(const PauseShape& shape) {
    // A fresh generator for each call, so the draws do not depend on which tests ran before.
    SeededRandom random(fixed_seed);
    std::vector<double> draws(draw_count);
    for (auto& d : draws)
        d = draw_ms(shape, random);
    return draws;
}

struct ShapeCase {
    // Also becomes the suffix of the test's name, so it must be unique and hold only letters,
    // digits and underscores.
    std::string name;
    PauseShape shape;
    std::function<double(double)> cdf;
};

// The case's name, so that the test's name holds no bytes of the function it carries.
void PrintTo(const ShapeCase& c, std::ostream* os) {
    *os << c.name;
}

std::vector<ShapeCase> shape_cases() {
    PauseShape uniform{.dist = PauseDist::Uniform, .low_ms = 5, .high_ms = 25};
    PauseShape exponential{.dist = PauseDist::Exponential, .mean_ms = 10};
    PauseShape normal{.dist = PauseDist::Normal, .mean_ms = 10, .sd_ms = 3};
    // Near 0, so that draws below it are redrawn often.
    PauseShape cut_normal{.dist = PauseDist::Normal, .mean_ms = 1, .sd_ms = 2};
    PauseShape lognormal{.dist = PauseDist::Lognormal, .median_ms = 8, .sigma = 0.75};
    PauseShape pareto{.dist = PauseDist::Pareto, .min_ms = 2, .shape = 1.5};
    // The CDF of a normal with its part below 0 cut off and the rest scaled up to 1. For mean 1
    // and deviation 2, below is about 0.31, so nearly a third of the plain normal's draws are
    // redrawn.
    const auto truncated = [](double mean, double sd) {
        return [mean, sd](double x) {
            const double below = normal_cdf(-mean / sd);
            return (normal_cdf((x - mean) / sd) - below) / (1 - below);
        };
    };
    return {
        {"uniform", uniform, [](double x) { return std::clamp((x - 5) / 20, 0.0, 1.0); }},
        {"exponential", exponential, [](double x) { return 1 - std::exp(-x / 10); }},
        {"normal", normal, truncated(10, 3)},
        {"normal_near_zero", cut_normal, truncated(1, 2)},
        {"lognormal", lognormal,
         [](double x) { return x <= 0 ? 0 : normal_cdf(std::log(x / 8) / 0.75); }},
        {"pareto", pareto, [](double x) { return x < 2 ? 0 : 1 - std::pow(2 / x, 1.5); }},
    };
}

class SamplerCdf : public ::testing::TestWithParam<ShapeCase> {};

TEST_P(SamplerCdf, MillionDrawsLieWithinKsDistanceOfTheCdf) {
    const auto& c = GetParam();
    const auto draws = draws_of(c.shape);
    EXPECT_GE(*std::min_element(draws.begin(), draws.end()), 0.0);
    // For a correct sampler the distance shrinks like 1/sqrt(n), which is 0.001 for a million
    // draws. The limit is twice that.
    EXPECT_LE(ks_distance(draws, c.cdf), 0.002);
}

INSTANTIATE_TEST_SUITE_P(Shapes, SamplerCdf, ::testing::ValuesIn(shape_cases()),
                         [](const auto& param_info) { return param_info.param.name; });

TEST(Sampler, ConstantIsItsValue) {
    SeededRandom random(1);
    const PauseShape constant{.dist = PauseDist::Constant, .value_ms = 7.5};
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(draw_ms(constant, random), 7.5);
}

TEST(Sampler, WithMeanGivesThatMeanKeepingTheSpread) {
    // The spreads are picked so that a mean of 20 can be measured. A normal with deviation 1 is
    // practically never cut at 0, which would raise its mean, and a Pareto shape of 3 has a finite
    // mean and variance.
    const PauseShape shapes[] = {
        {.dist = PauseDist::Uniform},
        {.dist = PauseDist::Constant},
        {.dist = PauseDist::Exponential},
        {.dist = PauseDist::Normal, .sd_ms = 1},
        {.dist = PauseDist::Lognormal, .sigma = 0.5},
        {.dist = PauseDist::Pareto, .shape = 3},
    };
    for (const auto& shape : shapes) {
        const auto draws = draws_of(with_mean(shape, 20));
        double sum = 0;
        for (const double d : draws)
            sum += d;
        EXPECT_NEAR(sum / static_cast<double>(draws.size()), 20, 0.2) << name_of(shape.dist);
    }
}

TEST(Sampler, NamesRoundTrip) {
    for (const auto name : {"uniform", "constant", "exponential", "normal", "lognormal", "pareto"})
        EXPECT_EQ(name_of(*pause_dist_named(name)), name);
    // Lookup is case-sensitive, and an unknown name gives an empty result.
    EXPECT_FALSE(pause_dist_named("Exponential"));
    EXPECT_FALSE(pause_dist_named(""));
}

// Zero must never come out, since its logarithm is minus infinity. One is fine, as its logarithm
// is 0.
TEST(Sampler, UnitDrawsAreAboveZeroAndAtMostOne) {
    SeededRandom random(3);
    for (int i = 0; i < 100000; ++i) {
        const double u = unit_above_zero(random);
        ASSERT_GT(u, 0.0);
        ASSERT_LE(u, 1.0);
    }
}

} // namespace
} // namespace pacely
