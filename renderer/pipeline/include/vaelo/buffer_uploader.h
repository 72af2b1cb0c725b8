#pragma once

// Moves arrays of CPU data into GPU buffers. The CPU copy into mapped upload memory runs on the
// uploader's own "Vaelo Buffer" thread while the submitting thread goes on recording; the
// submitting thread records the GPU copies and waits for the CPU copy only just before it
// executes its command list.
//
// Calling order on one uploader, all from one submitting thread: submit, then
// recordBarriersBeforeCopy, recordCopies and recordBarriersAfterCopy, then waitForUploads, then
// the caller executes its command list; the next submit comes after waitForUploads.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "vaelo/render_device.h"

namespace Vaelo {

struct RenderWorker;

// The upload and GPU buffers of one array, owned by the caller and handed in frame after
// frame, so that the buffers persist. Both buffers always have `capacity` bytes.
struct BufferPair {
    BufferPair() = default;
    BufferPair(BufferPair&&) noexcept = default;
    // The old views refer to the old GPU buffer, so they go before it does.
    BufferPair& operator=(BufferPair&& other) noexcept {
        views.clear();
        uploadBuffer = std::move(other.uploadBuffer);
        gpuBuffer = std::move(other.gpuBuffer);
        views = std::move(other.views);
        capacity = other.capacity;
        return *this;
    }

    std::unique_ptr<RenderBuffer> uploadBuffer;
    std::unique_ptr<RenderBuffer> gpuBuffer;
    // Of `gpuBuffer`, one per format of the upload, in order.
    std::vector<std::unique_ptr<RenderBufferFormattedView>> views;
    std::uint64_t capacity = 0;
};

struct BufferUpload {
    // Element 0 of the source array; it must stay valid and unchanged until the caller's
    // waitForUploads returns.
    const void* data = nullptr;
    // The dirty elements [startIndex, endIndex); endIndex is also the number of elements the GPU
    // buffer must hold.
    std::uint64_t startIndex = 0;
    std::uint64_t endIndex = 0;
    // Bytes per element.
    std::uint64_t stride = 0;
    RenderBufferFlags bufferFlags = RenderBufferFlag::NONE;
    // One formatted view of the GPU buffer per entry.
    std::vector<RenderFormat> formats;
    BufferPair* bufferPair = nullptr;

    bool hasData() const { return data != nullptr && endIndex > startIndex; }
};

// The size both buffers of a pair get for a demand of `bytes`: half as much again, at least
// 256, rounded up to a multiple of 256, so that growing arrays reallocate seldom.
std::uint64_t bufferPairCapacity(std::uint64_t bytes);

class BufferUploader {
public:
    // Buffers are made through the submitting worker's device. Throws std::system_error when
    // the thread cannot be started.
    explicit BufferUploader(RenderDevice* device);
    // Ends the thread; the buffer pairs are the callers' and are not touched.
    ~BufferUploader();
    BufferUploader(const BufferUploader&) = delete;
    BufferUploader& operator=(const BufferUploader&) = delete;

    // Takes a copy of the list (none when it is the uploader's own), makes or grows the pairs'
    // buffers and hands the CPU copy to the thread.
    void submit(RenderWorker* worker, const std::vector<BufferUpload>& uploads);
    void recordBarriersBeforeCopy(RenderWorker* worker);
    void recordCopies(RenderWorker* worker);
    void recordBarriersAfterCopy(RenderWorker* worker);
    // Returns when the thread has copied the last submit's data; at once when none is pending.
    void waitForUploads();

    // The list of the last submit.
    const std::vector<BufferUpload>& getUploads() const { return uploads; }

private:
    void prepareBuffers(RenderDevice* device);
    void threadLoop();
    void recordBarriers(RenderWorker* worker, RenderBufferAccess access, RenderBarrierStages stages,
                        std::vector<RenderBufferBarrier>& barriers);

    std::unique_ptr<std::thread> thread;
    // Raised before the thread starts, so that a destructor that runs before the thread is
    // scheduled still stops it.
    std::atomic<bool> running{false};
    // Set by submit under uploadMutex; cleared by the thread under both mutexes.
    bool uploadsPending = false;
    // Guards `uploads` and the buffer pairs while submit prepares them and the thread copies.
    std::mutex uploadMutex;
    std::mutex waitMutex;
    std::condition_variable uploadCondition;
    std::condition_variable doneCondition;
    std::vector<BufferUpload> uploads;
};

} // namespace Vaelo
