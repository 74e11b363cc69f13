// The library's index text, over entries drawn from the input and over the input as an index.
// Drawn entries are written and searched, and each search is checked against the entries
// themselves: the same entries read back, the recordings of exactly one call, those of a command
// with patterns, a command's redaction patterns once each. Any text read as an index gives
// entries that written again read back alike, and searches that find only what it holds.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.hpp"
#include "library/library_index.hpp"

namespace {

using pacely::CallHeader;
using pacely::IndexEntry;
using pacely::IndexView;

bool same_call(const std::optional<CallHeader>& a, const std::optional<CallHeader>& b) {
    if (a.has_value() != b.has_value())
        return false;
    return !a || (a->command == b->command && a->args == b->args && a->patterns == b->patterns &&
                  a->redact == b->redact);
}

bool same_entry(const IndexEntry& a, const IndexEntry& b) {
    return a.file == b.file && a.size == b.size && a.mtime == b.mtime && same_call(a.call, b.call);
}

bool same_entries(const std::vector<IndexEntry>& a, const std::vector<IndexEntry>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), same_entry);
}

// Whether `part` is `whole` with some entries left out, in the same order.
bool in_order_within(const std::vector<IndexEntry>& part, const std::vector<IndexEntry>& whole) {
    std::size_t at = 0;
    for (const auto& p : part) {
        while (at < whole.size() && !same_entry(whole[at], p))
            ++at;
        if (at == whole.size())
            return false;
        ++at;
    }
    return true;
}

// A short text drawn from a small alphabet, so that entries share commands and arguments, or
// from the input's bytes as they are; the JSON writer's escapes and bytes that are not UTF-8
// among them.
std::string draw_text(fuzz::Bytes& bytes) {
    const std::uint8_t head = bytes.byte();
    const std::size_t length = head % 8;
    std::string text;
    for (std::size_t i = 0; i < length; ++i) {
        const std::uint8_t b = bytes.byte();
        text.push_back(head & 0x80 ? static_cast<char>(b) : "ab\t\n\"\\ \x01"[b % 8]);
    }
    return text;
}

std::vector<std::string> draw_words(fuzz::Bytes& bytes) {
    std::vector<std::string> words(bytes.byte() % 4);
    for (auto& w : words)
        w = draw_text(bytes);
    return words;
}

void check_drawn(fuzz::Bytes& bytes) {
    const auto folder_mtime = static_cast<std::int64_t>(bytes.number(8));
    std::vector<IndexEntry> entries(bytes.byte() % 8);
    for (auto& e : entries) {
        const std::uint8_t kind = bytes.byte();
        e.file = draw_text(bytes);
        e.size = bytes.number(kind & 0x10 ? 8 : 1);
        e.mtime = static_cast<std::int64_t>(bytes.number(kind & 0x20 ? 8 : 1));
        if (kind % 3 == 0)
            continue;
        CallHeader call;
        call.patterns = kind % 3 == 2;
        // Commands and argument lists from a few, so that searches find several.
        call.command = kind & 0x40 ? draw_text(bytes) : std::string(1, "gs"[kind / 3 % 2]);
        call.args = draw_words(bytes);
        call.redact = draw_words(bytes);
        e.call = std::move(call);
    }
    const std::string text = pacely::index_text(folder_mtime, entries);
    const IndexView view(text);
    fuzz::check(view.folder_mtime() == folder_mtime, "the folder's time reads back");
    // The index holds its texts as bytes, UTF-8 or not, so every entry reads back.
    const std::vector<IndexEntry>& kept = entries;
    fuzz::check(same_entries(view.entries(), kept), "the entries read back, in their order");

    for (const auto& probe : entries) {
        if (!probe.call)
            continue;
        const CallHeader& call = *probe.call;
        std::vector<IndexEntry> exact;
        std::vector<IndexEntry> with_patterns;
        std::vector<std::string> redaction;
        for (const auto& e : kept) {
            if (!e.call || e.call->command != call.command)
                continue;
            if (!e.call->patterns && e.call->args == call.args)
                exact.push_back(e);
            if (e.call->patterns)
                with_patterns.push_back(e);
        }
        // The union is written from every entry, read as one list of strings.
        for (const auto& e : entries)
            if (e.call && e.call->command == call.command)
                for (const auto& p : e.call->redact)
                    if (std::find(redaction.begin(), redaction.end(), p) == redaction.end())
                        redaction.push_back(p);
        fuzz::check(same_entries(view.exact(call.command, call.args), exact),
                    "exactly the recordings of this call");
        fuzz::check(same_entries(view.with_patterns(call.command), with_patterns),
                    "the recordings of the command that hold patterns");
        // The patterns' line is found by the command's bytes, whatever they are.
        fuzz::check(view.redaction_of(call.command) == redaction,
                    "the command's redaction patterns, each once, as first seen");
    }
}

void check_any_text(std::string_view text) {
    const IndexView view(text);
    const auto mtime = view.folder_mtime();
    const auto entries = view.entries();
    if (mtime) {
        const std::string again = pacely::index_text(*mtime, entries);
        const IndexView view_again(again);
        fuzz::check(view_again.folder_mtime() == mtime, "written again, the folder's time");
        fuzz::check(same_entries(view_again.entries(), entries),
                    "written again, the entries read back alike");
    }
    for (const auto& e : entries) {
        if (!e.call)
            continue;
        const auto exact = view.exact(e.call->command, e.call->args);
        for (const auto& found : exact)
            fuzz::check(found.call && !found.call->patterns &&
                            found.call->command == e.call->command &&
                            found.call->args == e.call->args,
                        "an exact search finds only recordings of that call");
        fuzz::check(in_order_within(exact, entries), "what a search finds is among the entries");
        const auto with_patterns = view.with_patterns(e.call->command);
        for (const auto& found : with_patterns)
            fuzz::check(found.call && found.call->patterns &&
                            found.call->command == e.call->command,
                        "a pattern search finds only the command's recordings with patterns");
        fuzz::check(in_order_within(with_patterns, entries),
                    "what a search finds is among the entries");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    check_any_text(fuzz::as_text(data, size));
    fuzz::Bytes bytes(data, size);
    check_drawn(bytes);
    return 0;
}
