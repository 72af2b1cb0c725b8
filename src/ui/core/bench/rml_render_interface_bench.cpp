// CPU cost of the render interface on lavapipe: one frame of the settings page (begin_frame, its
// draws, end_frame, recorded into a command list), and a 512 x 512 RGBA texture uploaded through
// GenerateTexture. Run the release build on one core.

#include <benchmark/benchmark.h>

#include <map>
#include <vector>

#include "../tests/rml_replay.h"
#include "plixoui/rml_render_interface_vaelo.h"
#include "ui_toolkit/core.h"
#include "ui_toolkit/element_document.h"
#include "ui_toolkit/testing/fixtures.h"
#include "ui_toolkit/testing/recording_render_interface.h"
#include "vaelo/vulkan_interface.h"

namespace {

using namespace Vaelo;

class Quiet : public Rml::SystemInterface {
public:
    // Discards the message; true tells the library to carry on, where false would ask for a break
    // into the debugger.
    bool LogMessage(Rml::Log::Type, const Rml::String&) override { return true; }
};

// The settings page's draws at 1280 x 720, recorded once.
std::vector<ui_toolkit_testing::RecordedDraw>
settings_page_draws(ui_toolkit_testing::RecordingRenderInterface& render) {
    // Static because the library keeps the bare pointer until Rml::Shutdown, which the benchmark
    // calls after this function has returned.
    static Quiet system;
    Rml::SetSystemInterface(&system);
    Rml::SetRenderInterface(render.GetAdaptedInterface());
    Rml::Initialise();
    ui_toolkit_testing::LoadProgramFonts();
    Rml::Context* context = Rml::CreateContext("bench", {1280, 720});
    // One density-independent pixel becomes two thirds of a real one: a length of 30dp is laid out
    // as 20 pixels.
    context->SetDensityIndependentPixelRatio(720.0f / 1080.0f);
    Rml::ElementDocument* document = context->LoadDocumentFromMemory(ui_toolkit_testing::SettingsPageMarkup());
    document->Show();
    // Update settles styles and layout, which Render needs before it can hand its geometry to the
    // recorder.
    context->Update();
    context->Render();
    return render.draws;
}

// The device stays null if either step fails, so callers test only that. It is released before the
// interface that created it.
struct Gpu {
    Gpu() {
        rhi = createVulkanInterface();
        if (rhi)
            device = rhi->createDevice();
    }
    ~Gpu() {
        device.reset();
        rhi.reset();
    }
    std::unique_ptr<RenderInterface> rhi;
    std::unique_ptr<RenderDevice> device;
};

void BM_SettingsPageFrame(benchmark::State& state) {
    Gpu gpu;
    if (!gpu.device) {
        state.SkipWithError("no Vulkan device");
        return;
    }
    ui_toolkit_testing::RecordingRenderInterface render;
    std::vector<ui_toolkit_testing::RecordedDraw> draws = settings_page_draws(render);
    {
        // The inner scope destroys the interface, its textures and the command objects while the
        // device still exists, and before the library shuts down.
        plixoui::RmlRenderInterface_Vaelo_impl ui(gpu.rhi.get(), gpu.device.get());
        plixoui_test::HandleMap handles;
        plixoui_test::upload_recorded_textures(ui, render, handles);
        auto queue = gpu.device->createCommandQueue(RenderCommandListType::DIRECT);
        auto list = queue->createCommandList(RenderCommandListType::DIRECT);
        auto target = gpu.device->createTexture(plixoui_test::ui_target_desc(1280, 720));
        const RenderTexture* attachment = target.get();
        auto framebuffer = gpu.device->createFramebuffer({&attachment, 1, nullptr});
        // Only recording is timed: the loop never submits the list to the queue, so the same list
        // and target can be reused each time.
        for (auto _ : state) {
            list->begin();
            list->setFramebuffer(framebuffer.get());
            ui.begin_frame(list.get(), 1280, 720);
            plixoui_test::replay_draws(ui, draws, handles);
            ui.end_frame(list.get(), framebuffer.get());
            list->end();
        }
        state.counters["draws"] = static_cast<double>(draws.size());
    }
    // Shutdown comes first because the library may still release resources through the recorder;
    // the pointer is cleared before that local goes away. The benchmark library can call this
    // function several times, and each call initialises afresh.
    Rml::Shutdown();
    Rml::SetRenderInterface(nullptr);
}
BENCHMARK(BM_SettingsPageFrame)->Unit(benchmark::kMicrosecond);

void BM_GenerateTexture512(benchmark::State& state) {
    Gpu gpu;
    if (!gpu.device) {
        state.SkipWithError("no Vulkan device");
        return;
    }
    plixoui::RmlRenderInterface_Vaelo_impl ui(gpu.rhi.get(), gpu.device.get());
    std::vector<std::uint8_t> pixels(512 * 512 * 4, 0x5A);
    for (auto _ : state) {
        Rml::TextureHandle handle = 0;
        ui.GenerateTexture(handle, pixels.data(), {512, 512});
        // Released in every iteration, so textures do not pile up; the time reported therefore
        // covers the release too.
        ui.ReleaseTexture(handle);
    }
    // One iteration counts as 1,048,576 bytes, the size of the pixel buffer.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 512 * 512 * 4);
}
BENCHMARK(BM_GenerateTexture512)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
