#include "shim/stand_in.hpp"

#include <algorithm>
#include <filesystem>
#include <utility>
#include <vector>

#include "platform/exit_status.hpp"
#include <ordwell/config.hpp>
#include <ordwell/quoted.hpp>

#include "diff/drift_log.hpp"
#include "library/call_match.hpp"
#include "library/library.hpp"
#include "library/real_program.hpp"
#include "platform/library_platform.hpp"
#include "platform/platform.hpp"
#include "record/asciicast_writer.hpp"
#include "record/record_command.hpp"
#include "record/redaction.hpp"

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

PacelyConfig playing(const fs::path& file) {
    PacelyConfig cfg;
    cfg.cast = ordwell::utf8_from_path(file);
    cfg.cast_path = file;
    // A recording that holds input is a conversation, each turn waiting for the caller's; one
    // without has no turn, and standard input is never read.
    cfg.interactive = true;
    return cfg;
}

// Records the real command into the library as the answer to this call, passing its streams on.
int record_call(const std::string& name, std::span<const std::string> args,
                std::span<const std::string> live_args, const fs::path& dir,
                const std::string& library, std::vector<std::string> redact) {
    const auto real = real_program(name, args.front());
    if (!real) {
        if (auto lock = lock_library(dir)) {
            if (auto state = load_state(dir)) {
                state->add_missed(name, live_args);
                (void)save_state(dir, *state);
            }
        }
        return say("no recording of " + ordwell::quoted(call_text(name, live_args)) + " in " +
                   ordwell::quoted(library) + ", and no " + ordwell::quoted(name) +
                   " on PATH after the shim's own folder to record");
    }
    RecordRequest request;
    request.library = dir;
    request.call_name = name;
    request.redact = std::move(redact);
    // Input the caller sends is part of the call, to be answered turn by turn; a terminal or the
    // null device is left to the command, as it would be without the shim.
    request.stdin_relay = platform::stdin_carries_input();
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
            if (auto state = load_state(dir)) {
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
    return playing(dir / ordwell::path_from_utf8(file));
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

    std::vector<std::string> live_args;
    std::vector<std::string> redact;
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
        const auto redaction = Redaction::compile(redact);
        if (!redaction)
            return say(redaction.error().text);
        for (std::size_t i = 1; i < args.size(); ++i)
            // As a recording holds them: UTF-8, a sequence that is not as U+FFFD.
            live_args.push_back(redaction->apply(utf8_text(args[i])));

        if (mode != Mode::Record) {
            auto state = load_state(dir);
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
                    return playing(dir / ordwell::path_from_utf8(answer->file));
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
    return record_call(name, args, live_args, dir, *library, std::move(redact));
}

} // namespace pacely
