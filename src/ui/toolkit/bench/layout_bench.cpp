// The settings page (about 600 elements) at 1920 x 1080: a full layout, an unchanged frame's
// Update and Render into the recording interface, and the geometry of the whole page.
// Run the release build on one core: ui_toolkit_bench.

#include "element_geometry.h"
#include "layout_engine.h"
#include "ui_toolkit/core.h"
#include "ui_toolkit/testing/fixtures.h"
#include "ui_toolkit/testing/recording_render_interface.h"

#include <benchmark/benchmark.h>

namespace {

// Each benchmark builds its own Page, which starts the toolkit and updates and draws the document
// once before the timed loop, so start-up and the first layout are not measured. The toolkit and
// its installed interfaces are global, so one Page must be destroyed before the next is built.
class Quiet : public Rml::SystemInterface {
public:
    bool LogMessage(Rml::Log::Type, const Rml::String&) override { return true; }
};

struct Page {
    Quiet system;
    ui_toolkit_testing::RecordingRenderInterface render;
    Rml::Context* context = nullptr;
    Rml::ElementDocument* document = nullptr;
    int elements = 0;

    Page() {
        Rml::SetSystemInterface(&system);
        Rml::SetRenderInterface(render.GetAdaptedInterface());
        Rml::Initialise();
        ui_toolkit_testing::LoadProgramFonts();
        context = Rml::CreateContext("bench", {1920, 1080});
        document = context->LoadDocumentFromMemory(ui_toolkit_testing::SettingsPageMarkup());
        document->Show();
        context->Update();
        render.keep_geometry = false;
        context->Render();
        Count(*document);
    }
    ~Page() {
        // Shutdown destroys the context while system and render still exist, since members are
        // destroyed only after this body; context and document dangle from here on.
        Rml::Shutdown();
        Rml::SetRenderInterface(nullptr);
        Rml::SetSystemInterface(nullptr);
    }
    // Counts the element itself, then recurses; it adds to elements, so a second call would double
    // the total.
    void Count(Rml::Element& element) {
        ++elements;
        for (int i = 0; i < element.GetNumChildren(); ++i)
            Count(*element.GetChild(i));
    }
    // Visits a parent before its children, passing f on as an lvalue so one callable serves the
    // whole tree.
    template <typename F> void ForEach(Rml::Element& element, F&& f) {
        f(element);
        for (int i = 0; i < element.GetNumChildren(); ++i)
            ForEach(*element.GetChild(i), f);
    }
};

void FullLayout(benchmark::State& state) {
    Page page;
    // Matches a new context's ratio, so the first iteration already changes it: 1 to 1.0001, then
    // back.
    float ratio = 1.0f;
    for (auto _ : state) {
        // A new ratio lays out every element again.
        ratio = ratio == 1.0f ? 1.0001f : 1.0f;
        page.context->SetDensityIndependentPixelRatio(ratio);
        page.context->Update();
    }
    state.counters["elements"] = page.elements;
}
BENCHMARK(FullLayout)->Unit(benchmark::kMillisecond);

void UnchangedFrame(benchmark::State& state) {
    Page page;
    for (auto _ : state) {
        page.context->Update();
        page.context->Render();
    }
    state.counters["draw_calls_per_frame"] =
        benchmark::Counter(page.render.draw_calls, benchmark::Counter::kAvgIterations);
}
BENCHMARK(UnchangedFrame)->Unit(benchmark::kMicrosecond);

void WholePageGeometry(benchmark::State& state) {
    Page page;
    for (auto _ : state)
        page.ForEach(*page.document, [](Rml::Element& element) { Rml::Detail::GenerateGeometry(element); });
}
BENCHMARK(WholePageGeometry)->Unit(benchmark::kMillisecond);

} // namespace

// Supplies main for the benchmarks registered in the other bench sources too, so only one linked
// file may contain it.
BENCHMARK_MAIN();
