// The stream workers: background readers of replacement files. Each takes the newest request,
// reads the file through its pack's file system and decodes it on its own copy queue with no
// lock held, uploading it in pieces that the frames' uploads pass between, then hands the texture
// to the upload thread, or a preload to the load that asked for it while that load collects its
// preloads.

#include "vaelo/texture_cache.h"
#include "vaelo/texture_upload_pieces.h"
#include "vaelo/thread.h"
#include "vaelo/timestamp.h"

namespace Vaelo {

StreamWorker::StreamWorker(TextureCache* cache) : cache(cache) {
    worker =
        std::make_unique<RenderWorker>(cache->directWorker->device, "Vaelo Stream Worker", RenderCommandListType::COPY);
    running = true;
    thread = std::thread(&StreamWorker::loop, this);
}

StreamWorker::~StreamWorker() {
    {
        // Under the mutex, so the thread cannot miss the wake-up between its check and its wait.
        std::lock_guard lock(cache->streamMutex);
        running = false;
    }
    cache->streamCondition.notify_all();
    thread.join();
    uploadBuffer.reset();
    worker.reset();
}

void StreamWorker::loop() {
    Thread::setCurrentThreadName("Vaelo Stream");
    Thread::setCurrentThreadPriority(Thread::Priority::Low);
    while (running) {
        StreamRequest request;
        {
            std::unique_lock lock(cache->streamMutex);
            cache->streamBusyCount--;
            cache->streamCondition.wait(lock, [this] { return !running || !cache->streamQueue.empty(); });
            cache->streamBusyCount++;
            if (!cache->streamQueue.empty()) {
                request = std::move(cache->streamQueue.back());
                cache->streamQueue.pop_back();
            }
        }
        if (request.path.empty() || request.packs == nullptr) {
            continue;
        }
        std::optional<PackFileVersion> version;
        std::unique_ptr<Texture> texture = serve(request, fileBytes, version);
        // A preload of a load in progress goes to the load, made or not; any other texture to the
        // upload thread.
        if (request.preload && request.packs->takePreload(texture, request.layer, request.path, version)) {
            continue;
        }
        if (texture != nullptr) {
            cache->handOff();
            {
                std::lock_guard lock(cache->uploadMutex);
                cache->streamResults.push_back({std::move(texture), request.layer, request.path, request.preload,
                                                std::move(request.packs), std::move(version)});
            }
            cache->uploadCondition.notify_all();
        }
    }
}

std::unique_ptr<Texture> StreamWorker::serve(const StreamRequest& request, std::vector<std::uint8_t>& bytes,
                                             std::optional<PackFileVersion>& version) {
    // The request keeps its packs, whose file systems never change.
    PackSet& packs = *request.packs;
    const char* const what = request.preload ? "preloaded" : "streamed";
    if (request.layer >= packs.fileSystems.size()) {
        TextureCache::reportReplacementFile(packs, request.layer, request.path, what, "the pack is not loaded");
        return nullptr;
    }
    const FileSystem& fileSystem = *packs.fileSystems[request.layer];
    const std::uint64_t key = packs.fileKey(request.layer, request.path);
    // A file that failed once fails again: it is not read again until the packs change.
    if (TextureCache::replacementFileFailed(packs, key)) {
        return nullptr;
    }
    // What making the file resident takes is charged from its first bytes before it is read
    // whole. A preload also stays resident until the packs are replaced: it is made only when it
    // fits the budget of all packs' permanent textures, checked then and reserved once the file's
    // header is read. One that does not fit streams when drawn instead; one that fits only once
    // the packs shown are gone waits for them.
    PermanentTextureBudget& permanent = packs.permanentTextures;
    PermanentTextureBudget::Room room = PermanentTextureBudget::Room::Fits;
    const TextureAdmission roomFor = [&](const TextureCost& cost, std::string& refusal) {
        if (request.preload) {
            room = permanent.room(cost.residentBytes, 1, refusal);
        }
        return room == PermanentTextureBudget::Room::Fits;
    };
    const Timestamp start = Timestamp::now();
    std::string reason;
    std::uint32_t floorSpentBy = NoPack;
    // Taken before the file is read: a file written meanwhile then has another version than the
    // one its texture is kept under, and is never taken for the bytes it held before.
    version = fileSystem.fileVersion(request.path);
    const TextureCache::PackFileRead read = cache->readReplacementFile(
        packs, *worker->device, request.layer, fileSystem, request.path, key, bytes, reason, &roomFor, &floorSpentBy);
    cache->addStreamLoadTime(static_cast<std::uint64_t>(start.elapsedMicroseconds()));
    std::uint64_t reserved = 0;
    std::unique_ptr<Texture> texture;
    std::vector<TextureCopy> copies;
    if (read == TextureCache::PackFileRead::Read) {
        const TextureAdmission reserve = [&](const TextureCost& cost, std::string& refusal) {
            if (request.preload) {
                room = permanent.reserve(cost.residentBytes, 1, refusal);
                if (room != PermanentTextureBudget::Room::Fits) {
                    return false;
                }
                reserved = cost.residentBytes;
            }
            return true;
        };
        texture = TextureCache::stageTextureFromBytes(*worker->device, bytes, uploadBuffer, copies, &reason,
                                                      cache->replacementFileByteLimit, &reserve);
    }
    // What a texture that is not made held: the buffers, and the room reserved for it.
    const auto giveBack = [&] {
        releaseBuffers(bytes, true);
        if (reserved != 0) {
            permanent.release(reserved, 1);
        }
    };
    if (texture == nullptr) {
        giveBack();
        if (room == PermanentTextureBudget::Room::OnceShownGo) {
            // Made once the load has replaced the packs shown.
            std::lock_guard lock(packs.preloadMutex);
            packs.preloadsWaitingForShown.emplace_back(request.layer, request.path);
        } else if (room == PermanentTextureBudget::Room::Never) {
            TextureCache::reportReplacementFile(packs, request.layer, request.path, what,
                                                "it cannot stay resident: " + reason + "; it streams when drawn");
            bool collected = false;
            {
                std::lock_guard lock(packs.preloadMutex);
                collected = packs.collectingPreloads;
                if (collected) {
                    packs.preloadsLeftToStream.emplace_back(request.layer, request.path);
                }
            }
            if (!collected) {
                // A preload asked for once the packs were shown: a slot waits for it as for a
                // streamed file, which it becomes.
                cache->requestStream({request.layer, request.path, false, request.packs});
            }
        } else {
            cache->failReplacementFile(packs, key, request.layer, request.path, what, reason,
                                       TextureCache::leftOutAfter(read), floorSpentBy);
        }
        return nullptr;
    }
    // In pieces, so that the frames' uploads on the same queue pass between them; a load stopped
    // meanwhile needs the rest no more.
    const bool copied =
        submitTextureCopies(*worker, copies, cache->uploadPieceBytes, [&] { return cache->uploadPieceDone(packs); });
    if (!copied) {
        giveBack();
        return nullptr;
    }
    packs.work.fileLoaded(key, loadedTextureKey(request.layer, request.path));
    // The staging buffer is as large as the texture's upload; the file's bytes may be far larger
    // than either (a tiny image followed by data nothing reads).
    releaseBuffers(bytes, texture->byteSize > KeptBufferBytes);
    return texture;
}

void StreamWorker::releaseLargeFileBytes(std::vector<std::uint8_t>& bytes) {
    if (bytes.capacity() > KeptBufferBytes) {
        // Assigning an empty list would keep the capacity.
        std::vector<std::uint8_t>().swap(bytes);
    }
}

void StreamWorker::releaseBuffers(std::vector<std::uint8_t>& bytes, bool staging) {
    // Kept between requests only while small. The list that read the staging buffer has finished.
    releaseLargeFileBytes(bytes);
    if (staging) {
        uploadBuffer.reset();
    }
}

void TextureCache::requestStream(StreamRequest request) {
    if (request.packs == nullptr) {
        std::lock_guard lock(textureMapMutex);
        request.packs = packs;
    }
    handOff();
    {
        std::lock_guard lock(streamMutex);
        streamQueue.push_back(std::move(request));
    }
    streamCondition.notify_all();
}

void TextureCache::waitForStreamWorkers(bool discard) {
    if (discard) {
        std::lock_guard lock(streamMutex);
        streamQueue.clear();
    }
    while (true) {
        {
            std::lock_guard lock(streamMutex);
            // A request no worker has taken yet is still to be served; without workers none
            // ever is.
            if (streamBusyCount < 1 && (streamQueue.empty() || streamWorkers.empty())) {
                return;
            }
        }
        Thread::sleepMilliseconds(1);
    }
}

} // namespace Vaelo
