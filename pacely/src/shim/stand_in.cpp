#include "shim/stand_in.hpp"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <utility>
#include <vector>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>
#include <boost/system/errc.hpp>

#include "platform/exit_status.hpp"
#include <ordwell/config.hpp>
#include <ordwell/os_error.hpp>
#include <ordwell/quoted.hpp>

#include "diff/drift_log.hpp"
#include "formats/call_header.hpp"
#include "library/call_match.hpp"
#include "library/library.hpp"
#include "library/real_program.hpp"
#include "output/line_sink.hpp"
#include "platform/files.hpp"
#include "platform/programs.hpp"
#include "record/record_command.hpp"
#include "replay/cast_replay.hpp"
#include "text/redaction.hpp"

namespace pacely {
namespace {

namespace fs = std::filesystem;

enum class Mode { Replay, Record, New, Check };

// A call that can't be answered ends as a shell ends one for a missing command.
constexpr int unanswered = pacely::exit_status::cannot_start;

int say(const std::string& line) {
    (void)platform::write_all(platform::StdStream::Err, "pacely: " + line + "\n");
    return unanswered;
}

// Set in the environment of the real command a stand-in runs, as ["library", "name", program...]
// with the programs that took part in the call so far, pacely's among them: a stand-in of the
// same library started under it (a copy of pacely later on PATH, a wrapper that starts the shim
// again) is inside a call already being answered, and runs the next real program past them
// instead of recording the call again or looping.
constexpr const char* running_variable = "PACELY_STAND_IN";

boost::system::error_code mark_running(const std::string& library, const std::string& name,
                                       std::vector<fs::path> passed, const fs::path& real) {
    if (const auto self = platform::own_executable())
        passed.push_back(*self);
    passed.push_back(real);
    boost::json::array words{boost::json::string(library), boost::json::string(name)};
    for (const auto& p : passed)
        words.emplace_back(ordwell::utf8_from_path(p));
    return platform::set_environment_value(running_variable, boost::json::serialize(words));
}

// A call made inside the real command of a call of the same library.
struct NestedCall {
    // The programs the call of the same name passed; empty for another name.
    std::vector<fs::path> passed;
    std::optional<fs::path> real;
};

std::optional<NestedCall> nested_call(const std::string& library, const std::string& name,
                                      std::span<const std::string> args) {
    const auto marked = platform::environment_value(running_variable);
    if (!marked)
        return std::nullopt;
    boost::system::error_code ec;
    const boost::json::value doc = boost::json::parse(*marked, ec);
    std::vector<std::string> words;
    if (ec || !read_string_list(doc, words) || words.size() < 2 || words[0] != library)
        return std::nullopt;
    NestedCall call;
    if (words[1] != name) {
        call.real = real_program(name, args.front());
        return call;
    }
    for (std::size_t i = 2; i < words.size(); ++i)
        call.passed.push_back(ordwell::path_from_utf8(words[i]));
    call.real = real_program_past(name, call.passed);
    return call;
}

// Runs the real program in the place of a nested call, unrecorded.
int run_nested(NestedCall call, const std::string& name, std::span<const std::string> args,
               const std::string& library) {
    const auto& real = call.real;
    if (!real)
        return say("no " + ordwell::quoted(name) +
                   " on PATH past those already answering this call of " +
                   ordwell::quoted(library));
    if (const auto e = mark_running(library, name, std::move(call.passed), *real))
        return say("cannot mark the environment of " + ordwell::quoted(name) + ": " + e.message());
    std::vector<std::string> command{ordwell::utf8_from_path(*real)};
    command.insert(command.end(), args.begin() + 1, args.end());
    const auto ran = platform::run_in_place(command);
    if (!ran) {
        (void)say("cannot start " + ordwell::quoted(command.front()) + ": " +
                  ordwell::os_error_text(ran.error()));
        return ran.error() == boost::system::errc::no_such_file_or_directory
                   ? exit_status::cannot_start
                   : exit_status::cannot_execute;
    }
    return *ran;
}

// The state, a damaged one said once and written anew whole with its bad counts as 0.
// The call's arguments after the command, byte for byte as a recording holds them, redacted.
boost::system::result<std::vector<std::string>, RedactionError>
redacted_args(const Redaction& redaction, std::span<const std::string> args) {
    std::vector<std::string> redacted;
    for (std::size_t i = 1; i < args.size(); ++i) {
        auto arg = redaction.apply(args[i]);
        if (!arg)
            return arg.error();
        redacted.push_back(std::move(*arg));
    }
    return redacted;
}

LibraryResult<LibraryState> state_of(const fs::path& dir) {
    auto state = load_state(dir);
    if (!state || !state->damaged)
        return state;
    (void)say("the state " +
              ordwell::quoted(ordwell::utf8_from_path(dir / ".pacely" / "state.json")) +
              " holds a count that is not a whole number of calls; it counts as 0 and the state "
              "is written anew");
    state->damaged = false;
    if (auto saved = save_state(dir, *state); !saved)
        return saved.error();
    return state;
}

std::string miss_line(const std::string& name, std::span<const std::string> args,
                      std::span<const Recording> recordings, const std::string& library) {
    std::string line = "no recording of " + ordwell::quoted(call_text(name, args)) + " in " +
                       ordwell::quoted(library);
    std::vector<const Recording*> same;
    std::vector<CallShape> shapes;
    for (const auto& r : recordings)
        if (r.call.command == name) {
            same.push_back(&r);
            shapes.push_back(CallShape{r.call.args, r.call.patterns});
        }
    if (const auto closest = nearest_call(shapes, args))
        line += "; nearest: " + ordwell::quoted(call_text(name, same[closest->index]->call.args)) +
                " (differs at argument " + std::to_string(closest->differs_at) + ")";
    return line;
}

PacelyConfig playing(const fs::path& file, const std::string& name, Mode mode) {
    PacelyConfig cfg;
    // In new mode a conversation whose input matches no turn is recorded anew from what the
    // caller sent.
    if (mode == Mode::New)
        cfg.input_transcript = std::make_shared<std::string>();
    cfg.cast = ordwell::utf8_from_path(file);
    cfg.cast_path = file;
    cfg.stand_in = name;
    // A recording that holds input is a conversation, each turn waiting for the caller's; one
    // without has no turn, and standard input is never read.
    cfg.interactive = true;
    return cfg;
}

// Records the real command into the library as the answer to this call, passing its streams on.
int record_call(const std::string& name, std::span<const std::string> args,
                std::span<const std::string> live_args, const fs::path& dir,
                const std::string& library, std::vector<std::string> redact, bool relay_input,
                std::string preface = {}, StreamTally out = {}, StreamTally err = {}) {
    const auto real = real_program(name, args.front());
    if (!real) {
        if (auto lock = lock_library(dir)) {
            if (auto state = state_of(dir)) {
                state->add_missed(name, live_args);
                (void)save_state(dir, *state);
            }
        }
        return say("no recording of " + ordwell::quoted(call_text(name, live_args)) + " in " +
                   ordwell::quoted(library) + ", and no " + ordwell::quoted(name) +
                   " on PATH after the shim's own folder to record");
    }
    if (const auto e = mark_running(library, name, {}, *real))
        return say("cannot mark the environment of " + ordwell::quoted(name) + ": " + e.message());
    RecordRequest request;
    request.library = dir;
    request.call_name = name;
    request.redact = std::move(redact);
    // Input the caller sends a command of conversations is part of the call, to be answered turn
    // by turn; any other command's, and a terminal or the null device, is left to the command, as
    // it would be without the shim: a loop reading its lines between calls keeps them.
    request.stdin_relay = relay_input && (platform::stdin_carries_input() || !preface.empty());
    request.input_preface = std::move(preface);
    request.passed_already[0] = out.bytes;
    request.passed_already[1] = err.bytes;
    request.command.push_back(ordwell::utf8_from_path(*real));
    request.command.insert(request.command.end(), args.begin() + 1, args.end());
    {
        auto lock = lock_library(dir);
        if (!lock)
            return say(lock.error().text);
        auto file = claim_recording_file(dir, name);
        if (!file)
            return say(file.error().text);
        request.file = *file;
        request.file_name = ordwell::utf8_from_path(*file);
    }
    const fs::path file = request.file;
    const int status = record_command(std::move(request));
    // A call that was recorded has had its answer: verify counts the recording as used.
    std::error_code ec;
    if (fs::exists(file, ec)) {
        if (auto lock = lock_library(dir)) {
            if (auto state = state_of(dir)) {
                state->used.insert(ordwell::utf8_from_path(file.filename()));
                ++state->calls[call_key(name, live_args)];
                (void)save_state(dir, *state);
            }
        }
    }
    return status;
}

// Runs the real command as record mode finds it with the recording's input, noting in the
// library's drift file how it answers otherwise; the call is then answered from the recording.
PacelyConfig check_then_play(const std::string& name, std::span<const std::string> args,
                             std::span<const std::string> live_args, const fs::path& dir,
                             const std::string& file) {
    std::optional<std::vector<std::string>> command;
    if (const auto real = real_program(name, args.front())) {
        command.emplace();
        command->push_back(ordwell::utf8_from_path(*real));
        command->insert(command->end(), args.begin() + 1, args.end());
    }
    if (auto checked = check_call(dir, file, command, name, live_args); !checked)
        (void)say("check: " + checked.error().text);
    return playing(dir / ordwell::path_from_utf8(file), name, Mode::Check);
}

} // namespace

std::optional<std::string> stand_in_name(std::span<const std::string> args) {
    if (args.empty() || args.front().empty())
        return std::nullopt;
    std::string name = command_name(args.front());
    if (name.empty() || name.starts_with("pacely"))
        return std::nullopt;
    return name;
}

std::optional<int> playback_failed(const std::string& name, std::span<const std::string> args,
                                   const boost::system::error_code& failure,
                                   const std::shared_ptr<std::string>& transcript) {
    if (failure != CastErrc::input_differs && failure != CastErrc::input_ended &&
        failure != CastErrc::input_timed_out)
        return std::nullopt;
    const auto library = platform::environment_value("PACELY_LIBRARY");
    if (!library || library->empty())
        return std::nullopt;
    const fs::path dir = ordwell::path_from_utf8(*library);
    std::vector<std::string> live_args;
    std::vector<std::string> redact;
    {
        auto lock = lock_library(dir);
        if (!lock)
            return say(lock.error().text);
        auto index = LibraryIndex::open(dir, LibraryIndex::Check::Folder);
        if (!index)
            return say(index.error().text);
        redact = index->redaction_of(name);
        const auto redaction = Redaction::compile(redact);
        if (!redaction)
            return say(redaction.error().text);
        auto redacted = redacted_args(*redaction, args);
        if (!redacted)
            return say(redacted.error().text + " on an argument");
        live_args = std::move(*redacted);
        // Input that timed out may still be read by the playback's reader: no new recording
        // can have it all.
        if (!transcript || !turn_failed_at_input(failure)) {
            auto state = state_of(dir);
            if (!state)
                return say(state.error().text);
            state->add_missed(name, live_args);
            if (auto saved = save_state(dir, *state); !saved)
                return say(saved.error().text);
            return std::nullopt;
        }
    }
    // The real command answers the whole conversation; the caller has had what the playback
    // wrote, and gets the rest.
    return record_call(name, args, live_args, dir, *library, std::move(redact), true, *transcript,
                       written_to(platform::StdStream::Out), written_to(platform::StdStream::Err));
}

std::variant<PacelyConfig, int> answer_call(const std::string& name,
                                            std::span<const std::string> args) {
    Mode mode = Mode::Replay;
    if (const auto text = platform::environment_value("PACELY_MODE"); text && !text->empty()) {
        if (*text == "record")
            mode = Mode::Record;
        else if (*text == "new")
            mode = Mode::New;
        else if (*text == "check")
            mode = Mode::Check;
        else if (*text != "replay")
            return say("PACELY_MODE is " + ordwell::quoted(*text) +
                       "; it can be replay, record, new or check");
    }
    const auto library = platform::environment_value("PACELY_LIBRARY");
    if (!library || library->empty())
        return say("PACELY_LIBRARY is not set, so there is no library to answer " +
                   ordwell::quoted(name) + " from");
    const fs::path dir = ordwell::path_from_utf8(*library);
    if (auto nested = nested_call(*library, name, args))
        return run_nested(std::move(*nested), name, args, *library);

    std::vector<std::string> live_args;
    std::vector<std::string> redact;
    bool relay_input = false;
    // In check mode, the recording that answers, checked once the lock is let go.
    std::optional<std::string> to_check;
    {
        auto lock = lock_library(dir);
        if (!lock)
            return say(lock.error().text);
        auto index = LibraryIndex::open(dir, LibraryIndex::Check::Folder);
        if (!index)
            return say(index.error().text);
        redact = index->redaction_of(name);
        if (mode != Mode::Replay) {
            auto marked = load_stdin_commands(dir);
            if (!marked)
                return say(marked.error().text);
            relay_input = marked->contains(name);
        }
        const auto redaction = Redaction::compile(redact);
        if (!redaction)
            return say(redaction.error().text);
        auto redacted = redacted_args(*redaction, args);
        if (!redacted)
            return say(redacted.error().text + " on an argument");
        live_args = std::move(*redacted);

        if (mode != Mode::Record) {
            auto state = state_of(dir);
            if (!state)
                return say(state.error().text);
            std::uint64_t& calls = state->calls[call_key(name, live_args)];
            // The n-th call takes the n-th recording; after the last, the last answers again.
            const auto choose = [&]() -> std::optional<Recording> {
                auto answers = index->answering(name, live_args);
                if (answers.empty())
                    return std::nullopt;
                return std::move(answers[std::min<std::uint64_t>(calls, answers.size() - 1)]);
            };
            auto answer = choose();
            // Only the folder was checked: the file chosen may have been edited since, and
            // before a miss is told every file is looked at for an edit that answers it.
            if (!answer || !index->current(*answer)) {
                auto checked = LibraryIndex::open(dir, LibraryIndex::Check::Every);
                if (!checked)
                    return say(checked.error().text);
                index = std::move(checked);
                answer = choose();
            }
            if (answer) {
                ++calls;
                state->used.insert(answer->file);
                if (auto saved = save_state(dir, *state); !saved)
                    return say(saved.error().text);
                if (mode != Mode::Check)
                    return playing(dir / ordwell::path_from_utf8(answer->file), name, mode);
                to_check = answer->file;
            } else if (mode == Mode::Replay || mode == Mode::Check) {
                state->calls.erase(call_key(name, live_args));
                state->add_missed(name, live_args);
                if (auto saved = save_state(dir, *state); !saved)
                    return say(saved.error().text);
                return say(miss_line(name, live_args, index->recordings(), *library));
            }
        }
    }
    if (to_check)
        return check_then_play(name, args, live_args, dir, *to_check);
    return record_call(name, args, live_args, dir, *library, std::move(redact), relay_input);
}

} // namespace pacely
