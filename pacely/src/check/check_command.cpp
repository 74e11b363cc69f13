/*
 * Reads the lines a pipeline delivered, looks for a stamp in each and reports per producer what
 * was lost, duplicated or reordered and how long delivery took. run_check drives this in a fixed
 * order: command line, stats files, list of inputs, the lines themselves, verdicts, reports. Tally
 * is the shared state: stats files and lines both write into its Producer entries, which
 * verdict_of and the report functions only read. Helpers such as parse, expand and read_stats
 * return an optional message, empty on success, which run_check hands to say for the exit status.
 */
#include "check/check_command.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include <boost/json.hpp>

#include <ordwell/config.hpp>
#include <ordwell/os_error.hpp>
#include <ordwell/quoted.hpp>

#include "check/gap_set.hpp"
#include "check/stamp_scan.hpp"
#include "platform/files.hpp"
#include "stamps/stamp_reader.hpp"

namespace pacely {
namespace {

namespace fs = std::filesystem;

// Also the status after printing the help text.
constexpr int within_limits = 0;
constexpr int over_limits = 1;
// Also the status for a bad command line and for a report that can't be written.
constexpr int unreadable_input = 2;

// How many of the first duplicates, damaged places and lost ranges a report names.
constexpr std::size_t named_duplicates = 10;
constexpr std::size_t named_places = 5;
constexpr std::size_t named_ranges = 20;

// Gives back the status so that a caller can report and leave in one statement. A failed write is
// ignored, because the status already tells of a failure.
int say(const std::string& line) {
    (void)platform::write_all(platform::StdStream::Err, "pacely check: " + line + "\n");
    return unreadable_input;
}

// The defaults are the limits in force without options: no lost and no duplicated line is allowed,
// while an empty max_reordered means that order is not judged.
struct CheckRequest {
    bool help = false;
    bool json = false;
    std::vector<std::string> stats;
    std::uint64_t max_lost = 0;
    std::uint64_t max_dup = 0;
    std::optional<std::uint64_t> max_reordered;
    std::optional<std::string> arrival;
    std::optional<std::string> junit;
    std::vector<std::string> inputs;
};

// from_chars takes no sign or leading space for an unsigned number and reports overflow, so -1, +5
// and 18446744073709551616 give none. The pointer check refuses trailing text: 12x stops at the x,
// before the end.
std::optional<std::uint64_t> count_of(std::string_view text) {
    std::uint64_t n = 0;
    const auto r = std::from_chars(text.data(), text.data() + text.size(), n);
    if (text.empty() || r.ec != std::errc() || r.ptr != text.data() + text.size())
        return std::nullopt;
    return n;
}

// What is wrong with the command line; none when it reads.
std::optional<std::string> parse(std::span<const std::string> words, CheckRequest& request) {
    // Set by --, after which words such as -x.log are inputs too.
    bool options_done = false;
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string& word = words[i];
        // The test for an empty word has to come before word[0] is compared. An empty word is kept
        // as an input name, and a lone - is kept for expand to read as standard input.
        if (options_done || word == "-" || word.empty() || word[0] != '-') {
            request.inputs.push_back(word);
            continue;
        }
        if (word == "--") {
            options_done = true;
        } else if (word == "--help" || word == "-h") {
            request.help = true;
        } else if (word == "--json") {
            request.json = true;
        } else if (word == "--stats" || word == "--max-lost" || word == "--max-dup" ||
                   word == "--max-reordered" || word == "--arrival" || word == "--junit") {
            if (i + 1 == words.size())
                return word + " needs a value";
            // The next word is the value whatever it looks like, so --max-lost -1 fails in
            // count_of and not as an unknown option. The increment keeps the loop from reading the
            // value again as a word.
            const std::string& value = words[++i];
            if (word == "--stats") {
                request.stats.push_back(value);
            } else if (word == "--arrival") {
                request.arrival = value;
            } else if (word == "--junit") {
                request.junit = value;
            } else {
                const auto n = count_of(value);
                if (!n)
                    return word + " takes a whole number, not " + ordwell::quoted(value);
                if (word == "--max-lost")
                    request.max_lost = *n;
                else if (word == "--max-dup")
                    request.max_dup = *n;
                else
                    request.max_reordered = *n;
            }
        } else {
            return "unknown option " + ordwell::quoted(word) + " (see pacely check --help)";
        }
    }
    return std::nullopt;
}

// The time a pipeline wrote into a line, found by a regex's ts group and read by the stamp
// reader's own forms.
class ArrivalClock {
public:
    // None for a regex time_from would refuse.
    static std::optional<ArrivalClock> of(const std::string& regex) {
        // time_from's own checks: the regex is one and has a ts group.
        if (!StampReader::of(TimeFrom{regex, "%s"}))
            return std::nullopt;
        // Compiled here because StampReader::of above serves only as a check; its reader is
        // dropped, and the one this class keeps is a default one.
        return ArrivalClock(boost::regex(regex, boost::regex::ECMAScript));
    }

