/*
 * Generates the input the benchmarks read and puts it on disk. Both text builders start a fresh
 * fixed-seed generator on each call and append whole lines or JSON sections until the size is
 * reached, so a result may run past what was asked. TempFile writes such a string once and owns
 * the file until its destructor deletes it.
 */
#include "bench_inputs.hpp"

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string_view>
#include <system_error>

namespace pacely::bench {
namespace {

// A fixed sequence, so every run reads the same text.
class Lcg {
public:
    std::uint32_t next() noexcept {
        // The product wraps modulo 2^64. The low bits of such a generator repeat after short
        // cycles, so the shift drops 33 of them, leaving values below 2^31.
        state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<std::uint32_t>(state_ >> 33);
    }

private:
    std::uint64_t state_ = 0x2545F4914F6CDD1DULL;
};

constexpr std::array<std::string_view, 16> words = {
    "replay", "line",  "output", "stream", "timer", "pause", "worker", "thread",
    "buffer", "flush", "reader", "script", "event", "queue", "status", "ready"};
constexpr std::array<std::string_view, 5> wide = {"café", "naïve", "→", "Grüße", "日本語"};

} // namespace

TempFile::TempFile(std::string_view name, const std::string& contents) : size_(contents.size()) {
    std::error_code ec;
    auto dir = std::filesystem::temp_directory_path(ec);
    if (ec)
        dir = ".";
    // A random suffix keeps two runs at once apart.
    path_ = dir / (std::string(name) + "-" + std::to_string(std::random_device{}()));
    std::ofstream out(path_, std::ios::binary);
    out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
    // Closing flushes the buffered bytes, so a full disk shows up in the stream state tested next.
    out.close();
    if (!out) {
        std::fprintf(stderr, "cannot write %s\n", path_.string().c_str());
        std::abort();
    }
}

TempFile::~TempFile() {
    std::error_code ec;
    std::filesystem::remove(path_, ec);
}

std::string text_lines(std::size_t bytes) {
    Lcg rng;
    std::string text;
    text.reserve(bytes + 128);
    std::uint64_t number = 0;
    while (text.size() < bytes) {
        const std::size_t start = text.size();
        const std::size_t length = 40 + rng.next() % 41;
        text += std::to_string(number++);
        if (rng.next() % 8 == 0) {
            text += ' ';
            text += wide[rng.next() % wide.size()];
        }
        // Stops at length - 1 to leave a byte for the LF; counting from start includes the number
        // and any wide text.
        while (text.size() - start < length - 1) {
            text += ' ';
            text += words[rng.next() % words.size()];
        }
        text += '\n';
    }
    return text;
}

std::string settings_json(std::size_t bytes) {
    Lcg rng;
    std::string text = "{";
    for (std::uint64_t i = 0; text.size() < bytes; ++i) {
        if (i > 0)
            text += ',';
        const auto n = std::to_string(i);
        text += "\n  \"section" + n + "\": {\"name\": \"section number " + n +
                " \\u00e9\\n\", \"count\": " + std::to_string(rng.next()) +
                ", \"ratio\": " + std::to_string(rng.next() % 1000) +
                ".25, \"enabled\": true, \"nothing\": null, \"tags\": [\"alpha\", \"beta\", " +
                std::to_string(rng.next() % 100) + "], \"nested\": {\"path\": \"/var/lib/" + n +
                "\", \"depth\": {\"level\": " + std::to_string(i % 7) + "}}}";
    }
    text += "\n}\n";
    return text;
}

} // namespace pacely::bench
