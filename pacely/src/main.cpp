#include <exception>
#include <optional>
#include <string>
#include <utility>

#include <boost/asio/io_context.hpp>

#include "configuration.hpp"
#include "help.hpp"
#include "output.hpp"
#include "platform.hpp"
#include "run_driver.hpp"

int main() {
    pacely::platform::prepare_process();
    // Help and version come before anything else is read, so a broken setting can't hide them.
    if (const auto request = pacely::info_request(pacely::command_line()))
        return pacely::write_info(*request);
    pacely::PacelyConfig cfg = pacely::startup();
    const int exit_status = cfg.exit_status;

    std::optional<boost::asio::io_context> runtime;
    try {
        runtime.emplace(static_cast<int>(pacely::worker_threads(cfg)));
    } catch (const std::exception& e) {
        pacely::StreamSink err(pacely::platform::StdStream::Err);
        (void)err.write_line("Error starting the task runtime: ", e.what());
        return pacely::exit_task_failed;
    }
    const auto ran = pacely::start_run(*runtime, std::move(cfg));
    return ran ? exit_status : pacely::exit_task_failed;
}
