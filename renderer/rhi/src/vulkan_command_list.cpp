/*
 * Records rendering commands into one Vulkan command buffer. Recording runs from begin() to end(),
 * and in between the list remembers the framebuffer and the three pipeline layouts it was given. A
 * render pass is opened late, by the first draw or clear that needs it, and closed by barriers,
 * copies, resolves, acceleration structure builds, a framebuffer change or end(). Each texture and
 * buffer carries its last layout or stages, which barriers() updates and the copies read back.
 * Calls with null or unusable resources are mostly skipped without an error.
 */
#include "vaelo/vulkan_command_list.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "platform/thread_exit.h"
#include "vaelo/vulkan_command_queue.h"
#include "vaelo/vulkan_descriptor_set.h"
#include "vaelo/vulkan_framebuffer.h"
#include "vaelo/vulkan_interface.h"
#include "vaelo/vulkan_pipeline.h"
#include "vaelo/vulkan_raytracing.h"
#include "vaelo/vulkan_resources.h"
#include "vaelo/vulkan_translation.h"
#include "vulkan_failure.h"

namespace Vaelo {

namespace {

// What recording hands Vulkan, kept per thread and emptied at each use.
struct RecordingScratch {
    std::vector<VkBufferMemoryBarrier> bufferBarriers;
    std::vector<VkImageMemoryBarrier> imageBarriers;
    // Runs in parallel with vertexOffsets: entry i of both describes the same vertex buffer.
    std::vector<VkBuffer> vertexBuffers;
    std::vector<VkDeviceSize> vertexOffsets;
    std::vector<VkViewport> viewports;
    std::vector<VkRect2D> scissors;
    std::vector<VkClearRect> clearRects;
    std::vector<VkImageCopy> imageCopies;
    std::vector<VkAccelerationStructureBuildRangeInfoKHR> buildRanges;
};

// The vectors keep their capacity between calls, so steady recording stops allocating. What they
// hold is valid until the same thread next uses the same vector, which is long enough for Vulkan,
// as it reads the arrays during the call.
RecordingScratch& recordingScratch() {
    return platform::thread_object<RecordingScratch>();
}

// These three masks narrow a push constant range to the stages of the bind point that the caller
// is setting.
constexpr VkShaderStageFlags ComputeStages = VK_SHADER_STAGE_COMPUTE_BIT;
constexpr VkShaderStageFlags GraphicsStages = VK_SHADER_STAGE_ALL_GRAPHICS;
constexpr VkShaderStageFlags RaytracingStages = VK_SHADER_STAGE_RAYGEN_BIT_KHR | VK_SHADER_STAGE_ANY_HIT_BIT_KHR |
                                                VK_SHADER_STAGE_CLOSEST_HIT_BIT_KHR | VK_SHADER_STAGE_MISS_BIT_KHR |
                                                VK_SHADER_STAGE_INTERSECTION_BIT_KHR | VK_SHADER_STAGE_CALLABLE_BIT_KHR;

// The generic memory bits are valid with every pipeline stage, so barriers need no access flags
// worked out per stage.
constexpr VkAccessFlags AllMemoryAccess = VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT;

const VulkanBuffer* bufferOf(const RenderBuffer* buffer) {
    return static_cast<const VulkanBuffer*>(buffer);
}

const VulkanTexture* textureOf(const RenderTexture* texture) {
    return static_cast<const VulkanTexture*>(texture);
}

// The aspect follows the flag the texture was created with, not its format, and stencil is not
// covered.
VkImageAspectFlags aspectOfTexture(const VulkanTexture& texture) {
    return (texture.desc.flags & RenderTextureFlag::DEPTH_TARGET) != 0 ? VK_IMAGE_ASPECT_DEPTH_BIT
                                                                       : VK_IMAGE_ASPECT_COLOR_BIT;
}

// Addresses one mip level of array layer 0.
VkImageSubresourceLayers layersOf(const VulkanTexture& texture, std::uint32_t mipLevel) {
    return {aspectOfTexture(texture), mipLevel, 0, 1};
}

// The layout set by the last barrier recorded for the texture. Commands that pass it to Vulkan
// depend on the caller having moved the texture to a suitable layout first.
VkImageLayout layoutOf(const VulkanTexture& texture) {
    return toVkImageLayout(texture.textureLayout);
}

// Works as a range check because the BC formats sit next to each other in RenderFormat, from
// BC1_TYPELESS to BC7_UNORM_SRGB. A new format placed between them would count as compressed.
bool isBlockCompressed(RenderFormat format) {
    return format >= RenderFormat::BC1_TYPELESS && format <= RenderFormat::BC7_UNORM_SRGB;
}

// Blocks are 4 texels wide and high: 5 becomes 8, while 8 and 0 stay as they are.
std::uint32_t roundUpToBlock(std::uint32_t value) {
    return (value + 3) / 4 * 4;
}

// Each level halves the size, rounding down, but no side shrinks below one texel: 64 at level 7
// would be 0 and becomes 1.
std::uint32_t mipSize(std::uint32_t size, std::uint32_t level) {
    return std::max(size >> level, 1u);
}

// Right and bottom are exclusive, so 10 to 30 is 20 wide. The differences are turned into unsigned
// numbers, so right must not be less than left, nor bottom less than top.
VkRect2D rectOf(const RenderRect& rect) {
    return {{rect.left, rect.top},
            {static_cast<std::uint32_t>(rect.right - rect.left), static_cast<std::uint32_t>(rect.bottom - rect.top)}};
}

// A footprint of a buffer as Vulkan's buffer side of a buffer-image copy: rows and heights of
// block-compressed textures are whole blocks.
VkBufferImageCopy footprintCopy(const RenderTextureCopyLocation& footprint, const VulkanTexture& texture,
                                std::uint32_t mipLevel, VkOffset3D imageOffset) {
    const bool blocks = isBlockCompressed(texture.desc.format);
    VkBufferImageCopy region = {};
    region.bufferOffset = footprint.offset;
    // Vulkan counts the row length in texels, not bytes, and wants a multiple of the block size
    // for compressed formats: a row of 10 texels becomes 12.
    region.bufferRowLength = blocks ? roundUpToBlock(footprint.rowWidth) : footprint.rowWidth;
    region.bufferImageHeight = blocks ? roundUpToBlock(footprint.height) : footprint.height;
    region.imageSubresource = layersOf(texture, mipLevel);
    region.imageOffset = imageOffset;
    // The extent is the footprint's own size and is not rounded up, since Vulkan lets a partial
    // block stand at the edge of the image.
    region.imageExtent = {footprint.width, footprint.height, footprint.depth};
    return region;
}

// False for a null pointer and for a buffer object whose Vulkan handle is null; callers test this
// before they follow the pointer.
bool usableBuffer(const RenderBuffer* buffer) {
    return buffer != nullptr && bufferOf(buffer)->buffer != VK_NULL_HANDLE;
}

bool usableTexture(const RenderTexture* texture) {
    return texture != nullptr && textureOf(texture)->image != VK_NULL_HANDLE;
}

} // namespace

// Widens the three coarse stage groups into Vulkan's stage bits. No group at all gives 0, which
// Vulkan's original barrier command does not accept as a stage mask, so barriers() adds a stage of
// its own on both sides.
VkPipelineStageFlags toVkPipelineStages(RenderBarrierStages stages, bool raytracing) {
    VkPipelineStageFlags flags = 0;
    if ((stages & RenderBarrierStage::GRAPHICS) != 0) {
        flags |= VK_PIPELINE_STAGE_DRAW_INDIRECT_BIT | VK_PIPELINE_STAGE_VERTEX_INPUT_BIT |
                 VK_PIPELINE_STAGE_VERTEX_SHADER_BIT | VK_PIPELINE_STAGE_GEOMETRY_SHADER_BIT |
                 VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT | VK_PIPELINE_STAGE_EARLY_FRAGMENT_TESTS_BIT |
                 VK_PIPELINE_STAGE_LATE_FRAGMENT_TESTS_BIT | VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
    }
    if ((stages & RenderBarrierStage::COMPUTE) != 0) {
        flags |= VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT;
        // The ray tracing bits may be named only when the feature is enabled on the device, hence
        // the flag. Ray dispatches and acceleration structure builds are counted as compute work.
        if (raytracing) {
            flags |=
                VK_PIPELINE_STAGE_RAY_TRACING_SHADER_BIT_KHR | VK_PIPELINE_STAGE_ACCELERATION_STRUCTURE_BUILD_BIT_KHR;
        }
    }
    if ((stages & RenderBarrierStage::COPY) != 0) {
        // The host stage is included so that copies are also ordered against reads and writes by
        // the CPU.
        flags |= VK_PIPELINE_STAGE_TRANSFER_BIT | VK_PIPELINE_STAGE_HOST_BIT;
    }
    return flags;
}

// Creates a command pool for this list alone, in the queue family that fits the type, and one
// primary command buffer from it. A failure is printed and leaves a null handle, which begin(),
// end() and the destructor check for.
VulkanCommandList::VulkanCommandList(VulkanCommandQueue* queue, RenderCommandListType type)
    : device(queue->device), type(type) {
    VkCommandPoolCreateInfo poolInfo =
        vulkanStruct<VkCommandPoolCreateInfo>(VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO);
    // Without this flag the command buffer could not be reset on its own, as begin() does before
    // each recording.
    poolInfo.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
    poolInfo.queueFamilyIndex = vulkanFamilyIndexOf(*device, type);
    VkResult result = vkCreateCommandPool(device->device, &poolInfo, nullptr, &commandPool);
    if (result != VK_SUCCESS) {
        printVulkanFailure("vkCreateCommandPool", result);
        commandPool = VK_NULL_HANDLE;
        return;
    }
    VkCommandBufferAllocateInfo bufferInfo =
        vulkanStruct<VkCommandBufferAllocateInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO);
    bufferInfo.commandPool = commandPool;
    bufferInfo.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    bufferInfo.commandBufferCount = 1;
    result = vkAllocateCommandBuffers(device->device, &bufferInfo, &commandBuffer);
    if (result != VK_SUCCESS) {
        printVulkanFailure("vkAllocateCommandBuffers", result);
        commandBuffer = VK_NULL_HANDLE;
    }
}

