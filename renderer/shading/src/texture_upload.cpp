// The texture cache's upload thread ("Vaelo Texture"). Everything handed to the cache since the
// previous batch (TMEM loads, replacement matches, files finished by the stream workers) becomes
// GPU work of one copy submission and one direct submission joined by a semaphore, waited for
// once; only then does it reach the texture map, so no slot ever shows a texture whose data is
// not on the GPU yet.

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include "vaelo/shader_library.h"
#include "vaelo/shader_records.h"
#include "vaelo/texture_cache.h"
#include "vaelo/thread.h"

namespace Vaelo {

namespace {

// Debug-name counters of the textures made here, shared by every cache of the process.
std::atomic<std::uint64_t> tmemTextureCounter = 0;
std::atomic<std::uint64_t> rgba32TextureCounter = 0;

// The load tile is a copy of the RDP's tile descriptor: fmt, siz, line, tmem and palette lie at
// bytes 0, 1, 2, 4 and 6, the 16-bit fields in host order.
std::uint16_t loadTileU16(const std::array<std::uint8_t, 22>& tile, std::size_t offset) {
    std::uint16_t value = 0;
    std::memcpy(&value, tile.data() + offset, sizeof(value));
    return value;
}

TextureDecodeCB decodeConstants(const TextureUpload& upload) {
    TextureDecodeCB constants;
    constants.Resolution[0] = upload.width;
    constants.Resolution[1] = upload.height;
    constants.fmt = upload.loadTile[0];
    constants.siz = upload.loadTile[1];
    // Tile addresses and line lengths count 64-bit words.
    constants.address = static_cast<std::uint32_t>(loadTileU16(upload.loadTile, 4)) * 8;
    constants.stride = static_cast<std::uint32_t>(loadTileU16(upload.loadTile, 2)) * 8;
    constants.tlut = upload.tlut;
    constants.palette = upload.loadTile[6];
    return constants;
}

// An upload whose GPU objects cannot be made is dropped; its hash is reported evicted later.
void reportDroppedUpload(std::uint64_t hash, const char* what) {
    std::fprintf(stderr, "[WARN] Texture cache: upload of %016llx dropped: %s could not be created\n",
                 static_cast<unsigned long long>(hash), what);
}

} // namespace

struct TextureCache::UploadBatch {
    std::vector<TextureUpload> uploads;
    std::vector<ResolvedReplacement> matches;
    std::vector<StreamResult> results;
    // One per upload, in upload order; null for an upload dropped because an object of it
    // could not be made.
    std::vector<std::unique_ptr<Texture>> textures;
    struct Install {
        std::uint64_t hash;
        Texture* texture;
        bool shiftHalf;
    };
    std::vector<Install> installs;
    std::vector<RenderTextureBarrier> copyBarriers;
    std::vector<RenderTextureBarrier> decodeBarriers;
    std::vector<RenderTextureBarrier> finalBarriers;
    std::vector<std::uint8_t> fileBytes;
    // Dropped uploads whose TMEM copy was recorded already: kept until the GPU is done.
    std::vector<std::unique_ptr<Texture>> discarded;

