// A stream's bytes in any chunks, made into text by the recorder's UTF-8 joiner: however they are
// cut, the text is the lossy decoding of all of them at once, each maximal invalid subsequence one
// U+FFFD, and the joiner counts exactly the replacements it put in. A joiner that keeps what is
// not UTF-8 gives back the bytes themselves, and their escaped form is UTF-8 that unescapes to
// them.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <ordwell/utf8.hpp>

#include "fuzz_support.hpp"
#include "text/escaped_bytes.hpp"
#include "text/utf8_joiner.hpp"

namespace {

// The lossy decoding read from the table of well-formed sequences, and its count of U+FFFD.
std::string decoded(std::string_view bytes, std::uint64_t& replaced) {
    std::string out;
    while (!bytes.empty()) {
        std::size_t n = fuzz::well_formed_length(bytes);
        if (n == 0) {
            n = fuzz::maximal_subpart(bytes);
            out += "\xEF\xBF\xBD";
            ++replaced;
        } else {
            out.append(bytes.substr(0, n));
        }
        bytes.remove_prefix(n);
    }
    return out;
}

} // namespace

// The first byte says how many chunk sizes follow (1 to 8), each a byte giving 0 to 15; the
// rest are the stream's bytes, cut by those sizes in turn.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Bytes input(data, size);
    std::vector<std::size_t> sizes(input.byte() % 8 + 1);
    bool moves = false;
    for (auto& s : sizes) {
        s = input.byte() % 16;
        moves = moves || s != 0;
    }
    if (!moves)
        sizes.back() = 1;
    const std::string_view bytes = input.rest();

    pacely::Utf8Joiner joiner;
    pacely::Utf8Joiner keeper(pacely::Utf8Joiner::Invalid::Kept);
    std::string text;
    std::string kept;
    for (std::size_t at = 0, turn = 0; at < bytes.size(); ++turn) {
        const std::size_t n = std::min(sizes[turn % sizes.size()], bytes.size() - at);
        joiner.add(bytes.substr(at, n), text);
        keeper.add(bytes.substr(at, n), kept);
        at += n;
    }
    joiner.finish(text);
    keeper.finish(kept);
    fuzz::check(kept == bytes, "a joiner that keeps what is not UTF-8 gives back the bytes");
    const std::string escaped = pacely::escape_bytes(bytes);
    fuzz::check(ordwell::utf8::is_valid(escaped), "the escaped form is UTF-8");
    fuzz::check(pacely::unescape_bytes(escaped) == std::string(bytes),
                "the escaped form unescapes to the bytes");

    std::uint64_t replaced = 0;
    const std::string want = decoded(bytes, replaced);
    fuzz::check(text == want, "the chunks join to the lossy decoding of the whole");
    fuzz::check(joiner.replaced() == replaced, "the joiner counts the U+FFFD it put in");
    fuzz::check(ordwell::utf8::decode_lossy(bytes) == want, "decode_lossy reads the table alike");
    return 0;
}
