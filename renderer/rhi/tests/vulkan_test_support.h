#pragma once

// Helpers of the Vulkan tests: texture descriptions, and a way to watch or refuse one of
// the loader's entry points.

#include <cstdint>

#include "vaelo/render_types.h"

namespace Vaelo::testing {

inline RenderTextureDesc textureDesc(RenderTextureDimension dimension, std::uint32_t width, std::uint32_t height,
                                     std::uint16_t depth, std::uint16_t mipLevels, RenderFormat format,
                                     RenderTextureFlags flags = RenderTextureFlag::NONE,
                                     std::uint32_t sampleCount = 1) {
    RenderTextureDesc desc;
    desc.dimension = dimension;
    desc.width = width;
    desc.height = height;
    desc.depth = depth;
    desc.mipLevels = mipLevels;
    desc.format = format;
    desc.flags = flags;
    desc.multisampling.sampleCount = sampleCount;
    return desc;
}

// Blending off, every channel written: what a pipeline drawing opaque colour asks for.
inline RenderBlendDesc opaqueBlend() {
    return {false,
            RenderBlend::ONE,
            RenderBlend::ZERO,
            RenderBlendOperation::ADD,
            RenderBlend::ONE,
            RenderBlend::ZERO,
            RenderBlendOperation::ADD,
            0xF};
}

// The layout of the test compute shader: one storage buffer in set 0, and two words of push
// constants.
struct ComputeLayout {
    RenderDescriptorRange range = {RenderDescriptorRangeType::READ_WRITE_STRUCTURED_BUFFER, 1, 0, nullptr};
    RenderDescriptorSetDesc setDesc = {&range, 1, false, 0};
    RenderPushConstantRange pushConstants = {0, 0, 0, 8, RenderShaderStageFlag::COMPUTE};
    RenderPipelineLayoutDesc desc;

    ComputeLayout() {
        desc.pushConstantRanges = &pushConstants;
        desc.pushConstantRangesCount = 1;
        desc.descriptorSetDescs = &setDesc;
        desc.descriptorSetDescsCount = 1;
    }
    ComputeLayout(const ComputeLayout&) = delete;
    ComputeLayout& operator=(const ComputeLayout&) = delete;
};

// Replaces one of the loader's entry points for the life of the object; `driver`, when given,
// receives the entry point replaced, for the replacement to pass calls on.
template <typename Function> class EntryPointSwap {
public:
    EntryPointSwap(Function& slot, Function replacement, Function* driver = nullptr) : slot_(slot), saved_(slot) {
        if (driver != nullptr) {
            *driver = saved_;
        }
        slot_ = replacement;
    }
    ~EntryPointSwap() { slot_ = saved_; }
    EntryPointSwap(const EntryPointSwap&) = delete;
    EntryPointSwap& operator=(const EntryPointSwap&) = delete;

private:
    Function& slot_;
    Function saved_;
};

} // namespace Vaelo::testing
