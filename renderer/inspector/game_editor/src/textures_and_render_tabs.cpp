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

// Shared by the single and the repeated pack dialogs, so both offer the same file type.
std::vector<FileDialog::Filter> packFilters() {
    return {{"VLZ Files", "vlz"}};
}

// What the tab shows of the loaded packs, read at one instant.
struct ReplacementSummary {
    // The sources in the replacement map's order. Empty means that no pack is shown, which hides
    // the default settings and the unload button.
    std::vector<std::string> paths;
    // Pack folders whose database holds changes that were not saved, the one shown first.
    std::vector<TextureCache::UnsavedFolder> unsaved;
    // The packs of a load on its way: until they are shown, nothing can be edited or saved.
    std::optional<std::vector<std::string>> loading;
    // Whether the map was loaded as a single directory. Only then can the defaults be edited and
    // the unused entries removed.
    bool directoryMode = false;
    ReplacementShift defaultShift = ReplacementShift::None;
    ReplacementOperation defaultOperation = ReplacementOperation::Stream;
};

// u8string() gives UTF-8 on every platform, which is what ImGui expects, whereas string() would
// use the native narrow encoding on Windows. The characters are copied one by one because char8_t
// does not convert to a std::string directly.
std::string utf8Path(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return {text.begin(), text.end()};
}

