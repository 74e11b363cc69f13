/*
 * Exercises read_record, which turns a started configuration into a program's own record, through
 * successes and through failures that end the process. Sample plays the program's record, with a
 * conversion that can fail in several ways. started() gives a Result that read_record takes
 * whether it succeeded or not, so loading errors and applying errors are seen through the same
 * call. The failing cases run as death tests in a child process, whose standard output is
 * redirected so that its text can be matched.
 */
#include <ordwell/config.hpp>

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include <boost/json/value_to.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include "test_support.hpp"

namespace {

namespace json = boost::json;

// A record the way a program reads its settings: every failure leaves a full description.
struct Sample {
    std::string name;
    std::uint64_t count = 0;
    bool verbose = false;
};

// Boost.JSON finds this by argument-dependent lookup. An absent key leaves the member's default, a
// key not read here, such as config, is ignored, and the first bad field ends the reading.
boost::system::result<Sample> tag_invoke(json::try_value_to_tag<Sample>, const json::value& v) {
    Sample s;
    const json::object& obj = v.as_object();
    if (const auto* name = obj.if_contains("name")) {
        if (!name->is_string())
            return ordwell::reading_error("name: expected a string, found " +
                                          ordwell::describe(*name));
        s.name = name->get_string();
    }
    // Boost.JSON's parser stores an integer that fits as int64, so 7 takes the second branch and
    // needs the sign check; 100.0 is a double and fails both tests.
    if (const auto* count = obj.if_contains("count")) {
        if (count->is_uint64())
            s.count = count->get_uint64();
        else if (count->is_int64() && count->get_int64() >= 0)
            s.count = static_cast<std::uint64_t>(count->get_int64());
        else
            return ordwell::reading_error("count: expected an unsigned integer, found " +
                                          ordwell::describe(*count));
    }
    if (const auto* verbose = obj.if_contains("verbose")) {
        auto b = ordwell::SerBoolVisitor::read(*verbose, "verbose");
        if (!b)
            return b.error();
        s.verbose = *b;
    }
    // The list is only checked, not kept. The arguments --list.a 1 make it an object, so the error
    // has just Boost's text and names no field.
    if (const auto* list = obj.if_contains("list")) {
        // Boost's own conversion, which leaves no description.
        auto r = json::try_value_to<std::vector<int>>(*list);
        if (!r)
            return r.error();
    }
    return s;
}

ordwell::Result<ordwell::Config> started(std::vector<std::string> args) {
    return ordwell::detail::startup_from(ordwell::test::command_line(std::move(args)),
                                         std::nullopt);
}

// Death tests see only standard error, so standard output is sent there first.
void standard_output_to_error() {
    // Flushed first, so that text already buffered goes to the old target and not into the stream
    // the death test matches.
    std::fflush(stdout);
#ifdef _WIN32
    _dup2(2, 1);
#else
    dup2(2, 1);
#endif
}

// Expected not to return: read_record ends the process on a failure, and EXPECT_EXIT fails when
// its statement comes back.
void run_with(std::vector<std::string> args) {
    standard_output_to_error();
    (void)ordwell::detail::read_record<Sample>(started(std::move(args)));
}

// count is not among the arguments, so 7 comes from the file, while name and verbose come from the
// command line.
TEST(ReadRecord, GivesTheRecord) {
    const Sample s = ordwell::detail::read_record<Sample>(
        started({"-c", "valid/second.json", "--name", "x y", "--verbose", "Yes"}));
    EXPECT_EQ(s.name, "x y");
    EXPECT_EQ(s.count, 7u);
    EXPECT_TRUE(s.verbose);
}

struct ExitCase {
    std::vector<std::string> args;
    std::string stdout_text;
};

// The prefix tells the stage. With second.json, --count lots already fails while loading; without
// a file, --count x passes loading and fails in Sample's conversion.
const ExitCase exit_cases[] = {
    {{"-c", "missing.json"}, "Error loading configuration: No such file or directory\n"},
    {{"--cfg", "invalid/byte_order_mark.json"},
     "Error loading configuration: invalid/byte_order_mark.json:1:1: byte-order mark before "
     "the value\n"},
    {{"-c", "valid/settings.json", "valid/second.json"},
     "Error loading configuration: multiple values for key config\n"},
    {{"--n", "1", "2"}, "Error loading configuration: multiple values for key n\n"},
    {{"a", "b"}, "Error loading configuration: multiple values for key \n"},
    {{"-c", "valid/second.json", "--count", "lots"},
     "Error loading configuration: lots is not a float\n"},
    {{"--count", "x"},
     "Error applying configuration: count: expected an unsigned integer, found the string "
     "\"x\"\n"},
    {{"--count", "100.0"},
     "Error applying configuration: count: expected an unsigned integer, found the "
     "floating-point number 100.0\n"},
    {{"--verbose", "maybe"},
     "Error applying configuration: verbose: expected a boolean or a string representing a "
     "boolean, found the string \"maybe\"\n"},
    {{"--name", "5"},
     "Error applying configuration: name: expected a string, found the integer 5\n"},
    {{"--list.a", "1"}, "Error applying configuration: value is not an array\n"},
};

TEST(ReadRecordDeathTest, FailuresGoToStandardOutputWithStatusOne) {
    for (const auto& c : exit_cases)
        EXPECT_EXIT(run_with(c.args), testing::ExitedWithCode(1), testing::EndsWith(c.stdout_text))
            << c.args.front();
}

// A check that sees the finished document: overrides applied, before the record is read.
TEST(ReadRecord, CheckSeesTheFinishedDocumentFirst) {
    std::optional<json::value> seen;
    const Sample s = ordwell::detail::read_record<Sample>(
        started({"-c", "valid/second.json", "--name", "x"}), [&](const json::value& doc) {
            // Copied, so that the expectations can look at the document after the call.
            seen = doc;
            return boost::system::result<void>();
        });
    EXPECT_EQ(s.name, "x");
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->at("name"), "x");
    EXPECT_EQ(seen->at("config"), "valid/second.json");
}

// Like run_with, but with a check that looks at flag alone; an absent flag passes.
void run_checked(std::vector<std::string> args) {
    standard_output_to_error();
    (void)ordwell::detail::read_record<Sample>(
        started(std::move(args)), [](const json::value& doc) -> boost::system::result<void> {
            if (const auto* flag = doc.as_object().if_contains("flag"))
                if (auto b = ordwell::SerBoolVisitor::read(*flag, "flag"); !b)
                    return b.error();
            return {};
        });
}

TEST(ReadRecordDeathTest, FailedCheckIsAnApplyingErrorBeforeTheRecordIsRead) {
    // count is wrong too, but the check runs first.
    EXPECT_EXIT(run_checked({"--flag", "maybe", "--count", "x"}), testing::ExitedWithCode(1),
                testing::EndsWith("Error applying configuration: flag: expected a boolean or a "
                                  "string representing a boolean, found the string \"maybe\"\n"));
    // A loading error comes before the check.
    EXPECT_EXIT(run_checked({"-c", "missing.json", "--flag", "maybe"}), testing::ExitedWithCode(1),
                testing::EndsWith("Error loading configuration: No such file or directory\n"));
}

} // namespace
