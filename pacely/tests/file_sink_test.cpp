/*
 * Drives FileSink against a shelf that keeps files in memory, so rotation, gaps and failing writes
 * are tested without a disk or real waiting. open_sink gives the shelf to the sink and keeps a raw
 * pointer to it; a test writes through the sink, then compares the shelf's files, its log of moves
 * and its clock with what the policy should give. Time passes only when a test steps the clock or
 * the sink sleeps.
 */
#include "output/file_sink.hpp"

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/append_file.hpp"

namespace pacely {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Files as strings and a clock that moves only when slept on or stepped.
class FakeShelf final : public FileShelf {
public:
    std::map<std::string, std::string> files;
    // The file that append and truncate act on. It keeps its value after close, so open_now has to
    // be checked separately.
    std::string open_name;
    bool open_now = false;
    std::chrono::steady_clock::time_point clock{};
    // File operations and sleeps in call order. Opening, appending and closing are left out, so
    // tests can compare the whole list with the steps of a rotation.
    std::vector<std::string> moves;
    // The append that fails, counting from 1; 0 for none.
    int fail_append = 0;
    bool fail_truncate = false;

    boost::system::error_code open(const fs::path& path) override {
        open_name = path.string();
        // Indexing creates an empty entry for a new file and leaves an existing one as it was, so
        // opening never drops content.
        files[open_name];
        open_now = true;
        return {};
    }
    // On success kept stays 0; it carries a count only when the append fails.
    boost::system::error_code append(std::string_view bytes, std::size_t& kept) override {
        kept = 0;
        // The failing call is counted too, so just that one append fails and later ones succeed.
        if (++appends_ == fail_append) {
            // A full disk that took the whole lines of a block before its last line.
            kept = pacely::platform::whole_lines(bytes.substr(0, bytes.size() - 1));
            // For "a\nb\nc\n" the final newline is taken off first, so the whole lines left are
            // the 4 bytes "a\nb\n". For a single line nothing is kept.
            files[open_name] += bytes.substr(0, kept);
            return make_error_code(boost::system::errc::no_space_on_device);
        }
        // Catches a sink that writes between closing the old file and opening the new one.
        EXPECT_TRUE(open_now);
        files[open_name] += bytes;
        return {};
    }
    boost::system::error_code truncate() override {
        if (fail_truncate)
            return make_error_code(boost::system::errc::io_error);
        moves.push_back("cut " + open_name);
        files[open_name].clear();
        return {};
    }
    void close() override { open_now = false; }
    bool exists(const fs::path& path) override { return files.count(path.string()) != 0; }
    boost::system::error_code rename(const fs::path& from, const fs::path& to) override {
        moves.push_back(from.string() + " -> " + to.string());
        // An existing target is overwritten, so a wrong order of shifts shows up as lost content.
        files[to.string()] = files[from.string()];
        files.erase(from.string());
        return {};
    }
    boost::system::error_code remove(const fs::path& path) override {
        moves.push_back("rm " + path.string());
        files.erase(path.string());
        return {};
    }
    boost::system::error_code copy(const fs::path& from, const fs::path& to) override {
        moves.push_back("cp " + from.string() + " " + to.string());
        files[to.string()] = files[from.string()];
        return {};
    }
    std::chrono::steady_clock::time_point now() override { return clock; }
    [[nodiscard]] int appends() const noexcept { return appends_; }
    void sleep_until(std::chrono::steady_clock::time_point when) override {
        moves.push_back("sleep");
        // The clock jumps straight to the deadline and never goes back. A sleep until a time
        // already past changes nothing but is still logged.
        clock = std::max(clock, when);
    }

private:
    int appends_ = 0;
};

struct Opened {
    FakeShelf* shelf;
    std::unique_ptr<FileSink> sink;
};

Opened open_sink(std::optional<RotatePolicy> policy, FakeShelf* seed = nullptr) {
    auto shelf = std::make_unique<FakeShelf>();
    if (seed != nullptr)
        shelf->files = seed->files;
    // Taken before the move, as the sink owns the shelf from then on. The pointer is good only
    // while the sink lives, which is why Opened returns both together.
    FakeShelf* raw = shelf.get();
    auto sink = FileSink::open("log", std::move(policy), std::move(shelf));
    EXPECT_TRUE(sink);
    return {raw, std::move(*sink)};
}

// Writes l1, l2 and so on, with both ends included. Each line below 10 takes 3 bytes with its
// newline, which the byte limits in the tests count on.
void write_lines(FileSink& sink, int from, int to) {
    for (int n = from; n <= to; ++n)
        ASSERT_FALSE(sink.write_line({}, "l" + std::to_string(n)));
}

TEST(FileSink, RenameShiftsTheNumberedFilesAndDropsThePastKeep) {
    FakeShelf old;
    old.files = {{"log.1", "a\n"}, {"log.2", "b\n"}, {"log.9", "not ours\n"}};
    RotatePolicy p;
    p.lines = 2;
    p.keep = 2;
    auto [shelf, sink] = open_sink(p, &old);
    // Rotation follows the line that reaches the limit. After l2, "b" is removed and "a" moves to
    // log.2; after l4, "a" is removed in turn and l1 and l2 take its place. log.9 lies beyond keep
    // and is not touched.
    write_lines(*sink, 1, 5);
    EXPECT_EQ(shelf->files["log"], "l5\n");
    EXPECT_EQ(shelf->files["log.1"], "l3\nl4\n");
    EXPECT_EQ(shelf->files["log.2"], "l1\nl2\n");
    EXPECT_EQ(shelf->files["log.9"], "not ours\n");
    EXPECT_EQ(shelf->moves,
              (std::vector<std::string>{"rm log.2", "log.1 -> log.2", "log -> log.1", "rm log.2",
                                        "log.1 -> log.2", "log -> log.1"}));
    EXPECT_EQ(sink->rotations(), (std::vector<Rotation>{{2, 0, 0}, {4, 0, 0}}));
}

TEST(FileSink, RenameWithAGapHoldsTheNextLineUntilTheNewFile) {
    RotatePolicy p;
    // Two lines of 3 bytes reach this limit exactly, so the rotation comes right after l2.
    p.bytes = 6;
    p.gap_ms = 50;
    auto [shelf, sink] = open_sink(p);
    write_lines(*sink, 1, 2);
    EXPECT_FALSE(shelf->exists("log"));
    const auto rotated = shelf->clock;
    write_lines(*sink, 3, 3);
    EXPECT_EQ(shelf->clock, rotated + 50ms);
    EXPECT_EQ(shelf->files["log"], "l3\n");
    EXPECT_EQ(shelf->files["log.1"], "l1\nl2\n");

    // A run that ends in the gap still leaves the new file, made when the gap is over.
    auto [shelf2, sink2] = open_sink(p);
    write_lines(*sink2, 1, 2);
    const auto ended = shelf2->clock;
    ASSERT_FALSE(sink2->finish());
    EXPECT_EQ(shelf2->clock, ended + 50ms);
    // Uses at, because indexing would create a missing file and let it pass as an empty one.
    EXPECT_EQ(shelf2->files.at("log"), "");
}

// A replay that waits long for its next line has the gap end on time: the sink asks to be woken
// when it is over, and a tick before then does nothing.
TEST(FileSink, AGapEndsOnItsTimeWithoutALine) {
    RotatePolicy rename;
    rename.lines = 1;
    rename.gap_ms = 50;
    auto [shelf, sink] = open_sink(rename);
    EXPECT_TRUE(sink->has_deadlines());
    EXPECT_EQ(sink->due_at(), std::nullopt);
    write_lines(*sink, 1, 1);
    // The deadline counts from the rotation, which happened within the write at the current clock.
    ASSERT_EQ(sink->due_at(), shelf->clock + 50ms);
    shelf->clock += 49ms;
    ASSERT_FALSE(sink->tick());
    EXPECT_FALSE(shelf->exists("log"));
    shelf->clock += 1ms;
    ASSERT_FALSE(sink->tick());
    EXPECT_EQ(shelf->files.at("log"), "");
    EXPECT_EQ(sink->due_at(), std::nullopt);

    RotatePolicy cut = rename;
    cut.scheme = RotateScheme::CopyTruncate;
    auto [cut_shelf, cut_sink] = open_sink(cut);
    // With a limit of 1, l2 would call for a rotation of its own, but a cut is still pending. It
    // is only lost, so there is one copy and the rotation reads {1, 2, 2}.
    write_lines(*cut_sink, 1, 2);
    cut_shelf->clock += 50ms;
    ASSERT_FALSE(cut_sink->tick());
    EXPECT_EQ(cut_shelf->moves, (std::vector<std::string>{"cp log log.1", "cut log"}));
    EXPECT_EQ(cut_sink->rotations()[0], (Rotation{1, 2, 2}));

    // A cut that fails while the replay waits is said by the next write and at the end.
    auto [failing, failing_sink] = open_sink(cut);
    write_lines(*failing_sink, 1, 1);
    failing->fail_truncate = true;
    failing->clock += 50ms;
    EXPECT_EQ(failing_sink->tick(), boost::system::errc::io_error);
    EXPECT_EQ(failing_sink->write_line({}, "l2"), boost::system::errc::io_error);
    EXPECT_EQ(failing_sink->finish(), boost::system::errc::io_error);

    RotatePolicy no_gap;
    no_gap.lines = 1;
    EXPECT_FALSE(open_sink(no_gap).sink->has_deadlines());
}

TEST(FileSink, CopyTruncateLosesTheLinesOfItsGapAndSaysWhich) {
    RotatePolicy p;
    p.lines = 2;
    p.scheme = RotateScheme::CopyTruncate;
    p.gap_ms = 10;
    auto [shelf, sink] = open_sink(p);
    write_lines(*sink, 1, 2);
    // Lines 3 and 4 land after the copy and before the cut.
    write_lines(*sink, 3, 4);
    // No tick is called here: the write of l5 itself finds the gap over and cuts the file before
    // appending.
    shelf->clock += 10ms;
    write_lines(*sink, 5, 5);
    EXPECT_EQ(shelf->files["log.1"], "l1\nl2\n");
    EXPECT_EQ(shelf->files["log"], "l5\n");
    ASSERT_EQ(sink->rotations().size(), 1U);
    // The values are the line the rotation came after, then the first and last line lost.
    // Rotations that lose nothing have zeros there.
    EXPECT_EQ(sink->rotations()[0], (Rotation{2, 3, 4}));
    // The cut came first, and the count of the new file started there.
    EXPECT_EQ(shelf->moves, (std::vector<std::string>{"cp log log.1", "cut log"}));
}

TEST(FileSink, CopyTruncateWithoutAGapLosesNothingAndFinishCutsAPendingOne) {
    RotatePolicy p;
    p.lines = 1;
    p.scheme = RotateScheme::CopyTruncate;
    auto [shelf, sink] = open_sink(p);
    write_lines(*sink, 1, 2);
    EXPECT_EQ(sink->rotations(), (std::vector<Rotation>{{1, 0, 0}, {2, 0, 0}}));
    EXPECT_EQ(shelf->files["log.1"], "l2\n");
    EXPECT_EQ(shelf->files["log.2"], "l1\n");

    p.gap_ms = 5;
    auto [shelf2, sink2] = open_sink(p);
    write_lines(*sink2, 1, 1);
    // The clock has not been stepped past the gap, so finish has to deal with the pending cut
    // itself; otherwise l1 would remain in both log and log.1.
    ASSERT_FALSE(sink2->finish());
    EXPECT_EQ(shelf2->files["log"], "");
    EXPECT_EQ(shelf2->moves.back(), "cut log");
}

TEST(FileSink, CreateRotatesAtOnceAndEveryMsCountsFromTheLastRotation) {
    RotatePolicy p;
    p.every_ms = 100;
    p.scheme = RotateScheme::Create;
    auto [shelf, sink] = open_sink(p);
    write_lines(*sink, 1, 1);
    shelf->clock += 100ms;
    // The time is checked after the append: l2 arrives at 100 ms, still goes to the old file and
    // then rotates it. l3 comes at the same instant but stays in the new file, as the interval has
    // started again.
    write_lines(*sink, 2, 2);
    write_lines(*sink, 3, 3);
    EXPECT_EQ(shelf->files["log.1"], "l1\nl2\n");
    EXPECT_EQ(shelf->files["log"], "l3\n");
}

TEST(FileSink, LinesHandedOverTogetherRotateWhereTheyWouldOneByOne) {
    std::string all;
    for (int n = 1; n <= 9; ++n)
        all += "l" + std::to_string(n) + "\n";
    RotatePolicy by_bytes;
    // The third line's last byte makes 7: a rotation inside the first block, then one in a file
    // the first block began.
    by_bytes.bytes = 7;
    RotatePolicy by_lines;
    // Four lines are exactly the 12 bytes of the first block below, so this rotation falls on the
    // border between the blocks.
    by_lines.lines = 4;
    RotatePolicy cut;
    cut.lines = 2;
    cut.scheme = RotateScheme::CopyTruncate;
    // The lines after a rename's rotation wait for the new file, in a block as one by one.
    RotatePolicy gap;
    gap.lines = 2;
    gap.gap_ms = 50;
    for (const auto& p : {by_bytes, by_lines, cut, gap}) {
        auto [one, one_sink] = open_sink(p);
        write_lines(*one_sink, 1, 9);
        auto [block, block_sink] = open_sink(p);
        // Cuts between l4 and l5, so both blocks hold whole lines.
        ASSERT_FALSE(block_sink->write_lines(std::string_view(all).substr(0, 12)));
        ASSERT_FALSE(block_sink->write_lines(std::string_view(all).substr(12)));
        EXPECT_EQ(block->files, one->files);
        // Sleeps are among the moves, so this also proves that the gap is waited out at the same
        // places.
        EXPECT_EQ(block->moves, one->moves);
        EXPECT_EQ(block_sink->rotations(), one_sink->rotations());
        EXPECT_EQ(block_sink->lines(), 9U);
        // Equal results alone would pass if the block were split into single lines; fewer appends
        // show that it is written in larger pieces.
        EXPECT_LT(block->appends(), one->appends());
    }
    auto [plain, plain_sink] = open_sink(std::nullopt);
    ASSERT_FALSE(plain_sink->write_lines("a\nb\nc\n"));
    EXPECT_EQ(plain->appends(), 1);
}

TEST(FileSink, ALineThatFailsIsNotCountedAndTheRunCanSayWhere) {
    auto [shelf, sink] = open_sink(std::nullopt);
    shelf->fail_append = 2;
    ASSERT_FALSE(sink->write_line("p:", "one"));
    EXPECT_EQ(sink->write_line({}, "two"), boost::system::errc::no_space_on_device);
    EXPECT_EQ(sink->lines(), 1U);
    EXPECT_EQ(shelf->files["log"], "p:one\n");
    EXPECT_EQ(sink->name(), "log");
    // A block that stops fitting keeps, and counts, the whole lines it took before the cut.
    auto [blocks, block_sink] = open_sink(std::nullopt);
    blocks->fail_append = 1;
    EXPECT_EQ(block_sink->write_lines("a\nb\nc\n"), boost::system::errc::no_space_on_device);
    EXPECT_EQ(block_sink->lines(), 2U);
    EXPECT_EQ(blocks->files["log"], "a\nb\n");
}

} // namespace
} // namespace pacely
