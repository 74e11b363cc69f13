#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>

#include "timing/log_histogram.hpp"

namespace pacely {

// How late the lines on a rate's schedule were written: every line's lateness counted into a
// fixed histogram, so that memory stays flat over any run.
class Lateness {
public:
    // A line written more than this after its time is late: the rate's `shift` restarts there.
    static constexpr std::chrono::nanoseconds late_after{1'000'000};
    // Counted into by one replay, or by several on threads of their own, which take turns: a
    // histogram each would cost thousands of connections 62 KiB apiece.
    enum class Counting { Alone, Shared };

    explicit Lateness(Counting counting = Counting::Alone)
        : lock_(counting == Counting::Shared ? std::make_unique<std::mutex>() : nullptr) {}

    void note(std::chrono::nanoseconds late) noexcept;
    // Adds the lines `other` counted, as though noted here.
    void merge(const Lateness& other) noexcept {
        histogram_.merge(other.histogram_);
        late_lines_ += other.late_lines_;
    }

    [[nodiscard]] std::uint64_t lines() const noexcept { return histogram_.count(); }
    [[nodiscard]] std::uint64_t late_lines() const noexcept { return late_lines_; }
    [[nodiscard]] std::chrono::nanoseconds largest() const noexcept { return histogram_.largest(); }
    // The lateness that `q` (0 to 1) of the lines are at or under, to the histogram's precision
    // and never above the largest; 0 with no lines.
    [[nodiscard]] std::chrono::nanoseconds quantile(double q) const noexcept {
        return histogram_.quantile(q);
    }
    [[nodiscard]] const LogHistogram& histogram() const noexcept { return histogram_; }

private:
    void count(std::chrono::nanoseconds late) noexcept;

    LogHistogram histogram_;
    std::uint64_t late_lines_ = 0;
    std::unique_ptr<std::mutex> lock_;
};

} // namespace pacely
