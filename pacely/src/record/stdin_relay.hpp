#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include <boost/system/error_code.hpp>
#include <boost/system/result.hpp>

#include "platform/process.hpp"
#include "record/recorder.hpp"
#include "record/turn_pacer.hpp"

namespace pacely {

// What relaying standard input reads from and writes to; tests put fakes in their place.
class RelayPorts {
public:
    virtual ~RelayPorts() = default;
    // Bytes of this process's standard input, 0 at its end; fails with the OS's error.
    [[nodiscard]] virtual boost::system::result<std::size_t> read(std::span<char> buffer) = 0;
    // Microseconds on the recorder's monotonic clock.
    [[nodiscard]] virtual std::uint64_t now_us() = 0;
    // Passes bytes on to the command's standard input, waiting while it is full; fails with the
    // OS's error once the command has closed it.
    [[nodiscard]] virtual boost::system::error_code pass(std::string_view bytes) = 0;
    // Closes the command's standard input.
    virtual void close() = 0;
};

// The ports of a real recording: `preface`, then this process's standard input, the steady clock
// the recorder reads, and `pipe` to the command.
[[nodiscard]] std::shared_ptr<RelayPorts> process_relay_ports(platform::InputPipe pipe,
                                                              std::string preface = {});

// Relays this process's standard input to the command on a thread of its own. Each chunk is
// recorded as an "i" event as it is read, before the command gets it, so that the command's
// answer comes after it in the file; the end of the input is recorded as an "i" event with empty
// data before the command's input is closed. A command that stops reading stops the relay's
// reads too; one that closes its input ends the relay.
//
// With `activity`, the input is relayed as turns, paced by a TurnPacer over `quiet`: each line,
// and the end, waits for the command's answer so far, and its event takes the time it went.
class StdinRelay {
public:
    // Starts the thread, which holds `ports` and `activity` for as long as it runs.
    StdinRelay(std::shared_ptr<RelayPorts> ports, Recorder& recorder,
               std::shared_ptr<const OutputActivity> activity = nullptr,
               std::chrono::milliseconds quiet = {});
    StdinRelay(const StdinRelay&) = delete;
    StdinRelay& operator=(const StdinRelay&) = delete;
    // stop().
    ~StdinRelay();

    // From now on nothing more is recorded; a read still waiting for input is left to the end of
    // the process instead of holding the recording open.
    void stop() noexcept;
    // Waits for the relay to end; for tests, whose input ends.
    void join();

private:
    struct Shared;
    std::shared_ptr<Shared> shared_;
};

} // namespace pacely
