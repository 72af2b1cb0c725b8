/*
 * Prepares what the raster draws of a workload read: texture slots, tile records, uploaded
 * buffers, descriptor sets and the commands that copy and transition them. A workload goes through
 * resetForWorkload, updateTextureSlots, resolveTextureTiles, uploadAndBind and
 * recordUploadsAndCompute in that order, and waitForUploads ends the wait on its uploads. The
 * shared state is slots, a snapshot of the texture cache's table, which tile resolving extends
 * with slots for framebuffer textures. Version numbers kept per slot let descriptors be rewritten
 * only where the cache's entry changed.
 */
#include "vaelo/framebuffer_renderer.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "rsp_bindings.h"
#include "texture_desc_2d.h"
#include "vaelo/buffer_uploader.h"
#include "vaelo/framebuffer_manager.h"
#include "vaelo/render_target.h"
#include "vaelo/render_worker.h"
#include "vaelo/rsp_processor.h"
#include "vaelo/rsp_world_processor.h"
#include "vaelo/shader_library.h"
#include "vaelo/texture_cache.h"

namespace Vaelo {

FramebufferRendererPair::FramebufferRendererPair() = default;
FramebufferRendererPair::~FramebufferRendererPair() = default;
// Being noexcept lets a std::vector move these objects rather than copy them when it grows.
FramebufferRendererPair::FramebufferRendererPair(FramebufferRendererPair&&) noexcept = default;
FramebufferRendererPair& FramebufferRendererPair::operator=(FramebufferRendererPair&&) noexcept = default;

// Both pointers may be null. Without a device the capacity and the fixed-array flag keep their
// declared defaults, and without a device or a library there is no raster set, which uploadAndBind
// checks for before binding.
FramebufferRenderer::FramebufferRenderer(RenderDevice* device, const ShaderLibrary* library)
    : device(device), shaderLibrary(library), uploader(std::make_unique<BufferUploader>(device)),
      standInBindings(std::make_unique<RSPBindings>(device)) {
    if (device != nullptr) {
        const RenderDeviceCapabilities& capabilities = device->getCapabilities();
        textureCapacity_ = textureArrayLength(capabilities);
        fixedTextureArray = !capabilities.descriptorIndexing;
        if (library != nullptr) {
            rasterSet = std::make_unique<FramebufferRendererDescriptorSet>(device, *library, capabilities.raytracing);
        }
    }
}

FramebufferRenderer::~FramebufferRenderer() {
    releaseDummyTargets();
    emptyTMEM.reset();
    emptyTexture.reset();
    vertexTestZSet.reset();
    tmemSet.reset();
    textureSet.reset();
    rasterSet.reset();
    standInBindings.reset();
    pairs.clear();
    uploader.reset();
}

// Clears what belongs to one workload but keeps the GPU objects, so the dummy targets are made
// once and reused. The worker's device is preferred; with neither device the counters are still
// reset and only the dummies are left out.
void FramebufferRenderer::resetForWorkload(RenderWorker* worker, bool viewUbershadersOn, float noiseStrength,
                                           const RenderMultisampling& multisampling) {
    commands.clear();
    renderIndices.clear();
    viewUbershaders = viewUbershadersOn ? 1 : 0;
    ditherNoiseStrength = noiseStrength;
    pairCount = 0;
    slotWarningGiven = false;

    RenderDevice* dev = worker != nullptr ? worker->device : device;
    if (dev == nullptr) {
        return;
    }
    const bool usesHDR = shaderLibrary != nullptr && shaderLibrary->usesHDR;
    const auto createDummy = [&](RenderFormat format, RenderTextureFlags flags, const char* name,
                                 std::unique_ptr<RenderTexture>& texture, std::unique_ptr<RenderTextureView>& view) {
        texture = dev->createTexture(textureDesc2D(4, 4, multisampling, format, nullptr, flags, true));
        if (texture == nullptr) {
            return;
        }
        texture->setName(name);
        RenderTextureViewDesc viewDesc;
        viewDesc.format = format;
        viewDesc.dimension = RenderTextureDimension::TEXTURE_2D;
        viewDesc.mipLevels = 1;
        viewDesc.mipSlice = 0;
        view = texture->createTextureView(viewDesc);
    };
    // A dummy is made only while it is missing, so a different multisampling takes effect here
    // only after releaseDummyTargets. Clearing the ready flag makes recordUploadsAndCompute move
    // the new texture out of its initial layout before use.
    if (colorDummy == nullptr) {
        createDummy(RenderTarget::colorBufferFormat(usesHDR), RenderTextureFlag::RENDER_TARGET,
                    "Framebuffer Renderer Color Dummy", colorDummy, colorDummyView);
        colorDummyReady = false;
    }
    if (depthDummy == nullptr) {
        createDummy(RenderFormat::D32_FLOAT, RenderTextureFlag::DEPTH_TARGET, "Framebuffer Renderer Depth Dummy",
                    depthDummy, depthDummyView);
        depthDummyReady = false;
    }
}

void FramebufferRenderer::releaseDummyTargets() {
    // The views go first because they refer to the textures.
    colorDummyView.reset();
    depthDummyView.reset();
    colorDummy.reset();
    depthDummy.reset();
}

// Starts the slot bookkeeping of a workload, so it has to run before resolveTextureTiles adds
// bindings and barriers to the lists cleared here. The slots of the last workload's bindings
// survive in previousFramebufferSlots, from which uploadAndBind restores them.
void FramebufferRenderer::updateTextureSlots(TextureCache* cache) {
    framebufferTextureBindings.clear();
    framebufferTextureBarriers.clear();
    if (cache != nullptr) {
        cache->snapshotTextureMap(slots);
    } else {
        slots = TextureMapSnapshot();
    }
    // Keeps replacements as long as textures, so writeCacheSlot can index both after checking the
    // slot against textures alone.
    slots.replacements.resize(slots.textures.size(), nullptr);
}

// Takes a slot from the snapshot, first from the back of its free list and then by extending
// slotCount. uploadAndBind sizes the descriptor sets from slotCount, so slots have to be taken
// before it runs. Free entries at or above the capacity are dropped for good from the snapshot.
std::uint32_t FramebufferRenderer::allocateTextureSlot() {
    // Only free slots below the capacity are usable: the cache never hands out one at or above
    // it, but its free list may be a copy from a cache made for a larger array.
    while (!slots.freeIndices.empty()) {
        const std::uint32_t slot = slots.freeIndices.back();
        slots.freeIndices.pop_back();
        if (slot < textureCapacity_) {
            return slot;
        }
    }
    if (slots.slotCount < textureCapacity_) {
        return slots.slotCount++;
    }
    return NoSlot;
}

// Reserves a slot and queues both the descriptor write and the layout barrier; neither happens
// until uploadAndBind and recordUploadsAndCompute. When the array is full nothing is queued, and
// the warning appears once per workload because resetForWorkload rearms it.
std::uint32_t FramebufferRenderer::bindFramebufferTexture(RenderTexture* texture) {
    const std::uint32_t slot = allocateTextureSlot();
    if (slot == NoSlot) {
        if (!slotWarningGiven) {
            slotWarningGiven = true;
            std::fprintf(stderr,
                         "[WARN] Framebuffer renderer: no texture slot left below %u for a framebuffer texture; "
                         "it samples slot 0.\n",
                         textureCapacity_);
        }
        return 0;
    }
    framebufferTextureBindings.push_back({texture, slot, nullptr});
    framebufferTextureBarriers.push_back({texture, RenderTextureLayout::SHADER_READ});
    return slot;
}

void FramebufferRenderer::resolveTextureTiles(const std::vector<TileRequest>& requests, std::uint32_t count,
                                              std::vector<GPUTile>& tiles, FramebufferManager* framebufferManager,
                                              TextureCache* cache, std::uint64_t frameNumber) {
    // The shortest of the three lengths bounds the loop, so a count larger than either vector is
    // cut down.
    const std::size_t n = std::min<std::size_t>({count, requests.size(), tiles.size()});
    for (std::size_t i = 0; i < n; i++) {
        const TileRequest& request = requests[i];
        if (request.valid == 0) {
            continue;
        }
        GPUTile& tile = tiles[i];
        if (request.usesFramebufferCopy != 0) {
            const FramebufferCopyTarget* entry =
                framebufferManager != nullptr ? framebufferManager->findCopyTarget(request.texture) : nullptr;
            // Without a copy texture the tile keeps the values it came with.
            if (entry == nullptr || entry->texture == nullptr) {
                continue;
            }
            // Scale from the requested copy size to the size of the actual target: a copy 320 wide
            // held in a target 640 wide gives 2.0. A requested size of zero gives 1.0 instead of a
            // division by zero.
            const float scaleX = request.copyWidth != 0 ? float(entry->width) / float(request.copyWidth) : 1.0f;
            const float scaleY = request.copyHeight != 0 ? float(entry->height) / float(request.copyHeight) : 1.0f;
            tile.tcScale[0] = scaleX;
            tile.tcScale[1] = scaleY;
            tile.ulScale[0] = entry->scaleXApplies ? scaleX : 1.0f;
            tile.ulScale[1] = entry->scaleYApplies ? scaleY : 1.0f;
            // The copy's texel offset and stride are the shader's texel shift and mask, 8 bytes
            // each; a stride of -1 is the all-ones mask.
            static_assert(sizeof(entry->texelOffset) == sizeof(tile.texelShift));
            static_assert(sizeof(entry->texelStride) == sizeof(tile.texelMask));
            std::memcpy(tile.texelShift, &entry->texelOffset, sizeof(tile.texelShift));
            std::memcpy(tile.texelMask, &entry->texelStride, sizeof(tile.texelMask));
            tile.textureIndex = bindFramebufferTexture(entry->texture.get());
            tile.textureDimensions[0] = float(entry->textureWidth);
            tile.textureDimensions[1] = float(entry->textureHeight);
            tile.textureDimensions[2] = 1.0f;
            // Replaces the low five flag bits and keeps the rest. The XOR inverts the lowest
            // three: a reinterpretsCopy of 0 stores 7, and 1 stores 6.
            tile.flags = (tile.flags & ~0x1Fu) | ((request.reinterpretsCopy ^ 7u) & 0x1Fu);
            continue;
        }

        TextureUse use;
        // A slot the shaders' array cannot reach counts as unknown.
        const bool found =
            cache != nullptr && cache->useTexture(request.texture, frameNumber, use) && use.index < textureCapacity_;
        // An unknown texture samples slot 0 at scale 1; its tile keeps the dimensions it came
        // with. The reset is needed because useTexture may have succeeded with an index beyond the
        // capacity.
        if (!found) {
            use.index = 0;
            use.scale = {1.0f, 1.0f};
        }
        tile.tcScale[0] = tile.ulScale[0] = use.scale[0];
        tile.tcScale[1] = tile.ulScale[1] = use.scale[1];
        // A shift of zero and an all-ones mask leave texel coordinates unchanged.
        tile.texelShift[0] = tile.texelShift[1] = 0;
        tile.texelMask[0] = tile.texelMask[1] = 0xFFFFFFFFu;
        tile.textureIndex = use.index;
        if (found) {
            tile.textureDimensions[0] = use.size[0];
            tile.textureDimensions[1] = use.size[1];
            tile.textureDimensions[2] = use.size[2];
        }
        const bool replaced = found && use.hasReplacement;
        // Bits 0 to 5 are rebuilt from nothing, so no flag of an earlier resolve lingers. A
        // replaced texture with mipmaps gives 0x12; the bit for exceeding TMEM is never set
        // together with the replacement bit.
        std::uint32_t flags = tile.flags & ~0x3Fu;
        flags |= replaced ? 1u << 1 : 0u;
        flags |= (!replaced && request.exceedsTMEM != 0) ? 1u << 3 : 0u;
        flags |= (found && use.hasMipmaps) ? 1u << 4 : 0u;
        flags |= (found && use.shiftHalf) ? 1u << 5 : 0u;
        tile.flags = flags;
    }
}

// Makes the two descriptor arrays, or keeps them while they are large enough. Clearing the
// versions and the cache version marks the slots as unwritten, so uploadAndBind fills them again;
// that is needed for new sets and also when replacements are switched, as the same slot then shows
// another texture.
void FramebufferRenderer::ensureTextureSets(RenderWorker* worker) {
    RenderDevice* dev = worker != nullptr ? worker->device : device;
    // Slots past the cache's (framebuffer textures) count too; the set grows to half as much
    // again as needed so that it is seldom made again, but never past the shaders' array.
    const std::uint32_t needed = std::min(slots.slotCount + 1, textureCapacity_);
    if (textureSet != nullptr && tmemSet != nullptr && textureSet->textureCount >= needed) {
        if (textureSetReplacements != slots.replacementsEnabled) {
            textureSetVersions.clear();
            textureSetCacheVersion = 0;
            textureSetReplacements = slots.replacementsEnabled;
        }
        return;
    }
    // With 10 slots in use, 11 are needed and (30 + 3) / 2 = 16 are made, unless the capacity is
    // lower.
    std::uint32_t count = std::min((3 * slots.slotCount + 3) / 2, textureCapacity_);
    if (fixedTextureArray) {
        // Without descriptor indexing the shaders declare the whole fixed array.
        count = textureCapacity_;
    }
    count = std::max(count, needed);
    textureSet = std::make_unique<TextureArrayDescriptorSet>(dev, count, textureCapacity_);
    tmemSet = std::make_unique<TextureArrayDescriptorSet>(dev, count, textureCapacity_);
    textureSetVersions.clear();
    textureSetCacheVersion = 0;
    textureSetReplacements = slots.replacementsEnabled;
    if (dev == nullptr) {
        return;
    }
    if (emptyTexture == nullptr) {
        RenderMultisampling single;
        emptyTexture = dev->createTexture(
            textureDesc2D(1, 1, single, RenderFormat::R8G8B8A8_UNORM, nullptr, RenderTextureFlag::NONE, false));
        RenderTextureDesc tmemDesc;
        tmemDesc.dimension = RenderTextureDimension::TEXTURE_1D;
        tmemDesc.width = 1;
        tmemDesc.height = 1;
        tmemDesc.depth = 1;
        tmemDesc.mipLevels = 1;
        tmemDesc.format = RenderFormat::R8_UINT;
        emptyTMEM = dev->createTexture(tmemDesc);
        emptyTexturesReady = false;
    }
    // Every slot holds a texture from the start: slots the cache does not use keep the empty one.
    for (std::uint32_t i = 0; i < count; i++) {
        writeTextureSlot(i, nullptr, nullptr, nullptr);
    }
}

// Writes the same slot number in both arrays, so one tile index reaches the sampled texture and
// its raw TMEM data. A null argument falls back to the empty texture of that array, and the view
// is dropped with its texture. Slots beyond the set are ignored.
void FramebufferRenderer::writeTextureSlot(std::uint32_t slot, const RenderTexture* texture, const RenderTexture* tmem,
                                           const RenderTextureView* view) {
    if (textureSet == nullptr || slot >= textureSet->textureCount || textureSet->descriptorSet == nullptr) {
        return;
    }
    const RenderTexture* sampled = texture != nullptr ? texture : emptyTexture.get();
    const RenderTexture* raw = tmem != nullptr ? tmem : emptyTMEM.get();
    if (sampled != nullptr) {
        textureSet->descriptorSet->setTexture(textureSet->gTextures + slot, sampled, RenderTextureLayout::SHADER_READ,
                                              texture != nullptr ? view : nullptr);
    }
    if (raw != nullptr && tmemSet != nullptr && tmemSet->descriptorSet != nullptr) {
        tmemSet->descriptorSet->setTexture(tmemSet->gTextures + slot, raw, RenderTextureLayout::SHADER_READ, nullptr);
    }
}

// Points a slot at what the cache holds there. A replacement is sampled only when enabled and its
// texture exists; otherwise the record's own texture is used. The TMEM data comes from the record
// in either case.
void FramebufferRenderer::writeCacheSlot(std::uint32_t slot) {
    const Texture* record = slot < slots.textures.size() ? slots.textures[slot] : nullptr;
    if (record == nullptr) {
        writeTextureSlot(slot, nullptr, nullptr, nullptr);
        return;
    }
    const Texture* replacement = slots.replacementsEnabled ? slots.replacements[slot] : nullptr;
    const RenderTexture* sampled =
        replacement != nullptr && replacement->texture != nullptr ? replacement->texture.get() : record->texture.get();
    writeTextureSlot(slot, sampled, record->tmem.get(), nullptr);
}

// Uploads the draw indices and frame parameters, then brings the descriptors up to date. It relies
// on resolveTextureTiles having finished, since that adds the framebuffer bindings and raises
// slotCount.
void FramebufferRenderer::uploadAndBind(RenderWorker* worker, DrawBuffers& buffers, RSPOutputs& rspBuffers) {
    // The uploads carry raw pointers to this member and to renderIndices, which outlive the call
    // where locals would not.
    frameParams = {frameCount, viewUbershaders, ditherNoiseStrength};
    std::vector<BufferUpload> uploads(2);
    uploads[0].data = renderIndices.data();
    uploads[0].startIndex = 0;
    uploads[0].endIndex = renderIndices.size();
    uploads[0].stride = sizeof(RenderIndices);
    uploads[0].bufferFlags = RenderBufferFlag::STORAGE;
    uploads[0].bufferPair = &renderIndicesBuffer;
    uploads[1].data = &frameParams;
    uploads[1].startIndex = 0;
    uploads[1].endIndex = 1;
    uploads[1].stride = sizeof(FrameParams);
    uploads[1].bufferFlags = RenderBufferFlag::CONSTANT;
    uploads[1].bufferPair = &frameParamsBuffer;
    // submit receives pointers to the buffer pairs whose gpuBuffer is bound below, so it comes
    // before the descriptor writes.
    uploader->submit(worker, uploads);

    ensureTextureSets(worker);

    if (rasterSet != nullptr && rasterSet->descriptorSet != nullptr) {
        RenderDescriptorSet& set = *rasterSet->descriptorSet;
        set.setBuffer(rasterSet->FrParams, frameParamsBuffer.gpuBuffer.get(), sizeof(FrameParams), nullptr, nullptr);
        // A workload without tiles (or without any other of these arrays) has no buffer for it;
        // the draws still read through the binding, so a stand-in fills it.
        const auto structured = [&](std::uint32_t index, const RenderBuffer* buffer, std::uint32_t stride) {
            standInBindings->bindStructured(*rasterSet, index, buffer, stride);
        };
        structured(rasterSet->instanceRenderIndices, renderIndicesBuffer.gpuBuffer.get(), sizeof(RenderIndices));
        structured(rasterSet->instanceRDPParams, buffers[RDPParamsBuffer].gpuBuffer.get(), sizeof(RDPParams));
        structured(rasterSet->RDPTiles, buffers[RDPTilesBuffer].gpuBuffer.get(), sizeof(RDPTile));
        structured(rasterSet->GPUTiles, buffers[GPUTilesBuffer].gpuBuffer.get(), sizeof(GPUTile));
        structured(rasterSet->DynamicRenderParams, buffers[RenderParamsBuffer].gpuBuffer.get(), sizeof(RenderParams));
    }

    // Only grows; new entries start at 0, the mark for a slot not yet written.
    textureSetVersions.resize(std::max<std::size_t>(textureSetVersions.size(), slots.slotCount), 0);
    // An unchanged counter skips the whole scan. Otherwise only slots whose version differs are
    // rewritten: stored versions 4, 7 against 4, 8 rewrite slot 1 alone.
    if (slots.changeCounter != textureSetCacheVersion) {
        const std::size_t n = std::min(slots.versions.size(), textureSetVersions.size());
        for (std::size_t i = 0; i < n; i++) {
            if (slots.versions[i] != textureSetVersions[i]) {
                textureSetVersions[i] = slots.versions[i];
                writeCacheSlot(static_cast<std::uint32_t>(i));
            }
        }
        textureSetCacheVersion = slots.changeCounter;
    }
    // Slots that held last workload's framebuffer textures get the cache's texture (or the empty
    // one) back: a copy target's texture may not outlive its pool entry.
    for (std::uint32_t slot : previousFramebufferSlots) {
        writeCacheSlot(slot);
    }
    previousFramebufferSlots.clear();
    // Runs after the restore above, because a slot freed from the last workload may be taken again
    // and the new framebuffer texture has to be the last one written.
    for (const FramebufferTextureBinding& binding : framebufferTextureBindings) {
        writeTextureSlot(binding.slot, binding.texture, nullptr, binding.view);
        previousFramebufferSlots.push_back(binding.slot);
        if (binding.slot < textureSetVersions.size()) {
            // The descriptor no longer matches the cache's version, so forgetting it lets a later
            // scan write the cache's texture again.
            textureSetVersions[binding.slot] = 0;
        }
    }

    RenderDevice* dev = worker != nullptr ? worker->device : device;
    if (vertexTestZSet == nullptr) {
        vertexTestZSet = std::make_unique<RSPVertexTestZDescriptorSet>(dev);
    }
    if (vertexTestZSet->descriptorSet != nullptr) {
        RenderDescriptorSet& set = *vertexTestZSet->descriptorSet;
        const auto bind = [&](std::uint32_t index, const RenderBuffer* buffer, std::uint64_t size,
                              std::uint32_t stride) {
            // A missing or empty buffer leaves its descriptor as it was.
            if (buffer != nullptr && size != 0) {
                const RenderBufferStructuredView view = {stride, 0};
                set.setBuffer(index, buffer, size, &view, nullptr);
            }
        };
        const OutputBuffer& screen = rspBuffers[ScreenPositionsOutput];
        // Strides are in bytes: 16 for a screen position, 4 for a face index.
        bind(vertexTestZSet->screenPos, screen.buffer.get(), screen.capacity, 16);
        const BufferPair& faces = buffers[FaceIndicesBuffer];
        bind(vertexTestZSet->srcFaceIndices, faces.gpuBuffer.get(), faces.capacity, 4);
        const OutputBuffer& tested = rspBuffers[TestedFaceIndicesOutput];
        bind(vertexTestZSet->dstFaceIndices, tested.buffer.get(), tested.capacity, 4);
    }
}

// Records the work that precedes the draws, in a fixed order: layouts, copies, RSP passes, then
// the barriers the raster draws depend on. Unlike the methods that fall back to the renderer's own
// device, this one needs a worker with a command list.
void FramebufferRenderer::recordUploadsAndCompute(RenderWorker* worker, std::vector<BufferUploader*> uploaders,
                                                  RSPProcessor* rspProcessor, RSPWorldProcessor* worldProcessor,
                                                  RSPOutputs& rspBuffers) {
    RenderCommandList& list = *worker->commandList;
    const auto transition = [&](RenderTexture* texture, RenderTextureLayout layout) {
        const RenderTextureBarrier barrier = {texture, layout};
        list.barriers(RenderBarrierStage::GRAPHICS | RenderBarrierStage::COMPUTE, nullptr, 0, &barrier, 1);
    };
    // Each ready flag limits its transition to the first recording after the texture was made.
    if (!colorDummyReady && colorDummy != nullptr) {
        transition(colorDummy.get(), RenderTextureLayout::SHADER_READ);
        colorDummyReady = true;
    }
    if (!depthDummyReady && depthDummy != nullptr) {
        transition(depthDummy.get(), RenderTextureLayout::DEPTH_READ);
        depthDummyReady = true;
    }
    if (!emptyTexturesReady && emptyTexture != nullptr) {
        transition(emptyTexture.get(), RenderTextureLayout::SHADER_READ);
        if (emptyTMEM != nullptr) {
            transition(emptyTMEM.get(), RenderTextureLayout::SHADER_READ);
        }
        emptyTexturesReady = true;
    }

    // The barriers of all uploaders come before the first copy, so no copy is interleaved with
    // another uploader's barriers.
    for (BufferUploader* other : uploaders) {
        other->recordBarriersBeforeCopy(worker);
    }
    uploader->recordBarriersBeforeCopy(worker);
    for (BufferUploader* other : uploaders) {
        other->recordCopies(worker);
    }
    uploader->recordCopies(worker);
    // The RSP passes read what the other uploaders brought; the raster draws what the own one.
    for (BufferUploader* other : uploaders) {
        other->recordBarriersAfterCopy(worker);
    }
    if (rspProcessor != nullptr && shaderLibrary != nullptr) {
        rspProcessor->recordDispatch(worker, *shaderLibrary, rspBuffers);
    }
    // The world pass is recorded after the RSP pass and receives the same output buffers.
    if (worldProcessor != nullptr && shaderLibrary != nullptr) {
        worldProcessor->recordDispatch(worker, *shaderLibrary, rspBuffers);
    }
    uploader->recordBarriersAfterCopy(worker);
    // Remembers the uploaders for waitForUploads. The move comes after the last loop over the
    // parameter, which must not be read from here on.
    activeUploaders = std::move(uploaders);
    // Moves the framebuffer textures bound as tiles to the shader-read layout their descriptors
    // declare; an empty list records nothing.
    if (!framebufferTextureBarriers.empty()) {
        list.barriers(RenderBarrierStage::GRAPHICS | RenderBarrierStage::COMPUTE, nullptr, 0,
                      framebufferTextureBarriers.data(), static_cast<std::uint32_t>(framebufferTextureBarriers.size()));
    }
}

// Waits for the own uploader and then for those given to the latest recordUploadsAndCompute. The
// raw pointers are kept afterwards, so those uploaders have to outlive any further call here until
// another recording replaces the list.
void FramebufferRenderer::waitForUploads() {
    uploader->waitForUploads();
    for (BufferUploader* active : activeUploaders) {
        active->waitForUploads();
    }
}

} // namespace Vaelo
