/*
 * Holds framebuffer images handed over by the CPU in GPU buffers, counts the pixels in which a new
 * image differs from the one before, and writes render targets back for the CPU to read. Uploads
 * and write-backs share one list of images, whose entry at changeCount - 1 is the latest: an
 * upload appends an entry, a write-back changes the latest one or grows into a new one.
 * Write-backs also take a read-back slot each, and the slots are consumed in recording order once
 * the GPU has finished. Tidying keeps the latest image for the next compare and starts the slots
 * over.
 */
#include "vaelo/framebuffer_storage.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <utility>

#include "vaelo/descriptor_sets.h"
#include "vaelo/framebuffer_change_pool.h"
#include "vaelo/render_target.h"
#include "vaelo/render_worker.h"
#include "vaelo/shader_library.h"
#include "vaelo/shader_records.h"

namespace Vaelo {

namespace {

// Used for the barrier after the change shaders, so that a later draw, dispatch or copy waits for
// the images.
constexpr RenderBarrierStages AllStages =
    RenderBarrierStage::GRAPHICS | RenderBarrierStage::COMPUTE | RenderBarrierStage::COPY;
// The pixel format code the shaders take for a depth image.
constexpr std::uint32_t DepthFormat = 5;
// Threads per group side of the change and write shaders.
constexpr std::uint32_t StorageGroupSize = 8;

// Rounds up so that a partial group at the edge is still dispatched: 320 pixels give 40 groups,
// 321 give 41.
std::uint32_t groupCount(std::uint32_t pixels) {
    return (pixels + StorageGroupSize - 1) / StorageGroupSize;
}

// The braced list's array lives until the end of the calling expression, so its pointer is good
// for the barriers call and must not be kept.
void bufferBarriers(RenderWorker* worker, RenderBarrierStages stages,
                    std::initializer_list<RenderBufferBarrier> barriers) {
    worker->commandList->barriers(stages, barriers.begin(), static_cast<std::uint32_t>(barriers.size()), nullptr, 0);
}

// A view of `buffer` for pixel size `siz`, made again only when it was made for another size.
void ensureView(std::unique_ptr<RenderBufferFormattedView>& view, std::uint8_t& viewSiz, RenderBuffer* buffer,
                std::uint32_t siz) {
    // Replacing a view destroys the old one, so a descriptor set that named it has to be written
    // again; the callers write theirs after this call.
    if (view == nullptr || viewSiz != siz) {
        view = buffer->createBufferFormattedView(sizToBufferFormat(siz));
        viewSiz = static_cast<std::uint8_t>(siz);
    }
}

// The counter is a single 4-byte element, the size of both counter buffers.
const RenderBufferStructuredView CounterView{4, 0};

} // namespace

FramebufferStorage::FramebufferStorage() = default;

// Descriptor sets before what they name, views before their buffers.
FramebufferStorage::~FramebufferStorage() {
    // The output sets name buffers and views owned by `changes`, so the read-backs go before the
    // changes.
    for (Readback& readback : readbacks) {
        readback.outputSet.reset();
        readback.buffer.reset();
    }
    for (Change& change : changes) {
        change.inputSet.reset();
        change.uploadView.reset();
        change.previousView.reset();
        change.writeView.reset();
        change.uploadBuffer.reset();
        change.gpuBuffer.reset();
    }
    // The counter buffer is also named by every change's input set, which is why it outlives the
    // loop above.
    countSet.reset();
    countReadback.reset();
    countBuffer.reset();
}

// Leaves the latest image alone in slot 0, as the previous image of the next upload. With three
// images, entries 0 and 2 trade places and changeCount becomes 1; the other two stay in the array
// as spares whose buffers later images reuse. Read-backs not yet consumed are dropped, though
// their buffers are kept too.
void FramebufferStorage::tidy() {
    // The latest image sits at changeCount - 1; the array may hold spare entries past it, so the
    // last element of the array is not necessarily it.
    if (changeCount >= 2) {
        std::swap(changes[0], changes[changeCount - 1]);
        changeCount = 1;
    }
    readbackCount = 0;
    readbackRead = 0;
}

// Gives the entry a new, empty GPU buffer of `size` bytes. The old buffer and all that names it
// are freed at once, so no pending GPU work may still use them. Views and upload buffer are made
// again on demand: ensureView makes a missing view whatever size was noted for it, and an entry
// that is only written back needs no upload buffer.
void FramebufferStorage::resizeChange(RenderWorker* worker, Change& change, std::uint32_t size) {
    change.inputSet.reset();
    change.uploadView.reset();
    change.previousView.reset();
    change.writeView.reset();
    change.uploadBuffer.reset();
    change.gpuBuffer = worker->device->createBuffer(
        {size, RenderHeapType::DEFAULT,
         RenderBufferFlag::STORAGE | RenderBufferFlag::FORMATTED | RenderBufferFlag::UNORDERED_ACCESS_BARRIERS, false});
    change.capacity = size;
    // The new buffer holds no image yet; zero keeps uploadChanges from comparing against it.
    change.imageBytes = 0;
}

// Appends the image as the latest entry, runs the change shader on it and returns how many pixels
// changed. With no usable previous image that is width * height, and the work is only recorded.
// Otherwise the GPU's count is needed at once: the command list is submitted, waited for and begun
// again, so state the caller had set on it must be set anew. The list must be open on entry, and
// `bytes` must hold the full image. A return from the first check appends nothing.
std::uint32_t FramebufferStorage::uploadChanges(RenderWorker* worker, FramebufferChange* change, std::uint32_t width,
                                                std::uint32_t height, std::uint32_t siz, std::uint32_t fmt,
                                                const std::uint8_t* bytes, bool force,
                                                const ShaderLibrary* shaderLibrary) {
    RenderDevice* device = worker->device;
    RenderCommandList* list = worker->commandList.get();
    const std::uint32_t n = imageByteCount(width, height, siz);
    // Depth pixels go to depth entries only: a colour entry has no image to hold them.
    if (change == nullptr || n == 0 || (fmt == DepthFormat && change->depth == 0)) {
        return 0;
    }
    // Made on the first upload and shared by all later ones. The shaders write the counter in the
    // GPU buffer, and the CPU reads it through the read-back copy.
    if (countBuffer == nullptr || countReadback == nullptr) {
        countBuffer =
            device->createBuffer({4, RenderHeapType::DEFAULT,
                                  RenderBufferFlag::STORAGE | RenderBufferFlag::UNORDERED_ACCESS_BARRIERS, false});
        countReadback = device->createBuffer({4, RenderHeapType::READBACK, RenderBufferFlag::NONE, false});
        countSet = std::make_unique<FramebufferChangeCountSet>(device);
        countSet->descriptorSet->setBuffer(countSet->gOutputCount, countBuffer.get(), 4, &CounterView, nullptr);
    }

    // A compare reads the previous image over the whole new one, so it needs an image that holds
    // at least as many bytes; a smaller or shorter one cannot say which pixels changed.
    bool noPrevious = force || changeCount == 0;
    if (!noPrevious) {
        const Change& latest = changes[changeCount - 1];
        // Capacity is what the buffer could hold, imageBytes what has been put there. If 153600
        // bytes arrive and the latest image has 76800, there is no compare and the whole image
        // counts as changed.
        noPrevious = latest.gpuBuffer == nullptr || latest.capacity < n || latest.imageBytes < n;
    }
    // Growing the array may move its entries, so the references below are taken only afterwards.
    if (changes.size() <= changeCount) {
        changes.resize(changeCount + 1);
    }
    Change& entry = changes[changeCount];
    // changeCount is still the old count here, so this is the latest image before the new one; the
    // increment has to follow.
    Change* previous = noPrevious ? nullptr : &changes[changeCount - 1];
    ++changeCount;

    if (entry.capacity < n) {
        resizeChange(worker, entry, n);
    }
    // Missing after a resize, or when the entry has so far only served write-backs. Sized to the
    // capacity, so that it fits any later image that fits the entry.
    if (entry.uploadBuffer == nullptr) {
        entry.uploadBuffer =
            device->createBuffer({entry.capacity, RenderHeapType::UPLOAD, RenderBufferFlag::NONE, false});
    }
    ensureView(entry.uploadView, entry.uploadViewSiz, entry.gpuBuffer.get(), siz);
    if (entry.inputSet == nullptr) {
        entry.inputSet = std::make_unique<FramebufferChangeInputSet>(device);
    }

    RenderDescriptorSet* inputSet = entry.inputSet->descriptorSet.get();
    // Written again on each upload, since the previous entry, its view and the entry's own view
    // can all differ from last time.
    inputSet->setBuffer(entry.inputSet->gNewInput, entry.gpuBuffer.get(), entry.capacity, nullptr,
                        entry.uploadView.get());
    inputSet->setBuffer(entry.inputSet->gOutputCount, countBuffer.get(), 4, &CounterView, nullptr);
    if (previous != nullptr) {
        const RenderBufferFormattedView* previousView = previous->uploadView.get();
        // The previous entry's upload view serves if its pixel size fits. Otherwise a separate
        // view is made, because replacing the upload view would destroy one that the previous
        // entry's own input set still names.
        if (previousView == nullptr || previous->uploadViewSiz != siz) {
            ensureView(previous->previousView, previous->previousViewSiz, previous->gpuBuffer.get(), siz);
            previousView = previous->previousView.get();
        }
        inputSet->setBuffer(entry.inputSet->gCurInput, previous->gpuBuffer.get(), previous->capacity, nullptr,
                            previousView);
    }

    if (void* mapped = entry.uploadBuffer->map()) {
        std::memcpy(mapped, bytes, n);
        entry.uploadBuffer->unmap();
    }
    entry.imageBytes = n;

    // The counter is shared, so the clear pass runs before each compare. The barriers on both
    // sides keep earlier counter writes, the clear and the compare in that order on the GPU.
    if (previous != nullptr) {
        bufferBarriers(worker, RenderBarrierStage::COMPUTE, {{countBuffer.get(), RenderBufferAccess::WRITE}});
        list->setPipeline(shaderLibrary->fbChangesClear.pipeline.get());
        list->setComputePipelineLayout(shaderLibrary->fbChangesClear.pipelineLayout.get());
        list->setComputeDescriptorSet(countSet->descriptorSet.get(), 0);
        list->dispatch(1, 1, 1);
        bufferBarriers(worker, RenderBarrierStage::COMPUTE, {{countBuffer.get(), RenderBufferAccess::WRITE}});
    }

    // The copy has to finish before the shader reads the buffer, hence a copy barrier before it
    // and a compute barrier after it.
    bufferBarriers(worker, RenderBarrierStage::COPY, {{entry.gpuBuffer.get(), RenderBufferAccess::WRITE}});
    list->copyBufferRegion({entry.gpuBuffer.get(), 0}, {entry.uploadBuffer.get(), 0}, n);
    bufferBarriers(worker, RenderBarrierStage::COMPUTE, {{entry.gpuBuffer.get(), RenderBufferAccess::READ}});

    FbCommonCB constants;
    constants.resolution[0] = width;
    constants.resolution[1] = height;
    constants.fmt = fmt;
    constants.siz = siz;
    constants.usesHDR = shaderLibrary->usesHDR ? 1 : 0;

    const RenderBufferBarrier counterWrite{countBuffer.get(), RenderBufferAccess::WRITE};
    const RenderTextureBarrier toGeneral[] = {{change->valueImage.get(), RenderTextureLayout::GENERAL},
                                              {change->booleanImage.get(), RenderTextureLayout::GENERAL},
                                              {change->depthOutputImage.get(), RenderTextureLayout::GENERAL}};
    // The depth image is last in the array, so a count of 2 leaves it out when the entry has none.
    // The counter is included on both paths, as the input set binds it either way.
    list->barriers(RenderBarrierStage::COMPUTE, &counterWrite, 1, toGeneral,
                   change->depthOutputImage != nullptr ? 3 : 2);
    const ShaderRecord& shader = previous != nullptr ? shaderLibrary->fbChangesCompare : shaderLibrary->fbChangesCopy;
    list->setPipeline(shader.pipeline.get());
    list->setComputePipelineLayout(shader.pipelineLayout.get());
    list->setComputeDescriptorSet(inputSet, 0);
    list->setComputeDescriptorSet(change->outputSet->descriptorSet.get(), 1);
    list->setComputePushConstants(0, &constants);
    // An image of 320 by 237 pixels takes 40 by 30 groups.
    list->dispatch(groupCount(width), groupCount(height), 1);
    const RenderTextureBarrier toShaderRead[] = {{change->valueImage.get(), RenderTextureLayout::SHADER_READ},
                                                 {change->booleanImage.get(), RenderTextureLayout::SHADER_READ}};
    list->barriers(AllStages, nullptr, 0, toShaderRead, 2);

    if (previous == nullptr) {
        return width * height;
    }

    // Orders the compare's counter writes before the copy that reads them.
    const RenderBufferBarrier toCopy[] = {{countBuffer.get(), RenderBufferAccess::READ},
                                          {countReadback.get(), RenderBufferAccess::WRITE}};
    list->barriers(RenderBarrierStage::COPY, toCopy, 2, nullptr, 0);
    list->copyBuffer(countReadback.get(), countBuffer.get());
    // The count cannot be mapped until the GPU has run the copy, so the list is finished here and
    // then reopened for the caller to go on recording.
    list->end();
    worker->execute();
    worker->wait();
    list->begin();
    std::uint32_t count = 0;
    if (const void* mapped = countReadback->map()) {
        std::memcpy(&count, mapped, sizeof(count));
        countReadback->unmap();
    }
    return count;
}

// Records the write-back of rows rowStart up to, but not including, rowEnd of the target into the
// latest image, and a copy of those rows into the next read-back slot. Nothing is submitted here;
// the caller must have the list executed and finished before it calls readback for this slot.
void FramebufferStorage::recordWrite(RenderWorker* worker, RenderTarget* renderTarget, std::uint32_t width,
                                     std::uint32_t rowStart, std::uint32_t rowEnd, std::uint32_t siz, std::uint32_t fmt,
                                     std::uint32_t ditherPattern, std::uint32_t ditherRandomSeed,
                                     const ShaderLibrary* shaderLibrary) {
    // Every write-back takes its read-back slot, even an empty one, so that the read-backs stay
    // in recording order.
    if (readbacks.size() <= readbackCount) {
        readbacks.resize(readbackCount + 1);
    }
    Readback& readback = readbacks[readbackCount];
    ++readbackCount;
    // Counted from row 0 and not from rowStart, because the buffers hold the image from its first
    // row.
    const std::uint32_t n = imageByteCount(width, rowEnd, siz);
    if (rowEnd <= rowStart || n == 0 || renderTarget == nullptr || renderTarget->isEmpty()) {
        return;
    }

    RenderDevice* device = worker->device;
    RenderCommandList* list = worker->commandList.get();
    // Comes before the texture is fetched and sampled, so that the shader reads the resolved
    // contents.
    renderTarget->resolve(worker, shaderLibrary);
    RenderTexture* readable = renderTarget->sampledTexture();
    // Made once and kept with the target. It goes on naming the texture it was made with, so it
    // must be dropped if that texture is replaced.
    if (renderTarget->writeInputSet == nullptr) {
        renderTarget->writeInputSet = std::make_unique<FramebufferWriteInputSet>(device);
        renderTarget->writeInputSet->descriptorSet->setTexture(renderTarget->writeInputSet->gInput, readable,
                                                               RenderTextureLayout::SHADER_READ,
                                                               renderTarget->sampledTextureView());
    }

    FbCommonCB constants;
    // The shader gets the first row and a row count: rows 100 to 110 give offset 100 and height
    // 10.
    constants.offset[1] = rowStart;
    constants.resolution[0] = width;
    constants.resolution[1] = rowEnd - rowStart;
    constants.fmt = fmt;
    constants.siz = siz;
    constants.ditherPattern = ditherPattern;
    constants.ditherRandomSeed = ditherRandomSeed;
    constants.usesHDR = shaderLibrary->usesHDR ? 1 : 0;
    const ShaderRecord* writer = &shaderLibrary->fbWriteColor;
    if (fmt == DepthFormat) {
        writer = renderTarget->multisampling.sampleCount >= 2 ? &shaderLibrary->fbWriteDepthMS
                                                              : &shaderLibrary->fbWriteDepth;
    }

    // A write-back may come before any upload; entry 0 then becomes the latest image.
    if (changes.empty()) {
        changes.resize(1);
    }
    changeCount = std::max(changeCount, 1u);
    Change* target = &changes[changeCount - 1];
    Change* old = nullptr;
    // An entry without a buffer is sized in place. One whose buffer is too small stays as it is,
    // because its contents still have to be copied, and the next entry takes over.
    if (target->capacity < n) {
        if (target->gpuBuffer != nullptr) {
            // Rows outside this write keep the last known image: it is copied into the larger entry.
            if (changes.size() <= changeCount) {
                // May move the entries, so both pointers are set after it.
                changes.resize(changeCount + 1);
            }
            old = &changes[changeCount - 1];
            target = &changes[changeCount];
            ++changeCount;
        }
        // A spare entry from earlier may already be large enough.
        if (target->capacity < n) {
            resizeChange(worker, *target, n);
        }
    }
    ensureView(target->writeView, target->writeViewSiz, target->gpuBuffer.get(), siz);

    if (readback.capacity < n) {
        readback.buffer = device->createBuffer({n, RenderHeapType::READBACK, RenderBufferFlag::NONE, false});
        readback.capacity = n;
    }
    if (readback.outputSet == nullptr) {
        readback.outputSet = std::make_unique<FramebufferWriteOutputSet>(device);
    }
    // Written each time, since the slot can meet a different entry or view than on its last use.
    readback.outputSet->descriptorSet->setBuffer(readback.outputSet->gOutput, target->gpuBuffer.get(), n, nullptr,
                                                 target->writeView.get());

    std::uint32_t imageBytes = target->imageBytes;
    if (old != nullptr) {
        const RenderBufferBarrier toCopy[] = {{old->gpuBuffer.get(), RenderBufferAccess::READ},
                                              {target->gpuBuffer.get(), RenderBufferAccess::WRITE}};
        list->barriers(RenderBarrierStage::COPY, toCopy, 2, nullptr, 0);
        // Fits, because the old capacity is below n and the new one at least n.
        list->copyBufferRegion({target->gpuBuffer.get(), 0}, {old->gpuBuffer.get(), 0}, old->capacity);
        imageBytes = old->imageBytes;
    }
    // A write that ends short of the image leaves the rows after it valid, so the larger size
    // stands: 153600 bytes held and 76800 written stay 153600.
    target->imageBytes = std::max(imageBytes, n);

    const RenderBufferBarrier outputWrite{target->gpuBuffer.get(), RenderBufferAccess::WRITE};
    const RenderTextureBarrier inputRead{readable, RenderTextureLayout::SHADER_READ};
    // Also makes the shader wait for the copy of the old image above.
    list->barriers(RenderBarrierStage::COMPUTE, &outputWrite, 1, &inputRead, 1);
    list->setPipeline(writer->pipeline.get());
    list->setComputePipelineLayout(writer->pipelineLayout.get());
    list->setComputePushConstants(0, &constants);
    // The output is set 0 and the input set 1 here, the reverse of uploadChanges.
    list->setComputeDescriptorSet(readback.outputSet->descriptorSet.get(), 0);
    list->setComputeDescriptorSet(renderTarget->writeInputSet->descriptorSet.get(), 1);
    list->dispatch(groupCount(width), groupCount(rowEnd - rowStart), 1);

    const RenderBufferBarrier toReadback[] = {{target->gpuBuffer.get(), RenderBufferAccess::READ},
                                              {readback.buffer.get(), RenderBufferAccess::WRITE}};
    list->barriers(RenderBarrierStage::COPY, toReadback, 2, nullptr, 0);
    // The rows keep their image offset in the read-back buffer, where readback looks for them. At
    // 640 bytes a row, rows 100 to 110 start at 64000, n is 70400, and 6400 bytes are copied.
    const std::uint32_t start = imageByteCount(width, rowStart, siz);
    list->copyBufferRegion({readback.buffer.get(), start}, {target->gpuBuffer.get(), start}, n - start);
}

// Copies the rows of the oldest unread write-back to `destination` and returns the number of bytes
// copied, 0 if there are none. Calls must come in the order of the recordWrite calls, with the
// same rows, width and pixel size, after the GPU has finished. `destination` needs room for the
// whole row range.
std::uint32_t FramebufferStorage::readback(std::uint32_t rowStart, std::uint32_t rowEnd, std::uint32_t width,
                                           std::uint32_t siz, std::uint8_t* destination) {
    if (readbackRead >= readbackCount || readbackRead >= readbacks.size()) {
        return 0;
    }
    Readback& entry = readbacks[readbackRead];
    // Advanced before the checks, so that a call that yields nothing still uses up its slot and
    // later calls stay in step.
    ++readbackRead;
    const std::uint32_t start = imageByteCount(width, rowStart, siz);
    const std::uint32_t length = rowEnd > rowStart ? imageByteCount(width, rowEnd - rowStart, siz) : 0;
    // Never past what the write-back recorded, whatever range the caller names.
    if (entry.buffer == nullptr || length == 0 || start >= entry.capacity) {
        return 0;
    }
    // The check above keeps start below the capacity, so the subtraction cannot wrap. With start
    // 64000, length 6400 and capacity 67200, 3200 bytes are copied.
    const std::uint32_t copied = std::min(length, entry.capacity - start);
    const RenderRange range{start, std::uint64_t{start} + copied};
    if (const auto* mapped = static_cast<const std::uint8_t*>(entry.buffer->map(0, &range))) {
        std::memcpy(destination, mapped + start, copied);
        entry.buffer->unmap(0, nullptr);
        return copied;
    }
    return 0;
}

} // namespace Vaelo
