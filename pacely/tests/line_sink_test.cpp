/*
 * Compares the fast line count with a plain `std::count` on awkward byte patterns, and checks how
 * the base class of the sinks splits a block. A small sink that records its lines, and can fail at
 * a chosen call, shows what `write_lines` passes on and where it stops.
 */
#include "output/line_sink.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace pacely {
namespace {

TEST(CountLines, CountsEveryLf) {
    // Line lengths go round from 0 to 12, so the LFs fall at shifting distances from each other.
    std::string mixed;
    for (int i = 0; i < 700; ++i)
        mixed += std::string(static_cast<std::size_t>(i % 13), 'x') + "\n";
    // Runs of more LFs than a byte counts, and bytes that differ from an LF by one bit.
    const std::vector<std::string> cases = {"",
                                            "\n",
                                            "no line feed",
                                            std::string(1000, '\n'),
                                            std::string(255, '\n') + "x" + std::string(256, '\n'),
                                            "\x0B\x08\x8A\x0A\x2A\n",
                                            mixed};
    for (const std::string& c : cases)
        for (std::size_t from = 0; from < std::min<std::size_t>(c.size(), 9) + 1; ++from) {
            // Up to ten starting points per text move the data against word borders. An empty text
            // is tried once.
            const std::string_view part = std::string_view(c).substr(from);
            EXPECT_EQ(count_lines(part),
                      static_cast<std::uint64_t>(std::count(part.begin(), part.end(), '\n')))
                << c.size() << " bytes from " << from;
        }
}

// Keeps each line; fails the `fail_at`-th (counting from 1).
class Lines final : public LineSink {
public:
    explicit Lines(std::size_t fail_at = 0) : fail_at_(fail_at) {}
    boost::system::error_code write_line(std::string_view prefix, std::string_view text) override {
        // `calls_` is at least 1 here, so the default of 0 never fails.
        if (++calls_ == fail_at_)
            return boost::system::errc::make_error_code(boost::system::errc::no_space_on_device);
        lines.push_back(std::string(prefix) + std::string(text));
        return {};
    }
    boost::system::error_code write_chunk(std::string_view) override { return {}; }
    std::string_view name() const noexcept override { return "lines"; }
    std::vector<std::string> lines;

private:
    std::size_t fail_at_;
    std::size_t calls_ = 0;
};

TEST(LineSink, WritesABlockLineByLineUnlessItKnowsBetter) {
    Lines sink;
    ASSERT_FALSE(sink.write_lines("a\n\nbc\n"));
    EXPECT_EQ(sink.lines, (std::vector<std::string>{"a", "", "bc"}));
    // The first failure ends the block.
    Lines failing(2);
    EXPECT_EQ(failing.write_lines("a\nb\nc\n"), boost::system::errc::no_space_on_device);
    // Line c would have been kept if the sink had been called a third time.
    EXPECT_EQ(failing.lines, (std::vector<std::string>{"a"}));
}

} // namespace
} // namespace pacely