// The command buffer belongs to the pool, so it is freed while the pool still exists. Vulkan
// requires that the GPU has finished with the buffer by then.
VulkanCommandList::~VulkanCommandList() {
    if (commandBuffer != VK_NULL_HANDLE) {
        vkFreeCommandBuffers(device->device, commandPool, 1, &commandBuffer);
    }
    if (commandPool != VK_NULL_HANDLE) {
        vkDestroyCommandPool(device->device, commandPool, nullptr);
    }
}

// Drops what was recorded before and starts afresh. The GPU must be done with the previous
// recording, because Vulkan forbids resetting a command buffer that is still pending.
void VulkanCommandList::begin() {
    if (commandBuffer == VK_NULL_HANDLE) {
        return;
    }
    vkResetCommandBuffer(commandBuffer, 0);
    const VkCommandBufferBeginInfo info =
        vulkanStruct<VkCommandBufferBeginInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO);
    const VkResult result = vkBeginCommandBuffer(commandBuffer, &info);
    if (result != VK_SUCCESS) {
        printVulkanFailure("vkBeginCommandBuffer", result);
    }
}

void VulkanCommandList::end() {
    if (commandBuffer == VK_NULL_HANDLE) {
        return;
    }
    // Vulkan does not allow a command buffer to end inside a render pass, so a pass left open by
    // the last draw is closed first.
    endActiveRenderPass();
    const VkResult result = vkEndCommandBuffer(commandBuffer);
    if (result != VK_SUCCESS) {
        printVulkanFailure("vkEndCommandBuffer", result);
        return;
    }
    forgetRememberedBindings();
}

