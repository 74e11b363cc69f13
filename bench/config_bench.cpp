/*
 * Times three stages of building a configuration: reading a 1 MiB JSON file, parsing a thousand
 * command-line options, and applying those options to a document. The last two share
 * thousand_options, and base_document supplies the keys that some of those options overwrite.
 * Inputs are built outside the measured time, and a failed update ends its benchmark with the
 * error's text.
 */
#include <string>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>
#include <boost/json/parse.hpp>

#include <ordwell/args_map.hpp>
#include <ordwell/config.hpp>

#include "bench_inputs.hpp"

namespace {

void update_from_file(benchmark::State& state) {
    // Static because the library may call this function several times while it settles the
    // iteration count; the file is then written only once.
    static const pacely::bench::TempFile file("pacely-bench-settings.json",
                                              pacely::bench::settings_json(1 << 20));
    for (auto _ : state) {
        ordwell::Config cfg;
        auto r = cfg.update_from_file(file.path());
        if (!r) {
            state.SkipWithError(r.error().text().c_str());
            return;
        }
        benchmark::DoNotOptimize(cfg.value);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file.size()));
}

// 1,000 options of the kinds a command line sets: new integer, float and text keys, nested key
// paths, and keys the document already holds, which keep their kind.
std::vector<std::string> thousand_options() {
    std::vector<std::string> args = {"pacely"};
    for (int i = 0; i < 1000; ++i) {
        const auto n = std::to_string(i);
        switch (i % 5) {
        case 0:
            args.insert(args.end(), {"--count" + n, n});
            break;
        case 1:
            args.insert(args.end(), {"--ratio" + n, n + ".5"});
            break;
        case 2:
            // Here i % 20 is 2, 7, 12 or 17, so the 200 items share four groups: i = 27 gives
            // --group7.item27.name.
            args.insert(args.end(), {"--group" + std::to_string(i % 20) + ".item" + n + ".name",
                                     "value &amp; text " + n});
            break;
        case 3:
            // Here i % 50 takes ten values, so each key comes twenty times and the parser keeps
            // the last: text48 ends as "replaced 998".
            args.insert(args.end(), {"--existing.text" + std::to_string(i % 50), "replaced " + n});
            break;
        default:
            args.insert(args.end(), {"-existing.number" + std::to_string(i % 50), n});
            break;
        }
    }
    return args;
}

// The document the overrides land on: the keys of "existing" are there already.
boost::json::value base_document() {
    std::string text = R"({"existing": {)";
    for (int i = 0; i < 50; ++i) {
        if (i > 0)
            text += ',';
        const auto n = std::to_string(i);
        text += "\"text" + n + "\": \"old\", \"number" + n + "\": " + n;
    }
    text += "}}";
    return boost::json::parse(text);
}

void parse_options(benchmark::State& state) {
    const auto args = thousand_options();
    for (auto _ : state) {
        // A fresh map each time, since a second parse into the same map would append bare values
        // to the earlier ones.
        ordwell::ArgsMap map;
        map.parse(std::span<const std::string>(args));
        benchmark::DoNotOptimize(map);
    }
}

void overrides(benchmark::State& state) {
    ordwell::ArgsMap parsed;
    const auto args = thousand_options();
    parsed.parse(std::span<const std::string>(args));
    const auto base = base_document();
    ordwell::Config cfg;
    for (auto _ : state) {
        // Building the inputs and dropping the last document stay out of the time.
        state.PauseTiming();
        cfg = ordwell::Config{};
        cfg.value = base;
        // The map is moved into the configuration below, so each pass needs its own copy of the
        // parsed options.
        ordwell::ArgsMap map = parsed;
        state.ResumeTiming();
        cfg.set_args_map(std::move(map));
        auto r = cfg.update_from_args_map();
        if (!r) {
            state.SkipWithError(r.error().text().c_str());
            return;
        }
    }
}

} // namespace

BENCHMARK(update_from_file)
    ->Name("config/update_from_file_1MiB")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(parse_options)
    ->Name("config/parse_1000_options")
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();
BENCHMARK(overrides)
    ->Name("config/overrides_1000_options")
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();
