/*
 * Drives the recording library against real files in a temporary folder that is made anew for each
 * test. Tests write small cast files, read them back through the library or its on-disk index, and
 * ask which recordings answer a command with given arguments. Others claim new file names, or save
 * and load the counts kept under `.pacely`. Apart from the test of a missing folder, work on the
 * folder is done with the lock from `lock_library` held, because the files on disk are the state
 * that the calls share.
 */
#include "library/library.hpp"

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace pacely {
namespace {

namespace fs = std::filesystem;

// `read()` takes the lock itself and lets it go on return, so a test may lock the folder
// afterwards but must not call `read()` while it holds a lock of its own.
class LibraryFolder : public ::testing::Test {
protected:
    void SetUp() override {
        // The test's name is part of the path, so tests of this fixture that run at the same time
        // in separate processes do not empty each other's folder.
        dir_ =
            fs::temp_directory_path() /
            ("pacely-library-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
             "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A run that was killed never reached TearDown, and its leftover casts or index would
        // change what this test reads.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    // `header_keys` is pasted in right after the height, so it must be empty or begin with a
    // comma. The output line after the header is the same in each file.
    void write(const std::string& name, const std::string& header_keys) {
        std::ofstream(dir_ / name, std::ios::binary)
            << R"({"version": 2, "width": 80, "height": 24)" << header_keys
            << "}\n[0.1, \"o\", \"hi\\n\"]\n";
    }

    std::vector<Recording> read() {
        auto lock = lock_library(dir_);
        // EXPECT is used because ASSERT returns without a value, which does not compile in a
        // function that returns a vector.
        EXPECT_TRUE(lock) << lock.error().text;
        auto r = read_library(dir_);
        EXPECT_TRUE(r) << r.error().text;
        return r ? *r : std::vector<Recording>{};
    }

    fs::path dir_;
};

// The pointers lead into the vector of recordings that was searched, so that vector must still be
// alive here. The names are copied out.
std::vector<std::string> files_of(const std::vector<const Recording*>& recordings) {
    std::vector<std::string> out;
    for (const auto* r : recordings)
        out.push_back(r->file);
    return out;
}

TEST_F(LibraryFolder, ExactArgumentsWinOverPatternsInFileOrder) {
    // Number 2 is written before number 1, so the expected order can come from the file names but
    // not from the order of writing.
    write("git-000002.cast", R"(, "pacely_command": "git", "pacely_args": ["status"])");
    write("git-000001.cast", R"(, "pacely_command": "git", "pacely_args": ["status"])");
    write("git-000003.cast", R"(, "pacely_command": "git", "pacely_arg_patterns": ["st*"])");
    // `**` would match `status` as well, yet it must be missing from the first answer: patterns
    // count only when no exact recording fits.
    write("git-000004.cast", R"(, "pacely_command": "git", "pacely_arg_patterns": ["**"])");
    write("ls-000005.cast", R"(, "pacely_command": "ls", "pacely_args": ["status"])");
    // A plain recording, and one whose call is malformed, answer nothing.
    write("plain.cast", R"(, "command": "git status")");
    write("bad.cast", R"(, "pacely_command": "git", "pacely_args": "status")");
    const auto recordings = read();
    // Seven files were written. The two without a usable call are left out and do not make the
    // read fail.
    ASSERT_EQ(recordings.size(), 5U);

    const std::vector<std::string> status = {"status"};
    EXPECT_EQ(files_of(answering(recordings, "git", status)),
              (std::vector<std::string>{"git-000001.cast", "git-000002.cast"}));
    const std::vector<std::string> stash = {"stash"};
    EXPECT_EQ(files_of(answering(recordings, "git", stash)),
              (std::vector<std::string>{"git-000003.cast", "git-000004.cast"}));
    // Two arguments rule out `st*`, which stands for one, while `**` takes both.
    const std::vector<std::string> log = {"log", "-1"};
    EXPECT_EQ(files_of(answering(recordings, "git", log)),
              (std::vector<std::string>{"git-000004.cast"}));
    EXPECT_TRUE(answering(recordings, "date", status).empty());
}

// Arguments that are not UTF-8 are kept byte for byte, and only the same bytes find them; a
// header of the plain form, backslashes and all, reads as it always did.
TEST_F(LibraryFolder, ArgumentsThatAreNotUtf8MatchOnTheirBytes) {
    const auto header_keys = [](std::vector<std::string> args) {
        return call_header_fields(CallHeader{"git", std::move(args), false, {}});
    };
    const std::string ff_keys = header_keys({"caf\xFF", "a\\b"});
    // Each backslash is doubled twice, once to set it apart from a byte escape and once by JSON.
    // So `a\b` has four backslashes in the file, and the byte FF becomes `\xff` with its backslash
    // doubled once.
    EXPECT_EQ(ff_keys, R"(, "pacely_command": "git", "pacely_arg_bytes": ["caf\\xff", "a\\\\b"])");
    write("git-000001.cast", ff_keys);
    // EF BF BD is the UTF-8 form of U+FFFD, the character a lossy conversion would put in place of
    // FF. If the bytes were converted that way, this call and the first would become one.
    write("git-000002.cast", header_keys({"caf\xEF\xBF\xBD", "a\\b"}));
    // Under `pacely_args` the four characters backslash, x, f, f are plain text and must not be
    // decoded to the byte FF.
    write("git-000003.cast", R"(, "pacely_command": "git", "pacely_args": ["a\\xff"])");
    const auto recordings = read();
    ASSERT_EQ(recordings.size(), 3U);
    const std::vector<std::string> ff = {"caf\xFF", "a\\b"};
    const std::vector<std::string> fe = {"caf\xFE", "a\\b"};
    const std::vector<std::string> replacement = {"caf\xEF\xBF\xBD", "a\\b"};
    const std::vector<std::string> plain = {"a\\xff"};
    EXPECT_EQ(files_of(answering(recordings, "git", ff)),
              (std::vector<std::string>{"git-000001.cast"}));
    EXPECT_TRUE(answering(recordings, "git", fe).empty());
    EXPECT_EQ(files_of(answering(recordings, "git", replacement)),
              (std::vector<std::string>{"git-000002.cast"}));
    EXPECT_EQ(files_of(answering(recordings, "git", plain)),
              (std::vector<std::string>{"git-000003.cast"}));

    // The index and the state keep such calls too.
    auto lock = lock_library(dir_);
    auto index = LibraryIndex::open(dir_, LibraryIndex::Check::Folder);
    ASSERT_TRUE(index);
    ASSERT_EQ(index->answering("git", ff).size(), 1U);
    EXPECT_EQ(index->answering("git", ff).front().call.args, ff);
    EXPECT_TRUE(index->answering("git", fe).empty());
    LibraryState state;
    // The odd bytes go through the state file twice, inside a key of `calls` and as an argument in
    // `missed`, and both must come back equal.
    state.calls[call_key("git", ff)] = 2;
    state.add_missed("git", fe);
    ASSERT_TRUE(save_state(dir_, state));
    const auto back = load_state(dir_);
    ASSERT_TRUE(back) << back.error().text;
    EXPECT_EQ(back->calls, state.calls);
    EXPECT_EQ(back->missed, state.missed);
}

TEST_F(LibraryFolder, IndexFollowsEditedAddedAndRemovedFiles) {
    write("git-000001.cast", R"(, "pacely_command": "git", "pacely_args": ["log", "-1"])");
    write("git-000002.cast", R"(, "pacely_command": "git", "pacely_args": ["status"])");
    // This first read leaves an index behind, so the second read has to bring it in line with the
    // changed folder.
    ASSERT_EQ(read().size(), 2U);
    ASSERT_TRUE(fs::exists(dir_ / ".pacely" / "index.json"));

    // An edit by hand that turns the arguments into patterns, a new file and a removed one.
    write("git-000001.cast",
          R"(, "pacely_command": "git", "pacely_arg_patterns": ["log", "**"], "x": "longer")");
    write("date-000003.cast", R"(, "pacely_command": "date", "pacely_args": [])");
    fs::remove(dir_ / "git-000002.cast");
    const auto recordings = read();
    ASSERT_EQ(recordings.size(), 2U);
    // The order is by file name, so the newest file comes first here.
    EXPECT_EQ(recordings[0].file, "date-000003.cast");
    EXPECT_EQ(recordings[1].file, "git-000001.cast");
    EXPECT_TRUE(recordings[1].call.patterns);
    EXPECT_EQ(recordings[1].call.args, (std::vector<std::string>{"log", "**"}));
}

TEST_F(LibraryFolder, AFolderCheckTrustsTheIndexUntilTheFileIsLookedAt) {
    write("git-000001.cast", R"(, "pacely_command": "git", "pacely_args": ["status"])");
    ASSERT_EQ(read().size(), 1U);
    // The same call, another size: the folder does not change.
    write("git-000001.cast",
          R"(, "pacely_command": "git", "pacely_args": ["status"], "edited": true)");
    auto lock = lock_library(dir_);
    auto index = LibraryIndex::open(dir_, LibraryIndex::Check::Folder);
    ASSERT_TRUE(index) << index.error().text;
    const std::vector<std::string> status = {"status"};
    const auto answers = index->answering("git", status);
    ASSERT_EQ(answers.size(), 1U);
    // The index still answers with the old entry. `current` looks at the file itself and sees that
    // it no longer matches.
    EXPECT_FALSE(index->current(answers.front()));
    ASSERT_TRUE(index->rebuild());
    // The question is asked again because `answers` describes the file as it was before the
    // rebuild.
    EXPECT_TRUE(index->current(index->answering("git", status).front()));
}

TEST_F(LibraryFolder, ClaimedFilesCountOnFromTheHighestNumber) {
    write("git-000041.cast", R"(, "pacely_command": "git", "pacely_args": [])");
    write("notes.cast", "");
    auto lock = lock_library(dir_);
    ASSERT_TRUE(lock);
    const auto first = claim_recording_file(dir_, "date");
    ASSERT_TRUE(first) << first.error().text;
    // The number runs across all commands: `git` holds 41, so `date` gets 42. `notes.cast` has no
    // number and does not disturb the count.
    EXPECT_EQ(first->filename(), "date-000042.cast");
    EXPECT_TRUE(fs::exists(*first));
    // `read_library` is called directly, since `read()` would ask for the lock this test already
    // holds.
    ASSERT_TRUE(read_library(dir_));
    ASSERT_TRUE(fs::exists(dir_ / ".pacely" / "index.json"));
    EXPECT_EQ(claim_recording_file(dir_, "git")->filename(), "git-000043.cast");
    // A claimed file's recording is still to come: the index is made anew when next read.
    EXPECT_FALSE(fs::exists(dir_ / ".pacely" / "index.json"));
}

TEST_F(LibraryFolder, StateKeepsItsCountsUntilTheReset) {
    auto lock = lock_library(dir_);
    ASSERT_TRUE(lock);
    const std::vector<std::string> args = {"status", "--short"};
    // No state has been saved yet, and that loads as an empty state, not as an error.
    LibraryState state = *load_state(dir_);
    EXPECT_TRUE(state.calls.empty());
    state.calls[call_key("git", args)] = 3;
    state.used.insert("git-000001.cast");
    state.add_missed("git", args);
    // The same missed call is added twice but must be listed once.
    state.add_missed("git", args);
    ASSERT_TRUE(save_state(dir_, state));

    const LibraryState back = *load_state(dir_);
    EXPECT_EQ(back.calls.at(call_key("git", args)), 3U);
    EXPECT_EQ(back.used, state.used);
    EXPECT_EQ(back.missed, (std::vector<std::vector<std::string>>{{"git", "status", "--short"}}));
    // A key keeps the borders between arguments: two arguments and one argument with a space in it
    // are different calls.
    EXPECT_NE(call_key("git", args), call_key("git", std::vector<std::string>{"status --short"}));

    ASSERT_TRUE(reset_library(dir_));
    EXPECT_TRUE(load_state(dir_)->calls.empty());
}

TEST_F(LibraryFolder, ACountThatIsNoWholeNumberOfCallsCountsAsZero) {
    auto lock = lock_library(dir_);
    ASSERT_TRUE(lock);
    // `2.0` is refused although its value is whole, because it is not written as an integer. The
    // last row is the largest 64-bit unsigned value and must not be cut down.
    const struct {
        std::string_view count;
        std::uint64_t read;
        bool damaged;
    } cases[] = {{"7", 7, false},
                 {"-1", 0, true},
                 {"-9223372036854775808", 0, true},
                 {"1.5", 0, true},
                 {"2.0", 0, true},
                 {"\"3\"", 0, true},
                 {"null", 0, true},
                 {"18446744073709551615", 18446744073709551615U, false}};
    for (const auto& c : cases) {
        {
            // The inner block closes the stream, so the text is on disk before `load_state` reads
            // it. The stream would not create `.pacely`; taking the lock has done that.
            std::ofstream file(dir_ / ".pacely" / "state.json", std::ios::binary);
            file << R"({"calls": {"[\"git\"]": )" << c.count
                 << R"(, "[\"date\"]": 2}, "used": [], "missed": []})";
        }
        const auto state = load_state(dir_);
        ASSERT_TRUE(state) << c.count;
        EXPECT_EQ(state->calls.at(R"(["git"])"), c.read) << c.count;
        // One bad count costs only its own entry, and the neighbour keeps its 2.
        EXPECT_EQ(state->calls.at(R"(["date"])"), 2U) << c.count;
        EXPECT_EQ(state->damaged, c.damaged) << c.count;
    }
}

TEST_F(LibraryFolder, LockedUpdatesLoseNothing) {
    constexpr int threads = 8;
    constexpr int rounds = 25;
    const std::vector<std::string> none;
    std::vector<std::jthread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&] {
            for (int i = 0; i < rounds; ++i) {
                // The lock spans load, increment and save. Without it two threads could load the
                // same count and one of the increments would be lost.
                auto lock = lock_library(dir_);
                ASSERT_TRUE(lock);
                LibraryState state = *load_state(dir_);
                ++state.calls[call_key("date", none)];
                ASSERT_TRUE(save_state(dir_, state));
            }
        });
    // Destroying the jthreads joins them, so all updates are done before the total of 8 * 25 = 200
    // is checked.
    workers.clear();
    auto lock = lock_library(dir_);
    EXPECT_EQ(load_state(dir_)->calls.at(call_key("date", none)),
              static_cast<std::uint64_t>(threads * rounds));
}

TEST_F(LibraryFolder, MissingFolderIsAnError) {
    // Locking must not create the folder it is asked for.
    const auto lock = lock_library(dir_ / "nope");
    ASSERT_FALSE(lock);
    EXPECT_TRUE(lock.error().text.ends_with("nope\" is not a folder")) << lock.error().text;
}

} // namespace
} // namespace pacely
