#pragma once

#include <filesystem>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <ordwell/config.hpp>
#include <ordwell/quoted.hpp>

#include "input/line_reader.hpp"
#include "input/replay_error.hpp"
#include "output/line_sink.hpp"
#include "timing/waiter.hpp"
#include "timing/waiter_stack.hpp"

namespace pacely {

// One kind of play: how one pass of lines goes to the sinks, and what it needs around the passes
// that run_task does not do for every kind.
class Player {
public:
    virtual ~Player() = default;
    // Whether standard output holds lines back to write them together; the player flushes before
    // each wait.
    [[nodiscard]] virtual Batching batching() const noexcept { return Batching::Off; }
    // Whether lines due together may go on as the blocks of whole lines the reader holds, which
    // then reads through a larger buffer.
    [[nodiscard]] virtual bool whole_blocks() const noexcept { return false; }
    // How messages name `file`.
    [[nodiscard]] virtual std::string subject_of(const std::filesystem::path& file) const {
        return ordwell::shown_name(ordwell::utf8_from_path(file));
    }
    // Checks the file before its first pass, so that input it can't play fails before a line is
    // written.
    [[nodiscard]] virtual ReplayResult check_file(const std::filesystem::path&,
                                                  const std::string&) {
        return {};
    }
    // The waiter the lines wait through: the task's own stack unless the player keeps a schedule
    // of its own, which then lasts across the passes.
    [[nodiscard]] virtual Waiter& line_waiter(WaiterStack& task_waiters,
                                              boost::asio::any_io_executor, const TaskTiming&) {
        return task_waiters.waiter();
    }
    // Readies a file's pass, the first or a later one, before its lines are read.
    [[nodiscard]] virtual ReplayResult start_pass(LineReader&, const std::string&, bool) {
        return {};
    }
    // Plays `lines` to `out` and `err`, waiting through `waiter`. Fails with the first read or
    // write error, naming `subject` or the sink; nothing follows a failure.
    [[nodiscard]] virtual boost::asio::awaitable<ReplayResult> play(LineReader& lines,
                                                                    const std::string& subject,
                                                                    LineSink& out, LineSink& err,
                                                                    Waiter& waiter) = 0;
};

} // namespace pacely
