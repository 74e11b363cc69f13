/*
 * Blocks the calling thread until the command's output settles, and compares its write count with
 * the one after_line() noted to tell a filter from a conversation.
 */
#include "record/turn_pacer.hpp"

#include <boost/system/error_code.hpp>

namespace pacely {

void TurnPacer::wait_until(OutputActivity::Clock::time_point at) {
    if (OutputActivity::Clock::now() >= at)
        return;
    timer_.expires_at(at);
    boost::system::error_code ignored;
    timer_.wait(ignored);
}

void TurnPacer::wait_quiet() {
    // Each wait ends at the last write's time plus the quiet; a write meanwhile moves it on.
    for (;;) {
        const auto until = activity_.last() + quiet_;
        if (OutputActivity::Clock::now() >= until)
            return;
        wait_until(until);
    }
}

bool TurnPacer::before_line() {
    if (filter_) {
        if (activity_.writes() == writes_at_filter_)
            return true;
        // The command wrote again, so this line falls through to wait for that output to settle.
        filter_ = false;
    } else if (line_passed_) {
        // With a quiet of 200 ms, a line passed at 1000 and one write at 1050, this waits until
        // 1200, then wait_quiet() until 1250.
        wait_until(passed_at_ + quiet_);
        if (activity_.writes() == writes_at_pass_) {
            filter_ = true;
            writes_at_filter_ = writes_at_pass_;
            return true;
        }
    }
    wait_quiet();
    return false;
}

void TurnPacer::after_line() {
    line_passed_ = true;
    passed_at_ = OutputActivity::Clock::now();
    writes_at_pass_ = activity_.writes();
}

} // namespace pacely
