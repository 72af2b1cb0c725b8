// A settings page bound to a data model through about 100 views (14 rows of a label, a range,
// its value as text and as an attribute, a derived text, a selection class and a condition):
// Context::Update after one variable is marked, and after every variable changed and all are
// marked, layout of what changed included. Run the release build on one core.

#include "ui_toolkit/core.h"
#include "ui_toolkit/testing/fixtures.h"
#include "ui_toolkit/testing/recording_render_interface.h"

#include <benchmark/benchmark.h>

namespace {

constexpr int kRows = 14;

// Counts what the toolkit logs: a binding of the page that failed would show here.
class Quiet : public Rml::SystemInterface {
public:
    bool LogMessage(Rml::Log::Type, const Rml::String&) override {
        ++lines;
        return true;
    }
    int lines = 0;
};

Rml::String BoundPage() {
    Rml::String rml = R"rml(<rml><head><style>
body { display: block; width: 100%; height: 100%; font-family: "Lato"; font-size: 20dp; color: #eee; }
.row { display: flex; flex-direction: row; height: 40dp; align-items: center; }
.row.selected { background-color: #333; }
.label { width: 300dp; }
input { width: 400dp; height: 20dp; }
.value { width: 80dp; }
</style></head><body data-model="bench">)rml";
    for (int i = 0; i < kRows; ++i) {
        Rml::String n = std::to_string(i), v = "v_" + n;
        rml += "<div class=\"row\" data-class-selected=\"cur == " + n +
               "\" data-if=\"show\"><span class=\"label\">{{ " + "names[" + n +
               "] }}</span><input type=\"range\" min=\"0\" max=\"100\" data-value=\"" + v +
               "\"/><span class=\"value\" data-attr-title=\"'v' + " + v + "\">{{ " + v + " }} %</span><span>{{ " + v +
               " &gt; 50 ? 'high' : 'low' }}</span></div>";
    }
    return rml + "</body></rml>";
}

struct BoundSettings {
    Quiet system;
    ui_toolkit_testing::RecordingRenderInterface render;
    Rml::Context* context = nullptr;
    Rml::DataModelHandle handle;
    int cur = 0;
    bool show = true;
    std::vector<Rml::String> names;
    int values[kRows] = {};

    BoundSettings() {
        Rml::SetSystemInterface(&system);
        Rml::SetRenderInterface(render.GetAdaptedInterface());
        Rml::Initialise();
        ui_toolkit_testing::LoadProgramFonts();
        context = Rml::CreateContext("bench", {1920, 1080});
        Rml::DataModelConstructor constructor = context->CreateDataModel("bench");
        constructor.Bind("cur", &cur);
        constructor.Bind("show", &show);
        constructor.RegisterArray<std::vector<Rml::String>>();
        for (int i = 0; i < kRows; ++i) {
            names.push_back("Setting number " + std::to_string(i));
            values[i] = 10 + i;
            constructor.Bind("v_" + std::to_string(i), &values[i]);
        }
        constructor.Bind("names", &names);
        handle = constructor.GetModelHandle();
        Rml::ElementDocument* document = context->LoadDocumentFromMemory(BoundPage(), "bound.rml");
        document->Show();
        context->Update();
        render.keep_geometry = false;
    }
    ~BoundSettings() {
        Rml::Shutdown();
        Rml::SetRenderInterface(nullptr);
        Rml::SetSystemInterface(nullptr);
    }
};

void UpdateAfterOneDirtyVariable(benchmark::State& state) {
    BoundSettings page;
    for (auto _ : state) {
        // Crossing 50 changes both texts of the row.
        page.values[3] = page.values[3] == 40 ? 60 : 40;
        page.handle.DirtyVariable("v_3");
        page.context->Update();
    }
    state.counters["log_lines"] = page.system.lines;
}
BENCHMARK(UpdateAfterOneDirtyVariable)->Unit(benchmark::kMicrosecond);

void UpdateAfterDirtyAllVariables(benchmark::State& state) {
    BoundSettings page;
    int round = 0;
    for (auto _ : state) {
        ++round;
        for (int& value : page.values)
            value = (value + 37) % 100;
        page.cur = round % kRows;
        page.handle.DirtyAllVariables();
        page.context->Update();
    }
    state.counters["log_lines"] = page.system.lines;
}
BENCHMARK(UpdateAfterDirtyAllVariables)->Unit(benchmark::kMicrosecond);

} // namespace
