#include "vaelo/setup_plan.h"

#include <algorithm>

#include "vaelo/shader_cache.h"

namespace Vaelo {

UserConfiguration::Antialiasing supportedAntialiasing(const UserConfiguration& userConfig,
                                                      RenderSampleCounts colorSampleCounts,
                                                      RenderSampleCounts depthSampleCounts) {
    if ((colorSampleCounts & depthSampleCounts & userConfig.msaaSampleCount()) == 0) {
        return UserConfiguration::Antialiasing::None;
    }
    return userConfig.antialiasing;
}

SetupPlan planSetup(const SetupPlanInput& input) {
    using GraphicsAPI = UserConfiguration::GraphicsAPI;
    using HardwareResolve = UserConfiguration::HardwareResolve;
    using InternalColorFormat = UserConfiguration::InternalColorFormat;
    const UserConfiguration& config = input.userConfig;
    SetupPlan plan;

    plan.hardwareResolve = config.hardwareResolve != HardwareResolve::Disabled;
    if (input.description.vendorId == nvidiaVendorId && input.chosenAPI == GraphicsAPI::D3D12) {
        // Hardware resolve on newer NVIDIA Direct3D 12 drivers stays only when asked for by name.
        if (plan.hardwareResolve) {
            plan.hardwareResolve = config.hardwareResolve == HardwareResolve::Enabled ||
                                   input.description.driverVersion < nvidiaHardwareResolveDriver;
        }
        // Older drivers do not run the renderer well on Direct3D 12; an explicit choice is kept.
        plan.switchToVulkan = config.graphicsAPI == GraphicsAPI::Automatic &&
                              input.description.driverVersion < nvidiaVulkanFallbackDriver;
    }
    // AMD's Direct3D 12 devices stay where they are: the one rule that could move them to Vulkan
    // asks for an API both Automatic and D3D12, which no configuration is.

    switch (config.internalColorFormat) {
    case InternalColorFormat::High:
        plan.usesHDR = true;
        break;
    case InternalColorFormat::Automatic:
        plan.usesHDR = input.capabilities.preferHDR;
        break;
    default:
        plan.usesHDR = false;
        break;
    }

    plan.antialiasing = supportedAntialiasing(
        config, plan.usesHDR ? input.hdrColorSampleCounts : input.colorSampleCounts, input.depthSampleCounts);
    UserConfiguration planned = config;
    planned.antialiasing = plan.antialiasing;
    plan.sampleCount = input.capabilities.sampleLocations ? planned.msaaSampleCount() : 1;

    const std::uint32_t threads = std::max<std::uint32_t>(1, input.hardwareThreads);
    plan.threadsAvailable = threads;
    plan.compileThreads = ShaderCache::compileThreadCountFor(threads);
    plan.ubershaderThreads = ShaderCache::ubershaderThreadCountFor(threads);
    plan.streamWorkers = std::max<std::uint32_t>(1, threads / 4);

    plan.textureMemoryBudget = std::max(minimumTextureMemoryBudget, input.description.dedicatedVideoMemory * 2 / 3);
    plan.swapChainTextureCount = config.displayBuffering == 1 ? 3 : 2;
    return plan;
}

} // namespace Vaelo
