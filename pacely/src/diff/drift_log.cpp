/*
 * Keeps a library's log of calls whose real command no longer answers as recorded, and renders
 * that log as text or JSON. check_call reruns the command on the recorded input, compares the two
 * runs and, when they differ, hands one object to append_line, which takes the library's lock
 * itself. read_drift takes no lock and returns the stored objects, which drift_text and drift_json
 * turn into a listing. Nothing is held in memory between calls: the drift file alone links the
 * writing to the reading.
 */
#include "diff/drift_log.hpp"

#include <fstream>
#include <system_error>

#include <boost/json/array.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <ordwell/config.hpp>
#include <ordwell/quoted.hpp>

#include "diff/cast_file.hpp"
#include "diff/rerun.hpp"
#include "diff/run_compare.hpp"
#include "library/call_match.hpp"
#include "text/redaction.hpp"

namespace pacely {

namespace fs = std::filesystem;

fs::path drift_path(const fs::path& dir) {
    return dir / ".pacely" / "drift.jsonl";
}

namespace {

// The text is serialized before the lock is taken, so the lock covers just the opening, writing
// and closing of the file.
LibraryResult<void> append_line(const fs::path& dir, const boost::json::object& line) {
    const std::string text = boost::json::serialize(line) + "\n";
    auto lock = lock_library(dir);
    if (!lock)
        return lock.error();
    // Under the lock every line goes whole, one after the other.
    std::ofstream out(drift_path(dir), std::ios::binary | std::ios::app);
    if (out)
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
    // Closing flushes what is still buffered, so a late write error shows in the stream state
    // tested next, with the lock still held.
    if (out)
        out.close();
    if (!out)
        return LibraryError{"cannot write " +
                            ordwell::quoted(ordwell::utf8_from_path(drift_path(dir)))};
    return {};
}

} // namespace

LibraryResult<void> check_call(const fs::path& dir, const std::string& file,
                               const std::optional<std::vector<std::string>>& command,
                               const std::string& call_command,
                               std::span<const std::string> shown_args) {
    boost::json::object line;
    line["recording"] = file;
    line["command"] = call_command;
    boost::json::array args;
    for (const auto& a : shown_args)
        args.emplace_back(a);
    line["args"] = std::move(args);
    boost::json::array what;
    // With no program to run the recording isn't opened either. The line then has no "stdout",
    // "stderr" or "end", so readers must not count on those keys.
    if (!command) {
        what.emplace_back("not found");
        line["differs"] = std::move(what);
        return append_line(dir, line);
    }
    const fs::path path = dir / ordwell::path_from_utf8(file);
    auto cast = load_cast_file(path, ordwell::utf8_from_path(path));
    if (!cast)
        return LibraryError{cast.error().text};
    std::vector<std::string> redact;
    if (const auto* r = cast->header.if_contains("pacely_redact"))
        (void)read_string_list(*r, redact);
    // The fresh output goes through the recording's own patterns. Without them, text hidden in the
    // recording would count as a difference and reach the drift file in the clear.
    const auto redaction = Redaction::compile(redact);
    if (!redaction)
        return LibraryError{redaction.error().text};
    auto fresh = rerun_command(*command, cast->events, *redaction);
    if (!fresh)
        return LibraryError{"cannot start " + ordwell::quoted(command->front()) + " to check " +
                            ordwell::quoted(file)};
    // Without masks or a timing limit the texts must match byte for byte, while the gaps between
    // events are not compared.
    const auto d = compare_runs(cast->events, fresh->events, IgnoreMasks(), std::nullopt, file);
    if (!d)
        return LibraryError{d.error().text};
    if (d->same())
        return {};
    if (!d->out_diff.empty())
        what.emplace_back("stdout");
    if (!d->err_diff.empty())
        what.emplace_back("stderr");
    if (d->end)
        what.emplace_back("end");
    // Just the fact is logged, not which turns; a different number of turns is enough.
    if (!d->turns.empty() || d->turn_counts)
        what.emplace_back("turns");
    line["differs"] = std::move(what);
    line["stdout"] = d->out_diff;
    line["stderr"] = d->err_diff;
    if (d->end)
        line["end"] = boost::json::object{{"recorded", d->end->first}, {"fresh", d->end->second}};
    return append_line(dir, line);
}

LibraryResult<std::vector<boost::json::object>> read_drift(const fs::path& dir) {
    std::vector<boost::json::object> lines;
    std::error_code ec;
    // An error while looking for the file counts as no file, since `ec` is not examined.
    if (!fs::exists(drift_path(dir), ec))
        return lines;
    auto text = read_whole_file(drift_path(dir), ordwell::utf8_from_path(drift_path(dir)));
    if (!text)
        return LibraryError{text.error().text};
    std::string_view rest = *text;
    while (!rest.empty()) {
        const std::size_t lf = rest.find('\n');
        const std::string_view line = rest.substr(0, lf);
        // A last line without LF is still read. "{}\nabc" gives "{}" first, then "abc", which
        // fails to parse and is dropped without failing the whole read.
        rest.remove_prefix(lf == std::string_view::npos ? rest.size() : lf + 1);
        boost::system::error_code parse_error;
        auto v = boost::json::parse(line, parse_error);
        if (!parse_error && v.is_object())
            lines.push_back(std::move(v.get_object()));
    }
    return lines;
}

std::string drift_text(const std::vector<boost::json::object>& lines) {
    if (lines.empty())
        return "every checked call was answered as its recording answers\n";
    std::string text;
    for (const auto& line : lines) {
        // A key that is missing or not a string reads as empty, so a damaged line is still listed.
        const auto string_of = [&](std::string_view key) {
            const auto* v = line.if_contains(key);
            return v != nullptr && v->is_string() ? std::string(v->get_string()) : std::string();
        };
        std::vector<std::string> args;
        if (const auto* a = line.if_contains("args"))
            (void)read_string_list(*a, args);
        std::string what;
        // Joins the kinds of difference: ["stdout", "end"] becomes "stdout, end".
        if (const auto* d = line.if_contains("differs"); d != nullptr && d->is_array())
            for (const auto& item : d->get_array())
                if (item.is_string())
                    what += (what.empty() ? "" : ", ") + std::string(item.get_string());
        text += "drift: " + ordwell::shown_name(string_of("recording")) + ": " +
                call_text(string_of("command"), args) + ": " + what + "\n";
    }
    return text;
}

// Each object is copied whole, so the diffs that drift_text leaves out are included here. No lines
// give an empty array.
std::string drift_json(const std::vector<boost::json::object>& lines) {
    boost::json::array items;
    for (const auto& line : lines)
        items.push_back(line);
    return boost::json::serialize(boost::json::object{{"drift", std::move(items)}}) + "\n";
}

} // namespace pacely