// Moves resources to the given stages, and textures to a new layout too. The previous stages and
// layout come from the resource objects, which are updated while recording and not when the GPU
// runs. Lists that touch the same resource must therefore be recorded in the order they are
// submitted.
void VulkanCommandList::barriers(RenderBarrierStages stages, const RenderBufferBarrier* bufferBarriers,
                                 std::uint32_t bufferBarrierCount, const RenderTextureBarrier* textureBarriers,
                                 std::uint32_t textureBarrierCount) {
    // A null array counts as empty whatever its count says, so the loops below cannot read through
    // it.
    if (bufferBarriers == nullptr) {
        bufferBarrierCount = 0;
    }
    if (textureBarriers == nullptr) {
        textureBarrierCount = 0;
    }
    if (bufferBarrierCount == 0 && textureBarrierCount == 0) {
        return;
    }
    // Inside a render pass Vulkan permits barriers only under narrow conditions, so the pass is
    // closed; the next draw or clear opens it again.
    endActiveRenderPass();
    const bool raytracing = device->capabilities.raytracing;
    const VkPipelineStageFlags dstStages = toVkPipelineStages(stages, raytracing);
    // Starts with a stage that waits for nothing, which keeps the mask non-zero even when the
    // resources have no earlier stages recorded.
    VkPipelineStageFlags srcStages = VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT;
    RecordingScratch& lists = recordingScratch();
    lists.bufferBarriers.clear();
    lists.imageBarriers.clear();

    for (std::uint32_t i = 0; i < bufferBarrierCount; ++i) {
        auto* buffer = static_cast<VulkanBuffer*>(bufferBarriers[i].buffer);
        if (buffer == nullptr || buffer->buffer == VK_NULL_HANDLE) {
            continue;
        }
        VkBufferMemoryBarrier barrier = vulkanStruct<VkBufferMemoryBarrier>(VK_STRUCTURE_TYPE_BUFFER_MEMORY_BARRIER);
        barrier.srcAccessMask = AllMemoryAccess;
        barrier.dstAccessMask = AllMemoryAccess;
        // Ignoring both families means the barrier does not hand the resource from one queue
        // family to another.
        barrier.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
        barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
        barrier.buffer = buffer->buffer;
        barrier.offset = 0;
        barrier.size = buffer->desc.size;
        lists.bufferBarriers.push_back(barrier);
        // The wait covers the stages that the buffer's previous barrier made it ready for. If that
        // was COMPUTE and this one is GRAPHICS, compute work must finish before graphics starts,
        // and GRAPHICS is then remembered for the next barrier.
        srcStages |= toVkPipelineStages(buffer->barrierStages, raytracing);
        buffer->barrierStages = stages;
    }

    for (std::uint32_t i = 0; i < textureBarrierCount; ++i) {
        auto* texture = static_cast<VulkanTexture*>(textureBarriers[i].texture);
        if (texture == nullptr || texture->image == VK_NULL_HANDLE) {
            continue;
        }
        VkImageMemoryBarrier barrier = vulkanStruct<VkImageMemoryBarrier>(VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER);
        barrier.srcAccessMask = AllMemoryAccess;
        barrier.dstAccessMask = AllMemoryAccess;
        // Must be read before textureLayout is overwritten below; Vulkan needs the true current
        // layout to keep the texels.
        barrier.oldLayout = toVkImageLayout(texture->textureLayout);
        barrier.newLayout = toVkImageLayout(textureBarriers[i].layout);
        barrier.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
        barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
        barrier.image = texture->image;
        // The layout is remembered once for the whole texture, so all its mip levels have to
        // change together.
        barrier.subresourceRange = {aspectOfTexture(*texture), 0, texture->desc.mipLevels, 0, 1};
        lists.imageBarriers.push_back(barrier);
        srcStages |= toVkPipelineStages(texture->barrierStages, raytracing);
        texture->textureLayout = textureBarriers[i].layout;
        texture->barrierStages = stages;
    }

    // Every entry may have been skipped as unusable, and then there is nothing to wait for.
    if (lists.bufferBarriers.empty() && lists.imageBarriers.empty()) {
        return;
    }
    // The added bottom-of-pipe stage keeps the destination mask non-zero when no stage group was
    // asked for, and does not make later work wait.
    vkCmdPipelineBarrier(commandBuffer, srcStages, dstStages | VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT, 0, 0, nullptr,
                         static_cast<std::uint32_t>(lists.bufferBarriers.size()),
                         lists.bufferBarriers.empty() ? nullptr : lists.bufferBarriers.data(),
                         static_cast<std::uint32_t>(lists.imageBarriers.size()),
                         lists.imageBarriers.empty() ? nullptr : lists.imageBarriers.data());
}

void VulkanCommandList::dispatch(std::uint32_t x, std::uint32_t y, std::uint32_t z) {
    vkCmdDispatch(commandBuffer, x, y, z);
}

