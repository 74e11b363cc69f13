/*
 * Compares ways of splitting the same generated text into lines, and times UTF-8 validation on its
 * own. Three benchmarks reopen one shared temporary file on each iteration and read it to the end;
 * the fourth checks lines already held in memory. All of them prepare their input before the timed
 * loop and report throughput over the full text size, so their rates can be set side by side.
 */
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <benchmark/benchmark.h>

#include <ordwell/utf8.hpp>

#include "bench_inputs.hpp"
#include "input/line_reader.hpp"
#include "platform/files.hpp"

namespace {

// Large enough that one pass is many buffer refills, small enough to stay in the page cache.
constexpr std::size_t file_bytes = 32 << 20;

const pacely::bench::TempFile& lines_file() {
    // Built on the first call and then shared, so callers must fetch it before their timed loop or
    // the first iteration would pay for writing it.
    static const pacely::bench::TempFile file("pacely-bench-lines",
                                              pacely::bench::text_lines(file_bytes));
    return file;
}

void line_reader_checked(benchmark::State& state) {
    const auto& file = lines_file();
    for (auto _ : state) {
        auto reader = pacely::LineReader::open(file.path());
        if (!reader) {
            state.SkipWithError("open failed");
            // SkipWithError doesn't leave the loop by itself, hence the return.
            return;
        }
        std::size_t bytes = 0;
        for (;;) {
            auto line = reader->next_line();
            if (!line) {
                state.SkipWithError("read failed");
                return;
            }
            // Two layers: an empty outer result was a failed read, an empty inner one is the end
            // of the file.
            if (!*line)
                break;
            bytes += (*line)->size() + 1;
        }
        benchmark::DoNotOptimize(bytes);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file.size()));
}

// The reader's own work without the UTF-8 check: the same file calls into the same 8 KiB
// buffer, a memchr for each LF and a move of the partial line to the front.
void split_only(benchmark::State& state) {
    const auto& file = lines_file();
    constexpr std::size_t size = pacely::LineReader::buffer_size;
    auto buffer = std::make_unique<char[]>(size);
    for (auto _ : state) {
        auto in = pacely::platform::InputFile::open(file.path());
        if (!in) {
            state.SkipWithError("open failed");
            return;
        }
        char* const buf = buffer.get();
        std::size_t begin = 0;
        std::size_t end = 0;
        std::size_t bytes = 0;
        for (;;) {
            // With "ab\ncd" buffered, this takes "ab", sets begin to 3 and stops; "cd" then moves
            // to the front and the next read appends at offset 2.
            while (const void* lf = std::memchr(buf + begin, '\n', end - begin)) {
                const auto length =
                    static_cast<std::size_t>(static_cast<const char*>(lf) - (buf + begin));
                std::string_view line(buf + begin, length);
                benchmark::DoNotOptimize(line.data());
                bytes += length + 1;
                begin += length + 1;
            }
            std::memmove(buf, buf + begin, end - begin);
            end -= begin;
            begin = 0;
            // Lines must stay shorter than the buffer, so that the leftover part always leaves
            // room to read into.
            auto got = in->read(std::span<char>(buf + end, size - end));
            if (!got) {
                state.SkipWithError("read failed");
                return;
            }
            if (*got == 0)
                break;
            end += *got;
        }
        // begin is 0 here, so end is the length of a last line without LF.
        bytes += end;
        benchmark::DoNotOptimize(bytes);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file.size()));
}

void std_getline(benchmark::State& state) {
    const auto& file = lines_file();
    for (auto _ : state) {
        std::ifstream in(file.path(), std::ios::binary);
        std::string line;
        std::size_t bytes = 0;
        while (std::getline(in, line))
            bytes += line.size() + 1;
        benchmark::DoNotOptimize(bytes);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file.size()));
}

// The check alone, line by line over text already in memory.
void utf8_is_valid(benchmark::State& state) {
    const std::string text = pacely::bench::text_lines(file_bytes);
    std::vector<std::string_view> lines;
    for (std::size_t at = 0; at < text.size();) {
        // The text must end in LF: npos + 1 would wrap to 0 and start the scan over.
        const std::size_t lf = text.find('\n', at);
        lines.emplace_back(text.data() + at, lf - at);
        at = lf + 1;
    }
    for (auto _ : state) {
        bool all = true;
        // &= doesn't short-circuit, so each line is checked even after a failure.
        for (auto line : lines)
            all &= ordwell::utf8::is_valid(line);
        if (!all) {
            state.SkipWithError("text not valid UTF-8");
            return;
        }
    }
    // Counts the LFs too, though the views leave them out, to match the file benchmarks.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

} // namespace

BENCHMARK(line_reader_checked)
    ->Name("line_reader/checked")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(split_only)->Name("line_reader/split_only")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(std_getline)
    ->Name("line_reader/std_getline")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(utf8_is_valid)
    ->Name("line_reader/utf8_is_valid")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
