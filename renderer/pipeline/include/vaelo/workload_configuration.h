#pragma once

// The snapshot of the user's renderer settings that the "Vaelo Workload" thread takes at the
// start of every workload, so that one workload is drawn with one set of them.

#include <cstdint>

#include "vaelo/user_configuration.h"
#include "vaelo/vector_math.h"

namespace Vaelo {

struct WorkloadConfiguration {
    // The console's 4:3 as single precision.
    static constexpr float consoleAspect = 4.0f / 3.0f;

    // x and y; the other two lanes stay 0.
    float4 resolutionScale = {1.0f, 1.0f, 0.0f, 0.0f};
    std::uint32_t downsampleMultiplier = 1;
    float baseAspect = consoleAspect;
    float targetAspect = consoleAspect;
    // targetAspect / baseAspect.
    float aspectScale = 1.0f;
    // 0 to 1: how far extended-GBI origins move toward the target aspect.
    float extendedAspectPercentage = 0.0f;
    // Display frames per second wanted; 0 when no frames are interpolated.
    std::uint32_t targetRate = 0;
    // "Fix LR with Scissor", "Post Blend Noise" and "Post Blend Noise Negative".
    bool fixRectLR = false;
    bool postBlendNoise = false;
    bool postBlendNoiseNegative = false;
};

// What the snapshot is computed from: the configuration copies and what the present side knows
// of the output (0 where it does not know yet).
struct OutputDescription {
    std::uint32_t swapChainWidth = 0;
    std::uint32_t swapChainHeight = 0;
    std::uint32_t displayRefreshRate = 0;
};

// Fills every field of `snapshot` from the settings.
void computeWorkloadConfiguration(const UserConfiguration& user, const EnhancementConfiguration& enhancement,
                                  const EmulatorConfiguration& emulator, const OutputDescription& output,
                                  WorkloadConfiguration& snapshot);

} // namespace Vaelo
