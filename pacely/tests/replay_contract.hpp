#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <utility>

#include <boost/system/errc.hpp>
#include <boost/system/error_code.hpp>
#include <boost/system/error_condition.hpp>
#include <gtest/gtest.h>

#include "input/line_reader.hpp"
#include "input/replay_error.hpp"
#include "test_support.hpp"

// What every replay promises, checked once for all of them: a read error ends the replay naming
// the file, a write error names the sink, a line that is not UTF-8 is named, a file that can't be
// opened fails with the open error, and nothing is written or waited for after a failure.
//
// Each replay's test file gives an adapter and instantiates the suite with it:
//   struct Adapter {
//       // Plays `lines` through CapturingSinks, one failing from its `fail_at`-th write on
//       // (0: never), and a logging waiter.
//       static Outcome play(LineReader& lines, std::size_t fail_at);
//       // The file replay of `path`.
//       static std::optional<ReplayError> play_file(const std::string& path);
//       // The cases, in that replay's own input format; missing_file's text is the path.
//       static ContractCase invalid_utf8(), failed_write(), failed_read(), missing_file();
//   };
//   INSTANTIATE_TYPED_TEST_SUITE_P(Name, ReplayContract, Adapter);
namespace pacely::testing {

// What a replay recorded, and its error; none when it played to its end.
struct Outcome {
    Events events;
    std::optional<ReplayError> error;
};

// One case of the contract: an input, what is recorded before the replay ends, and its error.
struct ContractCase {
    std::string text;
    // The write that fails, counting from 1; 0 for none.
    std::size_t fail_at = 0;
    Events events = {};
    std::string subject;
    // The whole message, where the case checks it.
    std::optional<std::string> message = std::nullopt;
    // What the error's code is equivalent to, where the replay picks it: for a line that is not
    // UTF-8. The other errors keep the sink's, the source's or the OS's code.
    boost::system::error_condition condition = {};
};

// The error of a replay's result, none when it played to its end.
template <class Result> std::optional<ReplayError> error_of(const Result& result) {
    if (result)
        return std::nullopt;
    return result.error();
}

// What the adapter's replay of `text` recorded, no write failing.
template <class Adapter> Outcome play_text(std::string text) {
    LineReader lines = reader_over(std::move(text));
    return Adapter::play(lines, 0);
}

} // namespace pacely::testing

// In pacely itself, where the replays' test files instantiate it: the suite's name can't be
// qualified.
namespace pacely {

template <class Adapter> class ReplayContract : public ::testing::Test {
protected:
    // Plays the case over a source that fails with `read_error` once its text is read.
    static void check(const testing::ContractCase& c, boost::system::error_condition condition,
                      boost::system::error_code read_error = {}) {
        LineReader lines = testing::reader_over(c.text, LineReader::buffer_size, read_error);
        const testing::Outcome played = Adapter::play(lines, c.fail_at);
        EXPECT_EQ(played.events, c.events);
        const std::optional<ReplayError>& error = played.error;
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code, condition);
        EXPECT_EQ(error->subject, c.subject);
        if (c.message) {
            EXPECT_EQ(error->text(), *c.message);
        }
    }
};

TYPED_TEST_SUITE_P(ReplayContract);

TYPED_TEST_P(ReplayContract, InvalidUtf8EndsTheReplayNamingTheLine) {
    const testing::ContractCase c = TypeParam::invalid_utf8();
    this->check(c, c.condition);
}

// CapturingSink fails with EPIPE.
TYPED_TEST_P(ReplayContract, FailedWriteEndsTheReplayNamingTheSink) {
    this->check(TypeParam::failed_write(), boost::system::errc::broken_pipe);
}

TYPED_TEST_P(ReplayContract, FailedReadEndsTheReplayNamingTheFile) {
    this->check(TypeParam::failed_read(), boost::system::errc::io_error,
                make_error_code(boost::system::errc::io_error));
}

TYPED_TEST_P(ReplayContract, MissingFileFailsWithTheOpenError) {
    const testing::ContractCase c = TypeParam::missing_file();
    const std::optional<ReplayError> error = TypeParam::play_file(c.text);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, boost::system::errc::no_such_file_or_directory);
    EXPECT_EQ(error->subject, c.subject);
}

REGISTER_TYPED_TEST_SUITE_P(ReplayContract, InvalidUtf8EndsTheReplayNamingTheLine,
                            FailedWriteEndsTheReplayNamingTheSink,
                            FailedReadEndsTheReplayNamingTheFile, MissingFileFailsWithTheOpenError);

} // namespace pacely
