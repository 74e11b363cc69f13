#include "settings/startup.hpp"

#include <cstdlib>
#include <string>
#include <utility>

#include <boost/json/value.hpp>
#include <boost/json/value_to.hpp>

#include <ordwell/config.hpp>
#include <ordwell/record_reading.hpp>

#include "platform/exit_status.hpp"
#include "platform/files.hpp"
#include "text/python_json.hpp"

namespace pacely {
namespace {

[[noreturn]] void end_startup(int status, std::string text) {
    // Nothing more can be said if standard output is gone; the exit status still tells.
    if (platform::write_all(platform::StdStream::Out, text))
        status = pacely::exit_status::startup_error;
    std::exit(status);
}

[[noreturn]] void fail(std::string line) {
    line.push_back('\n');
    end_startup(pacely::exit_status::startup_error, std::move(line));
}

} // namespace

ordwell::ArgsMap command_line() {
    ordwell::ArgsMap args;
    args.set_aliases(ordwell::ArgsMap::AliasTable{{"config", {"cfg", "c"}}});
    if (auto parsed = args.parse_args(); !parsed)
        fail("Error loading configuration: " + parsed.error().text());
    return args;
}

PacelyConfig startup() {
    // Before the library reads the options, which would type such an option's "true" or refuse
    // it over a number from the settings file, with nothing said of the missing value.
    if (const auto missing = option_without_value(command_line()))
        fail("Error applying configuration: " + *missing);
    auto started = ordwell::Config::startup();
    if (!started)
        fail("Error loading configuration: " + started.error().text());
    const boost::json::value document = std::move(started->value);
    ordwell::clear_reading_error();
    // The document is printed as it was finished, before any of it is read or checked.
    const auto wanted = wants_print_config(document);
    if (!wanted)
        fail("Error applying configuration: " + ordwell::reading_error_text(wanted.error()));
    if (*wanted) {
        std::string text = python_json(document);
        text.push_back('\n');
        // A document that could not be written is a failed start-up.
        end_startup(pacely::exit_status::success, std::move(text));
    }
    auto record = boost::json::try_value_to<PacelyConfig>(document);
    if (!record)
        fail("Error applying configuration: " + ordwell::reading_error_text(record.error()));
    auto checked = check_settings(std::move(*record));
    if (!checked)
        fail(std::move(checked.error().line));
    return std::move(*checked);
}

} // namespace pacely