    // The instant of the stamp the ts group holds, read by the auto forms; none without one, or
    // when the search goes past the engine's complexity limit.
    std::optional<std::int64_t> instant_ns(std::string_view line) {
        // Bounds the work per line: a time that lies beyond regex_reach bytes is not found.
        const std::string_view reach = line.substr(0, StampReader::regex_reach);
        boost::cmatch match;
        try {
            if (!boost::regex_search(reach.data(), reach.data() + reach.size(), match, regex_))
                return std::nullopt;
        } catch (const std::runtime_error&) {
            return std::nullopt;
        }
        // A search can succeed with this group unmatched, for instance when it is optional or
        // stands in the other branch of an alternation. A matched group points into the line and
        // is good only as long as the line is.
        const auto& group = match["ts"];
        if (!group.matched)
            return std::nullopt;
        const auto stamp =
            reader_.read(std::string_view(group.first, static_cast<std::size_t>(group.length())));
        // Both levels of the answer must hold a value before the stamp may be used; either one
        // empty counts as no arrival time.
        if (!stamp || !*stamp)
            return std::nullopt;
        return static_cast<std::int64_t>((*stamp)->instant_ns());
    }

private:
    explicit ArrivalClock(boost::regex regex) : regex_(std::move(regex)) {}

    boost::regex regex_;
    StampReader reader_;
};

// Running figures, so that no single latency has to be stored. min_ns and max_ns start at the
// opposite ends of the range, so the first add sets both; they mean nothing while count is 0.
struct Latency {
    std::uint64_t count = 0;
    std::int64_t min_ns = std::numeric_limits<std::int64_t>::max();
    std::int64_t max_ns = std::numeric_limits<std::int64_t>::min();
    // Floating point, because an integer sum could overflow: ten billion lines of one second each
    // make 1e19 ns, and int64 ends near 9.22e18.
    long double sum_ns = 0;
    void add(std::int64_t ns) {
        ++count;
        min_ns = std::min(min_ns, ns);
        max_ns = std::max(max_ns, ns);
        sum_ns += static_cast<long double>(ns);
    }
};

// What is known of one producer, from its lines and from stats files. The numbers 1, 2, 2, 5, 3
// give received 5, distinct 4, duplicated 1 and reordered 1.
struct Producer {
    GapSet got;
    std::uint64_t received = 0;
    std::uint64_t duplicated = 0;
    // Holds the first ten repeats at most; a number that comes three times is listed twice.
    std::vector<std::uint64_t> duplicates;
    std::uint64_t reordered = 0;
    std::uint64_t reordered_in_files = 0;
    // Highest number so far across all inputs, in the order they are read; empty until the first
    // line.
    std::optional<std::uint64_t> highest;
    // The file the highest number within a file was seen in.
    std::size_t file = std::numeric_limits<std::size_t>::max();
    std::uint64_t file_highest = 0;
    Latency latency;
    // The latest any line can have arrived by its file's modification time, less its send time.
    std::optional<std::int64_t> bound_ns;
    // From the stats files.
    std::optional<std::uint64_t> sent;
    // Empty when no stats file gave a last number, which is not the same as a last number of 0.
    std::optional<std::uint64_t> sent_last;
};

// Everything read so far; memory grows with producers and gaps, not lines.
class Tally {
public:
    explicit Tally(std::optional<ArrivalClock> arrival) : arrival_(std::move(arrival)) {}

    // Has to be called before the lines of each input. The running number, not the name, marks a
    // change of file, so one name given twice counts as two files.
    void begin_file(std::string name, std::optional<std::int64_t> mtime_ns) {
        ++file_;
        name_ = std::move(name);
        mtime_ns_ = mtime_ns;
        line_ = 0;
    }

