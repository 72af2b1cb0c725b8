#pragma once

// The description of a 2D texture of one mip level, as every render target, downsampled copy,
// dummy and change image of the frame pipeline is made.

#include <cstdint>

#include "vaelo/render_device.h"

namespace Vaelo {

inline RenderTextureDesc textureDesc2D(std::uint32_t width, std::uint32_t height,
                                       const RenderMultisampling& multisampling, RenderFormat format,
                                       const RenderClearValue* clearValue, RenderTextureFlags flags, bool committed) {
    RenderTextureDesc desc;
    desc.dimension = RenderTextureDimension::TEXTURE_2D;
    desc.width = width;
    desc.height = height;
    desc.depth = 1;
    desc.mipLevels = 1;
    desc.multisampling = multisampling;
    desc.format = format;
    desc.textureArrangement = RenderTextureArrangement::UNKNOWN;
    desc.optimizedClearValue = clearValue;
    desc.flags = flags;
    desc.committed = committed;
    return desc;
}

} // namespace Vaelo
