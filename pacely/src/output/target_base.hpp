#pragma once

#include <stop_token>
#include <string>

#include <boost/system/error_code.hpp>

#include "output/line_sink.hpp"

namespace pacely {

// A place other than standard output that the standard-output lines go to.
class TargetSink : public LineSink {
public:
    // Ends the run's writing: what is held is sent, a rotation in its gap finished. Fails with
    // the error that kept a line from its place.
    [[nodiscard]] virtual boost::system::error_code finish() = 0;
    // What reached the target, as one JSON object for the stats file.
    [[nodiscard]] virtual std::string stats_json() const = 0;
    // The last failure in one line, without the target's name; empty when the error's own text
    // says it well enough.
    [[nodiscard]] virtual std::string reason() const { return {}; }
    // A stop requested on `stop` from now on cuts the target's waits for a connection short.
    virtual void stop_waits_on(std::stop_token) noexcept {}
};

} // namespace pacely
