#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "pauses/pause_samplers.hpp"
#include "pauses/pause_sources.hpp"
#include "pauses/seeded_random.hpp"
#include "timing/waiter.hpp"

namespace pacely {

// What sets the pauses of the standard-output replay.
struct PausePlan {
    // Lines, or bytes, a second: line k is then due at k / rate (or once the bytes before it were
    // due) from the start of the pass. At most one of them; each above 0.
    std::optional<double> rate;
    std::optional<double> byte_rate;
    // The drawn pauses' distribution: with a rate, moved so that its mean is a group's share of
    // the rate. None: even gaps with a rate, else uniform from the delay bounds.
    std::optional<PauseShape> shape;
    // Lines a group; a pause follows each group, none inside it. At least 1.
    std::uint64_t burst = 1;
    std::uint64_t delay_min_ms = 0;
    std::uint64_t delay_max_ms = 0;
    // The generator's seed; none for fresh bits from the OS for every uniform pause. A shape
    // other than uniform requires one.
    std::optional<std::uint64_t> seed;
};

// The pause after each line of the standard-output replay, as a plan says.
class LinePauses {
public:
    virtual ~LinePauses() = default;
    // The wait after a line of `bytes` bytes with its LF: zero inside a group, the group's pause
    // after its last line.
    [[nodiscard]] virtual WaitTime after_line(std::size_t bytes) = 0;
    // For the next pass: the schedule starts again with its first line.
    virtual void restart() noexcept = 0;
};

// The pauses of `plan`. Throws std::invalid_argument for a plan that breaks its requirements.
class PlannedPauses final : public LinePauses {
public:
    explicit PlannedPauses(const PausePlan& plan, RandomPauses::Fill fill = platform::fill_random);
    [[nodiscard]] WaitTime after_line(std::size_t bytes) override;
    void restart() noexcept override;

private:
    [[nodiscard]] WaitTime group_pause();
    // Nanoseconds from the start of the pass to the due time of `units` lines or bytes.
    [[nodiscard]] std::uint64_t due_ns(std::uint64_t units) const noexcept;

    PausePlan plan_;
    std::optional<SeededRandom> random_;
    std::unique_ptr<PauseSource> uniform_;
    std::uint64_t group_lines_ = 0;
    std::uint64_t group_bytes_ = 0;
    // Lines or bytes of the pass so far, and the due time they reached.
    std::uint64_t units_ = 0;
    std::uint64_t due_ns_ = 0;
    // Nanoseconds a line or byte at the rate.
    long double ns_per_unit_ = 0;
};

} // namespace pacely