// Starts a ray dispatch with the four shader groups found in one binding table buffer. Each group
// becomes an address, a stride and a size.
void VulkanCommandList::traceRays(std::uint32_t width, std::uint32_t height, std::uint32_t depth,
                                  RenderBufferReference shaderBindingTable,
                                  const RenderShaderBindingGroupsInfo& groupsInfo) {
    if (!device->capabilities.raytracing) {
        return;
    }
    const VkDeviceAddress base = vulkanBufferAddress(*device, shaderBindingTable);
    const auto region = [base](const RenderShaderBindingGroupInfo& group) {
        VkStridedDeviceAddressRegionKHR result = {};
        // An empty group gets address 0. Otherwise, with an offset of 128, a start index of 2 and
        // a stride of 64, the region begins at base + 256. The index is widened first so that the
        // product is computed in 64 bits.
        result.deviceAddress =
            group.size != 0 ? base + group.offset + std::uint64_t{group.startIndex} * group.stride : 0;
        result.stride = group.stride;
        result.size = group.size;
        return result;
    };
    VkStridedDeviceAddressRegionKHR rayGen = region(groupsInfo.rayGen);
    // One ray-generation record per dispatch.
    rayGen.size = rayGen.stride;
    const VkStridedDeviceAddressRegionKHR miss = region(groupsInfo.miss);
    const VkStridedDeviceAddressRegionKHR hitGroup = region(groupsInfo.hitGroup);
    const VkStridedDeviceAddressRegionKHR callable = region(groupsInfo.callable);
    vkCmdTraceRaysKHR(commandBuffer, &rayGen, &miss, &hitGroup, &callable, width, height, depth);
}

void VulkanCommandList::drawInstanced(std::uint32_t vertexCountPerInstance, std::uint32_t instanceCount,
                                      std::uint32_t startVertexLocation, std::uint32_t startInstanceLocation) {
    // With no usable framebuffer set there is no pass to draw in, and the draw is dropped without
    // a message.
    if (ensureActiveRenderPass()) {
        vkCmdDraw(commandBuffer, vertexCountPerInstance, instanceCount, startVertexLocation, startInstanceLocation);
    }
}

void VulkanCommandList::drawIndexedInstanced(std::uint32_t indexCountPerInstance, std::uint32_t instanceCount,
                                             std::uint32_t startIndexLocation, std::int32_t baseVertexLocation,
                                             std::uint32_t startInstanceLocation) {
    if (ensureActiveRenderPass()) {
        vkCmdDrawIndexed(commandBuffer, indexCountPerInstance, instanceCount, startIndexLocation, baseVertexLocation,
                         startInstanceLocation);
    }
}

// The type field decides which subclass the pointer is cast to, so it must agree with the object's
// real class. A pipeline with a null handle is skipped, and whatever was bound before stays bound.
void VulkanCommandList::setPipeline(const RenderPipeline* pipeline) {
    const auto* vulkanPipeline = static_cast<const VulkanPipeline*>(pipeline);
    if (vulkanPipeline == nullptr) {
        return;
    }
    switch (vulkanPipeline->type) {
    case VulkanPipelineType::COMPUTE: {
        const VkPipeline handle = static_cast<const VulkanComputePipeline*>(vulkanPipeline)->pipeline;
        if (handle != VK_NULL_HANDLE) {
            vkCmdBindPipeline(commandBuffer, VK_PIPELINE_BIND_POINT_COMPUTE, handle);
        }
        break;
    }
    case VulkanPipelineType::GRAPHICS: {
        const VkPipeline handle = static_cast<const VulkanGraphicsPipeline*>(vulkanPipeline)->pipeline;
        if (handle != VK_NULL_HANDLE) {
            vkCmdBindPipeline(commandBuffer, VK_PIPELINE_BIND_POINT_GRAPHICS, handle);
        }
        break;
    }
    case VulkanPipelineType::RAYTRACING: {
        const VkPipeline handle = static_cast<const VulkanRaytracingPipeline*>(vulkanPipeline)->pipeline;
        if (handle != VK_NULL_HANDLE) {
            vkCmdBindPipeline(commandBuffer, VK_PIPELINE_BIND_POINT_RAY_TRACING_KHR, handle);
        }
        break;
    }
    default:
        break;
    }
}

// Records nothing: the layout is kept for the push constants and descriptor sets that follow, so
// it has to be set before them. The graphics and ray tracing layouts work the same way and are
// held separately.
void VulkanCommandList::setComputePipelineLayout(const RenderPipelineLayout* pipelineLayout) {
    computePipelineLayout = static_cast<const VulkanPipelineLayout*>(pipelineLayout);
}

void VulkanCommandList::setComputePushConstants(std::uint32_t rangeIndex, const void* data) {
    setPushConstants(computePipelineLayout, ComputeStages, rangeIndex, data);
}

void VulkanCommandList::setComputeDescriptorSet(RenderDescriptorSet* descriptorSet, std::uint32_t setIndex) {
    setDescriptorSet(VK_PIPELINE_BIND_POINT_COMPUTE, computePipelineLayout, descriptorSet, setIndex);
}

void VulkanCommandList::setGraphicsPipelineLayout(const RenderPipelineLayout* pipelineLayout) {
    graphicsPipelineLayout = static_cast<const VulkanPipelineLayout*>(pipelineLayout);
}

void VulkanCommandList::setGraphicsPushConstants(std::uint32_t rangeIndex, const void* data) {
    setPushConstants(graphicsPipelineLayout, GraphicsStages, rangeIndex, data);
}