    void line(std::string_view text) {
        ++line_;
        ++lines_;
        const ScannedLine scanned = scan_line(text);
        // Unstamped and damaged lines are counted for the report but touch no producer, so they
        // break no limit by themselves.
        if (scanned.kind == ScanKind::None) {
            ++unstamped_;
            return;
        }
        if (scanned.kind == ScanKind::Damaged) {
            // The count goes on after the first five, while only those five are kept as name:line.
            if (unreadable_++ < named_places)
                places_.push_back(name_ + ":" + std::to_string(line_));
            return;
        }
        const FoundStamp& s = scanned.stamp;
        Producer& p = producer(s.producer);
        ++p.received;
        // insert gives false for a number that is already there. The post-increment compares the
        // old count, so exactly the first ten repeats are kept while all are counted.
        if (!p.got.insert(s.sequence)) {
            if (p.duplicated++ < named_duplicates)
                p.duplicates.push_back(s.sequence);
        }
        // Compared with the highest number so far, not with the line before: 1, 5, 3, 4 counts two
        // reordered lines. A repeat of the highest is not reordered, but a repeat of a lower
        // number counts as both duplicated and reordered.
        if (p.highest && s.sequence < *p.highest)
            ++p.reordered;
        else
            p.highest = s.sequence;
        // Starts afresh with each file, so a step back between two files counts above but not
        // here. The initial value of p.file matches no file number, which sends a producer's first
        // line to the else branch.
        if (p.file == file_ && s.sequence < p.file_highest) {
            ++p.reordered_in_files;
        } else {
            p.file = file_;
            p.file_highest = s.sequence;
        }
        // A line without a readable arrival time still counts as received but adds nothing to the
        // latency.
        if (arrival_)
            if (const auto at = arrival_->instant_ns(text))
                p.latency.add(*at - s.time_ns);
        // The pipeline's own times, when given, say more than the files' ones.
        // A file system keeps modification times to its clock's tick, which may come before a
        // send time within the same tick: a bound is never below 0.
        if (mtime_ns_ && !arrival_)
            p.bound_ns = std::max(p.bound_ns.value_or(0), *mtime_ns_ - s.time_ns);
    }

    Producer& producer(std::string_view id) {
        // Lines of one producer come in long runs, so the last one found is tried first.
        if (last_ != nullptr && last_id_ == id)
            return *last_;
        // The map's std::less<> lets find take the view without building a string; a string is
        // made only for a new producer.
        auto found = producers_.find(id);
        if (found == producers_.end())
            found = producers_.emplace(std::string(id), Producer{}).first;
        last_id_ = found->first;
        // std::map keeps its nodes in place, so this pointer stays valid while other producers are
        // added.
        last_ = &found->second;
        return *last_;
    }

    [[nodiscard]] bool has_arrival() const noexcept { return arrival_.has_value(); }

