#include <exception>
#include <optional>
#include <string>
#include <utility>

#include <boost/asio/thread_pool.hpp>

#include "configuration.hpp"
#include "output.hpp"
#include "platform.hpp"
#include "run_driver.hpp"

int main() {
    pacely::platform::prepare_process();
    pacely::PacelyConfig cfg = pacely::startup();

    std::optional<boost::asio::thread_pool> pool;
    try {
        pool.emplace(pacely::worker_threads);
    } catch (const std::exception& e) {
        pacely::StreamSink err(pacely::platform::StdStream::Err);
        (void)err.write_line("Error starting the task runtime: ", e.what());
        return pacely::exit_task_failed;
    }
    const auto ran = pacely::start_run(*pool, std::move(cfg));
    pool->join();
    return ran ? 0 : pacely::exit_task_failed;
}
