// The style-sheet and markup readers on large inputs: a sheet of nothing but small rules, a
// sheet of small rules with a warning each, and an element with many attributes. Their times
// grow with the input's size alone. Run the release build on one core: ui_toolkit_bench.

#include "markup.h"
#include "style_sheet_internal.h"
#include "ui_toolkit/core.h"
#include "ui_toolkit/testing/recording_render_interface.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

class Quiet : public Rml::SystemInterface {
public:
    bool LogMessage(Rml::Log::Type, const Rml::String&) override { return true; }
};

// The toolkit, started once: declarations are parsed against its property table.
struct Toolkit {
    Quiet system;
    ui_toolkit_testing::RecordingRenderInterface render;
    Toolkit() {
        Rml::SetSystemInterface(&system);
        Rml::SetRenderInterface(render.GetAdaptedInterface());
        Rml::Initialise();
    }
};

void StartToolkit() {
    static Toolkit toolkit;
}

// `rule` repeated, one per line, to at least `bytes` bytes.
std::string Repeated(const std::string& rule, std::size_t bytes) {
    std::string text;
    text.reserve(bytes + rule.size() + 1);
    while (text.size() < bytes) {
        text += rule;
        text += '\n';
    }
    return text;
}

void ParseSheet(benchmark::State& state, const std::string& rule) {
    StartToolkit();
    const std::string text = Repeated(rule, static_cast<std::size_t>(state.range(0)) * 1024);
    for (auto _ : state) {
        Rml::StyleSheet sheet;
        Rml::Detail::ParseStyleSheet(sheet, text, "bench.rcss");
        benchmark::DoNotOptimize(sheet.rules.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void SheetOfSmallRules(benchmark::State& state) {
    ParseSheet(state, "a{color:red}");
}
BENCHMARK(SheetOfSmallRules)->Arg(64)->Arg(256)->Arg(1024)->Unit(benchmark::kMillisecond);

void SheetOfSmallRulesWithWarnings(benchmark::State& state) {
    ParseSheet(state, "a{colour:red}");
}
BENCHMARK(SheetOfSmallRulesWithWarnings)->Arg(64)->Arg(256)->Arg(1024)->Unit(benchmark::kMillisecond);

void ElementWithManyAttributes(benchmark::State& state) {
    std::string text = "<div";
    for (std::int64_t i = 0; i < state.range(0); ++i) {
        text += " a" + std::to_string(i) + "=\"\"";
    }
    text += "/>";
    for (auto _ : state) {
        auto nodes = Rml::Detail::ParseMarkup(text, "bench.rml", 256);
        benchmark::DoNotOptimize(nodes);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(ElementWithManyAttributes)->Arg(5000)->Arg(20000)->Arg(80000)->Unit(benchmark::kMillisecond);

} // namespace
