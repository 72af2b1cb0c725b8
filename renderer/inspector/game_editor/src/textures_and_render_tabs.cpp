// The Game editor's "Textures" tab (texture packs and texture dumps) and "Render" tab (frame
// timings, texture pool, shaders and device facts).

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "game_editor_tabs.h"
#include "implot.h"
#include "vaelo/application_window.h"
#include "vaelo/file_dialog.h"
#include "vaelo/imgui_compat.h"
#include "vaelo/present_queue.h"
#include "vaelo/profiling_timer.h"
#include "vaelo/shader_cache.h"
#include "vaelo/state.h"
#include "vaelo/texture_cache.h"
#include "vaelo/workload_queue.h"

namespace Vaelo {
namespace {

std::vector<FileDialog::Filter> packFilters() {
    return {{"VLZ Files", "vlz"}};
}

// What the tab shows of the loaded packs, read at one instant.
struct ReplacementSummary {
    std::vector<std::string> paths;
    // The packs of a load on its way: until they are shown, nothing can be edited or saved.
    std::optional<std::vector<std::string>> loading;
    bool directoryMode = false;
    ReplacementShift defaultShift = ReplacementShift::None;
    ReplacementOperation defaultOperation = ReplacementOperation::Stream;
};

std::string utf8Path(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return {text.begin(), text.end()};
}

ReplacementSummary summarize(TextureCache& cache) {
    ReplacementSummary summary;
    std::vector<ReplacementSource> loading;
    if (cache.replacementLoadPending(&loading)) {
        summary.loading.emplace();
        for (const ReplacementSource& source : loading) {
            summary.loading->push_back(utf8Path(source.path));
        }
    }
    std::lock_guard lock(cache.textureMapMutex);
    const ReplacementMap& map = cache.textureMap.replacementMap;
    for (const ReplacementSource& source : map.sources) {
        summary.paths.push_back(utf8Path(source.path));
    }
    summary.directoryMode = map.directoryMode;
    summary.defaultShift = map.database.configuration.defaultShift;
    summary.defaultOperation = map.database.configuration.defaultOperation;
    return summary;
}

// Runs `dialog` until the developer cancels it, collecting the chosen paths in order.
template <typename Dialog> std::vector<ReplacementSource> chooseRepeatedly(Dialog dialog) {
    std::vector<ReplacementSource> sources;
    for (std::filesystem::path path = dialog(); !path.empty(); path = dialog()) {
        sources.push_back({path, std::string()});
    }
    return sources;
}

// A profiling timer's line in the plot, its ring read with relaxed loads from the slot the next
// sample goes to.
void plotTimer(const char* label, const ProfilingTimer& timer, std::vector<double>& values) {
    const std::uint32_t size = timer.size();
    values.resize(size);
    for (std::uint32_t i = 0; i < size; i++) {
        values[i] = timer.data()[i].load(std::memory_order_relaxed);
    }
    ImPlot::PlotLine(label, values.data(), static_cast<int>(size), 1.0, 0.0, 0, static_cast<int>(timer.index()));
}

void averageText(const char* format, const ProfilingTimer& timer) {
    const double average = timer.average();
    ImGui::Text(format, average, 1000.0 / average);
}

} // namespace

void drawTexturesTab(State& state) {
    TextureCache* cache = state.setupInfo.textureCache;
    if (cache == nullptr) {
        return;
    }
    const ReplacementSummary summary = summarize(*cache);
    for (const std::string& path : summary.paths) {
        ImGui::Text("Texture replacement path: %s", path.c_str());
    }
    const bool loaded = !summary.paths.empty();
    const bool loading = summary.loading.has_value();
    if (loading) {
        ImGui::TextUnformatted("Loading texture packs; editing waits until they are shown:");
        for (const std::string& path : *summary.loading) {
            ImGui::BulletText("%s", path.c_str());
        }
    }
    if (loaded) {
        ImGui::BeginDisabled(!summary.directoryMode || loading);
        int shift = static_cast<int>(summary.defaultShift);
        const char* shifts[] = {"None", "Half"};
        if (ImGui::Combo("Default Shift", &shift, shifts, IM_ARRAYSIZE(shifts)) && !loading) {
            cache->setReplacementDefaultShift(static_cast<ReplacementShift>(shift));
        }
        int operation = static_cast<int>(summary.defaultOperation);
        const char* operations[] = {"Preload", "Stream", "Stall"};
        if (ImGui::Combo("Default Operation", &operation, operations, IM_ARRAYSIZE(operations)) && !loading) {
            cache->setReplacementDefaultOperation(static_cast<ReplacementOperation>(operation));
        }
        if (summary.defaultOperation != ReplacementOperation::Stream) {
            ImGui::Text("Operation modes other than 'Stream' are not good for performance.");
            ImGui::Text("Only set this if you know what you're doing!");
        }
        ImGui::EndDisabled();
        if (!summary.directoryMode) {
            ImGui::Text("Properties can only be edited when loading a texture pack as a single directory.");
        }
    }

    ImGui::BeginChild("##textureReplacements", ImVec2(0.0f, ImGui::GetContentRegionAvail().y - 64.0f));
    ImGui::EndChild();

    if (ImGui::Button("Load pack")) {
        const std::filesystem::path path = FileDialog::getOpenFilename(packFilters());
        if (!path.empty()) {
            cache->loadReplacementDirectory({path, std::string()});
        }
    }
    ImGui::SameLine();
    if (ImGui::Button("Load directory")) {
        const std::filesystem::path path = FileDialog::getDirectoryPath();
        if (!path.empty()) {
            cache->loadReplacementDirectory({path, std::string()});
        }
    }
    ImGui::SameLine();
    ImGui::BeginDisabled(loading);
    // Held, not only drawn so: a keyboard or gamepad activation reaches a disabled item too.
    if (ImGui::Button("Save directory") && !loading) {
        cache->saveReplacementDatabase();
    }
    ImGui::EndDisabled();
    ImGui::SameLine();
    if (ImGui::Button(state.textureDumpPath.empty() ? "Start dumping textures" : "Stop dumping textures")) {
        if (!state.textureDumpPath.empty()) {
            state.textureDumpPath.clear();
        } else {
            state.textureDumpPath = FileDialog::getDirectoryPath();
            // Every texture is dumped again into the new folder.
            state.textureManager.dumpedHashes.clear();
        }
    }
    if (summary.directoryMode) {
        ImGui::SameLine();
        ImGui::BeginDisabled(loading);
        if (ImGui::Button("Remove unused entries") && !loading) {
            cache->removeUnusedEntries();
        }
        ImGui::EndDisabled();
    }
    if (loaded) {
        ImGui::SameLine();
        if (ImGui::Button("Unload textures")) {
            cache->clearReplacements();
        }
    }

    if (ImGui::Button("Load packs")) {
        const std::vector<ReplacementSource> sources =
            chooseRepeatedly([] { return FileDialog::getOpenFilename(packFilters()); });
        if (!sources.empty()) {
            cache->loadReplacementDirectories(sources);
        }
    }
    ImGui::SameLine();
    if (ImGui::Button("Load directories")) {
        const std::vector<ReplacementSource> sources = chooseRepeatedly([] { return FileDialog::getDirectoryPath(); });
        if (!sources.empty()) {
            cache->loadReplacementDirectories(sources);
        }
    }
}

void drawRenderTab(State& state, std::uint32_t graphicsAPI) {
    const StateSetup& setup = state.setupInfo;
    WorkloadQueue& workloadQueue = *setup.workloadQueue;
    PresentQueue& presentQueue = *setup.presentQueue;
    // The application's timers; the State's own stand in for a host without them.
    const ProfilingTimer& displayListAPI =
        setup.applicationTimers[0] != nullptr ? *setup.applicationTimers[0] : state.displayListTimer;
    const ProfilingTimer& screenUpdateAPI =
        setup.applicationTimers[1] != nullptr ? *setup.applicationTimers[1] : state.screenTimer;

    if (ImPlot::BeginPlot("Frametimes", ImVec2(-1.0f, 0.0f))) {
        ImPlot::SetupAxis(ImAxis_Y1, "ms", ImPlotAxisFlags_AutoFit);
        ImPlot::SetupAxisLimits(ImAxis_Y1, 0.0, 20.0, ImPlotCond_Once);
        std::vector<double> values;
        plotTimer("Present", presentQueue.presentTimer, values);
        plotTimer("Renderer", workloadQueue.processingTimer, values);
        plotTimer("Matching", workloadQueue.matchingTimer, values);
        plotTimer("Workload", workloadQueue.workloadTimer, values);
        plotTimer("Display List (API)", displayListAPI, values);
        plotTimer("Display List (CPU)", state.displayListTimer, values);
        ImPlot::HideNextItem(true, ImPlotCond_Once);
        plotTimer("Update Screen (API)", screenUpdateAPI, values);
        plotTimer("Update Screen (VI Changed)", state.viChangeTimer, values);
        plotTimer("Update Screen (CPU)", state.screenTimer, values);
        ImPlot::EndPlot();
    }
    // The averages stay when the plot is scrolled out of view: were they drawn only with it,
    // the tab would grow and shrink as it scrolls, and what lies below could never be reached.
    averageText("Average Present (OS): %fms (%.1f FPS)\n", presentQueue.presentTimer);
    averageText("Average Renderer: %fms (%.1f FPS)\n", workloadQueue.processingTimer);
    averageText("Average Matching (CPU): %fms (%.1f FPS)\n", workloadQueue.matchingTimer);
    averageText("Average Workload: %fms (%.1f FPS)\n", workloadQueue.workloadTimer);
    averageText("Average Display List (API): %fms (%.1f FPS)\n", displayListAPI);
    averageText("Average Display List (CPU): %fms (%.1f FPS)\n", state.displayListTimer);
    averageText("Average Update Screen (API): %fms (%.1f FPS)\n", screenUpdateAPI);
    averageText("Average Update Screen (VI Changed): %fms (%.1f FPS)\n", state.viChangeTimer);
    averageText("Average Update Screen (CPU): %fms (%.1f FPS)\n", state.screenTimer);
    ImGui::Separator();
    if (TextureCache* cache = setup.textureCache) {
        std::uint64_t used = 0;
        std::uint64_t cached = 0;
        std::uint64_t limit = 0;
        cache->getMemoryStats(used, cached, limit);
        constexpr double mebibyte = 1024.0 * 1024.0;
        ImGui::Text("Texture Pool Used: %.1f MB\n", static_cast<double>(used) / mebibyte);
        ImGui::Text("Texture Pool Cached: %.1f MB\n", static_cast<double>(cached) / mebibyte);
        ImGui::Text("Texture Pool Limit: %1.f MB\n", static_cast<double>(limit) / mebibyte);
        ImGui::Text("Average Texture Stream: %fms\n", static_cast<double>(cache->averageStreamLoadTime()) / 1000.0);
    }

    ImGui::Separator();
    ImGui::Text("Specialized Shaders: %u",
                setup.shaderCache != nullptr ? setup.shaderCache->specializedShaderCount() : 0u);
    ImGui::Separator();

    bool ubershadersOnly = workloadQueue.ubershadersOnly.load();
    ImGui::Checkbox("Ubershaders Only", &ubershadersOnly);
    workloadQueue.ubershadersOnly.store(ubershadersOnly);
    bool ubershadersVisible = workloadQueue.ubershadersVisible.load();
    ImGui::Checkbox("Ubershaders Visible", &ubershadersVisible);
    workloadQueue.ubershadersVisible.store(ubershadersVisible);

    ImGui::Separator();
    switch (graphicsAPI) {
    case 0:
        ImGui::Text("Graphics API: D3D12");
        break;
    case 1:
        ImGui::Text("Graphics API: Vulkan");
        break;
    case 2:
        ImGui::Text("Graphics API: Metal");
        break;
    default:
        ImGui::Text("Graphics API: Unknown");
        break;
    }

    ImGui::Text("Display Refresh Rate (OS): %d\n",
                setup.window != nullptr ? static_cast<int>(setup.window->getRefreshRate()) : 0);
    if (setup.device != nullptr) {
        const RenderDeviceCapabilities& capabilities = setup.device->getCapabilities();
        const RenderDeviceDescription& description = setup.device->getDescription();
        if (capabilities.displayTiming && setup.swapChain != nullptr) {
            ImGui::Text("Display Refresh Rate (RHI): %d\n", static_cast<int>(setup.swapChain->getRefreshRate()));
        }
        ImGui::Text("Vendor ID: 0x%08x", description.vendorId);
        ImGui::Text("Driver Version: 0x%016llx", static_cast<unsigned long long>(description.driverVersion));
        ImGui::Text("Raytracing: %d", capabilities.raytracing ? 1 : 0);
        ImGui::Text("Raytracing State Update: %d", capabilities.raytracingStateUpdate ? 1 : 0);
        ImGui::Text("Sample Locations: %d", capabilities.sampleLocations ? 1 : 0);
        ImGui::Text("Descriptor Indexing: %d", capabilities.descriptorIndexing ? 1 : 0);
        ImGui::Text("Scalar Block Layout: %d", capabilities.scalarBlockLayout ? 1 : 0);
        ImGui::Text("Present Wait: %d", capabilities.presentWait ? 1 : 0);
        ImGui::Text("Display Timing: %d", capabilities.displayTiming ? 1 : 0);
        ImGui::Text("Prefer HDR: %d", capabilities.preferHDR ? 1 : 0);
    }
}

} // namespace Vaelo
