#include <chrono>
#include <exception>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <boost/asio/io_context.hpp>

#include <ordwell/args_map.hpp>

#include "check/check_command.hpp"
#include "diff/diff_command.hpp"
#include "output/line_sink.hpp"
#include "platform/exit_status.hpp"
#include "platform/files.hpp"
#include "record/record_command.hpp"
#include "run/run_driver.hpp"
#include "settings/configuration.hpp"
#include "settings/help.hpp"
#include "settings/startup.hpp"
#include "shim/shim_command.hpp"
#include "shim/stand_in.hpp"
#include "stats/stats_command.hpp"

namespace {

// A deadline's way out while a replay is still blocked in a write: nothing may run down the
// objects the writer uses.
void end_now(pacely::ProcessEnd end) noexcept {
    if (end.signal)
        pacely::platform::end_by_signal(*end.signal);
    pacely::platform::end_process_now(end.exit_status);
}

} // namespace

int main() {
    // First, so that stop_after and the clock schedule count the start-up too.
    const auto started = std::chrono::steady_clock::now();
    pacely::platform::prepare_process();
    const std::vector<std::string> args = ordwell::process_arguments();
    // Started under another command's name, pacely answers that command's call.
    std::optional<pacely::PacelyConfig> answer;
    const auto stand_in = pacely::stand_in_name(args);
    if (stand_in) {
        auto call = pacely::answer_call(*stand_in, args);
        if (const int* status = std::get_if<int>(&call))
            return *status;
        answer = std::move(std::get<pacely::PacelyConfig>(call));
    }
    // `record` has a command line of its own, whose command's words must pass on untouched.
    if (!answer && args.size() >= 2 && args[1] == "record")
        return pacely::run_record(std::span(args).subspan(2));
    if (!answer && args.size() >= 2 && args[1] == "shim")
        return pacely::run_shim(std::span(args).subspan(2));
    if (!answer && args.size() >= 2 && args[1] == "check")
        return pacely::run_check(std::span(args).subspan(2));
    if (!answer && args.size() >= 2 && args[1] == "diff")
        return pacely::run_diff(std::span(args).subspan(2));
    if (!answer && args.size() >= 2 && args[1] == "verify")
        return pacely::run_verify(std::span(args).subspan(2));
    if (!answer && args.size() >= 2 && args[1] == "stats")
        return pacely::run_stats(std::span(args).subspan(2));
    // Help and version come before anything else is read, so a broken setting can't hide them.
    if (!answer)
        if (const auto request = pacely::info_request(pacely::command_line()))
            return pacely::write_info(*request);
    pacely::PacelyConfig cfg = answer ? std::move(*answer) : pacely::startup();
    const auto stop_signal = cfg.stop_signal;
    const auto transcript = cfg.input_transcript;

    std::optional<boost::asio::io_context> runtime;
    try {
        runtime.emplace(static_cast<int>(pacely::worker_threads(cfg)));
    } catch (const std::exception& e) {
        pacely::StreamSink err(pacely::platform::StdStream::Err);
        (void)err.write_line("Error starting the task runtime: ", e.what());
        return pacely::exit_status::task_failed;
    }
    const auto ran = pacely::start_run(*runtime, std::move(cfg), started, end_now);
    if (answer && !ran)
        if (const auto status =
                pacely::playback_failed(*stand_in, args, ran.error().code, transcript))
            pacely::platform::end_process(*status);
    // The runtime stays as it is: taking it down would only join its threads just before the end.
    const pacely::ProcessEnd end = pacely::process_end_of(ran, stop_signal);
    if (end.signal)
        pacely::platform::end_by_signal(*end.signal);
    pacely::platform::end_process(end.exit_status);
}
