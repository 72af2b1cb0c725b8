#pragma once

// The Vulkan values of the render interface's enumerations and flag sets. Each function maps
// the values the interface defines; any other value yields the Vulkan type's MAX_ENUM value
// (0x7FFFFFFF), which Vulkan rejects, unless its comment says otherwise.

#include <volk.h>

#include "vaelo/render_types.h"

namespace Vaelo {

// Typeless formats take their float, UNORM or block-UNORM sibling; UNKNOWN and codes past the
// table give VK_FORMAT_UNDEFINED.
VkFormat toVkFormat(RenderFormat format);
VkDescriptorType toVkDescriptorType(RenderDescriptorRangeType type);
// UNKNOWN and values past PRESENT give VK_IMAGE_LAYOUT_UNDEFINED.
VkImageLayout toVkImageLayout(RenderTextureLayout layout);

VkFilter toVkFilter(RenderFilter filter);
VkSamplerMipmapMode toVkSamplerMipmapMode(RenderMipmapMode mode);
VkSamplerAddressMode toVkSamplerAddressMode(RenderTextureAddressMode mode);
VkCompareOp toVkCompareOp(RenderComparisonFunction function);
VkBorderColor toVkBorderColor(RenderBorderColor color);

VkImageType toVkImageType(RenderTextureDimension dimension);
VkImageViewType toVkImageViewType(RenderTextureDimension dimension);
// The value passes through: UNKNOWN is OPTIMAL and ROW_MAJOR is LINEAR.
VkImageTiling toVkImageTiling(RenderTextureArrangement arrangement);
// Values past A give IDENTITY.
VkComponentSwizzle toVkComponentSwizzle(RenderSwizzle swizzle);
VkAccelerationStructureTypeKHR toVkAccelerationStructureType(RenderAccelerationStructureType type);

VkVertexInputRate toVkVertexInputRate(RenderInputSlotClassification classification);
VkPrimitiveTopology toVkPrimitiveTopology(RenderPrimitiveTopology topology);
VkCullModeFlags toVkCullMode(RenderCullMode mode);
VkBlendFactor toVkBlendFactor(RenderBlend blend);
VkBlendOp toVkBlendOp(RenderBlendOperation operation);
VkLogicOp toVkLogicOp(RenderLogicOperation operation);
// R32_UINT, R16_UINT and R8_UINT; VK_INDEX_TYPE_MAX_ENUM for any other format.
VkIndexType toVkIndexType(RenderFormat format);
// One stage bit; 0 for values outside the table.
VkShaderStageFlagBits toVkShaderStage(RenderRaytracingShaderType type);

// Each interface bit on its own; bits without a Vulkan stage are dropped.
VkShaderStageFlags toVkShaderStageFlags(RenderShaderStageFlags flags);
// The usage the buffer's flags ask for.
VkBufferUsageFlags toVkBufferUsage(RenderBufferFlags flags);
// The transfer usage a buffer gets from its heap: default memory is copied both ways, upload
// memory is a copy source, readback memory a copy destination.
VkBufferUsageFlags toVkBufferTransferUsage(RenderHeapType heapType);
// Every texture can be copied and sampled; targets and storage add their attachment usage.
VkImageUsageFlags toVkImageUsage(RenderTextureFlags flags);

} // namespace Vaelo
