#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/assert/source_location.hpp>
#include <boost/system/result.hpp>

#include "formats/call_header.hpp"
#include "platform/programs.hpp"

// A library is a folder of recordings, NAME-NNNNNN.cast as `pacely record --library` names them
// or any other *.cast, with pacely's own files in its .pacely folder: the lock, the index of the
// recordings' calls and the state of the calls since the last reset.
namespace pacely {

// Why the library can't be read or written, as one line.
struct LibraryError {
    std::string text;
};

template <class T> using LibraryResult = boost::system::result<T, LibraryError>;

// One recording of the library and the call it answers.
struct Recording {
    // Its file name in the library's folder.
    std::string file;
    CallHeader call;
    // The file's size and time of change when its header was read.
    std::uintmax_t size = 0;
    std::int64_t mtime = 0;
};

// The lock every reader and writer of the library's own files holds; makes the .pacely folder
// when it is missing. Fails when the library's folder is missing or the lock can't be had.
[[nodiscard]] LibraryResult<platform::FileLock> lock_library(const std::filesystem::path& dir);

// The index of the library's recordings and their calls, kept in step with the folder, so that a
// call finds its recordings without reading every header. Use it while holding the lock.
class LibraryIndex {
public:
    // How much of the folder is looked at before the index is trusted: the folder itself (a
    // file added, removed or renamed), or also every file in it (an edit in place).
    enum class Check { Folder, Every };

    // The index, made anew when it is missing or the check finds a change; headers are read only
    // for files that are new or changed. Fails when the folder can't be listed, a header can't
    // be read or the index can't be written.
    [[nodiscard]] static LibraryResult<LibraryIndex> open(const std::filesystem::path& dir,
                                                          Check check);

    // The redaction patterns the recordings of `command` were made with, each once.
    [[nodiscard]] std::vector<std::string> redaction_of(std::string_view command) const;
    // What answering() gives for the library's recordings.
    [[nodiscard]] std::vector<Recording> answering(std::string_view command,
                                                   std::span<const std::string> args) const;
    // Every recording that answers a call, in the order of their file names.
    [[nodiscard]] std::vector<Recording> recordings() const;
    // Whether the recording's file is as the index saw it.
    [[nodiscard]] bool current(const Recording& recording) const;
    // Makes the index anew, reading the headers of files that changed.
    [[nodiscard]] LibraryResult<void> rebuild();

private:
    explicit LibraryIndex(std::filesystem::path dir) : dir_(std::move(dir)) {}

    std::filesystem::path dir_;
    std::string text_;
};

// Every recording that answers a call, with every file checked: LibraryIndex::open with
// Check::Every, then its recordings. Call it while holding the lock.
[[nodiscard]] LibraryResult<std::vector<Recording>> read_library(const std::filesystem::path& dir);

// Drops the index, so that the next reader makes it anew: after pacely adds or writes a
// recording, whose change the folder's own time may not show. Call it while holding the lock.
[[nodiscard]] LibraryResult<void> forget_index(const std::filesystem::path& dir);

// A new, empty file for the next recording of `command`, numbered after every recording of the
// library so far; the index is dropped. Call it while holding the lock.
[[nodiscard]] LibraryResult<std::filesystem::path>
claim_recording_file(const std::filesystem::path& dir, std::string_view command);

// The recordings of `recordings` that answer the call, in order: those of exactly these
// arguments, or without any, those whose patterns match them.
[[nodiscard]] std::vector<const Recording*> answering(std::span<const Recording> recordings,
                                                      std::string_view command,
                                                      std::span<const std::string> args);

// What the calls since the last reset did.
struct LibraryState {
    // Calls so far of each call, by call_key().
    std::map<std::string, std::uint64_t> calls;
    // The file names of the recordings that answered a call.
    std::set<std::string> used;
    // Each call that found no recording, or whose input matched no turn of the one that
    // answered it, once, its command first, in the order they came.
    std::vector<std::vector<std::string>> missed;
    // Whether a count read was not a whole number of calls (negative, a fraction, not a
    // number); each such counts as 0.
    bool damaged = false;

    // Adds the call to `missed` unless it is there already.
    void add_missed(std::string_view command, std::span<const std::string> args);
};

// The key a call's count is kept under.
[[nodiscard]] std::string call_key(std::string_view command, std::span<const std::string> args);

// The state, empty after a reset or when there was none. Call it while holding the lock.
[[nodiscard]] LibraryResult<LibraryState> load_state(const std::filesystem::path& dir);

// Writes the state to a file of its own, then puts it in place of the old one. Call it while
// holding the lock.
[[nodiscard]] LibraryResult<void> save_state(const std::filesystem::path& dir,
                                             const LibraryState& state);

// Forgets the state and the index, so that the counts start again and every header is read
// anew. Call it while holding the lock.
[[nodiscard]] LibraryResult<void> reset_library(const std::filesystem::path& dir);

// The commands whose calls hold conversations, marked by `pacely shim --stdin`: a call of one
// relays and records its standard input, any other leaves it to the real command. Empty when
// none was marked. Call it while holding the lock.
[[nodiscard]] LibraryResult<std::set<std::string>>
load_stdin_commands(const std::filesystem::path& dir);

// Marks each of `commands` as holding conversations, or with `conversations` false as not, and
// writes the marks anew; the others keep theirs. Call it while holding the lock.
[[nodiscard]] LibraryResult<void> mark_stdin_commands(const std::filesystem::path& dir,
                                                      std::span<const std::string> commands,
                                                      bool conversations);

// value() on an error is the caller's bug; Boost finds this by ADL.
[[noreturn]] void throw_exception_from_error(const LibraryError& e,
                                             const boost::source_location& loc);

} // namespace pacely
