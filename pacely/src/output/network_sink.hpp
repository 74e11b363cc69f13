#pragma once

#include <cstdint>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/system/error_code.hpp>
#include <boost/system/result.hpp>

#include "output/line_sink.hpp"
#include "output/retry.hpp"

namespace pacely {

// A sink that sends lines over the network, with what the stats say of it.
class NetworkSink : public LineSink {
public:
    [[nodiscard]] virtual const SinkCounters& counters() const noexcept = 0;
    // The last failure in one line, without the target's name; empty for a failure the code's
    // text says well enough.
    [[nodiscard]] virtual const std::string& reason() const noexcept = 0;
    // Sends what the sink holds back, at the end of a run. Nothing for all but HTTP.
    [[nodiscard]] virtual boost::system::error_code finish() { return {}; }
    // A stop requested on `stop` from now on cuts the waits for a connection short.
    virtual void stop_waits_on(std::stop_token) noexcept {}
};

} // namespace pacely