void VulkanCommandList::setGraphicsDescriptorSet(RenderDescriptorSet* descriptorSet, std::uint32_t setIndex) {
    setDescriptorSet(VK_PIPELINE_BIND_POINT_GRAPHICS, graphicsPipelineLayout, descriptorSet, setIndex);
}

void VulkanCommandList::setRaytracingPipelineLayout(const RenderPipelineLayout* pipelineLayout) {
    raytracingPipelineLayout = static_cast<const VulkanPipelineLayout*>(pipelineLayout);
}

void VulkanCommandList::setRaytracingPushConstants(std::uint32_t rangeIndex, const void* data) {
    setPushConstants(raytracingPipelineLayout, RaytracingStages, rangeIndex, data);
}

void VulkanCommandList::setRaytracingDescriptorSet(RenderDescriptorSet* descriptorSet, std::uint32_t setIndex) {
    setDescriptorSet(VK_PIPELINE_BIND_POINT_RAY_TRACING_KHR, raytracingPipelineLayout, descriptorSet, setIndex);
}

// Shared by the three public variants, which differ in layout and stage mask. The range's offset
// and size come from the layout, so data must point to at least range.size bytes.
void VulkanCommandList::setPushConstants(const VulkanPipelineLayout* layout, VkShaderStageFlags stageMask,
                                         std::uint32_t rangeIndex, const void* data) {
    if (layout == nullptr || layout->pipelineLayout == VK_NULL_HANDLE ||
        rangeIndex >= layout->pushConstantRanges.size()) {
        return;
    }
    // The stages passed are those found in both the range and the mask: a range for compute and
    // vertex shaders set through the compute variant names compute alone.
    const VkPushConstantRange& range = layout->pushConstantRanges[rangeIndex];
    vkCmdPushConstants(commandBuffer, layout->pipelineLayout, range.stageFlags & stageMask, range.offset, range.size,
                       data);
}

// Shared by the compute, graphics and ray tracing variants. Each bind point keeps its own sets in
// Vulkan, so binding one for compute leaves the graphics sets alone.
void VulkanCommandList::setDescriptorSet(VkPipelineBindPoint bindPoint, const VulkanPipelineLayout* layout,
                                         RenderDescriptorSet* descriptorSet, std::uint32_t setIndex) {
    const auto* set = static_cast<const VulkanDescriptorSet*>(descriptorSet);
    if (layout == nullptr || layout->pipelineLayout == VK_NULL_HANDLE || set == nullptr ||
        set->descriptorSet == VK_NULL_HANDLE) {
        return;
    }
    // Binds a single set at setIndex, with no dynamic offsets.
    vkCmdBindDescriptorSets(commandBuffer, bindPoint, layout->pipelineLayout, setIndex, 1, &set->descriptorSet, 0,
                            nullptr);
}

void VulkanCommandList::setIndexBuffer(const RenderIndexBufferView* view) {
    if (view == nullptr || !usableBuffer(view->buffer.ref)) {
        return;
    }
    const VkIndexType indexType = toVkIndexType(view->format);
    // 8-bit indices come from an extension, so they are refused with a message when the device
    // lacks it. The index buffer bound earlier then stays in place.
    if (indexType == VK_INDEX_TYPE_UINT8_EXT && !device->indexTypeUint8Supported) {
        std::fprintf(stderr, "8-bit index buffers need VK_EXT_index_type_uint8, which the device does not offer.\n");
        return;
    }
    vkCmdBindIndexBuffer(commandBuffer, bufferOf(view->buffer.ref)->buffer, view->buffer.offset, indexType);
}

void VulkanCommandList::setVertexBuffers(std::uint32_t startSlot, const RenderVertexBufferView* views,
                                         std::uint32_t viewCount, const RenderInputSlot*) {
    if (views == nullptr || viewCount == 0) {
        return;
    }
    RecordingScratch& lists = recordingScratch();
    lists.vertexBuffers.clear();
    lists.vertexOffsets.clear();
    for (std::uint32_t i = 0; i < viewCount; ++i) {
        const VulkanBuffer* buffer = bufferOf(views[i].buffer.ref);
        // A null buffer still takes an entry, so that view i stays at slot startSlot + i.
        lists.vertexBuffers.push_back(buffer != nullptr ? buffer->buffer : VK_NULL_HANDLE);
        lists.vertexOffsets.push_back(views[i].buffer.offset);
    }
    vkCmdBindVertexBuffers(commandBuffer, startSlot, viewCount, lists.vertexBuffers.data(), lists.vertexOffsets.data());
}

void VulkanCommandList::setViewports(const RenderViewport* viewports, std::uint32_t count) {
    if (viewports == nullptr) {
        return;
    }
    std::vector<VkViewport>& list = recordingScratch().viewports;
    list.clear();
    // Below two, the first one alone.
    for (std::uint32_t i = 0; i < std::max(count, 1u); ++i) {
        const RenderViewport& viewport = viewports[i];
        list.push_back({viewport.x, viewport.y, viewport.width, viewport.height, viewport.minDepth, viewport.maxDepth});
    }
    vkCmdSetViewport(commandBuffer, 0, static_cast<std::uint32_t>(list.size()), list.data());
}

void VulkanCommandList::setScissors(const RenderRect* scissorRects, std::uint32_t count) {
    if (scissorRects == nullptr) {
        return;
    }
    std::vector<VkRect2D>& list = recordingScratch().scissors;
    list.clear();
    // As with viewports, a count of 0 still sets the first rectangle, so a non-null array must
    // hold at least one.
    for (std::uint32_t i = 0; i < std::max(count, 1u); ++i) {
        list.push_back(rectOf(scissorRects[i]));
    }
    vkCmdSetScissor(commandBuffer, 0, static_cast<std::uint32_t>(list.size()), list.data());
}

