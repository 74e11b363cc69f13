#include "output/target_sink.hpp"

#include <ordwell/config.hpp>
#include <ordwell/os_error.hpp>
#include <ordwell/quoted.hpp>

namespace pacely {

boost::system::result<std::unique_ptr<TargetSink>, std::string>
open_target(const Target& target, const TargetOptions& options) {
    if (target.kind == TargetKind::File) {
        auto sink =
            FileSink::open(ordwell::path_from_utf8(target.path), options.rotate, system_shelf());
        if (!sink)
            return "file:" + target.path + ": " + ordwell::os_error_text(sink.error());
        return std::unique_ptr<TargetSink>(std::move(*sink));
    }
    return std::string(scheme_of(target.kind)) + " targets are not built into this pacely";
}

} // namespace pacely
