/*
 * Finds which recordings in a library folder answer a command line, and keeps the counts, missed
 * calls and marks that go with them. The first line of each .cast file is parsed into a call;
 * LibraryIndex stores the calls as JSON text, together with the sizes and times that tell whether
 * they still hold, and queries read that text rather than the files. Files of its own live in a
 * subfolder and are replaced whole by a rename, so a reader needs no lock to see a complete one.
 * No function here takes the library's lock by itself: a caller that loads, changes and saves must
 * hold the one from lock_library() throughout, or another process's change in between is lost.
 */
#include "library/library.hpp"

#include <algorithm>
#include <charconv>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <unordered_map>
#include <utility>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>
#include <boost/throw_exception.hpp>

#include <ordwell/config.hpp>
#include <ordwell/os_error.hpp>
#include <ordwell/quoted.hpp>

#include "library/call_match.hpp"
#include "library/library_index.hpp"
#include "platform/files.hpp"
#include "platform/process.hpp"

namespace pacely {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;

// Replacing a file in here changes this folder's time, not the library's. Were the index kept
// beside the recordings, writing it would change the very time it is checked against and make it
// stale at once.
constexpr std::string_view own_folder = ".pacely";
constexpr std::string_view index_name = "index.json";
constexpr std::string_view state_name = "state.json";
constexpr std::string_view stdin_name = "stdin.json";

fs::path own_path(const fs::path& dir, std::string_view name) {
    return dir / own_folder / fs::path(std::string(name));
}

// Callers pass a bare verb phrase such as "cannot read"; the path and the system's reason are
// added here.
LibraryError failure(std::string_view what, const boost::system::error_code& code,
                     const fs::path& path) {
    return LibraryError{std::string(what) + " " + ordwell::quoted(ordwell::utf8_from_path(path)) +
                        ": " + ordwell::os_error_text(code)};
}

// Only the number is carried over and the category is replaced, so `ec` must hold an operating
// system error, as the filesystem calls here give.
boost::system::error_code as_boost(const std::error_code& ec) {
    return {ec.value(), boost::system::system_category()};
}

// The whole file, or up to its first LF when `first_line`, however long the line; none when it
// is missing.
LibraryResult<std::optional<std::string>> read_text(const fs::path& path, bool first_line) {
    // A missing file is a value, not an error: callers take it for an index, state or marks not
    // written yet. An empty file differs from it, giving an empty string.
    auto file = platform::InputFile::open(path);
    if (!file) {
        if (file.error() == boost::system::errc::no_such_file_or_directory)
            return std::optional<std::string>();
        return failure("cannot read", file.error(), path);
    }
    std::string text;
    char buffer[1 << 14];
    for (;;) {
        const auto got = file->read(buffer);
        if (!got)
            return failure("cannot read", got.error(), path);
        if (*got == 0)
            break;
        const std::size_t searched = text.size();
        text.append(buffer, *got);
        // Only the new bytes are searched, so a long header costs one pass.
        if (first_line)
            if (const auto lf = text.find('\n', searched); lf != std::string::npos) {
                // Drops the LF and whatever the last block brought after it. A file without any LF
                // comes back whole.
                text.resize(lf);
                break;
            }
    }
    return std::optional<std::string>(std::move(text));
}

LibraryResult<void> write_replacing(const fs::path& path, std::string_view text) {
    // Written beside the old file and renamed into its place, so a reader sees one or the other.
    if (const auto e = platform::replace_file(path, text))
        return failure("cannot write", e, path);
    return {};
}

// A line that is not JSON gives no call instead of an error, so one broken or still empty
// recording doesn't stop the whole library from being indexed.
std::optional<CallHeader> header_call(const std::string& line) {
    boost::system::error_code ec;
    const json::value header = json::parse(line, ec);
    if (ec)
        return std::nullopt;
    return read_call_header(header);
}

// The folder's time of change; 0 when it can't be had, which no index holds.
std::int64_t folder_mtime(const fs::path& dir) {
    // The count is in the file clock's own ticks, good only for comparing with another count taken
    // the same way.
    std::error_code ec;
    const auto t = fs::last_write_time(dir, ec);
    return ec ? 0 : static_cast<std::int64_t>(t.time_since_epoch().count());
}

// Any error, a missing file among them, counts as a change. Both size and time must agree, since
// an edit may leave the size as it was.
bool is_current(const fs::path& dir, const std::string& file, std::uintmax_t size,
                std::int64_t mtime) {
    const fs::path path = dir / ordwell::path_from_utf8(file);
    std::error_code ec;
    const auto now_size = fs::file_size(path, ec);
    if (ec || now_size != size)
        return false;
    const auto now = fs::last_write_time(path, ec);
    return !ec && static_cast<std::int64_t>(now.time_since_epoch().count()) == mtime;
}

// An entry's recording; the entry holds a call.
Recording recording_of(IndexEntry& entry) {
    Recording r;
    // Moves the strings out, so the entry must not be used afterwards; callers pass entries from a
    // list they are about to drop.
    r.file = std::move(entry.file);
    if (entry.call)
        r.call = std::move(*entry.call);
    r.size = entry.size;
    r.mtime = entry.mtime;
    return r;
}

// "a.cast" passes; ".cast" has nothing before its ending and ".a.cast" is hidden, so both are
// refused. The ending is compared with its case.
bool is_recording_name(const std::string& name) {
    return name.size() > 5 && name.ends_with(".cast") && name.front() != '.';
}

// The number of a file named NAME-NNNNNN.cast; none for any other name.
std::optional<std::uint64_t> recording_number(std::string_view name) {
    if (!name.ends_with(".cast"))
        return std::nullopt;
    name.remove_suffix(5);
    // The last dash counts, as a command may hold dashes itself: "apt-get-000012.cast" is cut to
    // "apt-get-000012" and gives 12.
    const std::size_t dash = name.rfind('-');
    if (dash == std::string_view::npos || dash + 1 == name.size())
        return std::nullopt;
    std::uint64_t n = 0;
    const char* first = name.data() + dash + 1;
    const char* last = name.data() + name.size();
    const auto [end, ec] = std::from_chars(first, last, n);
    // The digits must reach the end and fit 64 bits: "git-12a.cast" stops at the "a" and has no
    // number, nor has one too large to hold.
    if (ec != std::errc{} || end != last)
        return std::nullopt;
    return n;
}

json::array string_array(const std::vector<std::string>& words) {
    json::array out;
    for (const auto& w : words)
        out.emplace_back(w);
    return out;
}

json::array words_json(std::string_view command, std::span<const std::string> args) {
    json::array out;
    out.emplace_back(command);
    for (const auto& a : args)
        out.emplace_back(a);
    return out;
}

} // namespace

