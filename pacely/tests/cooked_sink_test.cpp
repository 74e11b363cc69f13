#include "output/cooked_sink.hpp"

#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "test_support.hpp"

namespace pacely {
namespace {

using testing::CapturingSink;
using testing::Events;

struct CookCase {
    std::string_view in;
    std::string_view out;
};

constexpr CookCase cook_cases[] = {
    {"a\r\nb\r\n", "a\nb\n"},
    {"\r\n\r\n", "\n\n"},
    {"a\rb", "a\rb"},
    {"a\r\r\n", "a\r\n"},
    {"progress 1\rprogress 2\r\n", "progress 1\rprogress 2\n"},
    {"a\r", "a\r"},
    {"\n\r", "\n\r"},
    {"", ""},
};

// Every case cut in two at every place: a CR LF split between writes is still one LF.
TEST(CookedSink, CrLfBecomesLfHoweverCut) {
    for (const auto& c : cook_cases) {
        for (std::size_t cut = 0; cut <= c.in.size(); ++cut) {
            Events events;
            CapturingSink next(events, 0, "o");
            CookedSink cooked(next);
            ASSERT_FALSE(cooked.write_chunk(c.in.substr(0, cut)));
            ASSERT_FALSE(cooked.write_chunk(c.in.substr(cut)));
            ASSERT_FALSE(cooked.flush());
            std::string got;
            for (const auto& e : events)
                got += e.substr(2);
            EXPECT_EQ(got, c.out) << "'" << c.in << "' cut at " << cut;
        }
    }
}

TEST(CookedSink, AWriteErrorIsPassedOn) {
    Events events;
    CapturingSink next(events, 1, "o");
    CookedSink cooked(next);
    EXPECT_EQ(cooked.write_chunk("a\r\n"), boost::system::errc::broken_pipe);
}

} // namespace
} // namespace pacely
