#pragma once

// The GPU device as the renderer sees it, whatever graphics API lies underneath.

#include <cstdint>

namespace Vaelo {

// Texel and target formats, numbered as every back end translates them.
enum class RenderFormat : std::uint32_t {
    UNKNOWN = 0,
    R16G16B16A16_UNORM = 11,
    R8G8B8A8_UNORM = 20,
    B8G8R8A8_UNORM = 24,
    D32_FLOAT = 32,
    D16_UNORM = 43,
};

// A set of sample counts: the bit whose value is n stands for n samples.
using RenderSampleCounts = std::uint32_t;

enum RenderSampleCount : RenderSampleCounts {
    COUNT_1 = 0x1,
    COUNT_2 = 0x2,
    COUNT_4 = 0x4,
    COUNT_8 = 0x8,
    COUNT_16 = 0x10,
    COUNT_32 = 0x20,
    COUNT_64 = 0x40,
};

struct RenderDeviceCapabilities {
    bool raytracing = false;
    // Ray-tracing pipelines can be extended after creation.
    bool raytracingStateUpdate = false;
    // Programmable sample positions.
    bool sampleLocations = false;
    bool descriptorIndexing = false;
    bool scalarBlockLayout = false;
    bool presentWait = false;
    bool displayTiming = false;
    // Texels per side.
    std::uint64_t maxTextureSize = 0;
    // More than 512 MiB of dedicated video memory.
    bool preferHDR = false;
};

class RenderDevice {
public:
    virtual ~RenderDevice() = default;

    virtual const RenderDeviceCapabilities& getCapabilities() const = 0;
    // The sample counts with which `format` can be a render or depth target.
    virtual RenderSampleCounts getSampleCountsSupported(RenderFormat format) const = 0;
};

} // namespace Vaelo
