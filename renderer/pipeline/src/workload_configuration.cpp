/*
 * Turns the user's settings and the current output into the fixed snapshot that a workload is
 * drawn with. The target aspect is worked out first, because both the extended aspect share and
 * the horizontal scale are derived from it. An output size or refresh rate of zero counts as
 * unknown and leads to a neutral value or to the user's own number.
 */
#include "vaelo/workload_configuration.h"

#include <algorithm>

namespace Vaelo {

namespace {

float targetAspectOf(const UserConfiguration& user, const OutputDescription& output) {
    constexpr float console = WorkloadConfiguration::consoleAspect;
    switch (user.aspectRatio) {
    case UserConfiguration::AspectRatio::Manual:
        return static_cast<float>(user.aspectTarget);
    case UserConfiguration::AspectRatio::Expand:
        if (output.swapChainWidth == 0 || output.swapChainHeight == 0) {
            return console;
        }
        // Expanding only widens: a window narrower than the console's picture keeps the console
        // aspect.
        return std::max(console,
                        static_cast<float>(output.swapChainWidth) / static_cast<float>(output.swapChainHeight));
    default:
        return console;
    }
}

float extendedAspectOf(const UserConfiguration& user, const OutputDescription& output, float targetAspect) {
    constexpr float console = WorkloadConfiguration::consoleAspect;
    switch (user.extAspectRatio) {
    case UserConfiguration::AspectRatio::Expand:
        return 1.0f;
    case UserConfiguration::AspectRatio::Manual: {
        if (output.swapChainWidth == 0 || output.swapChainHeight == 0) {
            return 0.0f;
        }
        // The result is the share of the extra width that the extended aspect may use. If the
        // target is 0.4 wider than the console and the wanted aspect 0.2 wider, it is 0.5; a
        // target no wider than the console gives 0.
        const float wanted = static_cast<float>(user.extAspectTarget) - console;
        const float available = targetAspect - console;
        if (!(wanted > 0.0f) || !(available > 0.0f)) {
            return 0.0f;
        }
        return std::clamp(wanted / available, 0.0f, 1.0f);
    }
    default:
        return 0.0f;
    }
}

float resolutionScaleOf(const UserConfiguration& user, const OutputDescription& output) {
    switch (user.resolution) {
    case UserConfiguration::Resolution::Manual:
        return static_cast<float>(user.resolutionMultiplier);
    case UserConfiguration::Resolution::WindowIntegerScale:
        // The console's 240 lines fit the window this many whole times, rounded up.
        return output.swapChainHeight == 0 ? 1.0f
                                           : static_cast<float>(std::max(1u, (output.swapChainHeight + 239) / 240));
    default:
        return 1.0f;
    }
}

std::uint32_t targetRateOf(const UserConfiguration& user, const OutputDescription& output) {
    switch (user.refreshRate) {
    case UserConfiguration::RefreshRate::Manual: {
        const auto wanted = static_cast<std::uint32_t>(std::max(0, user.refreshRateTarget));
        const std::uint32_t display = output.displayRefreshRate;
        // A manual rate is capped by a known display rate: 144 on a 60 Hz display gives 60, while
        // an unknown display leaves 144.
        return display != 0 && display < wanted ? display : wanted;
    }
    case UserConfiguration::RefreshRate::Display:
        return output.displayRefreshRate;
    default:
        return 0;
    }
}

} // namespace

void computeWorkloadConfiguration(const UserConfiguration& user, const EnhancementConfiguration& enhancement,
                                  const EmulatorConfiguration& emulator, const OutputDescription& output,
                                  WorkloadConfiguration& snapshot) {
    snapshot.baseAspect = WorkloadConfiguration::consoleAspect;
    snapshot.targetAspect = targetAspectOf(user, output);
    snapshot.extendedAspectPercentage = extendedAspectOf(user, output, snapshot.targetAspect);
    snapshot.aspectScale = snapshot.targetAspect / snapshot.baseAspect;
    const float scale = resolutionScaleOf(user, output);
    // Only the horizontal scale carries the aspect. With a target 1.5 times as wide as the
    // console's and a scale of 2, x is 3 and y is 2.
    snapshot.resolutionScale = {snapshot.aspectScale * scale, scale, 0.0f, 0.0f};
    snapshot.downsampleMultiplier = static_cast<std::uint32_t>(std::max(1, user.downsampleMultiplier));
    snapshot.targetRate = targetRateOf(user, output);
    snapshot.fixRectLR = enhancement.rectFixLRWithScissor;
    snapshot.postBlendNoise = emulator.ditherPostBlendNoise;
    snapshot.postBlendNoiseNegative = emulator.ditherPostBlendNoiseNegative;
}

} // namespace Vaelo
