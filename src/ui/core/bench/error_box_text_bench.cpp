// Time to break an error box's text into lines: a text of one unbroken word (what a box quoting a
// long text without blanks shows) and prose of the same length, by length. Run the release build
// on one core; the unbroken text should cost about what the prose does, in proportion to its
// length.

#include <benchmark/benchmark.h>

#include <string>

#include "plixoui/error_message.h"

namespace {

std::string unbroken(std::size_t length) {
    return std::string(length, 'x');
}

std::string prose(std::size_t length) {
    std::string text;
    while (text.size() < length) {
        text += "The settings file could not be read and was kept beside it. ";
    }
    text.resize(length);
    return text;
}

template <std::string (*Text)(std::size_t)> void BM_WrapBoxText(benchmark::State& state) {
    const std::string text = Text(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(plixoui::wrap_box_text(text));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void lengths(benchmark::internal::Benchmark* run) {
    run->Arg(16'000)->Arg(160'000)->Arg(1'600'000)->Unit(benchmark::kMillisecond);
}

BENCHMARK_TEMPLATE(BM_WrapBoxText, unbroken)->Name("BM_WrapBoxText/unbroken")->Apply(lengths);
BENCHMARK_TEMPLATE(BM_WrapBoxText, prose)->Name("BM_WrapBoxText/prose")->Apply(lengths);

} // namespace

BENCHMARK_MAIN();
