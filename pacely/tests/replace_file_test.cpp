/*
 * Checks platform::replace_file, create_fresh_file and copy_to_fresh_file on real files. The
 * fixture gives its tests an empty folder each; a test then acts on paths inside it and reads the
 * outcome back from disk, contents through text_of and the folder's whole listing through names(),
 * so that a temporary file left behind shows up as an extra name. The error codes returned are
 * false on success, which is why successful calls stand inside ASSERT_FALSE. The cases on links,
 * permissions and devices are built only off Windows.
 */
#include "platform/files.hpp"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include <boost/system/errc.hpp>
#include <gtest/gtest.h>

namespace pacely {
namespace {

namespace fs = std::filesystem;

class ReplaceFolder : public ::testing::Test {
protected:
    void SetUp() override {
        // The test's name keeps the folders of one run apart. The seed can be the same in two
        // runs, so the path may already exist from an earlier one.
        dir_ =
            fs::temp_directory_path() /
            ("pacely-replace-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
             "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears what an interrupted run may have left, which names() would otherwise list. A path
        // that doesn't exist is no error here.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    // Runs after a failed ASSERT too. Links are removed themselves, not what they point to.
    void TearDown() override { fs::remove_all(dir_); }

    // Reads in binary so that "\n" compares unchanged on every platform. A file that can't be
    // opened reads as an empty string, the same as an empty file.
    static std::string text_of(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    // A set, because directory_iterator gives entries in no particular order. Hidden files are
    // listed too, and a link counts under its own name.
    [[nodiscard]] std::set<std::string> names() const {
        std::set<std::string> found;
        for (const auto& entry : fs::directory_iterator(dir_))
            found.insert(entry.path().filename().string());
        return found;
    }

    fs::path dir_;
};

TEST_F(ReplaceFolder, NewAndExistingFilesAreReplacedWholeWithNothingLeftBeside) {
    const fs::path target = dir_ / "stats.json";
    ASSERT_FALSE(platform::replace_file(target, "first\n"));
    EXPECT_EQ(text_of(target), "first\n");
    // The first call had no target to replace; this one finds the file that call made.
    ASSERT_FALSE(platform::replace_file(target, "second\n"));
    EXPECT_EQ(text_of(target), "second\n");
    EXPECT_EQ(names(), std::set<std::string>{"stats.json"});
}

TEST_F(ReplaceFolder, FreshNamesAreDrawnNotCounted) {
    std::set<std::string> seen;
    for (int i = 0; i < 8; ++i) {
        auto fresh = platform::create_fresh_file(dir_ / "state.json");
        ASSERT_TRUE(fresh) << fresh.error().message();
        // The fresh file has to be in the folder of the path it was given, or the listing below
        // would miss it.
        EXPECT_EQ(fresh->name.parent_path(), dir_);
        seen.insert(fresh->name.filename().string());
    }
    // Each stays until removed, so none of them was reused.
    EXPECT_EQ(seen.size(), 8U);
    // Equality in both directions: every name returned exists, and no call made a second file.
    EXPECT_EQ(names(), seen);
}

#ifndef _WIN32
TEST_F(ReplaceFolder, LinksBesideTheTargetAreNeverFollowed) {
    // A link at each name a writer that counts or appends a suffix might pick.
    std::ofstream(dir_ / "victim", std::ios::binary) << "keep\n";
    // All the links lead to one victim, so a write through any of them changes the text checked
    // below.
    for (const char* name : {"stats.json.new", ".stats.json.pacely-0", "stats.json.tmp"})
        fs::create_symlink(dir_ / "victim", dir_ / name);
    ASSERT_FALSE(platform::replace_file(dir_ / "stats.json", "new\n"));
    EXPECT_EQ(text_of(dir_ / "victim"), "keep\n");
    EXPECT_TRUE(fs::is_symlink(dir_ / "stats.json.new"));
    // is_symlink looks at the entry itself, so a link moved onto the target would be caught here
    // even if its text read right.
    EXPECT_FALSE(fs::is_symlink(dir_ / "stats.json"));
    EXPECT_EQ(text_of(dir_ / "stats.json"), "new\n");
}

TEST_F(ReplaceFolder, PermissionsOfTheReplacedFileStay) {
    const fs::path target = dir_ / "state.json";
    std::ofstream(target, std::ios::binary) << "old\n";
    // Narrower than the permissions a new file usually gets, so a replacement made with the
    // defaults would differ.
    fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write);
    ASSERT_FALSE(platform::replace_file(target, "new\n"));
    EXPECT_EQ(fs::status(target).permissions(), fs::perms::owner_read | fs::perms::owner_write);
}

// The copy a copytruncate rotation makes: whole, with the copied file's permissions, and never
// through a link already at its name.
TEST_F(ReplaceFolder, ACopyIsMadeFreshWithTheOriginalsPermissions) {
    // With its newline the file is 300,001 bytes, so a copy that stops after a smaller first block
    // fails the comparison of texts.
    const std::string big(300'000, 'x');
    std::ofstream(dir_ / "app.log", std::ios::binary) << big << "\n";
    fs::permissions(dir_ / "app.log", fs::perms::owner_read | fs::perms::owner_write);
    std::ofstream(dir_ / "victim", std::ios::binary) << "keep\n";
    // The destination's name is already taken by a link: the copy must put a regular file in its
    // place and leave the victim's text alone.
    fs::create_symlink(dir_ / "victim", dir_ / "app.log.1");
    ASSERT_FALSE(platform::copy_to_fresh_file(dir_ / "app.log", dir_ / "app.log.1"));
    EXPECT_EQ(text_of(dir_ / "victim"), "keep\n");
    EXPECT_FALSE(fs::is_symlink(dir_ / "app.log.1"));
    EXPECT_EQ(text_of(dir_ / "app.log.1"), big + "\n");
    EXPECT_EQ(fs::status(dir_ / "app.log.1").permissions(),
              fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(names(), (std::set<std::string>{"app.log", "app.log.1", "victim"}));
    // A copy that can't be made leaves nothing beside.
    EXPECT_EQ(platform::copy_to_fresh_file(dir_ / "missing", dir_ / "m.1"),
              boost::system::errc::no_such_file_or_directory);
    // The same set as before the failed call, so neither "m.1" nor a temporary file was made.
    EXPECT_EQ(names(), (std::set<std::string>{"app.log", "app.log.1", "victim"}));
}

// No fixture, as nothing is made in a folder. On Linux, /dev/full takes an open but fails each
// write with ENOSPC, and that exact code, system category included, has to come back.
TEST(ReplaceFile, ADeviceIsWrittenAsItIsAndItsErrorIsTheOSs) {
    EXPECT_FALSE(platform::replace_file("/dev/null", "x\n"));
    EXPECT_EQ(platform::replace_file("/dev/full", "x\n"),
              boost::system::error_code(ENOSPC, boost::system::system_category()));
}
#endif

TEST_F(ReplaceFolder, AMissingFolderFailsWithTheOSsErrorAndLeavesNothing) {
    const auto ec = platform::replace_file(dir_ / "missing" / "stats.json", "x\n");
    ASSERT_TRUE(ec);
    // Compared with a portable condition rather than a system code, since this test is built on
    // Windows too, where the system's own number differs.
    EXPECT_EQ(ec, boost::system::errc::no_such_file_or_directory);
    // The missing parent folder isn't created on the way to the failure either.
    EXPECT_TRUE(names().empty());
}

} // namespace
} // namespace pacely
