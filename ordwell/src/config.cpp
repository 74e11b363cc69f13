#include <ordwell/config.hpp>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <system_error>

#include <boost/system/errc.hpp>

#include <ordwell/exit_status.hpp>
#include <ordwell/os_error.hpp>
#include <ordwell/quoted.hpp>

#include "os.hpp"
#include "settings_reader.hpp"

namespace ordwell {

namespace {

// Ends the process instead of returning a ConfigError. The explicit flush matters because abort()
// need not write out buffered streams.
[[noreturn]] void value_is_not_an_object() {
    detail::use_binary_mode(stderr);
    std::fputs("Value is not an object!\n", stderr);
    std::fflush(stderr);
    std::abort();
}

// What a settings text may hold: an object to merge into an object document, anything at all
// to replace a null one.
detail::TopLevel top_level_for(const boost::json::value& document) {
    // A scalar or array can get into the document, since a null one accepts any layer: after a
    // first file holding `[1]`, reading a second one aborts here.
    if (!document.is_object() && !document.is_null())
        value_is_not_an_object();
    return document.is_object() ? detail::TopLevel::Object : detail::TopLevel::Any;
}

// Relies on the layer having been parsed with top_level_for(document): for an object document that
// guarantees as_object() finds an object.
void add_layer(boost::json::value& document, boost::json::value&& layer) {
    if (document.is_object())
        recursive_extend(document.as_object(), std::move(layer.as_object()));
    else
        document = std::move(layer);
}

} // namespace

// The visitor needs one overload for each alternative of error_; a new error type without one does
// not compile.
std::string ConfigError::text() const {
    struct Visitor {
        std::string operator()(const IoError& e) const { return ordwell::os_error_text(e.code); }
        std::string operator()(const JsonError& e) const {
            // message(), not what(): what() carries the source location of Boost's own code.
            std::string message = e.code.category() == boost::system::generic_category() ||
                                          e.code.category() == boost::system::system_category()
                                      ? ordwell::os_error_text(e.code)
                                      : e.code.message();
            return e.where.empty() ? message : e.where + ": " + message;
        }
        std::string operator()(const UnsupportedError& e) const { return e.text; }
        std::string operator()(const DecodeError& e) const { return e.text; }
        std::string operator()(const SyntaxError& e) const { return e.text; }
    };
    return std::visit(Visitor{}, error_);
}

// Boost.System finds this function by argument-dependent lookup when value() is called on a failed
// result, so it must stay in the namespace of ConfigError.
void throw_exception_from_error(const ConfigError& e, const boost::source_location&) {
    throw std::runtime_error(e.text());
}

Config& Config::set_args_map(ArgsMap args_map) {
    args_map_ = std::move(args_map);
    return *this;
}

// With args_override_filename_ set, the values of `config` replace the caller's file name;
// otherwise `config` is ignored here. With no name at all the loop does nothing and the load
// succeeds.
Result<ConfigRef> Config::load(std::optional<std::filesystem::path> file_name) {
    std::vector<std::filesystem::path> names;
    if (args_override_filename_) {
        if (file_name)
            names.push_back(std::move(*file_name));
        if (args_map_) {
            if (auto it = args_map_->map().find("config"); it != args_map_->map().end()) {
                // Even an empty `config` drops the caller's file name.
                names.clear();
                for (const auto& name : it->second)
                    names.push_back(path_from_utf8(name));
            }
        }
    } else if (file_name) {
        names.push_back(std::move(*file_name));
    }
    // Stops at the first file that fails; the files before it remain merged.
    for (const auto& name : names) {
        if (auto r = update_from_file(name); !r)
            return r.error();
    }
    return std::ref(*this);
}

Result<ConfigRef> Config::load_from_args() {
    return load();
}

Result<ConfigRef> Config::update_from_file(const std::filesystem::path& file_name) {
    // The OS would take the name only up to the NUL, and open some other file.
    if (file_name.native().find(std::filesystem::path::value_type{}) !=
        std::filesystem::path::string_type::npos)
        return IoError{make_error_code(boost::system::errc::invalid_argument)};
    auto opened = detail::open_for_reading(file_name);
    if (!opened)
        return IoError{opened.error()};
    // Owns the open file from here on, so the early return below closes it too.
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(*opened, &std::fclose);
    auto read = detail::read_settings(file.get(), ordwell::shown_name(utf8_from_path(file_name)),
                                      top_level_for(value));
    if (!read)
        return read.error();
    // Reached only after a complete read, so there is no partial merge to undo.
    add_layer(value, std::move(*read));
    return std::ref(*this);
}

Result<ConfigRef> Config::update_from_str(std::string_view text, TextData format) {
    if (format != TextData::Json)
        return UnsupportedError{"Only JSON is supported"};
    auto read = detail::parse_settings(text, "<string>", top_level_for(value));
    if (!read)
        return read.error();
    add_layer(value, std::move(*read));
    return std::ref(*this);
}

Result<Config> Config::startup(std::optional<std::string> file_name) {
    ArgsMap args_map;
    // The aliases must be set before parsing, so that `cfg` and `c` are filed under `config`, the
    // name load() looks up.
    if (auto parsed =
            args_map.set_aliases(ArgsMap::AliasTable{{"config", {"cfg", "c"}}}).parse_args();
        !parsed)
        return parsed.error();
    return detail::startup_from(std::move(args_map), std::move(file_name));
}

// Merges by kind: two arrays are joined, two objects are merged key by key, and otherwise the
// incoming value wins. For example, {"a":[1],"b":{"x":1}} extended with {"a":[2],"b":{"y":2}}
// gives {"a":[1,2],"b":{"x":1,"y":2}}.
void recursive_extend(boost::json::object& target, boost::json::object&& source) {
    for (auto& [key, incoming] : source) {
        auto it = target.find(key);
        if (it == target.end()) {
            target.emplace(key, std::move(incoming));
            continue;
        }
        boost::json::value& existing = it->value();
        if (existing.is_array() && incoming.is_array()) {
            auto& items = existing.as_array();
            for (auto& item : incoming.as_array())
                items.push_back(std::move(item));
        } else if (existing.is_object() && incoming.is_object()) {
            recursive_extend(existing.as_object(), std::move(incoming.as_object()));
        } else {
            // Covers mismatched kinds and null as well: an incoming null overwrites an object.
            existing = std::move(incoming);
        }
    }
}

// The char8_t string makes the path constructor read UTF-8; a plain char string would be read in
// the ANSI code page on Windows.
std::filesystem::path path_from_utf8(std::string_view text) {
    return std::filesystem::path(
        std::u8string(reinterpret_cast<const char8_t*>(text.data()), text.size()));
}

std::string utf8_from_path(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return {reinterpret_cast<const char*>(text.data()), text.size()};
}

namespace detail {

Result<Config> startup_from(ArgsMap args_map, std::optional<std::string> file_name) {
    Config cfg;
    cfg.set_args_map(std::move(args_map));
    std::optional<std::filesystem::path> path;
    if (file_name)
        path = path_from_utf8(*file_name);
    if (auto r = cfg.load(std::move(path)); !r)
        return r.error();
    // Must follow load(): applied earlier, the options would be overwritten by the files.
    if (auto r = cfg.update_from_args_map(); !r)
        return r.error();
    return cfg;
}

void exit_with(std::string_view prefix, std::string_view text) {
    // The line ends with a single LF on every platform.
    use_binary_mode(stdout);
    std::fwrite(prefix.data(), 1, prefix.size(), stdout);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
    std::exit(ordwell::exit_status::startup_error);
}

} // namespace detail

} // namespace ordwell