// Closes the pass of the old framebuffer and remembers the new one without opening its pass, which
// leaves room for barriers and copies before the first draw. The pointer is kept, not owned: the
// framebuffer must stay alive until another is set or the list ends.
void VulkanCommandList::setFramebuffer(const RenderFramebuffer* framebuffer) {
    endActiveRenderPass();
    targetFramebuffer = static_cast<const VulkanFramebuffer*>(framebuffer);
}

// Expects an open render pass, since Vulkan allows this command nowhere else and targetFramebuffer
// is read without a check. The callers make sure of it through ensureActiveRenderPass().
void VulkanCommandList::clearAttachment(const VkClearAttachment& attachment, const RenderRect* clearRects,
                                        std::uint32_t clearRectCount) {
    std::vector<VkClearRect>& rects = recordingScratch().clearRects;
    rects.clear();
    if (clearRects == nullptr || clearRectCount == 0) {
        // No rectangles means the whole framebuffer. The trailing 0 and 1 select the first layer
        // alone.
        rects.push_back({{{0, 0}, {targetFramebuffer->getWidth(), targetFramebuffer->getHeight()}}, 0, 1});
    } else {
        for (std::uint32_t i = 0; i < clearRectCount; ++i) {
            rects.push_back({rectOf(clearRects[i]), 0, 1});
        }
    }
    vkCmdClearAttachments(commandBuffer, 1, &attachment, static_cast<std::uint32_t>(rects.size()), rects.data());
}

void VulkanCommandList::clearColor(std::uint32_t attachmentIndex, const RenderColor& color,
                                   const RenderRect* clearRects, std::uint32_t clearRectCount) {
    if (!ensureActiveRenderPass()) {
        return;
    }
    VkClearAttachment attachment = {};
    attachment.aspectMask = VK_IMAGE_ASPECT_COLOR_BIT;
    // Counts among the colour attachments of the pass, so 0 is the first colour target.
    attachment.colorAttachment = attachmentIndex;
    attachment.clearValue.color.float32[0] = color.r;
    attachment.clearValue.color.float32[1] = color.g;
    attachment.clearValue.color.float32[2] = color.b;
    attachment.clearValue.color.float32[3] = color.a;
    clearAttachment(attachment, clearRects, clearRectCount);
}

void VulkanCommandList::clearDepth(bool clearDepth, float depthValue, const RenderRect* clearRects,
                                   std::uint32_t clearRectCount) {
    // The pass is opened before the flag is looked at, so a call with clearDepth false may still
    // begin it.
    if (!ensureActiveRenderPass() || !clearDepth) {
        return;
    }
    VkClearAttachment attachment = {};
    attachment.aspectMask = VK_IMAGE_ASPECT_DEPTH_BIT;
    // The stencil value of 0 has no effect, as the aspect mask names depth alone.
    attachment.clearValue.depthStencil = {depthValue, 0};
    clearAttachment(attachment, clearRects, clearRectCount);
}

void VulkanCommandList::copyBufferRegion(RenderBufferReference dstBuffer, RenderBufferReference srcBuffer,
                                         std::uint64_t size) {
    // Vulkan does not allow copies inside a render pass. The pass is closed before the buffers are
    // checked, so even a skipped copy ends it.
    endActiveRenderPass();
    if (!usableBuffer(dstBuffer.ref) || !usableBuffer(srcBuffer.ref)) {
        return;
    }
    const VkBufferCopy region = {srcBuffer.offset, dstBuffer.offset, size};
    vkCmdCopyBuffer(commandBuffer, bufferOf(srcBuffer.ref)->buffer, bufferOf(dstBuffer.ref)->buffer, 1, &region);
}

// Handles three of the four pairings of buffer footprint and texture; footprint to footprint is
// dropped. Textures are passed to Vulkan in the layout their last barrier gave them, so the caller
// must have recorded suitable barriers beforehand.
void VulkanCommandList::copyTextureRegion(const RenderTextureCopyLocation& dstLocation,
                                          const RenderTextureCopyLocation& srcLocation, std::uint32_t dstX,
                                          std::uint32_t dstY, std::uint32_t dstZ, const RenderBox* srcBox) {
    endActiveRenderPass();
    const bool dstFootprint = dstLocation.type == RenderTextureCopyType::PLACED_FOOTPRINT;
    const bool srcFootprint = srcLocation.type == RenderTextureCopyType::PLACED_FOOTPRINT;
    if (dstFootprint && srcFootprint) {
        return;
    }
    if (srcFootprint) {
        if (!usableTexture(dstLocation.texture) || !usableBuffer(srcLocation.buffer)) {
            return;
        }
        const VulkanTexture& dst = *textureOf(dstLocation.texture);
        // The mip level is the destination's subresource index taken as it is, with array layer 0.
        const VkBufferImageCopy region = footprintCopy(
            srcLocation, dst, dstLocation.subresourceIndex,
            {static_cast<std::int32_t>(dstX), static_cast<std::int32_t>(dstY), static_cast<std::int32_t>(dstZ)});
        vkCmdCopyBufferToImage(commandBuffer, bufferOf(srcLocation.buffer)->buffer, dst.image, layoutOf(dst), 1,
                               &region);
        return;
    }
    if (dstFootprint) {
        // The mirror of the case above: the footprint describes the buffer side, the box (or
        // the footprint's size) the texels read.
        if (!usableTexture(srcLocation.texture) || !usableBuffer(dstLocation.buffer)) {
            return;
        }
        const VulkanTexture& src = *textureOf(srcLocation.texture);
        VkBufferImageCopy region =
            footprintCopy(dstLocation, src, srcLocation.subresourceIndex,
                          srcBox != nullptr ? VkOffset3D{srcBox->left, srcBox->top, srcBox->front} : VkOffset3D{});
        vkCmdCopyImageToBuffer(commandBuffer, src.image, layoutOf(src), bufferOf(dstLocation.buffer)->buffer, 1,
                               &region);
        return;
    }
    if (!usableTexture(dstLocation.texture) || !usableTexture(srcLocation.texture)) {
        return;
    }
    const VulkanTexture& dst = *textureOf(dstLocation.texture);
    const VulkanTexture& src = *textureOf(srcLocation.texture);
    VkImageCopy region = {};
    region.srcSubresource = layersOf(src, srcLocation.subresourceIndex);
    region.dstSubresource = layersOf(dst, dstLocation.subresourceIndex);
    region.dstOffset = {static_cast<std::int32_t>(dstX), static_cast<std::int32_t>(dstY),
                        static_cast<std::int32_t>(dstZ)};
    if (srcBox != nullptr) {
        region.srcOffset = {srcBox->left, srcBox->top, srcBox->front};
        // The box's far sides are exclusive: left 16 and right 48 copy 32 texels.
        region.extent = {static_cast<std::uint32_t>(srcBox->right - srcBox->left),
                         static_cast<std::uint32_t>(srcBox->bottom - srcBox->top),
                         static_cast<std::uint32_t>(srcBox->back - srcBox->front)};
    } else {
        region.extent = {src.desc.width, src.desc.height, src.desc.depth};
    }
    vkCmdCopyImage(commandBuffer, src.image, layoutOf(src), dst.image, layoutOf(dst), 1, &region);
}

