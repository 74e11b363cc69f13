/*
 * Carries the stats command from its words to an exit status: it picks merge or show, gathers the
 * input names, reads each input whole, has its stats lines parsed, and adds up the runs of all
 * inputs in one call. No result is written before every input has been read and the merge has
 * succeeded, so a bad input leaves the file named by -o as it was. Failures go through one helper,
 * which writes the message to standard error and gives the exit status to return.
 */
#include "stats/stats_command.hpp"

#include <array>
#include <filesystem>
#include <optional>
#include <vector>

#include <ordwell/config.hpp>
#include <ordwell/os_error.hpp>
#include <ordwell/quoted.hpp>

#include "platform/exit_status.hpp"
#include "platform/files.hpp"
#include "stats/stats_merge.hpp"

namespace pacely {
namespace {

constexpr std::string_view help =
    R"(Usage: pacely stats merge FILE... [-o FILE]
       pacely stats show FILE...
       pacely stats --help

Adds up the stats of many runs of pacely, such as the shards of one job: each
FILE is a stats file (stats_file) or any text holding stats lines, one a line,
bare or after "pacely-stats " (what stats_print writes to standard error, as a
log collector gives it back); - reads standard input, other lines are skipped.
Sums of lines, bytes, late and lost lines are exact; the percentiles come from
the runs' histograms added bucket by bucket, within 1% of the true value. Of
two runs of one shard index, the one that started later counts.

  merge            Prints the merged stats as one JSON object, or writes it to
                   the file -o names.
  show             Prints a short table of the merged stats.

Options:
  -o FILE          With merge: write the result to FILE instead.
  -h, --help       Print this help and exit.

Exit status: 0; 2 when an input can't be read or holds no pacely stats, two
runs claim different shard counts, or the command line is wrong.
)";

// The result of the write is dropped because the status is a failure either way.
int fail(const std::string& line) {
    (void)platform::write_all(platform::StdStream::Err, "pacely stats: " + line + "\n");
    return exit_status::task_failed;
}

std::optional<std::string> read_stdin_whole() {
    std::string text;
    std::array<char, 65536> buffer{};
    for (;;) {
        const auto got = platform::read_stdin(buffer);
        // A read error gives up the bytes gathered so far, so a cut-off input is not merged as if
        // it were whole. A read of 0 bytes is the end of the input.
        if (!got)
            return std::nullopt;
        if (*got == 0)
            return text;
        text.append(buffer.data(), *got);
    }
}

// The file's bytes, or the OS's reason it can't be read.
boost::system::result<std::string> read_whole(const std::filesystem::path& path) {
    auto file = platform::InputFile::open(path);
    if (!file)
        return file.error();
    std::string text;
    std::array<char, 65536> buffer{};
    for (;;) {
        // A read may fill just part of the buffer, so the loop goes on until a read gives 0 bytes,
        // and appends `*got` bytes rather than the whole buffer.
        const auto got = file->read(buffer);
        if (!got)
            return got.error();
        if (*got == 0)
            return text;
        text.append(buffer.data(), *got);
    }
}

std::string stats_help_text() {
    std::string text(help);
    // A raw literal can carry the carriage returns of a source file with CRLF line ends; the help
    // is printed with LF alone.
    std::erase(text, '\r');
    return text;
}

} // namespace

int run_stats(std::span<const std::string> words) {
    // The result of write_all is true when the write failed, which is why the failure status
    // stands first here and in the returns below.
    if (!words.empty() && (words[0] == "-h" || words[0] == "--help"))
        return platform::write_all(platform::StdStream::Out, stats_help_text())
                   ? exit_status::task_failed
                   : exit_status::success;
    if (words.empty() || (words[0] != "merge" && words[0] != "show"))
        return fail(words.empty()
                        ? "merge or show?"
                        : "unknown command " + ordwell::quoted(words[0]) + ": merge or show?");
    const bool merge = words[0] == "merge";
    std::vector<std::string> inputs;
    std::optional<std::string> out;
    for (std::size_t i = 1; i < words.size(); ++i) {
        const std::string& word = words[i];
        // Help after the command goes back through run_stats with that one word and takes the
        // branch at the top. Words are taken from left to right, so a wrong option before it fails
        // first.
        if (word == "-h" || word == "--help")
            return run_stats(std::span(&word, 1));
        // With show, `-o` falls through to the unknown options. A second `-o` replaces the name
        // the first one gave.
        if (word == "-o" && merge) {
            if (i + 1 == words.size() || words[i + 1].empty())
                return fail("-o needs a file");
            // The step of `i` uses up the file name, so the loop doesn't take it for an input.
            out = words[++i];
        } else if (word.starts_with("-") && word != "-") {
            return fail("unknown option " + ordwell::quoted(word));
        } else {
            inputs.push_back(word);
        }
    }
    if (inputs.empty())
        return fail("no stats to " + std::string(words[0]) +
                    ": give files, or - for standard input");
    std::vector<RunSummary> runs;
    for (const auto& input : inputs) {
        const bool from_stdin = input == "-";
        const std::string source = from_stdin ? "standard input" : ordwell::shown_name(input);
        std::optional<std::string> text;
        if (from_stdin) {
            text = read_stdin_whole();
            if (!text)
                return fail(source + ": can't be read");
        } else {
            auto read = read_whole(ordwell::path_from_utf8(input));
            if (!read)
                return fail(source + ": " + ordwell::os_error_text(read.error()));
            text = std::move(*read);
        }
        auto found = summaries_in_text(*text, source);
        if (!found)
            return fail(found.error());
        // One input without stats fails the whole command even when the others hold some, so a
        // wrong file name doesn't pass as a smaller total.
        if (found->empty())
            return fail(source + ": holds no pacely stats");
        for (auto& run : *found)
            runs.push_back(std::move(run));
    }
    // The runs of all inputs are merged together, since a retry of a shard may stand in a
    // different file from its first try.
    auto merged = merge_runs(std::move(runs));
    if (!merged)
        return fail(merged.error());
    if (!merge)
        return platform::write_all(platform::StdStream::Out, merged_table(*merged))
                   ? exit_status::task_failed
                   : exit_status::success;
    const std::string text = merged_json(*merged);
    if (out) {
        if (const auto ec = platform::replace_file(ordwell::path_from_utf8(*out), text))
            return fail("can't write " + ordwell::shown_name(*out) + ": " + ec.message());
        return exit_status::success;
    }
    return platform::write_all(platform::StdStream::Out, text) ? exit_status::task_failed
                                                               : exit_status::success;
}

} // namespace pacely
