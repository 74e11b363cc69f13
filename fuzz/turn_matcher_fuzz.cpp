// A conversation's turn against what arrives: decided the same however the bytes are chunked, and
// as a whole-text reading of the rules says: exact bytes, line by line with blanks at a line's end
// ignored, or as many lines as the turn holds.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "conversation/turn_matcher.hpp"
#include "fuzz_support.hpp"

namespace {

using pacely::InputMatch;
using pacely::TurnMatcher;
using pacely::TurnState;

struct Decision {
    TurnState state = TurnState::Waiting;
    std::uint64_t at = 0;
};

// Feeds `arrives` in chunks whose sizes cycle through `sizes`, then ends the input if `ends`.
Decision stream(InputMatch match, std::string_view input, bool ends_input, std::string_view arrives,
                bool ends, const std::vector<std::size_t>& sizes) {
    TurnMatcher matcher(match, input, ends_input);
    std::size_t offset = 0;
    std::size_t taken = 0;
    for (std::size_t i = 0; matcher.state() == TurnState::Waiting && offset < arrives.size(); ++i) {
        const std::string_view piece = arrives.substr(offset, sizes[i % sizes.size()]);
        const std::size_t n = matcher.feed(piece);
        fuzz::check(n <= piece.size(), "a turn takes no more than its chunk");
        taken += n;
        offset += piece.size();
    }
    if (matcher.state() == TurnState::Waiting && ends)
        matcher.end_input();
    (void)matcher.report();
    return {matcher.state(), matcher.state() == TurnState::Failed ? matcher.failed_at() : taken};
}

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\r';
}

std::string_view trimmed(std::string_view line) {
    while (!line.empty() && is_blank(line.back()))
        line.remove_suffix(1);
    return line;
}

// After the turn's bytes took `taken` of `arrives`: what the end of the input decides.
Decision after_bytes(bool ends_input, std::string_view arrives, bool ends, std::size_t taken) {
    if (!ends_input)
        return {TurnState::Taken, taken};
    if (arrives.size() > taken)
        return {TurnState::Failed, taken};
    return {ends ? TurnState::Taken : TurnState::Waiting, taken};
}

Decision exact(std::string_view input, bool ends_input, std::string_view arrives, bool ends) {
    const std::size_t n = std::min(input.size(), arrives.size());
    for (std::size_t i = 0; i < n; ++i)
        if (input[i] != arrives[i])
            return {TurnState::Failed, i};
    if (arrives.size() < input.size())
        return {ends ? TurnState::Failed : TurnState::Waiting, arrives.size()};
    return after_bytes(ends_input, arrives, ends, input.size());
}

Decision any(std::string_view input, bool ends_input, std::string_view arrives, bool ends) {
    const auto wanted = static_cast<std::size_t>(std::count(input.begin(), input.end(), '\n'));
    if (wanted == 0 && !input.empty())
        return {};
    std::size_t lines = 0;
    std::size_t at = 0;
    while (lines < wanted) {
        const std::size_t end = arrives.find('\n', at);
        if (end == std::string_view::npos)
            return {ends ? TurnState::Failed : TurnState::Waiting, arrives.size()};
        ++lines;
        at = end + 1;
    }
    return after_bytes(ends_input, arrives, ends, at);
}

// Line matching when every line that arrived is whole: the state and, when taken, where.
std::optional<Decision> line(std::string_view input, bool ends_input, std::string_view arrives,
                             bool ends) {
    std::size_t in_at = 0;
    std::size_t at = 0;
    for (;;) {
        const std::size_t in_end = input.find('\n', in_at);
        if (in_end == std::string_view::npos)
            break;
        const std::size_t end = arrives.find('\n', at);
        if (end == std::string_view::npos)
            return at == arrives.size()
                       ? std::optional<Decision>(
                             {ends ? TurnState::Failed : TurnState::Waiting, arrives.size()})
                       : std::nullopt;
        if (trimmed(input.substr(in_at, in_end - in_at)) != trimmed(arrives.substr(at, end - at)))
            return Decision{TurnState::Failed, 0};
        in_at = in_end + 1;
        at = end + 1;
    }
    const std::string_view last = trimmed(input.substr(in_at));
    if (last.empty())
        return after_bytes(ends_input, arrives, ends, at);
    // A last line the recording didn't end: taken once its bytes are there.
    if (arrives.substr(at).starts_with(last))
        return after_bytes(ends_input, arrives, ends, at + last.size());
    return std::nullopt;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2)
        return 0;
    const std::uint8_t flags = data[0];
    const auto match = static_cast<InputMatch>((flags & 3) % 3);
    const bool ends_input = (flags & 4) != 0;
    const bool ends = (flags & 8) != 0;
    std::vector<std::size_t> sizes{std::size_t{1} + data[1] % 7, std::size_t{1} + data[1] / 37};
    const std::string_view rest = fuzz::as_text(data + 2, size - 2);
    const std::size_t cut = rest.find('\0');
    const std::string_view input = rest.substr(0, cut);
    const std::string_view arrives =
        cut == std::string_view::npos ? std::string_view{} : rest.substr(cut + 1);

    const Decision whole = stream(match, input, ends_input, arrives, ends, {arrives.size() + 1});
    const Decision chunked = stream(match, input, ends_input, arrives, ends, sizes);
    // Any without a line end takes one chunk, so its chunking is the caller's to choose.
    const bool one_chunk = match == InputMatch::Any && input.find('\n') == std::string_view::npos;
    if (!one_chunk) {
        fuzz::check(whole.state == chunked.state, "the chunking changes the decision");
        fuzz::check(whole.at == chunked.at, "the chunking changes where it is decided");
    }
    std::optional<Decision> reference;
    if (match == InputMatch::Exact)
        reference = exact(input, ends_input, arrives, ends);
    else if (match == InputMatch::Any && !one_chunk)
        reference = any(input, ends_input, arrives, ends);
    else if (match == InputMatch::Line)
        reference = line(input, ends_input, arrives, ends);
    if (reference) {
        fuzz::check(whole.state == reference->state, "the decision differs from the reference");
        const bool where_is_known = match != InputMatch::Line || whole.state != TurnState::Failed;
        if (where_is_known)
            fuzz::check(whole.at == reference->at, "the place differs from the reference");
    }
    return 0;
}