void VulkanCommandList::copyBuffer(const RenderBuffer* dstBuffer, const RenderBuffer* srcBuffer) {
    endActiveRenderPass();
    if (!usableBuffer(dstBuffer) || !usableBuffer(srcBuffer)) {
        return;
    }
    const VulkanBuffer& dst = *bufferOf(dstBuffer);
    const VulkanBuffer& src = *bufferOf(srcBuffer);
    // Copying the destination's size out of a smaller source would read past its end.
    const VkBufferCopy region = {0, 0, std::min(dst.desc.size, src.desc.size)};
    vkCmdCopyBuffer(commandBuffer, src.buffer, dst.buffer, 1, &region);
}

// Copies each mip level of the destination in one command. The source must have at least as many
// levels and the same dimensions, because the loop and the extents are taken from the destination.
void VulkanCommandList::copyTexture(const RenderTexture* dstTexture, const RenderTexture* srcTexture) {
    endActiveRenderPass();
    if (!usableTexture(dstTexture) || !usableTexture(srcTexture)) {
        return;
    }
    const VulkanTexture& dst = *textureOf(dstTexture);
    const VulkanTexture& src = *textureOf(srcTexture);
    std::vector<VkImageCopy>& regions = recordingScratch().imageCopies;
    regions.clear();
    for (std::uint32_t level = 0; level < dst.desc.mipLevels; ++level) {
        VkImageCopy region = {};
        region.srcSubresource = layersOf(src, level);
        region.dstSubresource = layersOf(dst, level);
        // For a 256 x 64 texture, level 7 is 2 x 1: the height would reach 0 and is held at 1.
        region.extent = {mipSize(dst.desc.width, level), mipSize(dst.desc.height, level),
                         mipSize(dst.desc.depth, level)};
        regions.push_back(region);
    }
    // Vulkan requires at least one region, so a texture without mip levels is skipped.
    if (regions.empty()) {
        return;
    }
    vkCmdCopyImage(commandBuffer, src.image, layoutOf(src), dst.image, layoutOf(dst),
                   static_cast<std::uint32_t>(regions.size()), regions.data());
}

void VulkanCommandList::resolveTexture(const RenderTexture* dstTexture, const RenderTexture* srcTexture) {
    // Without a rectangle the whole destination is resolved, starting at its origin.
    resolveTextureRegion(dstTexture, 0, 0, srcTexture, nullptr);
}

// Averages or otherwise merges the samples of a multisampled source into a single-sampled
// destination, mip level 0 of each. Both must already be in layouts that allow it.
void VulkanCommandList::resolveTextureRegion(const RenderTexture* dstTexture, std::uint32_t dstX, std::uint32_t dstY,
                                             const RenderTexture* srcTexture, const RenderRect* srcRect) {
    endActiveRenderPass();
    if (!usableTexture(dstTexture) || !usableTexture(srcTexture)) {
        return;
    }
    const VulkanTexture& dst = *textureOf(dstTexture);
    const VulkanTexture& src = *textureOf(srcTexture);
    VkImageResolve region = {};
    region.srcSubresource = layersOf(src, 0);
    region.dstSubresource = layersOf(dst, 0);
    region.dstOffset = {static_cast<std::int32_t>(dstX), static_cast<std::int32_t>(dstY), 0};
    if (srcRect != nullptr) {
        region.srcOffset = {srcRect->left, srcRect->top, 0};
        region.extent = {static_cast<std::uint32_t>(srcRect->right - srcRect->left),
                         static_cast<std::uint32_t>(srcRect->bottom - srcRect->top), dst.desc.depth};
    } else {
        region.extent = {dst.desc.width, dst.desc.height, dst.desc.depth};
    }
    vkCmdResolveImage(commandBuffer, src.image, layoutOf(src), dst.image, layoutOf(dst), 1, &region);
}