    std::map<std::string, Producer, std::less<>> producers_;
    std::uint64_t lines_ = 0;
    std::uint64_t unstamped_ = 0;
    std::uint64_t unreadable_ = 0;
    std::vector<std::string> places_;

private:
    std::optional<ArrivalClock> arrival_;
    std::size_t file_ = 0;
    std::string name_;
    std::optional<std::int64_t> mtime_ns_;
    std::uint64_t line_ = 0;
    std::string last_id_;
    Producer* last_ = nullptr;
};

// Reads every line through `read` into `tally`: large reads, lines found by memchr, a line's CR
// before its LF dropped, and a last line without LF counted too.
template <class Read> boost::system::error_code read_lines(Read read, Tally& tally) {
    // The first `held` bytes are the start of an unfinished line, and each read fills the space
    // behind them.
    std::vector<char> buffer(std::size_t{1} << 20);
    std::size_t held = 0;
    for (;;) {
        const auto got = read(std::span(buffer.data() + held, buffer.size() - held));
        if (!got)
            return got.error();
        // Zero bytes read means the end of the input. A last line without LF is passed on as it
        // is, with its CR if it has one.
        if (*got == 0) {
            if (held > 0)
                tally.line(std::string_view(buffer.data(), held));
            return {};
        }
        held += *got;
        const char* next = buffer.data();
        const char* end = buffer.data() + held;
        // The views handed on point into the buffer and are good only until the memmove below, so
        // tally.line has to copy what it keeps.
        while (const void* lf = std::memchr(next, '\n', static_cast<std::size_t>(end - next))) {
            const char* stop = static_cast<const char*>(lf);
            std::string_view text(next, static_cast<std::size_t>(stop - next));
            if (!text.empty() && text.back() == '\r')
                text.remove_suffix(1);
            tally.line(text);
            next = stop + 1;
        }
        const auto rest = static_cast<std::size_t>(end - next);
        // A line longer than the buffer makes it grow; memory then follows the longest line.
        std::memmove(buffer.data(), next, rest);
        held = rest;
        // A full buffer would give the next read an empty span, and its zero bytes would be taken
        // for the end of the input.
        if (held == buffer.size())
            buffer.resize(buffer.size() * 2);
    }
}

// An unreadable time is no error to the callers: the file is read all the same, only without a
// latency bound.
std::optional<std::int64_t> mtime_ns_of(const fs::path& path) {
    std::error_code ec;
    const auto written = fs::last_write_time(path, ec);
    if (ec)
        return std::nullopt;
    // The file clock's epoch is up to the library; to_sys brings the time to the system clock,
    // which counts from the Unix epoch.
    const auto system = std::chrono::file_clock::to_sys(written);
    return std::chrono::duration_cast<std::chrono::nanoseconds>(system.time_since_epoch()).count();
}

struct Input {
    std::string shown;
    fs::path path;
    bool standard_input = false;
};

// The files `names` stand for, a folder's regular files oldest first, as rotated files were
// written; fails with the line naming an input that isn't there.
std::optional<std::string> expand(const std::vector<std::string>& names,
                                  std::vector<Input>& inputs) {
    for (const std::string& name : names) {
        if (name == "-") {
            inputs.push_back({"standard input", {}, true});
            continue;
        }
        const fs::path path = ordwell::path_from_utf8(name);
        std::error_code ec;
        const auto status = fs::status(path, ec);
        if (ec)
            return "cannot read " + ordwell::quoted(name) + ": " + ordwell::os_error_text(ec);
        // A name given directly may be something other than a regular file, such as a named pipe;
        // the regular-file test below applies to folders only.
        if (!fs::is_directory(status)) {
            inputs.push_back({ordwell::shown_name(name), path, false});
            continue;
        }
        std::vector<std::pair<std::optional<std::int64_t>, fs::path>> files;
        fs::recursive_directory_iterator walk(path, ec);
        // increment(ec) reports through ec instead of throwing. An error ends the loop just as the
        // last entry does, so the test after it tells the two apart.
        for (; !ec && walk != fs::recursive_directory_iterator(); walk.increment(ec)) {
            // A code of its own, so that an entry whose kind can't be told is skipped without
            // ending the walk.
            std::error_code kind;
            if (walk->is_regular_file(kind))
                files.emplace_back(mtime_ns_of(walk->path()), walk->path());
        }
        if (ec)
            return "cannot read " + ordwell::quoted(name) + ": " + ordwell::os_error_text(ec);
        // Sorts by time, then by path where times are equal; a file whose time is unknown comes
        // first. The order affects the figures: with 1 to 100 in the older file and 101 to 200 in
        // the newer, reading the newer first would count 100 reordered lines.
        std::sort(files.begin(), files.end());
        for (auto& [when, file] : files)
            inputs.push_back(
                {ordwell::shown_name(ordwell::utf8_from_path(file)), std::move(file), false});
    }
    return std::nullopt;
}

// Adds the sent counts of one stats file; fails with the line naming it.
std::optional<std::string> read_stats(const std::string& name, Tally& tally) {
    const fs::path path = ordwell::path_from_utf8(name);
    auto file = platform::InputFile::open(path);
    if (!file)
        return "cannot read " + ordwell::quoted(name) + ": " + ordwell::os_error_text(file.error());
    std::string text;
    std::array<char, 1 << 16> chunk{};
    for (;;) {
        const auto got = file->read(chunk);
        if (!got)
            return "cannot read " + ordwell::quoted(name) + ": " +
                   ordwell::os_error_text(got.error());
        if (*got == 0)
            break;
        text.append(chunk.data(), *got);
        // Stops once more than 64 MiB are held, so that a wrong file can't fill the memory; what
        // was read by then goes to the parser.
        if (text.size() > (std::size_t{1} << 26))
            break;
    }
    const std::string not_ours = ordwell::quoted(name) + " is not a pacely stats file";
    boost::system::error_code ec;
    const boost::json::value doc = boost::json::parse(text, ec);
    const boost::json::object* top = ec ? nullptr : doc.if_object();
    // time_ms and an object under streams are the marks of a stats file; other valid JSON is
    // refused.
    if (top == nullptr || !top->contains("time_ms") || top->if_contains("streams") == nullptr ||
        !top->at("streams").is_object())
        return not_ours;
    // A stats file without producers is accepted and adds nothing.
    const boost::json::value* producers = top->if_contains("producers");
    if (producers == nullptr)
        return std::nullopt;
    if (!producers->is_object())
        return not_ours;
    for (const auto& [id, counts] : producers->get_object()) {
        const boost::json::object* fields = counts.if_object();
        const boost::json::value* lines = fields ? fields->if_contains("lines") : nullptr;
        const boost::json::value* last = fields ? fields->if_contains("last_sequence") : nullptr;
        if (lines == nullptr || !lines->is_number() || last == nullptr ||
            !(last->is_null() || last->is_number()))
            return not_ours;
        ec = {};
        const auto sent = lines->to_number<std::uint64_t>(ec);
        const auto sent_last = last->is_null() ? 0 : last->to_number<std::uint64_t>(ec);
        if (ec)
            return not_ours;
        // Makes the entry if there is none, so a producer of which no line arrived is still part
        // of the report.
        Producer& p = tally.producer(std::string_view(id.data(), id.size()));
        // Several stats files add up in count, while the last number is the highest of them: 100
        // lines up to 100 and 50 lines up to 150 give sent 150 and last 150.
        p.sent = p.sent.value_or(0) + sent;
        if (!last->is_null())
            p.sent_last = std::max(p.sent_last.value_or(0), sent_last);
    }
    return std::nullopt;
}

// What the report says of one producer.
struct Verdict {
    GapSet::Missing lost;
    std::vector<std::string> failures;
};

// A figure equal to its limit passes. Order is judged by the count across files, not the one
// within a file, so the result depends on the order in which inputs are read.
Verdict verdict_of(const Producer& p, const CheckRequest& request) {
    Verdict v;
    // Without a stats file the end of what was sent is the highest number that arrived.
    const std::optional<std::uint64_t> last = p.sent ? p.sent_last : p.got.highest();
    // Empty, for one, when the stats files give only null as the last number; there is then no end
    // to measure against, and missing is not asked.
    if (last)
        v.lost = p.got.missing(*last, named_ranges);
    if (v.lost.count > request.max_lost)
        v.failures.push_back("lost " + std::to_string(v.lost.count) + " (limit " +
                             std::to_string(request.max_lost) + ")");
    if (p.duplicated > request.max_dup)
        v.failures.push_back("duplicated " + std::to_string(p.duplicated) + " (limit " +
                             std::to_string(request.max_dup) + ")");
    if (request.max_reordered && p.reordered > *request.max_reordered)
        v.failures.push_back("reordered " + std::to_string(p.reordered) + " (limit " +
                             std::to_string(*request.max_reordered) + ")");
    return v;
}

// The pairs (3, 3) and (7, 9) give "3, 7–9": a range of one number is shown once. Ranges past the
// limit appear only as a count.
std::string ranges_text(const GapSet::Missing& lost) {
    std::string text;
    for (const auto& [first, last] : lost.ranges) {
        if (!text.empty())
            text += ", ";
        text += std::to_string(first);
        if (last != first)
            text += "\u2013" + std::to_string(last);
    }
    if (lost.more_ranges > 0)
        text += ", and " + std::to_string(lost.more_ranges) + " more ranges";
    return text;
}

// `count` is the full total and may exceed the list: 12 repeats with 10 kept give ten numbers and
// then an ellipsis.
std::string numbers_text(const std::vector<std::uint64_t>& numbers, std::uint64_t count) {
    std::string text;
    for (const std::uint64_t n : numbers) {
        if (!text.empty())
            text += ", ";
        text += std::to_string(n);
    }
    if (count > numbers.size())
        text += ", \u2026";
    return text;
}

// Three decimals keep microseconds: 1234567 ns gives 1.235. Even the largest int64 of nanoseconds
// has 13 digits before the point, so the buffer is large enough.
std::string ms_text(long double ns) {
    std::array<char, 48> buffer{};
    const auto r = std::to_chars(buffer.data(), buffer.data() + buffer.size(),
                                 static_cast<double>(ns / 1e6L), std::chars_format::fixed, 3);
    return std::string(buffer.data(), r.ptr);
}

std::string text_report(const Tally& tally, const CheckRequest& request,
                        const std::map<std::string, Verdict, std::less<>>& verdicts, bool ok) {
    std::string text;
    for (const auto& [id, p] : tally.producers_) {
        // Looked up without a test for absence: the caller must have made a verdict for each
        // producer in the tally.
        const Verdict& v = verdicts.find(id)->second;
        text += id + ":";
        if (p.sent)
            text += " sent " + std::to_string(*p.sent) + ",";
        text += " received " + std::to_string(p.received) + ", distinct " +
                std::to_string(p.got.size()) + "\n";
        text += "  lost " + std::to_string(v.lost.count);
        if (v.lost.count > 0)
            text += ": " + ranges_text(v.lost);
        text += "\n  duplicated " + std::to_string(p.duplicated);
        if (p.duplicated > 0)
            text += ": " + numbers_text(p.duplicates, p.duplicated);
        text += "\n  reordered " + std::to_string(p.reordered) + " (" +
                std::to_string(p.reordered_in_files) + " within a file)\n";
        // The count guards both the division for the mean and the starting values of min and max,
        // which are not figures.
        if (p.latency.count > 0)
            text += "  latency " + ms_text(p.latency.min_ns) + " ms min, " +
                    ms_text(p.latency.sum_ns / static_cast<long double>(p.latency.count)) +
                    " ms mean, " + ms_text(p.latency.max_ns) + " ms max, over " +
                    std::to_string(p.latency.count) + " lines\n";
        else if (tally.has_arrival())
            text += "  latency: no arrival time found\n";
        if (p.bound_ns && !tally.has_arrival())
            text += "  latency at most " + ms_text(*p.bound_ns) +
                    " ms (by the files' modification times)\n";
    }
    text += "lines " + std::to_string(tally.lines_) + ", unstamped " +
            std::to_string(tally.unstamped_) + ", unreadable " + std::to_string(tally.unreadable_);
    for (std::size_t i = 0; i < tally.places_.size(); ++i)
        text += (i == 0 ? ": " : ", ") + tally.places_[i];
    if (tally.unreadable_ > tally.places_.size())
        text += ", \u2026";
    text += "\n";
    // Without producers there are no failures to list, so this case needs a text of its own.
    if (tally.producers_.empty()) {
        text += "FAILED: no stamped line found\n";
        return text;
    }
    if (ok) {
        text += "ok\n";
        return text;
    }
    std::string failed;
    for (const auto& [id, v] : verdicts)
        for (const std::string& f : v.failures)
            failed += (failed.empty() ? "" : "; ") + id + " " + f;
    (void)request;
    text += "FAILED: " + failed + "\n";
    return text;
}

// Gives null for no lines, since the starting values of min and max would look like real figures.
// The milliseconds are not rounded, unlike those of ms_text.
boost::json::value latency_json(const Latency& l) {
    if (l.count == 0)
        return nullptr;
    boost::json::object o;
    o["min_ms"] = static_cast<double>(l.min_ns) / 1e6;
    o["mean_ms"] = static_cast<double>(l.sum_ns / static_cast<long double>(l.count)) / 1e6;
    o["max_ms"] = static_cast<double>(l.max_ns) / 1e6;
    o["lines"] = l.count;
    return o;
}

std::string json_report(const Tally& tally,
                        const std::map<std::string, Verdict, std::less<>>& verdicts, bool ok) {
    boost::json::object doc;
    doc["ok"] = ok;
    doc["lines"] = tally.lines_;
    doc["unstamped"] = tally.unstamped_;
    boost::json::array places;
    for (const std::string& place : tally.places_)
        places.emplace_back(place);
    // Boost.JSON makes an object of a braced list whose elements are pairs starting with a string,
    // so this is an object with two keys and not an array.
    doc["unreadable"] = {{"count", tally.unreadable_}, {"places", std::move(places)}};
    boost::json::object producers;
    for (const auto& [id, p] : tally.producers_) {
        const Verdict& v = verdicts.find(id)->second;
        boost::json::object o;
        // null tells that no stats file named the producer, which a 0 could not.
        o["sent"] = p.sent ? boost::json::value(*p.sent) : boost::json::value(nullptr);
        o["received"] = p.received;
        o["distinct"] = p.got.size();
        o["lost"] = v.lost.count;
        boost::json::array ranges;
        for (const auto& [first, last] : v.lost.ranges)
            ranges.push_back(boost::json::array{first, last});
        o["lost_ranges"] = std::move(ranges);
        // Lets a reader of the JSON tell a shortened lost_ranges from a complete one.
        o["lost_ranges_left_out"] = v.lost.more_ranges;
        o["duplicated"] = p.duplicated;
        o["duplicates"] = boost::json::value_from(p.duplicates);
        o["reordered"] = p.reordered;
        o["reordered_in_files"] = p.reordered_in_files;
        o["latency"] = latency_json(p.latency);
        o["latency_bound_ms"] = p.bound_ns
                                    ? boost::json::value(static_cast<double>(*p.bound_ns) / 1e6)
                                    : boost::json::value(nullptr);
        o["failures"] = boost::json::value_from(v.failures);
        producers[id] = std::move(o);
    }
    doc["producers"] = std::move(producers);
    return boost::json::serialize(doc) + "\n";
}

// Goes over the input once, so the ampersands it adds are not escaped a second time. Quotes are
// replaced too, because ids and messages are put into attributes. Bytes of multi-byte UTF-8
// characters match no case and pass through.
std::string xml_escaped(std::string_view text) {
    std::string out;
    for (const char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&apos;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

std::string junit_report(const Tally& tally,
                         const std::map<std::string, Verdict, std::less<>>& verdicts) {
    std::size_t failures = 0;
    // Counts producers with failures, not the failures: a producer over two limits adds 1, in line
    // with one test case per producer.
    for (const auto& [id, v] : verdicts)
        failures += v.failures.empty() ? 0 : 1;
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    xml += "<testsuite name=\"pacely check\" tests=\"" + std::to_string(verdicts.size()) +
           "\" failures=\"" + std::to_string(failures) + "\">\n";
    for (const auto& [id, p] : tally.producers_) {
        const Verdict& v = verdicts.find(id)->second;
        xml += "  <testcase classname=\"pacely.check\" name=\"" + xml_escaped(id) + "\"";
        if (v.failures.empty()) {
            xml += "/>\n";
            continue;
        }
        std::string message;
        for (const std::string& f : v.failures)
            message += (message.empty() ? "" : "; ") + f;
        // Lost and duplicated numbers are listed whenever there are some, even if the limit that
        // was broken is another one.
        std::string detail =
            "received " + std::to_string(p.received) + ", distinct " + std::to_string(p.got.size());
        if (v.lost.count > 0)
            detail += "; lost " + ranges_text(v.lost);
        if (p.duplicated > 0)
            detail += "; duplicated " + numbers_text(p.duplicates, p.duplicated);
        xml += ">\n    <failure message=\"" + xml_escaped(message) + "\">" + xml_escaped(detail) +
               "</failure>\n  </testcase>\n";
    }
    xml += "</testsuite>\n";
    return xml;
}

// Writes `text` to a fresh file of an unpredictable name beside `path`, created exclusively, and
// moves it into place only once it is whole.
std::optional<std::string> write_report_file(const std::string& name, std::string_view text) {
    const fs::path path = ordwell::path_from_utf8(name);
    // Eight random bytes give 16 hex digits, the high half of each byte first: 0x3f adds 3f.
    std::array<std::byte, 8> bits{};
    platform::fill_random(bits);
    std::string suffix = ".";
    for (const std::byte b : bits) {
        constexpr std::string_view hex = "0123456789abcdef";
        suffix += hex[static_cast<unsigned>(b) >> 4];
        suffix += hex[static_cast<unsigned>(b) & 15];
    }
    // Kept in the target's folder, so that the rename does not have to cross from one file system
    // to another.
    fs::path fresh = path;
    fresh += suffix + ".new";
    // "x": the open fails on anything already there, a link too.
    std::FILE* file = std::fopen(fresh.string().c_str(), "wbx");
    if (file == nullptr)
        return "cannot write " + ordwell::quoted(name);
    const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    // Called even after a short write, so the file is not left open. Its result counts, because
    // buffered bytes may fail to be written only at this point.
    const bool closed = std::fclose(file) == 0;
    std::error_code ec;
    if (written && closed)
        fs::rename(fresh, path, ec);
    // The fresh file is removed, and without a completed rename the old content of `path` stays.
    // Only the rename sets ec, so a failed write or close is reported without a reason.
    if (!written || !closed || ec) {
        std::error_code ignored;
        fs::remove(fresh, ignored);
        return "cannot write " + ordwell::quoted(name) +
               (ec ? ": " + ordwell::os_error_text(ec) : std::string());
    }
    return std::nullopt;
}

// The defaults and exit statuses told here repeat CheckRequest and the constants at the top, and
// have to be changed together with them.
std::string check_help_text() {
    return "Usage: pacely check [OPTION]... INPUT...\n"
           "Read what a pipeline delivered of pacely's stamped lines (see the stamp setting)\n"
           "and report, per producer, the lines received, the distinct sequence numbers, the\n"
           "lost ranges, the duplicates, the reordered lines and the delivery latency.\n"
           "\n"
           "An INPUT is a file, a folder (every regular file under it, oldest first) or - for\n"
           "standard input. A stamp is \" pacely=P:S:T\" anywhere in a line or a \"pacely\"\n"
           "key {\"p\", \"s\", \"t\"} at any depth of a JSON line; the first in a line counts.\n"
           "\n"
           "Options:\n"
           "  --stats FILE         a stats_file of the run (may be given again): its sent\n"
           "                       counts make lines lost at the end count too\n"
           "  --max-lost N         lost lines allowed per producer (default 0)\n"
           "  --max-dup N          duplicated lines allowed per producer (default 0)\n"
           "  --max-reordered N    reordered lines allowed per producer (default: no limit)\n"
           "  --arrival REGEX      the time the pipeline wrote into each line, in the regex's\n"
           "                       (?<ts>...) group, read as time_from's auto forms; without\n"
           "                       it the files' modification times bound the latency\n"
           "  --json               print one JSON object instead of the text report\n"
           "  --junit FILE         also write a JUnit XML file, one test case per producer\n"
           "  -h, --help           print this help and exit\n"
           "\n"
           "Exit status: 0 when every figure is within its limit, 1 when one is not or no\n"
           "stamped line was found, 2 when an input or a stats file can't be read.\n"
           "\n"
           "Example:\n"
           "  pacely --out app.log --stamp.form suffix --stats_file run.json > delivered.log\n"
           "  pacely check --stats run.json delivered.log\n";
}

} // namespace

int run_check(std::span<const std::string> words) {
    CheckRequest request;
    // All words are parsed before help is looked at, so an unknown option beside --help is still
    // an error.
    if (const auto wrong = parse(words, request))
        return say(*wrong);
    // write_all gives a value that is true on failure, so the first branch is the failed one.
    if (request.help)
        return platform::write_all(platform::StdStream::Out, check_help_text()) ? unreadable_input
                                                                                : within_limits;
    if (request.inputs.empty())
        return say("no INPUT given (see pacely check --help)");
    std::optional<ArrivalClock> arrival;
    if (request.arrival) {
        arrival = ArrivalClock::of(*request.arrival);
        if (!arrival)
            return say("--arrival " + ordwell::quoted(*request.arrival) +
                       " is not a regex with a (?<ts>...) group");
    }
    Tally tally(std::move(arrival));
    // Read before the inputs, so that a bad stats file ends the run before any long reading
    // starts.
    for (const std::string& stats : request.stats)
        if (const auto wrong = read_stats(stats, tally))
            return say(*wrong);
    std::vector<Input> inputs;
    // The whole list is made before the first line is read, so a folder that can't be walked is
    // reported early.
    if (const auto wrong = expand(request.inputs, inputs))
        return say(*wrong);
    for (const Input& input : inputs) {
        boost::system::error_code ec;
        if (input.standard_input) {
            // Standard input has no modification time, so its lines give no latency bound.
            tally.begin_file(input.shown, std::nullopt);
            ec = read_lines([](std::span<char> b) { return platform::read_stdin(b); }, tally);
        } else {
            auto file = platform::InputFile::open(input.path);
            if (!file)
                return say("cannot read " + input.shown + ": " +
                           ordwell::os_error_text(file.error()));
            tally.begin_file(input.shown, mtime_ns_of(input.path));
            ec = read_lines([&file](std::span<char> b) { return file->read(b); }, tally);
        }
        if (ec)
            return say("cannot read " + input.shown + ": " + ordwell::os_error_text(ec));
    }
    std::map<std::string, Verdict, std::less<>> verdicts;
    // Starts as false for an empty tally, so a run that found no producer does not pass for lack
    // of failures.
    bool ok = !tally.producers_.empty();
    for (const auto& [id, p] : tally.producers_) {
        Verdict v = verdict_of(p, request);
        ok = ok && v.failures.empty();
        verdicts.emplace(id, std::move(v));
    }
    const std::string report =
        request.json ? json_report(tally, verdicts, ok) : text_report(tally, request, verdicts, ok);
    // A report that could not be written outranks the verdict: the status is 2 even when the
    // figures are within their limits.
    if (platform::write_all(platform::StdStream::Out, report))
        return unreadable_input;
    // Comes after standard output, so the report is already printed when the JUnit file can't be
    // written; the status is then 2 whatever the verdict.
    if (request.junit)
        if (const auto wrong = write_report_file(*request.junit, junit_report(tally, verdicts)))
            return say(*wrong);
    return ok ? within_limits : over_limits;
}

} // namespace pacely
