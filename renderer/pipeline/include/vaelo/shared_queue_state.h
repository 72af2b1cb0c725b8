#pragma once

// What the renderer's queue threads and the thread that drives the renderer share: the output's
// size and refresh rate as the present side last recorded them, the configuration copies the
// queues work from, the present side's framebuffers and render targets, which framebuffers may
// be shown, and the counters of interpolated frames.

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_set>
#include <vector>

#include "vaelo/framebuffer_manager.h"
#include "vaelo/render_target.h"
#include "vaelo/render_target_manager.h"
#include "vaelo/user_configuration.h"
#include "vaelo/vector_math.h"

namespace Vaelo {

// How many of the frames of one game frame the workload thread rendered and the present thread
// showed.
struct FrameCounters {
    std::uint32_t presentedFrames = 0;
    std::uint32_t renderedFrames = 0;
    std::uint32_t totalFrames = 0;
    // The last frame of the game frame has been rendered.
    bool finalFrame = false;
};

struct SharedQueueState {
    // `rdramSize`: bytes of RDRAM the present side's framebuffer manager may address.
    explicit SharedQueueState(std::uint32_t rdramSize = 0) : framebufferManager(rdramSize) {}
    SharedQueueState(const SharedQueueState&) = delete;
    SharedQueueState& operator=(const SharedQueueState&) = delete;

    // Guards every field from here to `configurationSeen`.
    std::mutex configurationMutex;
    std::uint32_t swapChainWidth = 0;
    std::uint32_t swapChainHeight = 0;
    // Of the monitor the window is on.
    std::uint32_t displayRefreshRate = 0;
    // x and y; the other two lanes stay 0.
    float4 resolutionScale = {1.0f, 1.0f, 0.0f, 0.0f};
    // Display frames per second the user wants; 0 when no interpolation is wanted.
    std::uint32_t targetRate = 0;
    UserConfiguration userConfig;
    EnhancementConfiguration enhancementConfig;
    EmulatorConfiguration emulatorConfig;
    bool swapChainSizeChanged = false;
    bool configurationChanged = false;
    bool renderTargetsInvalid = false;
    // The queues have taken over the last configuration change.
    bool configurationSeen = false;

    // Guards the present side's framebuffers and render targets, the presentable addresses and
    // the interpolation targets.
    std::mutex renderTargetMutex;
    FramebufferManager framebufferManager;
    RenderTargetManager renderTargetManager;
    // Frames per second of the game, as the last workload gave it.
    std::uint32_t gameFrameRate = 0;
    // Addresses of the framebuffers the present side may show, and the set that builds the list
    // without repeats.
    std::vector<std::uint32_t> presentableFramebuffers;
    std::unordered_set<std::uint32_t> presentableSet;
    // The extra targets interpolated frames are rendered into.
    std::vector<std::unique_ptr<RenderTarget>> interpolationTargets;

    // Two sets so that the workload thread can start a game frame while the present thread
    // still shows the previous one; `currentCounters` selects the set in use.
    FrameCounters frameCounters[2];
    std::uint32_t currentCounters = 0;
    std::mutex counterMutex;
    std::condition_variable counterCondition;

    // Held by workload processing for its whole run and by the present step while it reads
    // render targets.
    std::mutex frameMutex;
};

} // namespace Vaelo
