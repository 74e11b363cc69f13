/*
 * Checks that capped_wait gives the cap for any longer wait and leaves other waits as they are.
 */
#include "timing/capped_waiter.hpp"

#include <chrono>

#include <gtest/gtest.h>

namespace pacely {
namespace {

using std::chrono::nanoseconds;

TEST(CappedWait, CutsOnlyLongerWaits) {
    const WaitTime cap{200, nanoseconds(500)};
    EXPECT_EQ(capped_wait(WaitTime{5000}, cap), cap);
    // With equal milliseconds, one nanosecond more in the fraction is enough to be cut.
    EXPECT_EQ(capped_wait(WaitTime{200, nanoseconds(501)}, cap), cap);
    EXPECT_EQ(capped_wait(WaitTime{200, nanoseconds(500)}, cap), cap);
    EXPECT_EQ(capped_wait(WaitTime{199, nanoseconds(999'999)}, cap),
              (WaitTime{199, nanoseconds(999'999)}));
    EXPECT_EQ(capped_wait(WaitTime{}, cap), WaitTime{});
}

} // namespace
} // namespace pacely
