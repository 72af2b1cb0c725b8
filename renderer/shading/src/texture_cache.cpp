/*
 * Starts and stops the threads behind the texture cache and guards the state they share with
 * callers. A caller queues an upload under `uploadMutex` and wakes the upload thread; textures are
 * then found by hash or index under `textureMapMutex`. Evicted textures wait in the map's deletion
 * list while a lock is held and are destroyed on the release thread. Waiting for quiet combines
 * the queues with a hand-off counter, as work passes from thread to thread. Shutdown follows a
 * fixed order, since the threads use members that the destructor frees.
 */
#include "vaelo/texture_cache.h"

#include <algorithm>
#include <cstdio>

#include "platform/paths.h"
#include "vaelo/thread.h"

namespace Vaelo {

TextureCache::TextureCache(RenderWorker* directWorker, RenderWorker* copyWorker, std::uint32_t streamWorkerCount,
                           const ShaderLibrary* shaderLibrary)
    : shaderLibrary(shaderLibrary), textureMap(textureArrayLength(directWorker->device->getCapabilities())),
      directWorker(directWorker), copyWorker(copyWorker) {
    releaseThread = std::make_unique<ReleaseThread>("Vaelo Texture Release");
    textureMap.deletionList.destroyOn(releaseThread.get());
    replacementWorker =
        std::make_unique<RenderWorker>(copyWorker->device, "Vaelo Replacement Worker", RenderCommandListType::COPY);
    queueSemaphore = directWorker->device->createCommandSemaphore();
    RenderPoolDesc poolDesc;
    poolDesc.heapType = RenderHeapType::UPLOAD;
    poolDesc.useLinearAlgorithm = true;
    poolDesc.allowOnlyBuffers = true;
    uploadPool = directWorker->device->createPool(poolDesc);

    // Raised before the thread starts, so that its loop cannot find the flag still down.
    uploadThreadRunning = true;
    uploadThread = std::thread(&TextureCache::uploadThreadLoop, this);

    // Set before the first worker is created: the workers count as busy from the start, and a
    // later assignment could overwrite what a running one had changed.
    streamBusyCount = static_cast<std::int32_t>(streamWorkerCount);
    for (std::uint32_t i = 0; i < streamWorkerCount; i++) {
        streamWorkers.push_back(std::make_unique<StreamWorker>(this));
    }

    packLoadWorker =
        std::make_unique<RenderWorker>(directWorker->device, "Vaelo Pack Load Worker", RenderCommandListType::COPY);
    packLoadRunning = true;
    packLoadThread = std::thread(&TextureCache::packLoadLoop, this);
}

TextureCache::~TextureCache() {
    if (packLoadThread.joinable()) {
        {
            // A load in progress stops at its next look and throws its work away.
            std::lock_guard lock(packLoadMutex);
            // Changed under the mutex, so that a loop between testing the flag and going to sleep
            // cannot miss the notify below.
            packLoadRunning = false;
            packLoadRequest.reset();
            if (pendingPacks != nullptr) {
                pendingPacks->stop();
            }
        }
        packLoadCondition.notify_all();
        packLoadThread.join();
    }
    // Nothing writes them as the renderer ends: the log says whose changes go.
    for (const UnsavedFolder& unsaved : unsavedEdits()) {
        std::fprintf(stderr, "[WARN] Texture pack folder \"%s\" had changes that were not saved; they are lost\n",
                     platform::path_to_utf8_or(unsaved.folder, "a folder whose name is no Unicode").c_str());
    }
    packLoadWorker.reset();
    // The workers hold a pointer to this cache, so they go while its queues and the upload thread
    // still exist.
    waitForStreamWorkers(true);
    streamWorkers.clear();
    if (uploadThread.joinable()) {
        {
            std::lock_guard lock(uploadMutex);
            uploadThreadRunning = false;
        }
        uploadCondition.notify_all();
        uploadThread.join();
    }
    // What the release thread holds goes before what still waits in the texture map, as it was
    // released first.
    textureMap.deletionList.destroyOn(nullptr);
    // The deletion list has already let go of the thread, so no dangling pointer to it stays
    // behind.
    releaseThread.reset();
    decodeDescriptorSets.clear();
    tmemUploadBuffers.clear();
    replacementUploadBuffers.clear();
    uploadPool.reset();
    queueSemaphore.reset();
    replacementWorker.reset();
    // The texture map and the queues go with the members.
}

// Copies the TMEM bytes, so the caller may reuse its memory once this returns. With a null pointer
// or a size of 0 or less the upload is still queued, but carries no bytes.
void TextureCache::queueUpload(std::uint64_t hash, std::uint64_t creationFrame, const std::uint8_t* tmem,
                               std::int32_t size, std::uint32_t width, std::uint32_t height, std::uint32_t tlut,
                               const std::array<std::uint8_t, 22>& loadTile, bool rehashable) {
    TextureUpload upload;
    upload.hash = hash;
    upload.creationFrame = creationFrame;
    upload.width = width;
    upload.height = height;
    upload.tlut = tlut;
    upload.loadTile = loadTile;
    if (tmem != nullptr && size > 0) {
        // The upload buffers hold one TMEM's worth.
        const std::size_t count = std::min(static_cast<std::size_t>(size), TextureUploadMaxBytes);
        upload.bytes.assign(tmem, tmem + count);
    }
    upload.rehashable = rehashable;
    handOff();
    {
        std::lock_guard lock(uploadMutex);
        uploadQueue.push_back(std::move(upload));
    }
    uploadCondition.notify_all();
}

bool TextureCache::useTexture(std::uint64_t hash, std::uint64_t frame, TextureUse& result) {
    std::lock_guard lock(textureMapMutex);
    return textureMap.use(hash, frame, result);
}

// The index is written on a miss too, with whatever the lookup left in the result, so the return
// value has to be checked first.
bool TextureCache::useTextureIndex(std::uint64_t hash, std::uint64_t frame, std::uint32_t& index) {
    TextureUse result;
    const bool found = useTexture(hash, frame, result);
    index = result.index;
    return found;
}

// The mutex covers the lookup alone. The pointer is used after it is released, so the caller has
// to keep the texture alive, as a hold taken with incrementLock does for evicted ones.
Texture* TextureCache::getTexture(std::uint32_t index) {
    std::lock_guard lock(textureMapMutex);
    return textureMap.get(index);
}

// True if either source gave a hash: with nothing evicted and two failed uploads it returns true
// and adds those two. The failed list is cleared, so each failure is reported once.
bool TextureCache::evictUnused(std::uint64_t frame, std::vector<std::uint64_t>& evictedHashes) {
    std::lock_guard lock(textureMapMutex);
    const bool evicted = textureMap.evict(frame, evictedHashes);
    // Uploads that never reached the map count as evicted, so that the next load queues them again.
    const bool failed = !failedUploadHashes.empty();
    evictedHashes.insert(evictedHashes.end(), failedUploadHashes.begin(), failedUploadHashes.end());
    failedUploadHashes.clear();
    return evicted || failed;
}

// Each hold needs one matching decrementLock; until then evicted textures stay in the deletion
// list.
void TextureCache::incrementLock() {
    textureMap.deletionList.hold();
}

void TextureCache::decrementLock() {
    // At 0 the evicted textures go to the release thread: no workload can read them any more.
    if (!textureMap.deletionList.letGo()) {
        std::fprintf(stderr, "[WARN] Texture cache lock released more often than taken\n");
    }
}

// The checkpoint is optional and runs first, so a stop requested inside it already shows in the
// result. False tells the caller to give up its work.
bool TextureCache::uploadPieceDone(const PackSet& packs) {
    if (uploadPieceCheckpoint) {
        uploadPieceCheckpoint();
    }
    return !packs.stopped();
}

// Looks at the upload queue alone; matches, stream results and replacement loads may still be
// under way. waitUntilSettled covers those as well.
void TextureCache::waitForGPUUploads() {
    std::unique_lock lock(uploadMutex);
    uploadsDoneCondition.wait(lock, [this] { return uploadQueue.empty(); });
}

// One pass over the stages is not enough, since a later one can pass work back to one already
// checked. The counter is read first: if it goes from 7 to 8 during the waits, all stages are
// looked at again.
void TextureCache::waitUntilSettled() {
    while (true) {
        const std::uint64_t before = handOffs_.load();
        waitForReplacementLoad();
        waitForStreamWorkers(false);
        {
            std::unique_lock lock(uploadMutex);
            uploadsDoneCondition.wait(lock, [this] {
                return uploadQueue.empty() && matchQueue.empty() && streamResults.empty() && !uploadBatchBusy &&
                       !trimRequested;
            });
        }
        // Each thread hands its work on before it is seen idle: unchanged, nothing moved between
        // the looks.
        if (handOffs_.load() == before) {
            return;
        }
    }
}

// Sets the limit and evicts nothing itself.
void TextureCache::setMemoryBudget(std::uint64_t bytes) {
    std::lock_guard lock(textureMapMutex);
    textureMap.replacementMap.memoryLimit = bytes;
}

void TextureCache::getMemoryStats(std::uint64_t& used, std::uint64_t& cached, std::uint64_t& limit) {
    std::lock_guard lock(textureMapMutex);
    used = textureMap.replacementMap.usedBytes;
    cached = textureMap.replacementMap.cachedBytes;
    limit = textureMap.replacementMap.memoryLimit;
}

// Whole microseconds, rounded down: 3 loads in 1000 give 333. Without loads the answer is 0
// instead of a division by zero.
std::uint64_t TextureCache::averageStreamLoadTime() {
    std::lock_guard lock(streamStatsMutex);
    return streamLoadCount == 0 ? 0 : streamLoadTimeTotal / streamLoadCount;
}

void TextureCache::resetStreamStatistics() {
    std::lock_guard lock(streamStatsMutex);
    streamLoadTimeTotal = 0;
    streamLoadCount = 0;
}

void TextureCache::addStreamLoadTime(std::uint64_t microseconds) {
    std::lock_guard lock(streamStatsMutex);
    streamLoadTimeTotal += microseconds;
    streamLoadCount++;
}

void TextureCache::snapshotTextureMap(TextureMapSnapshot& snapshot) {
    std::lock_guard lock(textureMapMutex);
    textureMap.snapshot(snapshot);
}

} // namespace Vaelo
