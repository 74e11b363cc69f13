/*
 * Turns chunks of bytes into text, holding back a sequence that a chunk boundary cuts. convert
 * does the decoding and reports how many bytes it settled; add keeps the rest in held_ for the
 * next call, and finish must come last to flush it.
 */
#include "text/utf8_joiner.hpp"

#include <ordwell/utf8.hpp>

namespace pacely {
namespace {

constexpr std::string_view replacement = "\xEF\xBF\xBD";

} // namespace

std::size_t Utf8Joiner::convert(std::string_view bytes, std::string& out) {
    std::size_t taken = 0;
    while (taken < bytes.size()) {
        const std::string_view rest = bytes.substr(taken);
        const std::size_t valid = ordwell::utf8::valid_prefix(rest);
        out.append(rest.data(), valid);
        taken += valid;
        if (valid == rest.size())
            break;
        const auto bad = ordwell::utf8::invalid_prefix(rest.substr(valid));
        // The bytes left may still become a valid character, so they are not counted as taken and
        // the caller holds them.
        if (bad.cut_off)
            break;
        if (invalid_ == Invalid::Kept)
            out.append(rest.data() + valid, bad.length);
        else
            out += replacement;
        ++replaced_;
        taken += bad.length;
    }
    return taken;
}

void Utf8Joiner::add(std::string_view chunk, std::string& out) {
    if (!held_.empty()) {
        // The held bytes start a sequence that is at most four bytes long: three more bytes
        // settle it one way or the other.
        std::string head = held_;
        head.append(chunk.substr(0, 3));
        const std::size_t taken = convert(head, out);
        // Still undecided, which means the chunk was too short to settle it and is already wholly
        // in `head`.
        if (taken < held_.size()) {
            held_ = head;
            return;
        }
        // Bytes taken beyond the held ones came from this chunk. With E2 82 held and AC 41
        // arriving, four are taken, so two are removed here.
        chunk.remove_prefix(taken - held_.size());
        held_.clear();
    }
    const std::size_t taken = convert(chunk, out);
    held_.assign(chunk.substr(taken));
}

void Utf8Joiner::finish(std::string& out) {
    if (held_.empty())
        return;
    if (invalid_ == Invalid::Kept)
        out += held_;
    else
        out += replacement;
    ++replaced_;
    held_.clear();
}

std::string utf8_text(std::string_view bytes) {
    Utf8Joiner joiner;
    std::string text;
    joiner.add(bytes, text);
    joiner.finish(text);
    return text;
}

} // namespace pacely