// Copies what the tab needs, so that no widget is drawn and no dialog is opened while
// `textureMapMutex` is held. The unsaved folders and the pending load are asked for before the
// lock is taken.
ReplacementSummary summarize(TextureCache& cache) {
    ReplacementSummary summary;
    summary.unsaved = cache.unsavedEdits();
    std::vector<ReplacementSource> loading;
    if (cache.replacementLoadPending(&loading)) {
        // Set even when the list of sources is empty: the tab takes the presence of the value, not
        // its length, as the sign that a load is on its way.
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
template <typename Dialog> std::vector<std::filesystem::path> chooseRepeatedly(Dialog dialog) {
    // An empty path counts as the cancel. Choosing A, B and A again before cancelling gives three
    // entries, as duplicates are kept; cancelling the first dialog gives an empty list, which the
    // callers skip.
    std::vector<std::filesystem::path> paths;
    for (std::filesystem::path path = dialog(); !path.empty(); path = dialog()) {
        paths.push_back(path);
    }
    return paths;
}

// Both the title and the ID of the popup. Opening, querying and drawing it must use this same text
// at the same level of ImGui's ID stack, or they would refer to different popups.
constexpr const char* UnsavedChangesPopup = "Unsaved texture pack changes";

// Loads the packs (or unloads the textures) the question names, refused while a folder shown holds
// changes that were not saved: whether it was done, the reason in `refusal` when not.
bool runPackAction(TextureCache& cache, const State::TexturePackQuestion& action, std::string& refusal) {
    if (action.unload) {
        // `load` is ignored for an unload. Passing Refuse here and below leaves the last word with
        // the cache, so changes that appear after the caller's own check still stop the action.
        return cache.clearReplacements(UnsavedEdits::Refuse, &refusal);
    }
    std::vector<ReplacementSource> sources;
    for (const std::filesystem::path& path : action.load) {
        sources.push_back({path, std::string()});
    }
    return cache.loadReplacementDirectories(sources, UnsavedEdits::Refuse, &refusal);
}

// The folder shown when its database holds changes that were not saved.
std::optional<std::filesystem::path> shownUnsavedFolder(TextureCache& cache) {
    const std::vector<TextureCache::UnsavedFolder> unsaved = cache.unsavedEdits();
    // Looking at the front is enough, because the folder shown comes first in the list. Folders
    // that are no longer shown are passed over: their changes are kept by the cache and raise no
    // question here.
    if (!unsaved.empty() && unsaved.front().shown) {
        return unsaved.front().folder;
    }
    return std::nullopt;
}

// Runs the action, unless the folder shown holds changes that were not saved: then the developer
// is asked first whether to save them, discard them or leave everything as it is.
void loadOrAsk(State& state, TextureCache& cache, bool unload, std::vector<std::filesystem::path> load) {
    // The action is built in full before anything is checked, because it may have to outlive this
    // call as the pending question.
    State::TexturePackQuestion action;
    action.unload = unload;
    action.load = std::move(load);
    std::string refusal;
    // The folder is looked for twice. The first look avoids trying an action that is bound to be
    // refused; the second, after a refusal, finds changes that appeared between the first look and
    // the attempt.
    if (const std::optional<std::filesystem::path> folder = shownUnsavedFolder(cache)) {
        action.folder = *folder;
    } else if (runPackAction(cache, action, refusal)) {
        return;
    } else if (const std::optional<std::filesystem::path> refusedFor = shownUnsavedFolder(cache)) {
        action.folder = *refusedFor;
    } else {
        // Refused for another reason: there is no folder whose changes could be saved or
        // discarded, so there is nothing to ask.
        return;
    }
    // The question is stored before the popup opens. drawUnsavedChangesQuestion closes a popup
    // without a question and drops a question without a popup, so the two must always be set
    // together.
    state.texturePackQuestion = std::move(action);
    ImGui::OpenPopup(UnsavedChangesPopup);
}

// Searches the whole list, not just its front: the folder asked about may have stopped being the
// one shown while the popup was up.
bool stillUnsaved(TextureCache& cache, const std::filesystem::path& folder) {
    for (const TextureCache::UnsavedFolder& unsaved : cache.unsavedEdits()) {
        if (unsaved.folder == folder) {
            return true;
        }
    }
    return false;
}

// The question: the folder's changes are saved or discarded before the action runs, or nothing is
// done. A step that fails says why and leaves the question up.
void drawUnsavedChangesQuestion(State& state, TextureCache& cache) {
    // Must come before BeginPopupModal. A question left over from a closed popup would otherwise
    // remain stored with no way to answer it.
    if (state.texturePackQuestion && !ImGui::IsPopupOpen(UnsavedChangesPopup)) {
        // Its window went with the Inspector: nothing was answered.
        state.texturePackQuestion.reset();
    }
    // EndPopup may be called only when this returns true, so each later way out of the function
    // calls it.
    if (!ImGui::BeginPopupModal(UnsavedChangesPopup, nullptr, ImGuiWindowFlags_AlwaysAutoResize)) {
        return;
    }
    if (!state.texturePackQuestion) {
        ImGui::CloseCurrentPopup();
        ImGui::EndPopup();
        return;
    }
    // Refers into the optional, so it must not be used after the reset at the end of the function.
    State::TexturePackQuestion& question = *state.texturePackQuestion;
    const std::string folder = utf8Path(question.folder);
    ImGui::Text("The texture pack folder \"%s\" has changes that were not saved.", folder.c_str());
    ImGui::TextUnformatted(question.unload ? "Save them before the textures are unloaded?"
                                           : "Save them before the texture packs are loaded?");
    if (!question.failure.empty()) {
        ImGui::TextWrapped("%s", question.failure.c_str());
    }
    // All three buttons are drawn before any is acted on, so the row stays complete in the frame
    // of the click.
    const bool save = ImGui::Button("Save");
    ImGui::SameLine();
    const bool discard = ImGui::Button("Discard");
    ImGui::SameLine();
    const bool cancel = ImGui::Button("Cancel");
    bool answered = false;
    // Two steps in a fixed order: first the folder's changes are dealt with, then the pack action
    // runs. The action refuses unsaved changes, so it could not go first.
    if (save || discard) {
        std::string failure;
        // Changes a load or a save made elsewhere meanwhile took care of are no longer at stake.
        const bool done =
            !stillUnsaved(cache, question.folder) || (save ? cache.saveUnsavedEdits(question.folder, &failure)
                                                           : cache.discardUnsavedEdits(question.folder, &failure));
        // The pack action is not tried after a failed save or discard. The text is kept in the
        // question, and so is shown from the next frame on.
        if (!done) {
            question.failure = (save ? "They could not be saved: " : "They could not be discarded: ") + failure;
        } else if (std::string refusal; runPackAction(cache, question, refusal)) {
            answered = true;
        } else if (const std::optional<std::filesystem::path> other = shownUnsavedFolder(cache)) {
            // Another folder's changes came meanwhile: the question is asked of them.
            question.folder = *other;
            question.failure.clear();
        } else {
            // The popup stays open with the cache's reason. The folder's changes are settled by
            // now, so pressing "Save" or "Discard" again finds nothing unsaved and simply retries
            // the action.
            question.failure = refusal;
        }
    }
    // "Cancel" drops the question together with the paths it carried; the chosen packs must be
    // picked again for another try.
    if (answered || cancel) {
        state.texturePackQuestion.reset();
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}

// A profiling timer's line in the plot, its ring read with relaxed loads from the slot the next
// sample goes to.
void plotTimer(const char* label, const ProfilingTimer& timer, std::vector<double>& values) {
    // `values` is the caller's scratch buffer, resized here and reused from timer to timer. The
    // samples are copied first because ImPlot needs plain doubles, not atomics.
    const std::uint32_t size = timer.size();
    values.resize(size);
    for (std::uint32_t i = 0; i < size; i++) {
        values[i] = timer.data()[i].load(std::memory_order_relaxed);
    }
    // The last argument is the offset at which ImPlot starts to read, wrapping at the end. With 4
    // slots and an index of 1 the order is 1, 2, 3, 0, so the oldest sample is on the left and the
    // newest on the right.
    ImPlot::PlotLine(label, values.data(), static_cast<int>(size), 1.0, 0.0, 0, static_cast<int>(timer.index()));
}

// `format` must hold exactly two floating-point conversions, first the milliseconds and then the
// rate. An average of 20 ms is shown as 1000 / 20 = 50 FPS; an average of 0 gives infinity, as the
// division is done in doubles.
void averageText(const char* format, const ProfilingTimer& timer) {
    const double average = timer.average();
    ImGui::Text(format, average, 1000.0 / average);
}

} // namespace

// Everything is drawn from one summary taken at the start, so an edit made through the cache shows
// up in the next frame. Loading and unloading go through loadOrAsk, which may leave a question for
// the popup at the end. Without a texture cache the tab stays empty.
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
    // Independent of `loaded`: the old packs can still be shown while new ones are on their way,
    // and then both are true.
    const bool loading = summary.loading.has_value();
    for (const TextureCache::UnsavedFolder& unsaved : summary.unsaved) {
        const std::string folder = utf8Path(unsaved.folder);
        // The folder shown can be saved from this tab as it stands. Another folder's changes must
        // be brought back by loading it first, so that message names the folder.
        if (unsaved.shown) {
            ImGui::TextUnformatted("The folder's changes have not been saved.");
        } else {
            ImGui::Text("Changes to \"%s\" that were not saved are kept: load that folder alone to save or "
                        "discard them.",
                        folder.c_str());
        }
    }
    if (loading) {
        ImGui::TextUnformatted("Loading texture packs; editing waits until they are shown:");
        for (const std::string& path : *summary.loading) {
            ImGui::BulletText("%s", path.c_str());
        }
    }
    if (loaded) {
        // The settings stay visible but greyed out for several packs or a pack file, and during a
        // load. The matching EndDisabled comes after the performance warning, so that text is
        // greyed out too.
        ImGui::BeginDisabled(!summary.directoryMode || loading);
        int shift = static_cast<int>(summary.defaultShift);
        const char* shifts[] = {"None", "Half"};
        // `loading` is tested after the call, so that the combo is still drawn. `shift` is a copy:
        // a choice reaches the database only through the cache's setter.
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

    // An empty area that takes the remaining height except for 64 pixels, which pushes the two
    // rows of buttons to the bottom of the tab.
    ImGui::BeginChild("##textureReplacements", ImVec2(0.0f, ImGui::GetContentRegionAvail().y - 64.0f));
    ImGui::EndChild();

    if (ImGui::Button("Load pack")) {
        const std::filesystem::path path = FileDialog::getOpenFilename(packFilters());
        // An empty path means that the dialog was cancelled; the loaded packs then stay as they
        // are.
        if (!path.empty()) {
            loadOrAsk(state, *cache, false, {path});
        }
    }
    ImGui::SameLine();
    if (ImGui::Button("Load directory")) {
        const std::filesystem::path path = FileDialog::getDirectoryPath();
        if (!path.empty()) {
            loadOrAsk(state, *cache, false, {path});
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
    // A path that is not empty is itself the switch for dumping, so the button's label and its
    // action both depend on it.
    if (ImGui::Button(state.textureDumpPath.empty() ? "Start dumping textures" : "Stop dumping textures")) {
        if (!state.textureDumpPath.empty()) {
            state.textureDumpPath.clear();
        } else {
            // Cancelling the dialog leaves the path empty, so dumping stays off and the button
            // keeps offering to start it.
            state.textureDumpPath = FileDialog::getDirectoryPath();
            // Every texture is dumped again into the new folder.
            state.textureManager.dumpedHashes.clear();
        }
    }
    // Depends on the summary, not on `loaded`: the button belongs to the single directory whose
    // database it would trim.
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
            // An unload needs no paths, but it takes the same route as a load because it would
            // lose the shown folder's unsaved changes just as well.
            loadOrAsk(state, *cache, true, {});
        }
    }

    if (ImGui::Button("Load packs")) {
        // The dialog is reopened after each choice until it is cancelled. The packs are handed on
        // together, in the order chosen, as one load.
        std::vector<std::filesystem::path> paths =
            chooseRepeatedly([] { return FileDialog::getOpenFilename(packFilters()); });
        if (!paths.empty()) {
            loadOrAsk(state, *cache, false, std::move(paths));
        }
    }
    ImGui::SameLine();
    if (ImGui::Button("Load directories")) {
        std::vector<std::filesystem::path> paths = chooseRepeatedly([] { return FileDialog::getDirectoryPath(); });
        if (!paths.empty()) {
            loadOrAsk(state, *cache, false, std::move(paths));
        }
    }
    // Runs in each frame of the tab, even when nothing was asked, because it also clears a lapsed
    // question. It comes after the buttons and in the same window, so a popup opened by one of
    // them is drawn in that frame and found under the same ID.
    drawUnsavedChangesQuestion(state, *cache);
}

// Both queues are used without a check, so the caller must ensure that they exist, as
// drawGameEditor does. `graphicsAPI` is the API in use, not the configured one.
void drawRenderTab(State& state, std::uint32_t graphicsAPI) {
    const StateSetup& setup = state.setupInfo;
    WorkloadQueue& workloadQueue = *setup.workloadQueue;
    PresentQueue& presentQueue = *setup.presentQueue;
    // The application's timers; the State's own stand in for a host without them.
    const ProfilingTimer& displayListAPI =
        setup.applicationTimers[0] != nullptr ? *setup.applicationTimers[0] : state.displayListTimer;
    // When the host gives no timers, the "(API)" and "(CPU)" entries read the same timer and show
    // equal values.
    const ProfilingTimer& screenUpdateAPI =
        setup.applicationTimers[1] != nullptr ? *setup.applicationTimers[1] : state.screenTimer;

    // False when the plot is clipped or collapsed, and EndPlot must not be called then. The axis
    // setup has to come before the first line is plotted.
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
        // Applies to the next line only, "Update Screen (API)". It starts hidden, and because of
        // the Once condition a later click on its legend entry is not undone.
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
        // The three values are byte counts filled in by reference, and are divided by 1048576 for
        // display: 268435456 bytes read as 256.
        cache->getMemoryStats(used, cached, limit);
        constexpr double mebibyte = 1024.0 * 1024.0;
        ImGui::Text("Texture Pool Used: %.1f MB\n", static_cast<double>(used) / mebibyte);
        ImGui::Text("Texture Pool Cached: %.1f MB\n", static_cast<double>(cached) / mebibyte);
        ImGui::Text("Texture Pool Limit: %1.f MB\n", static_cast<double>(limit) / mebibyte);
        // The division by 1000 turns microseconds into milliseconds: an average of 2500 is shown
        // as 2.5 ms.
        ImGui::Text("Average Texture Stream: %fms\n", static_cast<double>(cache->averageStreamLoadTime()) / 1000.0);
    }

    ImGui::Separator();
    ImGui::Text("Specialized Shaders: %u",
                setup.shaderCache != nullptr ? setup.shaderCache->specializedShaderCount() : 0u);
    ImGui::Separator();

    // ImGui needs a plain bool to point to, so the atomic is loaded, drawn and stored back. The
    // store happens in each frame, clicked or not, and takes effect directly, without going
    // through the configuration pushes.
    bool ubershadersOnly = workloadQueue.ubershadersOnly.load();
    ImGui::Checkbox("Ubershaders Only", &ubershadersOnly);
    workloadQueue.ubershadersOnly.store(ubershadersOnly);
    bool ubershadersVisible = workloadQueue.ubershadersVisible.load();
    ImGui::Checkbox("Ubershaders Visible", &ubershadersVisible);
    workloadQueue.ubershadersVisible.store(ubershadersVisible);

    ImGui::Separator();
    // The numbers follow the order of the "Graphics API" combo in the configuration tab, so a new
    // API has to be added in both places. "Automatic" has no case, as it is a choice and not an
    // API that can be running.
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
        // The swap chain's own rate is shown only when the device reports display timing. The
        // window's rate above is always shown, as 0 without a window.
        if (capabilities.displayTiming && setup.swapChain != nullptr) {
            ImGui::Text("Display Refresh Rate (RHI): %d\n", static_cast<int>(setup.swapChain->getRefreshRate()));
        }
        ImGui::Text("Vendor ID: 0x%08x", description.vendorId);
        // The cast makes the argument match %llx, since a 64-bit integer is plain unsigned long on
        // some platforms.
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