// The library folder must exist already; only the subfolder is made. The lock passes to the
// caller, who decides how long it covers the work.
LibraryResult<platform::FileLock> lock_library(const fs::path& dir) {
    std::error_code ec;
    if (!fs::is_directory(dir, ec))
        return LibraryError{"the library " + ordwell::quoted(ordwell::utf8_from_path(dir)) +
                            " is not a folder"};
    // Must come before the lock, whose file lies in this folder. A folder that is already there is
    // no error.
    fs::create_directory(dir / own_folder, ec);
    if (ec)
        return failure("cannot create", as_boost(ec), dir / own_folder);
    const fs::path lock_path = own_path(dir, "lock");
    auto lock = platform::FileLock::acquire(lock_path);
    if (!lock)
        return failure("cannot lock", lock.error(), lock_path);
    return std::move(*lock);
}

LibraryResult<LibraryIndex> LibraryIndex::open(const fs::path& dir, Check check) {
    LibraryIndex index(dir);
    auto text = read_text(own_path(dir, index_name), false);
    if (!text)
        return text.error();
    // With no index file the text stays empty, no folder time is found in it, and the rebuild
    // below fills it.
    if (*text)
        index.text_ = std::move(**text);
    const IndexView view(index.text_);
    const auto seen = view.folder_mtime();
    // The folder's time shows files added, removed or renamed, but not one rewritten in place;
    // that takes Check::Every, which asks for the size and time of each entry's file.
    bool stale = !seen || seen != folder_mtime(dir);
    if (!stale && check == Check::Every)
        for (const auto& entry : view.entries())
            if (!is_current(dir, entry.file, entry.size, entry.mtime)) {
                stale = true;
                break;
            }
    // A rebuild replaces the text that `view` was made from, so `view` is not used past this
    // point.
    if (stale)
        if (auto rebuilt = index.rebuild(); !rebuilt)
            return rebuilt.error();
    return index;
}

