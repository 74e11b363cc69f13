/*
 * Writes index entries to text, reads them back through a view and checks lookups by exact call,
 * by pattern and by command. The entries are chosen so that a search through the text could easily
 * hit the wrong line: commands that end alike, arguments that begin alike and arguments holding
 * the text's own separators. The last test gives the view texts that are not an index, which must
 * read as empty and not fail.
 */
#include "library/library_index.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace pacely {
namespace {

// The two numbers are the same for each entry made here; notes.cast is built by hand with others
// and without a call.
IndexEntry entry(std::string file, std::string command, std::vector<std::string> args,
                 bool patterns = false, std::vector<std::string> redact = {}) {
    return IndexEntry{std::move(file), 10, 20,
                      CallHeader{std::move(command), std::move(args), patterns, std::move(redact)}};
}

std::vector<std::string> files_of(const std::vector<IndexEntry>& entries) {
    std::vector<std::string> out;
    for (const auto& e : entries)
        out.push_back(e.file);
    return out;
}

TEST(IndexView, FindsACallsOwnLinesAndNoOther) {
    const std::vector<IndexEntry> entries = {
        entry("git-1.cast", "git", {"status"}),
        entry("git-2.cast", "git", {"status", "--short"}),
        entry("git-3.cast", "git", {"status"}),
        // Tabs, line ends and quotes in an argument stay inside its JSON string.
        entry("git-4.cast", "git", {"commit", "-m", "a\tb\n\"c\""}),
        entry("git-5.cast", "git", {"log", "**"}, true, {"tok_\\w+"}),
        entry("sgit-6.cast", "sgit", {"status"}, false, {"x+", "tok_\\w+"}),
        IndexEntry{"notes.cast", 1, 2, std::nullopt},
    };
    // A negative folder time has to survive the writing and reading too.
    const std::string text = index_text(-5, entries);
    const IndexView view(text);
    EXPECT_EQ(view.folder_mtime(), -5);
    EXPECT_EQ(files_of(view.exact("git", std::vector<std::string>{"status"})),
              (std::vector<std::string>{"git-1.cast", "git-3.cast"}));
    EXPECT_EQ(files_of(view.exact("git", std::vector<std::string>{"status", "--short"})),
              (std::vector<std::string>{"git-2.cast"}));
    EXPECT_EQ(files_of(view.exact("git", std::vector<std::string>{"commit", "-m", "a\tb\n\"c\""})),
              (std::vector<std::string>{"git-4.cast"}));
    // "stat" is only the beginning of the recorded "status", so it must not match; nor may an
    // empty argument list match calls that have arguments.
    EXPECT_TRUE(view.exact("git", std::vector<std::string>{"stat"}).empty());
    EXPECT_TRUE(view.exact("git", std::vector<std::string>{}).empty());
    EXPECT_EQ(files_of(view.with_patterns("git")), (std::vector<std::string>{"git-5.cast"}));
    // The one sgit entry has patterns set to false. Its command ends in "git", so it also shows
    // that a lookup of git doesn't start in the middle of a name.
    EXPECT_TRUE(view.with_patterns("sgit").empty());
    EXPECT_EQ(view.redaction_of("git"), (std::vector<std::string>{"tok_\\w+"}));
    EXPECT_EQ(view.redaction_of("sgit"), (std::vector<std::string>{"x+", "tok_\\w+"}));
    EXPECT_TRUE(view.redaction_of("ls").empty());

    const auto back = view.entries();
    // Has to stop the test on a mismatch, as the loop indexes both vectors with one counter.
    ASSERT_EQ(back.size(), entries.size());
    for (std::size_t i = 0; i < back.size(); ++i) {
        EXPECT_EQ(back[i].file, entries[i].file);
        EXPECT_EQ(back[i].size, entries[i].size);
        EXPECT_EQ(back[i].mtime, entries[i].mtime);
        // Both must agree on having a call before either is dereferenced below.
        ASSERT_EQ(back[i].call.has_value(), entries[i].call.has_value()) << back[i].file;
        if (back[i].call) {
            EXPECT_EQ(back[i].call->command, entries[i].call->command);
            EXPECT_EQ(back[i].call->args, entries[i].call->args);
            EXPECT_EQ(back[i].call->patterns, entries[i].call->patterns);
            EXPECT_EQ(back[i].call->redact, entries[i].call->redact);
        }
    }
}

// The third text has a word where the folder time belongs; the fourth has a number there but a
// broken entry line, which is left out.
TEST(IndexView, TextThatIsNoIndexHasNothing) {
    for (const std::string text :
         {"", "{\"files\": {}}\n", "pacely-index 1 x\n", "pacely-index 1 7\nE\tbroken\n"}) {
        const IndexView view(text);
        EXPECT_TRUE(view.entries().empty()) << text;
        EXPECT_TRUE(view.exact("git", std::vector<std::string>{}).empty()) << text;
    }
    EXPECT_FALSE(IndexView("").folder_mtime());
    EXPECT_FALSE(IndexView("pacely-index 1 x\n").folder_mtime());
}

} // namespace
} // namespace pacely