    void clear() {
        uploads.clear();
        matches.clear();
        results.clear();
        textures.clear();
        installs.clear();
        discarded.clear();
        copyBarriers.clear();
        decodeBarriers.clear();
        finalBarriers.clear();
    }
};

void TextureCache::uploadThreadLoop() {
    Thread::setCurrentThreadName("Vaelo Texture");
    UploadBatch batch;
    while (uploadThreadRunning) {
        batch.clear();
        {
            // Waits without the gate, so that a pack load is never held up by an idle thread.
            std::unique_lock lock(uploadMutex);
            uploadCondition.wait(lock, [this] {
                return !uploadThreadRunning || !uploadQueue.empty() || !matchQueue.empty() || !streamResults.empty() ||
                       trimRequested;
            });
            uploadBatchBusy = true;
        }
        std::unique_lock gate(batchGate);
        {
            std::lock_guard lock(uploadMutex);
            trimRequested = false;
            batch.uploads = uploadQueue;
            for (ResolvedReplacement& match : matchQueue) {
                batch.matches.push_back(std::move(match));
            }
            matchQueue.clear();
            for (StreamResult& result : streamResults) {
                batch.results.push_back(std::move(result));
            }
            streamResults.clear();
        }
        if (!batch.results.empty()) {
            takeStreamResults(batch);
        }
        if (batch.uploads.empty() && batch.matches.empty() && batch.finalBarriers.empty()) {
            // Nothing to record: what is resident may still have to make room for a load.
            {
                std::lock_guard lock(textureMapMutex);
                textureMap.replacementMap.trimToBudget(textureMap.deletionList, buildingPermanentBytes());
            }
            endBatch();
            continue;
        }
        const bool recordable = prepareBatchObjects(batch);
        if (recordable) {
            recordBatch(batch);
        }
        finishBatch(batch);
    }
}

void TextureCache::endBatch() {
    {
        std::lock_guard lock(uploadMutex);
        uploadBatchBusy = false;
    }
    uploadsDoneCondition.notify_all();
}

void TextureCache::requestTrim() {
    handOff();
    {
        std::lock_guard lock(uploadMutex);
        trimRequested = true;
    }
    uploadCondition.notify_all();
}

void TextureCache::takeStreamResults(UploadBatch& batch) {
    ReplacementMap& replacementMap = textureMap.replacementMap;
    std::vector<Texture*> resident(batch.results.size(), nullptr);
    {
        std::lock_guard lock(textureMapMutex);
        for (std::size_t i = 0; i < batch.results.size(); i++) {
            StreamResult& result = batch.results[i];
            if (result.texture == nullptr || result.packs != packs ||
                result.layer >= replacementMap.pendingMatches.size()) {
                // Packs that are no longer shown: never visible, nothing waits for it.
                textureMap.deletionList.release(std::move(result.texture));
                continue;
            }
            Texture* delivered = result.texture.get();
            const std::uint64_t deliveredBytes = delivered->residentBytes;
            // A file made resident meanwhile (added on the spot) stays: slots may draw it.
            resident[i] =
                replacementMap.addLoadedTexture(std::move(result.texture), result.layer, result.path, !result.preload,
                                                textureMap.deletionList, std::move(result.version));
            if (result.preload && resident[i] == delivered) {
                replacementMap.usedBytes += deliveredBytes;
                replacementMap.cachedBytes += deliveredBytes;
            } else if (result.preload) {
                // Its room was reserved for a texture that now goes.
                packs->permanentTextures.release(deliveredBytes, 1);
            }
        }
    }
    for (std::size_t i = 0; i < batch.results.size(); i++) {
        if (resident[i] == nullptr) {
            continue;
        }
        const StreamResult& result = batch.results[i];
        if (resident[i]->texture != nullptr) {
            batch.finalBarriers.push_back({resident[i]->texture.get(), RenderTextureLayout::SHADER_READ});
        }
        auto& pending = replacementMap.pendingMatches[result.layer];
        auto [first, last] = pending.equal_range(result.path);
        for (auto it = first; it != last; ++it) {
            batch.matches.push_back(it->second);
        }
        pending.erase(first, last);
    }
    // The results hold their packs, which may have been let go already (a file a worker delivered
    // after its packs were replaced): they go now, on the release thread. Cleared with the batch as
    // the loop comes round, such a set would close on this thread, after it was seen idle.
    releaseThread->discard(std::exchange(batch.results, {}));
}

bool TextureCache::prepareBatchObjects(UploadBatch& batch) {
    const std::size_t count = batch.uploads.size();
    {
        std::lock_guard lock(uploadPoolMutex);
        while (tmemUploadBuffers.size() < count && uploadPool != nullptr) {
            RenderBufferDesc desc;
            desc.size = TextureUploadMaxBytes;
            desc.heapType = RenderHeapType::UPLOAD;
            std::unique_ptr<RenderBuffer> buffer = uploadPool->createBuffer(desc);
            if (buffer == nullptr) {
                break;
            }
            tmemUploadBuffers.push_back(std::move(buffer));
        }
    }
    while (decodeDescriptorSets.size() < count) {
        auto set = std::make_unique<TextureDecodeDescriptorSet>(directWorker->device);
        if (set->descriptorSet == nullptr) {
            break;
        }
        decodeDescriptorSets.push_back(std::move(set));
    }
    return copyWorker->commandList != nullptr && directWorker->commandList != nullptr;
}

void TextureCache::recordBatch(UploadBatch& batch) {
    RenderDevice& copyDevice = *copyWorker->device;
    RenderDevice& directDevice = *directWorker->device;
    RenderCommandList& copyList = *copyWorker->commandList;
    const bool canDecode = shaderLibrary != nullptr && shaderLibrary->textureDecode.pipeline != nullptr &&
                           shaderLibrary->textureDecode.pipelineLayout != nullptr;
    copyList.begin();

    // Each upload needs its own staging buffer and descriptor set: one that has none, or whose
    // texture cannot be made, is dropped with one line and retried by a later load.
    auto drop = [&batch](std::size_t i, const char* what) {
        reportDroppedUpload(batch.uploads[i].hash, what);
        batch.textures[i].reset();
    };
    batch.textures.resize(batch.uploads.size());
    for (std::size_t i = 0; i < batch.uploads.size(); i++) {
        const TextureUpload& upload = batch.uploads[i];
        auto texture = std::make_unique<Texture>();
        texture->creationFrame = upload.creationFrame;
        texture->width = upload.width;
        texture->height = upload.height;
        texture->tlut = upload.tlut;
        texture->loadTile = upload.loadTile;
        texture->bytes = upload.bytes;
        texture->rehashable = upload.rehashable;
        texture->format = RenderFormat::R8_UINT;
        batch.textures[i] = std::move(texture);
        if (i >= tmemUploadBuffers.size()) {
            drop(i, "its upload buffer");
            continue;
        }
        if (upload.rehashable && canDecode && i >= decodeDescriptorSets.size()) {
            drop(i, "its decode descriptor set");
            continue;
        }
        RenderTextureDesc desc;
        desc.dimension = RenderTextureDimension::TEXTURE_1D;
        desc.width = upload.bytes.empty() ? 1 : static_cast<std::uint32_t>(upload.bytes.size());
        desc.height = 1;
        desc.depth = 1;
        desc.mipLevels = 1;
        desc.format = RenderFormat::R8_UINT;
        Texture& made = *batch.textures[i];
        made.tmem = copyDevice.createTexture(desc);
        if (made.tmem == nullptr) {
            drop(i, "its TMEM texture");
            continue;
        }
        made.tmem->setName("Texture Cache TMEM #" + std::to_string(tmemTextureCounter++));
        if (!upload.bytes.empty()) {
            void* mapped = tmemUploadBuffers[i]->map();
            if (mapped == nullptr) {
                drop(i, "a mapping of its upload buffer");
                continue;
            }
            std::memcpy(mapped, upload.bytes.data(), upload.bytes.size());
            tmemUploadBuffers[i]->unmap();
        }
        batch.copyBarriers.push_back({made.tmem.get(), RenderTextureLayout::COPY_DEST});
    }
    if (!batch.copyBarriers.empty()) {
        copyList.barriers(RenderBarrierStage::COPY, nullptr, 0, batch.copyBarriers.data(),
                          static_cast<std::uint32_t>(batch.copyBarriers.size()));
    }

    std::vector<std::size_t> decoded;
    for (std::size_t i = 0; i < batch.uploads.size(); i++) {
        if (batch.textures[i] == nullptr) {
            continue;
        }
        const TextureUpload& upload = batch.uploads[i];
        Texture& made = *batch.textures[i];
        if (!upload.bytes.empty()) {
            const auto byteCount = static_cast<std::uint32_t>(upload.bytes.size());
            copyList.copyTextureRegion(RenderTextureCopyLocation::Subresource(made.tmem.get(), 0),
                                       RenderTextureCopyLocation::PlacedFootprint(tmemUploadBuffers[i].get(),
                                                                                  RenderFormat::R8_UINT, byteCount, 1,
                                                                                  1, byteCount, 0),
                                       0, 0, 0, nullptr);
        }
        batch.decodeBarriers.push_back({made.tmem.get(), RenderTextureLayout::SHADER_READ});
        if (upload.rehashable && canDecode) {
            RenderTextureDesc desc;
            desc.dimension = RenderTextureDimension::TEXTURE_2D;
            desc.width = upload.width;
            desc.height = upload.height;
            desc.depth = 1;
            desc.mipLevels = 1;
            desc.format = RenderFormat::R8G8B8A8_UNORM;
            desc.flags = RenderTextureFlag::STORAGE | RenderTextureFlag::UNORDERED_ACCESS;
            made.texture = directDevice.createTexture(desc);
            if (made.texture == nullptr) {
                // The TMEM copy is recorded already; the texture goes with the batch.
                batch.decodeBarriers.pop_back();
                batch.discarded.push_back(std::move(batch.textures[i]));
                reportDroppedUpload(upload.hash, "its RGBA32 texture");
                continue;
            }
            made.format = RenderFormat::R8G8B8A8_UNORM;
            made.texture->setName("Texture Cache RGBA32 #" + std::to_string(rgba32TextureCounter++));
            TextureDecodeDescriptorSet& set = *decodeDescriptorSets[i];
            set.descriptorSet->setTexture(set.TMEM, made.tmem.get(), RenderTextureLayout::SHADER_READ, nullptr);
            set.descriptorSet->setTexture(set.RGBA32, made.texture.get(), RenderTextureLayout::GENERAL, nullptr);
            batch.decodeBarriers.push_back({made.texture.get(), RenderTextureLayout::GENERAL});
            decoded.push_back(i);
        }
        checkReplacement(upload.hash, upload.width, upload.height, upload.tlut, upload.loadTile, upload.bytes,
                         upload.rehashable, batch.matches, 0);
    }

    for (const ResolvedReplacement& match : batch.matches) {
        applyMatch(batch, match);
    }

    copyList.end();
    const RenderCommandList* copyLists[] = {&copyList};
    RenderCommandSemaphore* semaphores[] = {queueSemaphore.get()};
    copyWorker->commandQueue->executeCommandLists(copyLists, 1, nullptr, 0, semaphores, 1, nullptr);

    RenderCommandList& directList = *directWorker->commandList;
    directList.begin();
    if (!batch.decodeBarriers.empty()) {
        directList.barriers(RenderBarrierStage::GRAPHICS | RenderBarrierStage::COMPUTE, nullptr, 0,
                            batch.decodeBarriers.data(), static_cast<std::uint32_t>(batch.decodeBarriers.size()));
    }
    for (std::size_t i : decoded) {
        const TextureUpload& upload = batch.uploads[i];
        const TextureDecodeCB constants = decodeConstants(upload);
        directList.setPipeline(shaderLibrary->textureDecode.pipeline.get());
        directList.setComputePipelineLayout(shaderLibrary->textureDecode.pipelineLayout.get());
        directList.setComputePushConstants(0, &constants);
        directList.setComputeDescriptorSet(decodeDescriptorSets[i]->descriptorSet.get(), 0);
        directList.dispatch((upload.width + 7) / 8, (upload.height + 7) / 8, 1);
        batch.finalBarriers.push_back({batch.textures[i]->texture.get(), RenderTextureLayout::SHADER_READ});
    }
    if (!batch.finalBarriers.empty()) {
        directList.barriers(RenderBarrierStage::GRAPHICS | RenderBarrierStage::COMPUTE, nullptr, 0,
                            batch.finalBarriers.data(), static_cast<std::uint32_t>(batch.finalBarriers.size()));
    }
    directList.end();
    const RenderCommandList* directLists[] = {&directList};
    directWorker->commandQueue->executeCommandLists(directLists, 1, semaphores, 1, nullptr, 0,
                                                    directWorker->commandFence.get());
    directWorker->wait();
    replacementUploadBuffers.clear();
    // A file read for this batch is not kept for the next while it is large.
    StreamWorker::releaseLargeFileBytes(batch.fileBytes);
}

void TextureCache::applyMatch(UploadBatch& batch, const ResolvedReplacement& match) {
    ReplacementMap& replacementMap = textureMap.replacementMap;
    const std::uint32_t layer = match.layerIndex;
    const bool shiftHalf = match.resolvedShift == ReplacementShift::Half;
    if (layer >= packs->fileSystems.size() || layer >= replacementMap.requestedPaths.size() ||
        layer >= replacementMap.pendingMatches.size()) {
        return;
    }
    if (Texture* resident = replacementMap.findLoadedTexture(layer, match.relativePath)) {
        batch.installs.push_back({match.hash, resident, shiftHalf});
        return;
    }
    if (match.resolvedOperation == ReplacementOperation::Stream) {
        auto lowMip = replacementMap.lowMipTextures.find(match.relativePath);
        const bool hasLowMip = lowMip != replacementMap.lowMipTextures.end() && lowMip->second.texture != nullptr;
        if (hasLowMip && !lowMip->second.readable) {
            if (lowMip->second.texture->texture != nullptr) {
                batch.finalBarriers.push_back(
                    {lowMip->second.texture->texture.get(), RenderTextureLayout::SHADER_READ});
            }
            lowMip->second.readable = true;
        }
        if (replacementMap.requestedPaths[layer].insert(match.relativePath).second) {
            requestStream({layer, match.relativePath, false, packs});
        }
        replacementMap.pendingMatches[layer].emplace(match.relativePath, match);
        if (hasLowMip) {
            batch.installs.push_back({match.hash, lowMip->second.texture.get(), shiftHalf});
        }
        return;
    }

    // Preload or stall, not resident: loaded now, on this batch's copy list. A file that failed
    // once is not read again until the packs change.
    PackSet& shown = *packs;
    const std::uint64_t key = shown.fileKey(layer, match.relativePath);
    if (replacementFileFailed(shown, key)) {
        return;
    }
    std::string error;
    std::uint32_t floorSpentBy = NoPack;
    std::optional<PackFileVersion> version = shown.fileSystems[layer]->fileVersion(match.relativePath);
    const PackFileRead read =
        readReplacementFile(shown, *copyWorker->device, layer, *shown.fileSystems[layer], match.relativePath, key,
                            batch.fileBytes, error, nullptr, &floorSpentBy);
    if (read != PackFileRead::Read) {
        failReplacementFile(shown, key, layer, match.relativePath, "loaded", error, leftOutAfter(read), floorSpentBy);
        return;
    }
    replacementUploadBuffers.emplace_back();
    std::unique_ptr<Texture> texture =
        loadTextureFromBytes(*copyWorker->device, *copyWorker->commandList, batch.fileBytes,
                             replacementUploadBuffers.back(), &error, replacementFileByteLimit);
    if (texture == nullptr) {
        failReplacementFile(shown, key, layer, match.relativePath, "loaded", error, LeftOut::Unusable);
        return;
    }
    shown.work.fileLoaded(key, loadedTextureKey(layer, match.relativePath));
    Texture* resident = nullptr;
    {
        std::lock_guard lock(textureMapMutex);
        resident = replacementMap.addLoadedTexture(std::move(texture), layer, match.relativePath, true,
                                                   textureMap.deletionList, std::move(version));
    }
    if (resident->texture != nullptr) {
        batch.finalBarriers.push_back({resident->texture.get(), RenderTextureLayout::SHADER_READ});
    }
    batch.installs.push_back({match.hash, resident, shiftHalf});
}

void TextureCache::finishBatch(UploadBatch& batch) {
    {
        std::lock_guard lock(textureMapMutex);
        for (std::size_t i = 0; i < batch.uploads.size(); i++) {
            if (i < batch.textures.size() && batch.textures[i] != nullptr) {
                textureMap.add(batch.uploads[i].hash, batch.uploads[i].creationFrame, std::move(batch.textures[i]));
            } else {
                failedUploadHashes.push_back(batch.uploads[i].hash);
            }
        }
        ReplacementMap& replacementMap = textureMap.replacementMap;
        for (const UploadBatch::Install& install : batch.installs) {
            // Counted exactly when the replacement map counts the texture: a slot's reference
            // then keeps the budget trim from freeing what the slot shows.
            const bool counted = replacementMap.textureEntries.count(install.texture) != 0;
            textureMap.replace(install.hash, install.texture, install.shiftHalf, counted);
        }
        replacementMap.trimToBudget(textureMap.deletionList, buildingPermanentBytes());
    }
    {
        std::lock_guard lock(uploadMutex);
        uploadQueue.erase(uploadQueue.begin(), uploadQueue.begin() + static_cast<std::ptrdiff_t>(std::min(
                                                                         batch.uploads.size(), uploadQueue.size())));
        uploadBatchBusy = false;
    }
    batch.uploads.clear();
    uploadsDoneCondition.notify_all();
}

} // namespace Vaelo