// Records the build of a structure over geometry. The scratch buffer must stay untouched by other
// work until the GPU has finished the build.
void VulkanCommandList::buildBottomLevelAS(const RenderAccelerationStructure* dstAccelerationStructure,
                                           RenderBufferReference scratchBuffer,
                                           const RenderBottomLevelASBuildInfo& buildInfo) {
    endActiveRenderPass();
    const auto* structure = static_cast<const VulkanAccelerationStructure*>(dstAccelerationStructure);
    if (!device->capabilities.raytracing || structure == nullptr ||
        structure->accelerationStructure == VK_NULL_HANDLE) {
        return;
    }
    // The counts and the geometries both come from buildInfo and must agree in number and order,
    // since Vulkan pairs range i with geometry i.
    const std::span<const std::uint32_t> counts = vulkanBottomLevelPrimitiveCounts(buildInfo);
    VkAccelerationStructureBuildGeometryInfoKHR info = vulkanBuildGeometryInfo(
        VK_ACCELERATION_STRUCTURE_TYPE_BOTTOM_LEVEL_KHR,
        toVkBuildFlags(buildInfo.preferFastBuild, buildInfo.preferFastTrace), vulkanBottomLevelGeometries(buildInfo));
    info.dstAccelerationStructure = structure->accelerationStructure;
    info.scratchData.deviceAddress = vulkanBufferAddress(*device, scratchBuffer);
    std::vector<VkAccelerationStructureBuildRangeInfoKHR>& ranges = recordingScratch().buildRanges;
    ranges.clear();
    for (const std::uint32_t count : counts) {
        // The zeros are the primitive offset, first vertex and transform offset, so each geometry
        // is read from the start of its data.
        ranges.push_back({count, 0, 0, 0});
    }
    // Vulkan takes an array of pointers, one for each structure being built. There is one
    // structure here, so the address of a single pointer is enough.
    const VkAccelerationStructureBuildRangeInfoKHR* rangePointer = ranges.data();
    vkCmdBuildAccelerationStructuresKHR(commandBuffer, 1, &info, &rangePointer);
}

void VulkanCommandList::buildTopLevelAS(const RenderAccelerationStructure* dstAccelerationStructure,
                                        RenderBufferReference scratchBuffer, RenderBufferReference instancesBuffer,
                                        const RenderTopLevelASBuildInfo& buildInfo) {
    endActiveRenderPass();
    const auto* structure = static_cast<const VulkanAccelerationStructure*>(dstAccelerationStructure);
    if (!device->capabilities.raytracing || structure == nullptr ||
        structure->accelerationStructure == VK_NULL_HANDLE) {
        return;
    }
    // The preferences only shaped the sizes the build info holds.
    const VkAccelerationStructureGeometryKHR geometry =
        vulkanInstancesGeometry(vulkanBufferAddress(*device, instancesBuffer));
    VkAccelerationStructureBuildGeometryInfoKHR info =
        vulkanBuildGeometryInfo(VK_ACCELERATION_STRUCTURE_TYPE_TOP_LEVEL_KHR, 0, {&geometry, 1});
    info.dstAccelerationStructure = structure->accelerationStructure;
    info.scratchData.deviceAddress = vulkanBufferAddress(*device, scratchBuffer);
    // A top-level structure has one geometry, the instance list, and its primitives are the
    // instances.
    const VkAccelerationStructureBuildRangeInfoKHR range = {buildInfo.instanceCount, 0, 0, 0};
    const VkAccelerationStructureBuildRangeInfoKHR* rangePointer = &range;
    vkCmdBuildAccelerationStructuresKHR(commandBuffer, 1, &info, &rangePointer);
}

// Does nothing when no pass is open, so callers need not ask first.
void VulkanCommandList::endActiveRenderPass() {
    if (activeRenderPass != VK_NULL_HANDLE) {
        vkCmdEndRenderPass(commandBuffer);
        activeRenderPass = VK_NULL_HANDLE;
    }
}

// A newly begun command buffer has nothing bound, so pointers left from the last recording would
// be misleading, and the objects behind them may be gone by then. The next recording must set its
// framebuffer and layouts again.
void VulkanCommandList::forgetRememberedBindings() {
    activeRenderPass = VK_NULL_HANDLE;
    targetFramebuffer = nullptr;
    computePipelineLayout = nullptr;
    graphicsPipelineLayout = nullptr;
    raytracingPipelineLayout = nullptr;
}

// Opens the pass of the current framebuffer unless one is open already, and returns false when
// there is no usable framebuffer. A copy between two draws closes the pass, and the second draw
// begins it again here.
bool VulkanCommandList::ensureActiveRenderPass() {
    if (activeRenderPass != VK_NULL_HANDLE) {
        return true;
    }
    if (targetFramebuffer == nullptr || targetFramebuffer->framebuffer == VK_NULL_HANDLE) {
        return false;
    }
    VkRenderPassBeginInfo info = vulkanStruct<VkRenderPassBeginInfo>(VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO);
    info.renderPass = targetFramebuffer->renderPass;
    info.framebuffer = targetFramebuffer->framebuffer;
    // The render area is the full framebuffer, so later scissors and clear rectangles may lie
    // anywhere inside it.
    info.renderArea = {{0, 0}, {targetFramebuffer->getWidth(), targetFramebuffer->getHeight()}};
    vkCmdBeginRenderPass(commandBuffer, &info, VK_SUBPASS_CONTENTS_INLINE);
    // A non-null handle is what marks the pass as open for the other methods.
    activeRenderPass = targetFramebuffer->renderPass;
    return true;
}

} // namespace Vaelo
