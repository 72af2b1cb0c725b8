// The Game editor window: one frame per call on the display-list thread, and the pushes of the
// configurations it edited once the frame is finished.

#include "vaelo/game_editor.h"

#include <cmath>
#include <mutex>

#include "game_editor_tabs.h"
#include "im3d.h"
#include "vaelo/application.h"
#include "vaelo/debugger.h"
#include "vaelo/draw_call_key.h"
#include "vaelo/game_editor_entry.h"
#include "vaelo/imgui_compat.h"
#include "vaelo/inspector.h"
#include "vaelo/present_queue.h"
#include "vaelo/shared_queue_state.h"
#include "vaelo/state.h"
#include "vaelo/viewport_scale.h"
#include "vaelo/workload_queue.h"

namespace Vaelo {
namespace {

// Where the game image lies in the window at the resolution scale `scale`.
GameRect gameRect(const State& state, float2 scale) {
    const StateSetup& setup = state.setupInfo;
    const ImVec2 display = ImGui::GetIO().DisplaySize;
    // Without a swap chain (a host that draws elsewhere) the window is ImGui's display.
    const std::uint32_t width = setup.swapChain != nullptr ? 0 : static_cast<std::uint32_t>(display.x);
    const std::uint32_t height = setup.swapChain != nullptr ? 0 : static_cast<std::uint32_t>(display.y);
    const std::uint32_t divisor = setup.userConfig != nullptr
                                      ? static_cast<std::uint32_t>(std::max(setup.userConfig->downsampleMultiplier, 1))
                                      : 1;
    RenderViewport viewport;
    RenderRect scissor;
    float2 scaledSize;
    computeViewportScale(setup.swapChain, state.lastVI, scale, divisor, viewport, scissor, scaledSize, width, height);
    return {viewport.x, viewport.y, viewport.width, viewport.height};
}

// The user configuration after an edit: validated, copied to the queues, and due to be saved
// once the workload thread has applied it.
void pushUserConfiguration(State& state, bool resolutionChanged) {
    const StateSetup& setup = state.setupInfo;
    state.saveRequested = 1;
    setup.userConfig->validate();
    std::lock_guard lock(setup.sharedQueueState->configurationMutex);
    setup.sharedQueueState->userConfig = *setup.userConfig;
    setup.sharedQueueState->configurationChanged = true;
    // A resolution change the workload thread has not taken yet stays pending: a later edit of
    // another setting must not cancel the rebuild of the render targets.
    setup.sharedQueueState->renderTargetsInvalid = setup.sharedQueueState->renderTargetsInvalid || resolutionChanged;
    setup.sharedQueueState->configurationSeen = false;
}

} // namespace

bool windowToConsoleScreen(const GameRect& rect, float scaleX, float scaleY, float mouseX, float mouseY, float& x,
                           float& y) {
    // A minimised window has no game image to point into.
    if (!(rect.width > 0.0f) || !(rect.height > 0.0f) || !(scaleY != 0.0f)) {
        return false;
    }
    x = 160.0f + 320.0f * ((mouseX - (rect.x + rect.width / 2.0f)) / rect.width) * (scaleX / scaleY);
    y = 120.0f + 240.0f * ((mouseY - (rect.y + rect.height / 2.0f)) / rect.height);
    return std::isfinite(x) && std::isfinite(y);
}

void drawGameEditor(State& state, const std::function<void(State&)>& hostWindows) {
    const StateSetup& setup = state.setupInfo;
    if (setup.presentQueue == nullptr || setup.userConfig == nullptr || setup.sharedQueueState == nullptr ||
        setup.workloadQueue == nullptr) {
        return;
    }
    PresentQueue& presentQueue = *setup.presentQueue;
    UserConfiguration& userConfig = *setup.userConfig;
    ConfigurationEdits edits;
    std::uint32_t samplesBefore = 0;
    {
        // Keeps the Inspector alive for the frame and the present thread from drawing half of it.
        std::lock_guard inspectorLock(presentQueue.inspectorMutex);
        Inspector* inspector = presentQueue.inspector.get();
        if (inspector == nullptr) {
            return;
        }
        samplesBefore = userConfig.msaaSampleCount();
        inspector->newFrame();

        Debugger& debugger = state.debugger;
        // A newly opened Inspector starts with the game's own camera.
        if (setup.application != nullptr && setup.application->inspectorOpened) {
            debugger.camera.enabled = false;
            setup.application->inspectorOpened = false;
        }
        const ImGuiIO& io = ImGui::GetIO();
        if (debugger.camera.enabled) {
            debugger.camera.update(
                state.previousCursor,
                {static_cast<std::int32_t>(io.MousePos.x), static_cast<std::int32_t>(io.MousePos.y)},
                {static_cast<std::int32_t>(io.DisplaySize.x), static_cast<std::int32_t>(io.DisplaySize.y)});
        }

        float2 scale;
        {
            std::lock_guard configurationLock(setup.sharedQueueState->configurationMutex);
            scale = {setup.sharedQueueState->resolutionScale.x, setup.sharedQueueState->resolutionScale.y};
        }
        const GameRect rect = gameRect(state, scale);
        WorkloadQueue& workloadQueue = *setup.workloadQueue;
        Workload& workload = workloadQueue.workloads[state.workloadCursorAtSync];

        // The 3D overlay sees the game through its first perspective projection, or the free
        // camera's eyes when that is on.
        Im3d::AppData& view = Im3d::GetAppData();
        view = Im3d::AppData();
        const bool freeCamera = debugger.camera.enabled;
        overlayViewFromWorkload(workload, freeCamera ? &debugger.camera.view : nullptr,
                                freeCamera ? &debugger.camera.projection : nullptr, rect, io.MousePos.x, io.MousePos.y,
                                view);
        view.selectDown = io.MouseDown[0] && !io.WantCaptureMouse;

        if (ImGui::IsMouseClicked(1, false) && !io.WantCaptureMouse) {
            float x = 0.0f;
            float y = 0.0f;
            if (windowToConsoleScreen(rect, scale.x, scale.y, io.MousePos.x, io.MousePos.y, x, y)) {
                debugger.pickCalls(workload, x, y);
            }
        }
        const bool showDebugger = debugger.drawCallIndicesPopup(workload);

        if (ImGui::Begin("Game editor")) {
            if (ImGui::BeginTabBar("##tabs")) {
                if (ImGui::BeginTabItem("Configuration")) {
                    drawConfigurationTab(state, inspector->graphicsAPI, edits);
                    ImGui::EndTabItem();
                }
                if (ImGui::BeginTabItem("Textures")) {
                    drawTexturesTab(state);
                    ImGui::EndTabItem();
                }
                if (ImGui::BeginTabItem("Debugger", nullptr, showDebugger ? ImGuiTabItemFlags_SetSelected : 0)) {
                    DrawCallKey key;
                    bool createPreset = false;
                    debugger.draw(state.lastVI, workload, state.framebufferManager, setup.textureCache, key,
                                  createPreset);
                    if (createPreset) {
                        state.drawCallPresetEditor.requestNewPreset(key);
                    }
                    ImGui::EndTabItem();
                }
                if (ImGui::BeginTabItem("Render")) {
                    drawRenderTab(state, inspector->graphicsAPI);
                    ImGui::EndTabItem();
                }
                ImGui::EndTabBar();
            }
        }
        ImGui::End();
        if (hostWindows) {
            hostWindows(state);
        }
        drawOverlay(ImGui::GetBackgroundDrawList(), rect);
        inspector->endFrame();
    }

    // After the Inspector's frame: these wait for the queues, which may wait for the present
    // thread, which takes the inspector mutex.
    if (userConfig.msaaSampleCount() != samplesBefore && setup.application != nullptr) {
        setup.application->updateMultisampling();
    }
    if (edits.user || edits.resolution) {
        pushUserConfiguration(state, edits.resolution);
    }
    if (edits.enhancement && setup.enhancementConfig != nullptr) {
        std::lock_guard lock(setup.sharedQueueState->configurationMutex);
        setup.sharedQueueState->enhancementConfig = *setup.enhancementConfig;
    }
    if (edits.emulator && setup.emulatorConfig != nullptr) {
        std::lock_guard lock(setup.sharedQueueState->configurationMutex);
        setup.sharedQueueState->emulatorConfig = *setup.emulatorConfig;
    }
}

void installGameEditor() {
    setGameEditor([](State& state) { drawGameEditor(state, drawPresetLibraryWindows); });
}

} // namespace Vaelo
