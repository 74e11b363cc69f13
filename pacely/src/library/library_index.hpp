#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "formats/call_header.hpp"

namespace pacely {

// What the index knows of one file of the library: enough to tell that it changed since its
// header was read, and the call it answers, if any.
struct IndexEntry {
    std::string file;
    std::uintmax_t size = 0;
    std::int64_t mtime = 0;
    std::optional<CallHeader> call;
};

// The index's text: a first line with the folder's time of change, then a line per file, then
// for each command the union of its redaction patterns. Every field is tab-separated and in JSON,
// so a call is found by searching the text for its line's start, without parsing the rest.
[[nodiscard]] std::string index_text(std::int64_t folder_mtime,
                                     std::span<const IndexEntry> entries);

// An index's text, searched in place.
class IndexView {
public:
    explicit IndexView(std::string_view text) noexcept : text_(text) {}

    // The folder's time of change the index was made at; none when the text is not an index.
    [[nodiscard]] std::optional<std::int64_t> folder_mtime() const;
    // Every entry, in file-name order.
    [[nodiscard]] std::vector<IndexEntry> entries() const;
    // The redaction patterns of the recordings of `command`, each once.
    [[nodiscard]] std::vector<std::string> redaction_of(std::string_view command) const;
    // The recordings of exactly this call, in file-name order.
    [[nodiscard]] std::vector<IndexEntry> exact(std::string_view command,
                                                std::span<const std::string> args) const;
    // The recordings of `command` that hold argument patterns, in file-name order.
    [[nodiscard]] std::vector<IndexEntry> with_patterns(std::string_view command) const;

private:
    // The entries on the lines that begin with `start`.
    [[nodiscard]] std::vector<IndexEntry> lines_starting(const std::string& start) const;

    std::string_view text_;
};

} // namespace pacely