// Costs little when little has changed: a file whose name, size and time match the old index keeps
// its call, and only the others are opened for their first line. With a folder time of 100 taken
// here and a file added at 105 during the listing, the index says 100, so the next open sees 105
// and rebuilds.
LibraryResult<void> LibraryIndex::rebuild() {
    // Taken before the listing, so that a change made while it runs shows next time.
    const std::int64_t folder_time = folder_mtime(dir_);
    // The old entries are of use even when the index is stale, as each is checked against its own
    // file below.
    std::unordered_map<std::string, IndexEntry> known;
    for (auto& entry : IndexView(text_).entries())
        known.emplace(entry.file, std::move(entry));
    // Ordered by name, so the entries reach index_text() in the same order whatever order the
    // system lists them in.
    std::map<std::string, IndexEntry> seen;
    std::error_code ec;
    for (fs::directory_iterator it(dir_, ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = ordwell::utf8_from_path(it->path().filename());
        std::error_code entry_ec;
        if (!is_recording_name(name) || !it->is_regular_file(entry_ec))
            continue;
        IndexEntry entry;
        entry.file = name;
        entry.size = it->file_size(entry_ec);
        entry.mtime =
            static_cast<std::int64_t>(it->last_write_time(entry_ec).time_since_epoch().count());
        // A file that went away after it was listed is left out rather than failing the rebuild.
        if (entry_ec)
            continue;
        if (const auto k = known.find(name);
            k != known.end() && k->second.size == entry.size && k->second.mtime == entry.mtime) {
            entry.call = std::move(k->second.call);
        } else {
            auto line = read_text(it->path(), true);
            if (!line)
                return line.error();
            // The entry stays without a call when the header gives none; recordings() passes over
            // such entries.
            if (*line)
                entry.call = header_call(**line);
        }
        seen.emplace(std::move(name), std::move(entry));
    }
    // An error also ends the loop, so without this check a folder listed halfway would be written
    // down as the whole.
    if (ec)
        return failure("cannot list", as_boost(ec), dir_);
    std::vector<IndexEntry> entries;
    entries.reserve(seen.size());
    for (auto& [name, entry] : seen)
        entries.push_back(std::move(entry));
    text_ = index_text(folder_time, entries);
    return write_replacing(own_path(dir_, index_name), text_);
}

std::vector<std::string> LibraryIndex::redaction_of(std::string_view command) const {
    return IndexView(text_).redaction_of(command);
}

// Patterns are tried only when no recording has exactly these arguments, so an exact recording is
// never mixed with a pattern that also fits. The files themselves aren't looked at; current() does
// that for one recording.
std::vector<Recording> LibraryIndex::answering(std::string_view command,
                                               std::span<const std::string> args) const {
    const IndexView view(text_);
    std::vector<IndexEntry> found = view.exact(command, args);
    if (found.empty())
        found = view.with_patterns(command);
    std::vector<Recording> out;
    for (auto& e : found)
        if (!e.call->patterns || args_match(e.call->args, args))
            out.push_back(recording_of(e));
    return out;
}

std::vector<Recording> LibraryIndex::recordings() const {
    std::vector<Recording> out;
    for (auto& e : IndexView(text_).entries())
        if (e.call)
            out.push_back(recording_of(e));
    return out;
}

// Needed where the index was opened without Check::Every, as the file may have been rewritten in
// place since it was indexed.
bool LibraryIndex::current(const Recording& recording) const {
    return is_current(dir_, recording.file, recording.size, recording.mtime);
}

LibraryResult<std::vector<Recording>> read_library(const fs::path& dir) {
    auto index = LibraryIndex::open(dir, LibraryIndex::Check::Every);
    if (!index)
        return index.error();
    return index->recordings();
}

// Having no index to remove is success. The next open() finds none and reads the headers of the
// recordings again.
LibraryResult<void> forget_index(const fs::path& dir) {
    std::error_code ec;
    fs::remove(own_path(dir, index_name), ec);
    if (ec)
        return failure("cannot remove", as_boost(ec), own_path(dir, index_name));
    return {};
}

// The caller holds the library's lock, or two processes could list the same files and pick the
// same number. `command` becomes part of the file name, so it must be a bare name without folders.
LibraryResult<fs::path> claim_recording_file(const fs::path& dir, std::string_view command) {
    std::uint64_t last = 0;
    std::error_code ec;
    // One count runs through the whole folder whatever the command: after git-000007.cast comes
    // ls-000008.cast.
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        if (const auto n = recording_number(ordwell::utf8_from_path(it->path().filename())))
            last = std::max(last, *n);
    if (ec)
        return failure("cannot list", as_boost(ec), dir);
    std::string number = std::to_string(last + 1);
    // Padded to six digits: 41 as the highest gives "000042", an empty folder "000001". A longer
    // number is kept as it is.
    if (number.size() < 6)
        number.insert(0, 6 - number.size(), '0');
    const fs::path path =
        dir / ordwell::path_from_utf8(std::string(command) + "-" + number + ".cast");
    // An empty file takes the number while the lock is held.
    auto file = platform::OutputFile::open(path);
    if (!file)
        return failure("cannot create", file.error(), path);
    if (const auto e = file->commit())
        return failure("cannot create", e, path);
    // Makes the next open() read the folder anew instead of relying on its time, which may not
    // tell two changes in quick succession apart.
    if (auto forgotten = forget_index(dir); !forgotten)
        return forgotten.error();
    return LibraryResult<fs::path>(boost::system::in_place_value, path);
}

// The same choice as LibraryIndex::answering(), made over recordings already read. The pointers go
// into `recordings` and last no longer than it does; its order is kept.
std::vector<const Recording*> answering(std::span<const Recording> recordings,
                                        std::string_view command,
                                        std::span<const std::string> args) {
    std::vector<const Recording*> exact;
    std::vector<const Recording*> matching;
    for (const auto& r : recordings) {
        if (r.call.command != command)
            continue;
        if (!r.call.patterns && std::ranges::equal(r.call.args, args))
            exact.push_back(&r);
        else if (r.call.patterns && args_match(r.call.args, args))
            matching.push_back(&r);
    }
    return exact.empty() ? matching : exact;
}

void LibraryState::add_missed(std::string_view command, std::span<const std::string> args) {
    std::vector<std::string> words{std::string(command)};
    words.insert(words.end(), args.begin(), args.end());
    // A call missed again isn't added twice, and the list keeps the order of first misses.
    if (std::ranges::find(missed, words) == missed.end())
        missed.push_back(std::move(words));
}

// As JSON the words keep their bounds: `git` with "a b" gives ["git","a b"], with "a" and "b" it
// gives ["git","a","b"], where joining by spaces would make them one key.
std::string call_key(std::string_view command, std::span<const std::string> args) {
    return json::serialize(words_json(command, args));
}

LibraryResult<LibraryState> load_state(const fs::path& dir) {
    const fs::path path = own_path(dir, state_name);
    auto text = read_text(path, false);
    if (!text)
        return text.error();
    LibraryState state;
    // No state yet is an empty state, not an error.
    if (!*text)
        return state;
    boost::system::error_code ec;
    // The calls' arguments are bytes, which need not be UTF-8.
    json::parse_options options;
    options.allow_invalid_utf8 = true;
    const json::value doc = json::parse(**text, ec, {}, options);
    const json::object* top = ec ? nullptr : doc.if_object();
    if (top == nullptr)
        return LibraryError{"the state " + ordwell::quoted(ordwell::utf8_from_path(path)) +
                            " is not pacely's; \"pacely shim --reset\" starts it again"};
    if (const auto* calls = top->if_contains("calls"); calls != nullptr && calls->is_object())
        for (const auto& [key, n] : calls->get_object()) {
            // Made before the number is looked at, so a call with an unusable count stays in the
            // map at 0 and only sets `damaged`.
            std::uint64_t& count = state.calls[std::string(key)];
            // The parser gives an unsigned value only to numbers too big for a signed one, so a
            // usual count such as 3 arrives by the next branch. Values such as -1 or 2.5 fit
            // neither.
            if (n.is_uint64())
                count = n.get_uint64();
            else if (n.is_int64() && n.get_int64() >= 0)
                count = static_cast<std::uint64_t>(n.get_int64());
            else
                state.damaged = true;
        }
    if (const auto* used = top->if_contains("used"); used != nullptr && used->is_array())
        for (const auto& name : used->get_array())
            if (name.is_string())
                state.used.emplace(name.get_string());
    if (const auto* missed = top->if_contains("missed"); missed != nullptr && missed->is_array())
        for (const auto& call : missed->get_array()) {
            std::vector<std::string> words;
            if (const auto* items = call.if_array())
                for (const auto& w : *items)
                    if (w.is_string())
                        words.emplace_back(w.get_string());
            // A missed call has its command as the first word, so a list left with no words is no
            // call.
            if (!words.empty())
                state.missed.push_back(std::move(words));
        }
    return state;
}

// Writes the whole state over the old one. `damaged` isn't written, so counts that couldn't be
// read are saved as the 0 they were given, and load cleanly next time.
LibraryResult<void> save_state(const fs::path& dir, const LibraryState& state) {
    json::object calls;
    for (const auto& [key, n] : state.calls)
        calls[key] = n;
    json::array used;
    for (const auto& name : state.used)
        used.emplace_back(name);
    json::array missed;
    for (const auto& words : state.missed)
        missed.push_back(string_array(words));
    json::object doc;
    doc["calls"] = std::move(calls);
    doc["used"] = std::move(used);
    doc["missed"] = std::move(missed);
    return write_replacing(own_path(dir, state_name), json::serialize(doc));
}

// The recordings and the stdin marks stay. A file already missing is fine, but the first failure
// ends the work, so the state may be gone with the index still there.
LibraryResult<void> reset_library(const fs::path& dir) {
    for (const auto name : {state_name, index_name}) {
        std::error_code ec;
        fs::remove(own_path(dir, name), ec);
        if (ec)
            return failure("cannot remove", as_boost(ec), own_path(dir, name));
    }
    return {};
}

LibraryResult<std::set<std::string>> load_stdin_commands(const fs::path& dir) {
    const fs::path path = own_path(dir, stdin_name);
    auto text = read_text(path, false);
    if (!text)
        return text.error();
    std::set<std::string> names;
    if (!*text)
        return names;
    boost::system::error_code ec;
    const json::value doc = json::parse(**text, ec);
    std::vector<std::string> words;
    // Unlike load_state(), which passes over odd items, this takes the list only as a whole.
    if (ec || !read_string_list(doc, words))
        return LibraryError{"the marks " + ordwell::quoted(ordwell::utf8_from_path(path)) +
                            " are not pacely's; \"pacely shim --stdin NAME...\" writes them anew"};
    names.insert(words.begin(), words.end());
    return names;
}

// Adds the commands to the marks when `conversations` is true and takes them out otherwise: from
// bc and psql, taking out bc leaves ["psql"]. Taking out a command that has no mark changes
// nothing.
LibraryResult<void> mark_stdin_commands(const fs::path& dir, std::span<const std::string> commands,
                                        bool conversations) {
    auto names = load_stdin_commands(dir);
    // Marks that can't be read are written anew from this call's.
    std::set<std::string> marked = names ? std::move(*names) : std::set<std::string>();
    for (const auto& c : commands)
        if (conversations)
            marked.insert(c);
        else
            marked.erase(c);
    json::array out;
    for (const auto& name : marked)
        out.emplace_back(name);
    return write_replacing(own_path(dir, stdin_name), json::serialize(out) + "\n");
}

// Boost.System calls this by its name when value() is asked of a result that holds a LibraryError,
// so the exception carries the error's text.
void throw_exception_from_error(const LibraryError& e, const boost::source_location& loc) {
    boost::throw_exception(std::runtime_error(e.text), loc);
}

} // namespace pacely
