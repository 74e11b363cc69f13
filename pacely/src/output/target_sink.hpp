#pragma once

#include <memory>
#include <optional>
#include <string>

#include <boost/system/error_code.hpp>
#include <boost/system/result.hpp>

#include "output/file_sink.hpp"
#include "output/network_target.hpp"
#include "output/target.hpp"
#include "output/target_base.hpp"

namespace pacely {

// How a target is written to, beyond its address.
struct TargetOptions {
    std::optional<RotatePolicy> rotate;
    NetworkOptions network;
};

// The sink of `target`, named `to` (the setting as written): its file opened, or its host looked
// up. Fails with the reason, in one line that names the target.
[[nodiscard]] boost::system::result<std::unique_ptr<TargetSink>, std::string>
open_target(const std::string& to, const Target& target, const TargetOptions& options);

} // namespace pacely
