#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include <boost/json/value.hpp>
#include <boost/json/value_to.hpp>
#include <boost/system/result.hpp>

#include <ordwell/args_map.hpp>
#include <ordwell/config_error.hpp>
#include <ordwell/record_reading.hpp>

namespace ordwell {

// The format of a settings text; only Json is accepted.
enum class TextData { Json, Yaml };

class Config;
using ConfigRef = std::reference_wrapper<Config>;

// A look at the finished document before the record is read from it. An error it gives back ends
// the process as a failed reading does.
using DocumentCheck = std::function<boost::system::result<void>(const boost::json::value&)>;

// A layered settings document: settings files merged onto an empty object, then every
// command-line option written over one key. Building operations give back the same Config.
class Config {
public:
    // The document; every operation of the library keeps it an object.
    boost::json::value value = boost::json::object();

    // An empty object, no argument map, and `config` options replacing the given file name.
    Config() = default;

    [[nodiscard]] const boost::json::value& operator*() const noexcept { return value; }
    [[nodiscard]] const boost::json::value* operator->() const noexcept { return &value; }

    // Takes over the argument map, discarding any earlier one.
    Config& set_args_map(ArgsMap args_map);

    // Merges the files named by the `config` option (all of them, in order), or else
    // `file_name`; stops at the first file that fails, keeping the ones merged before it.
    [[nodiscard]] Result<ConfigRef> load(std::optional<std::filesystem::path> file_name = {});
    [[nodiscard]] Result<ConfigRef> load_from_args();

    // Streams one JSON object from the file and merges it (a null document is replaced by any
    // value); IoError if it can't be opened (a name holding a NUL never is), JsonError, located
    // by the name as shown_name() gives it, if it isn't exactly one object. The document is
    // untouched on failure. Aborts if the document is neither object nor null.
    [[nodiscard]] Result<ConfigRef> update_from_file(const std::filesystem::path& file_name);
    // The same for a text; UnsupportedError unless `format` is Json.
    [[nodiscard]] Result<ConfigRef> update_from_str(std::string_view text, TextData format);

    // Writes every option of the argument map over one key of the document. UnsupportedError
    // for an option with several values or an override that can't be applied; the overrides
    // applied before it stay.
    [[nodiscard]] Result<ConfigRef> update_from_args_map();

    // The process's command line (with `cfg` and `c` for `config`), its settings file and
    // its overrides, as one finished Config; the first error of reading the command line, loading
    // or overriding.
    [[nodiscard]] static Result<Config> startup(std::optional<std::string> file_name = {});

    // startup(), then the document read into a T with boost::json::try_value_to. On failure
    // writes "Error loading configuration: " or "Error applying configuration: " and the reason
    // to standard output and exits with status 1.
    template <class T> [[nodiscard]] static T run(std::optional<std::string> file_name = {});
    // run() with `check` called on the finished document first.
    template <class T>
    [[nodiscard]] static T run(std::optional<std::string> file_name, const DocumentCheck& check);

private:
    std::optional<ArgsMap> args_map_;
    bool args_override_filename_ = true;
};

// Merges `source` into `target`: arrays append, objects merge key by key, anything else is
// replaced whole. Values are moved, not copied.
void recursive_extend(boost::json::object& target, boost::json::object&& source);

// Sets the key path in `obj` to `value`, typed by its look (integer, float, else text) on a new
// key and by the existing value's kind otherwise. UnsupportedError when that can't be done;
// throws std::invalid_argument for an empty key path.
[[nodiscard]] Result<void> single_update(boost::json::object& obj,
                                         std::span<const std::string> keys, std::string_view value);

// A path from UTF-8 text, never through a narrow code page.
[[nodiscard]] std::filesystem::path path_from_utf8(std::string_view text);

// A path's text as UTF-8, never through a narrow code page.
[[nodiscard]] std::string utf8_from_path(const std::filesystem::path& path);

namespace detail {
// Config::startup's steps after the command line is parsed, for a given argument map.
[[nodiscard]] Result<Config> startup_from(ArgsMap args_map, std::optional<std::string> file_name);

// Writes prefix and text and a line feed to standard output, then exits with status 1.
[[noreturn]] void exit_with(std::string_view prefix, std::string_view text);

// Config::run's second half: `check` (if any) on the document of a started Config, then the
// record read from it, or the process ends.
template <class T> T read_record(Result<Config> cfg, const DocumentCheck& check = {}) {
    if (!cfg)
        exit_with("Error loading configuration: ", cfg.error().text());
    const boost::json::value document = std::move(cfg->value);
    clear_reading_error();
    if (check) {
        if (auto checked = check(document); !checked)
            exit_with("Error applying configuration: ", reading_error_text(checked.error()));
    }
    auto record = boost::json::try_value_to<T>(document);
    if (!record)
        exit_with("Error applying configuration: ", reading_error_text(record.error()));
    return std::move(*record);
}
} // namespace detail

template <class T> T Config::run(std::optional<std::string> file_name) {
    return detail::read_record<T>(startup(std::move(file_name)));
}

template <class T> T Config::run(std::optional<std::string> file_name, const DocumentCheck& check) {
    return detail::read_record<T>(startup(std::move(file_name)), check);
}

} // namespace ordwell
