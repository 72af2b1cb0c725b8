#pragma once

// What the renderer's set-up decides from the device it got, the user configuration and the
// machine: whether to leave Direct3D 12 for Vulkan, hardware resolve, HDR, the sample count,
// thread counts, the texture budget and the swap chain's texture count. One pure function, so
// that every rule can be checked without a GPU.

#include <cstdint>

#include "vaelo/render_types.h"
#include "vaelo/user_configuration.h"

namespace Vaelo {

struct SetupPlanInput {
    // The configuration as the user set it: `graphicsAPI` unresolved.
    UserConfiguration userConfig;
    // The API of the device below.
    UserConfiguration::GraphicsAPI chosenAPI = UserConfiguration::GraphicsAPI::Vulkan;
    RenderDeviceDescription description;
    RenderDeviceCapabilities capabilities;
    // Supported sample counts of the render targets' 8- and 16-bit colour formats and of the
    // D32 float depth format.
    RenderSampleCounts colorSampleCounts = COUNT_1;
    RenderSampleCounts hdrColorSampleCounts = COUNT_1;
    RenderSampleCounts depthSampleCounts = COUNT_1;
    // Hardware threads; 0 counts as 1.
    std::uint32_t hardwareThreads = 1;
};

struct SetupPlan {
    // Destroy the device and interface and start again on Vulkan; the plan of the Vulkan device
    // then decides everything below but `hardwareResolve`, which stays.
    bool switchToVulkan = false;
    bool hardwareResolve = true;
    bool usesHDR = false;
    // Antialiasing to use: the configured one, or None when the device cannot do its count.
    UserConfiguration::Antialiasing antialiasing = UserConfiguration::Antialiasing::None;
    std::uint32_t sampleCount = 1;
    std::uint32_t threadsAvailable = 1;
    std::uint32_t compileThreads = 1;
    std::uint32_t ubershaderThreads = 1;
    std::uint32_t streamWorkers = 1;
    std::uint64_t textureMemoryBudget = 0;
    std::uint32_t swapChainTextureCount = 2;
};

// NVIDIA's PCI vendor id; its Direct3D 12 drivers get the two driver-version rules.
constexpr std::uint32_t nvidiaVendorId = 0x10DE;
// A Windows driver version a.b.c.d packed as the device description carries it.
constexpr std::uint64_t packDriverVersion(std::uint16_t a, std::uint16_t b, std::uint16_t c, std::uint16_t d) {
    return (std::uint64_t{a} << 48) | (std::uint64_t{b} << 32) | (std::uint64_t{c} << 16) | d;
}
// From this NVIDIA Direct3D 12 driver on, Automatic turns hardware resolve off.
constexpr std::uint64_t nvidiaHardwareResolveDriver = packDriverVersion(32, 0, 15, 6590);
// NVIDIA Direct3D 12 drivers below this one move an Automatic API to Vulkan.
constexpr std::uint64_t nvidiaVulkanFallbackDriver = packDriverVersion(30, 0, 14, 7515);
// The texture budget never goes below this.
constexpr std::uint64_t minimumTextureMemoryBudget = 512ull << 20;

SetupPlan planSetup(const SetupPlanInput& input);

// The configured antialiasing when both the colour and the depth target can have its sample
// count, else None: the next lower count is not chosen for the user.
UserConfiguration::Antialiasing supportedAntialiasing(const UserConfiguration& userConfig,
                                                      RenderSampleCounts colorSampleCounts,
                                                      RenderSampleCounts depthSampleCounts);

} // namespace Vaelo
