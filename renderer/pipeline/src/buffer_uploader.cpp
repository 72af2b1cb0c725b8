/*
 * Copies ranges of CPU arrays into upload buffers on a background thread and records the GPU
 * commands that carry them on into the matching default-heap buffers. submit stores the list,
 * grows buffers on the calling thread and wakes threadLoop; the record methods then walk that same
 * list, whose start indices submit may have lowered. waitForUploads has to return before the
 * recorded copies execute, because they read what the thread writes. uploadMutex covers the list
 * while it is replaced or copied from, and waitMutex covers the end of the work.
 */
#include "vaelo/buffer_uploader.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "platform/thread_exit.h"
#include "vaelo/render_worker.h"
#include "vaelo/thread.h"

namespace Vaelo {

namespace {

// Barriers and copies are recorded only for uploads whose pair got both buffers: a failed
// creation may leave a null buffer in the pair.
bool recordable(const BufferUpload& upload) {
    return upload.hasData() && upload.bufferPair != nullptr && upload.bufferPair->uploadBuffer != nullptr &&
           upload.bufferPair->gpuBuffer != nullptr;
}

// Source, upload buffer and GPU buffer share one layout, so the bytes land at the offset they have
// in the source array. With stride 6 and the range [100, 150), bytes 600 to 899 are copied to
// offset 600.
void upload(const BufferUpload& entry) {
    if (!entry.hasData()) {
        return;
    }
    const std::uint64_t begin = entry.startIndex * entry.stride;
    const std::uint64_t end = entry.endIndex * entry.stride;
    RenderBuffer* buffer = entry.bufferPair != nullptr ? entry.bufferPair->uploadBuffer.get() : nullptr;
    if (buffer == nullptr) {
        std::fprintf(stderr, "[WARN] Buffer upload of %" PRIu64 " bytes skipped: there is no upload buffer\n",
                     end - begin);
        return;
    }
    auto* mapped = static_cast<std::uint8_t*>(buffer->map(0, nullptr));
    if (mapped == nullptr) {
        std::fprintf(stderr,
                     "[WARN] Buffer upload of %" PRIu64 " bytes skipped: the upload buffer could not be mapped\n",
                     end - begin);
        return;
    }
    std::memcpy(mapped + begin, static_cast<const std::uint8_t*>(entry.data) + begin, end - begin);
    const RenderRange written{begin, end};
    buffer->unmap(0, &written);
}

} // namespace

// Grows by half so that a slowly growing array does not need new buffers each time, then rounds up
// to a multiple of 256, with 256 as the minimum. 1000 bytes give 1500 and then 1536; 0 bytes still
// give 256, so an empty array gets a real buffer.
std::uint64_t bufferPairCapacity(std::uint64_t bytes) {
    std::uint64_t size = (bytes * 3) / 2;
    if (size < 257) {
        size = 256;
    }
    return (size + 255) & ~std::uint64_t{255};
}

BufferUploader::BufferUploader(RenderDevice*) {
    running = true;
    thread = std::make_unique<std::thread>(&BufferUploader::threadLoop, this);
}

BufferUploader::~BufferUploader() {
    {
        // Under the mutex, so the thread cannot miss the request between its check and its wait.
        std::lock_guard<std::mutex> lock(uploadMutex);
        running = false;
    }
    uploadCondition.notify_all();
    thread->join();
}

// Buffers are created here and not on the upload thread, so the record methods can use them as
// soon as this returns. The list is copied, but the arrays it points to are not: they must stay in
// place until waitForUploads returns.
void BufferUploader::submit(RenderWorker* worker, const std::vector<BufferUpload>& list) {
    {
        std::lock_guard<std::mutex> lock(uploadMutex);
        if (&list != &uploads) {
            uploads = list;
        }
        prepareBuffers(worker->device);
        uploadsPending = true;
    }
    uploadCondition.notify_all();
}

// Every entry needs a bufferPair here. Capacity is checked against endIndex and not against the
// length of the range, because offsets count from the start of the array. An entry without data
// still gets a buffer if its pair has none, and a GPU buffer that failed to be created is tried
// again on the next submit.
void BufferUploader::prepareBuffers(RenderDevice* device) {
    for (BufferUpload& entry : uploads) {
        BufferPair& pair = *entry.bufferPair;
        const std::uint64_t needed = entry.stride * entry.endIndex;
        if (pair.gpuBuffer != nullptr && (!entry.hasData() || pair.capacity >= needed)) {
            continue;
        }
        // Views go before the buffer they view.
        pair.views.clear();
        const std::uint64_t size = bufferPairCapacity(needed);
        pair.capacity = size;
        pair.uploadBuffer = device->createBuffer({size, RenderHeapType::UPLOAD, RenderBufferFlag::NONE, false});
        pair.gpuBuffer = device->createBuffer({size, RenderHeapType::DEFAULT, entry.bufferFlags, false});
        if (pair.gpuBuffer != nullptr) {
            for (const RenderFormat format : entry.formats) {
                pair.views.push_back(pair.gpuBuffer->createBufferFormattedView(format));
            }
        }
        // New buffers hold nothing yet: the whole array goes up. An upload without data stays
        // without: an empty range must not grow into [0, endIndex) of a source that may not hold it.
        if (entry.hasData()) {
            entry.startIndex = 0;
        }
    }
}

// The vector is cleared first because callers pass one they reuse. With nothing recordable, no
// barrier command is issued.
void BufferUploader::recordBarriers(RenderWorker* worker, RenderBufferAccess access, RenderBarrierStages stages,
                                    std::vector<RenderBufferBarrier>& barriers) {
    barriers.clear();
    for (const BufferUpload& entry : uploads) {
        if (recordable(entry)) {
            barriers.push_back({entry.bufferPair->gpuBuffer.get(), access});
        }
    }
    if (!barriers.empty()) {
        worker->commandList->barriers(stages, barriers.data(), static_cast<std::uint32_t>(barriers.size()), nullptr, 0);
    }
}

void BufferUploader::recordBarriersBeforeCopy(RenderWorker* worker) {
    struct BeforeCopyBarriers;
    auto& barriers = platform::thread_object<std::vector<RenderBufferBarrier>, BeforeCopyBarriers>();
    recordBarriers(worker, RenderBufferAccess::WRITE, RenderBarrierStage::COPY, barriers);
}

void BufferUploader::recordCopies(RenderWorker* worker) {
    for (const BufferUpload& entry : uploads) {
        if (!recordable(entry)) {
            continue;
        }
        // Read after submit, since startIndex drops to 0 when the pair was replaced and the whole
        // array has to be copied.
        const std::uint64_t offset = entry.startIndex * entry.stride;
        worker->commandList->copyBufferRegion({entry.bufferPair->gpuBuffer.get(), offset},
                                              {entry.bufferPair->uploadBuffer.get(), offset},
                                              (entry.endIndex - entry.startIndex) * entry.stride);
    }
}

void BufferUploader::recordBarriersAfterCopy(RenderWorker* worker) {
    struct AfterCopyBarriers;
    auto& barriers = platform::thread_object<std::vector<RenderBufferBarrier>, AfterCopyBarriers>();
    recordBarriers(worker, RenderBufferAccess::READ,
                   RenderBarrierStage::GRAPHICS | RenderBarrierStage::COMPUTE | RenderBarrierStage::COPY, barriers);
}

void BufferUploader::waitForUploads() {
    std::unique_lock<std::mutex> lock(waitMutex);
    doneCondition.wait(lock, [this] { return !uploadsPending; });
}

void BufferUploader::threadLoop() {
    Thread::setCurrentThreadName("Vaelo Buffer");
    while (running) {
        // Held during the copies as well, so a new submit blocks until the current list has been
        // read.
        std::unique_lock<std::mutex> lock(uploadMutex);
        uploadCondition.wait(lock, [this] { return !running || uploadsPending; });
        if (running) {
            for (const BufferUpload& entry : uploads) {
                upload(entry);
            }
        }
        {
            // The flag is cleared on shutdown too, when the copies are skipped, so a caller in
            // waitForUploads is released. Changing it under waitMutex keeps the wakeup from
            // falling between that caller's check and its wait.
            std::lock_guard<std::mutex> waitLock(waitMutex);
            uploadsPending = false;
        }
        doneCondition.notify_all();
    }
}

} // namespace Vaelo
