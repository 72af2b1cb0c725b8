/*
 * Turns the renderer's descriptions of buffers, textures, heaps, samplers and views into the plain
 * numbers Direct3D 12 expects, without calling the API itself. The functions share no state, so
 * they can be called in whatever order suits the caller. Formats go through renderFormatToDXGI,
 * and enum values without a case of their own fall to a default, such as an unknown dimension,
 * instead of raising an error. The framebuffer planner works a step later, on attachments whose
 * views already have their slots in a heap.
 */
#include "vaelo/d3d12_resource_desc.h"

#include "vaelo/d3d12_values.h"

namespace Vaelo {

// Direct3D 12 requires a buffer to have an unknown format and a row-major layout, with its size in
// bytes as the width. Fields not set here, such as the height, keep the defaults of
// D3D12ResourceValues.
D3D12ResourceValues d3d12BufferResource(const RenderBufferDesc& desc) {
    D3D12ResourceValues resource;
    resource.dimension = D3D12Value::ResourceDimensionBuffer;
    resource.width = desc.size;
    resource.format = renderFormatToDXGI(RenderFormat::UNKNOWN);
    resource.layout = D3D12Value::TextureLayoutRowMajor;
    constexpr RenderBufferFlags shaderWritten = RenderBufferFlag::ACCELERATION_STRUCTURE |
                                                RenderBufferFlag::UNORDERED_ACCESS |
                                                RenderBufferFlag::UNORDERED_ACCESS_BARRIERS;
    // One of the three flags is enough. Acceleration structures count as shader-written because
    // Direct3D 12 demands unordered access on the buffers that hold them.
    resource.flags =
        (desc.flags & shaderWritten) != 0 ? D3D12Value::ResourceFlagAllowUnorderedAccess : D3D12Value::ResourceFlagNone;
    return resource;
}

// The state follows from the heap: Direct3D 12 wants upload buffers created in generic read and
// readback buffers in copy destination. A buffer for acceleration structures has to be created in
// its own state, since no later barrier can move it there.
std::uint32_t d3d12BufferInitialState(const RenderBufferDesc& desc) {
    std::uint32_t state = (desc.flags & RenderBufferFlag::ACCELERATION_STRUCTURE) != 0
                              ? D3D12Value::ResourceStateRaytracingAccelerationStructure
                              : D3D12Value::ResourceStateCommon;
    if (desc.heapType == RenderHeapType::UPLOAD) {
        state |= D3D12Value::ResourceStateGenericRead;
    } else if (desc.heapType == RenderHeapType::READBACK) {
        state |= D3D12Value::ResourceStateCopyDest;
    }
    return state;
}

D3D12ResourceValues d3d12TextureResource(const RenderTextureDesc& desc) {
    D3D12ResourceValues resource;
    switch (desc.dimension) {
    case RenderTextureDimension::TEXTURE_1D:
        resource.dimension = D3D12Value::ResourceDimensionTexture1D;
        break;
    case RenderTextureDimension::TEXTURE_2D:
        resource.dimension = D3D12Value::ResourceDimensionTexture2D;
        break;
    case RenderTextureDimension::TEXTURE_3D:
        resource.dimension = D3D12Value::ResourceDimensionTexture3D;
        break;
    default:
        resource.dimension = D3D12Value::ResourceDimensionUnknown;
        break;
    }
    resource.width = desc.width;
    resource.height = desc.height;
    // Direct3D 12 uses this one field for the depth of a 3D texture and for the number of array
    // layers of a 1D or 2D one, so a plain 2D texture needs a depth of 1 here.
    resource.depthOrArraySize = desc.depth;
    resource.mipLevels = desc.mipLevels;
    resource.format = renderFormatToDXGI(desc.format);
    resource.sampleCount = desc.multisampling.sampleCount;
    // An unknown layout leaves the arrangement of the texels to the driver.
    resource.layout = desc.textureArrangement == RenderTextureArrangement::ROW_MAJOR ? D3D12Value::TextureLayoutRowMajor
                                                                                     : D3D12Value::TextureLayoutUnknown;
    // Storage (0x4) is a Vulkan notion; Direct3D 12 shader writes need unordered access (0x8).
    resource.flags = D3D12Value::ResourceFlagNone;
    // The flags add up, so a texture that is both a render target and open to unordered access
    // gets both bits. They must be right at creation, as Direct3D 12 refuses a view whose flag the
    // resource lacks.
    if ((desc.flags & RenderTextureFlag::RENDER_TARGET) != 0) {
        resource.flags |= D3D12Value::ResourceFlagAllowRenderTarget;
    }
    if ((desc.flags & RenderTextureFlag::DEPTH_TARGET) != 0) {
        resource.flags |= D3D12Value::ResourceFlagAllowDepthStencil;
    }
    if ((desc.flags & RenderTextureFlag::UNORDERED_ACCESS) != 0) {
        resource.flags |= D3D12Value::ResourceFlagAllowUnorderedAccess;
    }
    return resource;
}

std::uint32_t d3d12HeapType(RenderHeapType heapType) {
    switch (heapType) {
    case RenderHeapType::READBACK:
        return D3D12Value::HeapTypeReadback;
    case RenderHeapType::UPLOAD:
        return D3D12Value::HeapTypeUpload;
    default:
        return D3D12Value::HeapTypeDefault;
    }
}

std::uint32_t d3d12PoolHeapFlags(const RenderPoolDesc& desc) {
    return desc.allowOnlyBuffers ? D3D12Value::HeapFlagAllowOnlyBuffers : D3D12Value::HeapFlagNone;
}

// Lists the depth formats by name; a depth format added to RenderFormat has to be added here as
// well.
bool d3d12ClearsDepth(RenderFormat format) {
    return format == RenderFormat::D32_FLOAT || format == RenderFormat::D16_UNORM;
}

// The view's dimension must agree with how the texture was created: 4 samples give the
// multisampled 2D dimension, while 0 or 1 give the plain one.
D3D12TargetView d3d12RenderTargetView(const RenderTextureDesc& desc) {
    D3D12TargetView view;
    view.format = renderFormatToDXGI(desc.format);
    switch (desc.dimension) {
    case RenderTextureDimension::TEXTURE_1D:
        view.dimension = D3D12Value::RtvDimensionTexture1D;
        break;
    case RenderTextureDimension::TEXTURE_2D:
        view.dimension = desc.multisampling.sampleCount >= 2 ? D3D12Value::RtvDimensionTexture2DMS
                                                             : D3D12Value::RtvDimensionTexture2D;
        break;
    case RenderTextureDimension::TEXTURE_3D:
        view.dimension = D3D12Value::RtvDimensionTexture3D;
        break;
    default:
        view.dimension = D3D12Value::RtvDimensionUnknown;
        break;
    }
    return view;
}

// A 3D texture ends up with the unknown dimension, because Direct3D 12 has no depth view of a
// volume. The read-only flag allows depth testing while shaders read the same texture.
D3D12TargetView d3d12DepthStencilView(const RenderTextureDesc& desc, bool readOnly) {
    D3D12TargetView view;
    view.format = renderFormatToDXGI(desc.format);
    switch (desc.dimension) {
    case RenderTextureDimension::TEXTURE_1D:
        view.dimension = D3D12Value::DsvDimensionTexture1D;
        break;
    case RenderTextureDimension::TEXTURE_2D:
        view.dimension = desc.multisampling.sampleCount >= 2 ? D3D12Value::DsvDimensionTexture2DMS
                                                             : D3D12Value::DsvDimensionTexture2D;
        break;
    default:
        view.dimension = D3D12Value::DsvDimensionUnknown;
        break;
    }
    view.flags = readOnly ? D3D12Value::DsvFlagReadOnlyDepth : D3D12Value::DsvFlagNone;
    return view;
}

// Finds the heap slot of each attachment and the size of the framebuffer. The size comes from the
// first colour attachment, or from the depth attachment when there are no colours, even if that
// attachment has no view to bind.
D3D12FramebufferTargets planD3D12Framebuffer(std::span<const D3D12FramebufferAttachment> colors,
                                             const D3D12FramebufferAttachment* depth, bool depthReadOnly) {
    D3D12FramebufferTargets targets;
    // A texture made without the matching target flag, or whose views found no room in the
    // heap, has no view to bind: its slot would belong to another texture.
    for (const D3D12FramebufferAttachment& color : colors) {
        const bool hasView = color.targets.heap == D3D12TargetHeap::RenderTargets && color.targets.count >= 1;
        // A missing view still takes an entry, so that colorSlots[i] stays matched to colors[i].
        targets.colorSlots.push_back(hasView ? color.targets.offset : D3D12FramebufferTargets::NoSlot);
    }
    if (!colors.empty()) {
        targets.width = colors.front().width;
        targets.height = colors.front().height;
    }
    if (depth != nullptr) {
        // A depth texture holds two neighbouring slots, the writable view first and the read-only
        // one after it. With an offset of 6, depthReadOnly selects slot 7 and otherwise slot 6 is
        // used.
        if (depth->targets.heap == D3D12TargetHeap::DepthStencils && depth->targets.count >= 2) {
            targets.depthSlot = depth->targets.offset + (depthReadOnly ? 1 : 0);
        }
        if (colors.empty()) {
            targets.width = depth->width;
            targets.height = depth->height;
        }
    }
    return targets;
}

D3D12SamplerValues encodeD3D12Sampler(const RenderSamplerDesc& desc) {
    D3D12SamplerValues sampler;
    // Anisotropic filtering replaces the three separate filters, while comparison is a further bit
    // on top of either choice. Point filtering adds no bit, so linear min and mag with a point mip
    // set two bits.
    if (desc.anisotropyEnabled) {
        sampler.filter = D3D12Value::FilterAnisotropic;
    } else {
        if (desc.minFilter == RenderFilter::LINEAR) {
            sampler.filter |= D3D12Value::FilterMinLinear;
        }
        if (desc.magFilter == RenderFilter::LINEAR) {
            sampler.filter |= D3D12Value::FilterMagLinear;
        }
        if (desc.mipmapMode == RenderMipmapMode::LINEAR) {
            sampler.filter |= D3D12Value::FilterMipLinear;
        }
    }
    if (desc.comparisonEnabled) {
        sampler.filter |= D3D12Value::FilterComparison;
    }
    // Mirror, clamp, border and mirror once carry the API's numbers; anything else wraps.
    const auto addressMode = [](RenderTextureAddressMode mode) {
        const auto value = static_cast<std::uint32_t>(mode);
        return value >= 2 && value <= 5 ? value : D3D12Value::AddressModeWrap;
    };
    sampler.addressU = addressMode(desc.addressU);
    sampler.addressV = addressMode(desc.addressV);
    sampler.addressW = addressMode(desc.addressW);
    sampler.mipLODBias = desc.mipLODBias;
    sampler.maxAnisotropy = desc.anisotropyEnabled ? desc.maxAnisotropy : 1;
    sampler.comparisonFunc = d3d12ComparisonFunc(desc.comparisonFunc);
    switch (desc.borderColor) {
    case RenderBorderColor::OPAQUE_WHITE:
        sampler.borderColor[0] = sampler.borderColor[1] = sampler.borderColor[2] = sampler.borderColor[3] = 1.0f;
        break;
    case RenderBorderColor::OPAQUE_BLACK:
        // Opaque black writes alpha alone and leaves red, green and blue at the struct's defaults;
        // the default case leaves all four.
        sampler.borderColor[3] = 1.0f;
        break;
    default:
        break;
    }
    sampler.minLOD = desc.minLOD;
    sampler.maxLOD = desc.maxLOD;
    return sampler;
}

// Values 2 to 8 pass through as Direct3D 12's own numbers, so 4 stays 4. Anything outside them,
// such as 0 or 9, becomes Never.
std::uint32_t d3d12ComparisonFunc(RenderComparisonFunction function) {
    const auto value = static_cast<std::uint32_t>(function);
    return value >= 2 && value <= 8 ? value : D3D12Value::ComparisonNever;
}

// Packs four source selectors into one word, red in the lowest bits. With Direct3D 12's shift of
// 3, the identity mapping gives 0 + (1 << 3) + (2 << 6) + (3 << 9) = 1672, and the bit that is
// always set brings it to 5768.
std::uint32_t d3d12ComponentMapping(const RenderComponentMapping& mapping) {
    const RenderSwizzle swizzles[4] = {mapping.r, mapping.g, mapping.b, mapping.a};
    std::uint32_t encoded = D3D12Value::ComponentMappingAlwaysSetBit;
    for (std::uint32_t component = 0; component < 4; ++component) {
        std::uint32_t source;
        switch (swizzles[component]) {
        case RenderSwizzle::ZERO:
            source = D3D12Value::ComponentMappingForceValue0;
            break;
        case RenderSwizzle::ONE:
            source = D3D12Value::ComponentMappingForceValue1;
            break;
        case RenderSwizzle::R:
        case RenderSwizzle::G:
        case RenderSwizzle::B:
        case RenderSwizzle::A:
            // Relies on R, G, B and A having consecutive values in RenderSwizzle: B lies 2 past R
            // and so selects memory component 2.
            source = D3D12Value::ComponentMappingFromMemory0 + static_cast<std::uint32_t>(swizzles[component]) -
                     static_cast<std::uint32_t>(RenderSwizzle::R);
            break;
        default:
            // Other swizzles mean identity: the green output, component 1, reads memory component
            // 1.
            source = D3D12Value::ComponentMappingFromMemory0 + component;
            break;
        }
        encoded |= source << (D3D12Value::ComponentMappingShift * component);
    }
    return encoded;
}

// Direct3D 12 does not accept D32_FLOAT for shader reads, so such a texture is viewed as
// R32_FLOAT, which is 41 instead of 40 in the format table.
std::uint32_t d3d12TextureViewFormat(RenderFormat format) {
    return renderFormatToDXGI(format == RenderFormat::D32_FLOAT ? RenderFormat::R32_FLOAT : format);
}

} // namespace Vaelo
