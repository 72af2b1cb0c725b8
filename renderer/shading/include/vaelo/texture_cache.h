#pragma once

// The renderer's cache of the game's textures, with the replacement packs that swap them for
// higher-resolution images. It gives every texture made from a TMEM load a slot of the raster
// shaders' texture array, evicts the ones the game stopped drawing once no workload can read
// them, keeps decoded replacement files resident within a memory budget, and reads replacement
// files in the background on its stream workers.
//
// Lock order: `batchGate`, then `textureMapMutex`, then `uploadMutex` or `streamMutex`; never the
// reverse, and no other two of its mutexes are held at once. The upload thread holds the gate
// from taking a batch until the batch has left the queue, so whatever replaces the replacement
// state (layers, file systems, pending matches) takes the gate first and never meets a batch
// half way.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_set>
#include <vector>

#include "vaelo/descriptor_sets.h"
#include "vaelo/pack_work_meter.h"
#include "vaelo/render_worker.h"
#include "vaelo/replacement_database_file.h"
#include "vaelo/replacement_map.h"
#include "vaelo/texture.h"
#include "vaelo/texture_map.h"

namespace Vaelo {

struct ShaderLibrary;
class TextureCache;

// A pack the last load left out, and why.
struct TexturePackRefusal {
    // The source as the load was given it.
    std::filesystem::path path;
    // In words for the player, without the pack's name: "its "vaelo.json" was not loaded: ...".
    std::string reason;
    // What the refusal is apart from the counts its reason gives, which grow while the game draws:
    // refusals of one pack with the same kind are one refusal, told once. Empty: the reason itself.
    std::string kind = {};
};

// The kind of the refusal that tells how many of a pack's textures a load or the game's draws left
// out, and its reason: "151 of 1,200 textures were left out: they would take more work than the
// pack's size allows".
inline constexpr std::string_view LeftOutTexturesKind = "textures left out";
std::string describeLeftOutTextures(std::uint64_t files, std::uint64_t unaffordable, std::uint64_t unusable);

// What the game's texture-pack actions ask of the cache: the packs of the enabled mods, or none.
class TexturePackLoader {
public:
    virtual ~TexturePackLoader() = default;

    // Stops replacement streaming, frees the loaded replacements and forgets every pack.
    virtual void clearReplacements() = 0;
    // Replaces the loaded packs with `sources`; a later pack wins over an earlier one for the
    // same texture. True when every source could be opened.
    virtual bool loadReplacementDirectories(const std::vector<ReplacementSource>& sources) = 0;
    // What the last load, and the game's draws since, left out, in source order: a pack that could
    // not be opened, or was not opened after one that could not; a pack's database or low-mip
    // cache that was not taken in; and, one line a pack, how many of its textures were left out
    // and why. Empty after a clear.
    virtual std::vector<TexturePackRefusal> packRefusals() = 0;
    // Grows whenever what packRefusals gives changes (a draw left a texture out, say); cheap, any
    // thread.
    virtual std::uint64_t packRefusalChanges() = 0;
};

// The most TMEM bytes one upload carries: the console's whole TMEM.
inline constexpr std::size_t TextureUploadMaxBytes = 4096;

// The most one replacement file may take, read or decoded (an 8192 x 8192 RGBA image), against
// packs whose small files unpack into huge images.
inline constexpr std::uint64_t DefaultReplacementFileByteLimit = std::uint64_t(256) << 20;
// The most textures all packs together keep resident for good (low-mip textures and preloads,
// which the memory budget never drops): each is an object of the driver's as well as its texels,
// and making it takes time.
inline constexpr std::uint64_t DefaultPermanentReplacementTextureLimit = 131072;
// A PNG may take at most this many times the most one file may take to decode, as its header
// tells (the inflated rows with room for what encoders leave past them, the image made of them
// and its conversion to RGBA8): an 8-bit RGBA image at the limit takes about three times. Images
// that need more for their size load only smaller: RGBA with 16-bit channels up to about half the
// limit's pixels.
inline constexpr std::uint64_t PNGDecodeWorkFactor = 4;

// One TMEM load waiting for the upload thread.
struct TextureUpload {
    std::uint64_t hash = 0;
    std::uint64_t creationFrame = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t tlut = 0;
    std::array<std::uint8_t, 22> loadTile = {};
    // The TMEM contents, or empty.
    std::vector<std::uint8_t> bytes;
    // The TMEM copy and tile allow the other hash versions and a decode to RGBA8.
    bool rehashable = false;
};

// A replacement file for a stream worker to read: `layer` names the pack's file system.
struct StreamRequest {
    std::uint32_t layer = 0;
    std::string path;
    // Asked for by the pack load rather than by a match of the upload thread.
    bool preload = false;
};

struct StreamResult {
    std::unique_ptr<Texture> texture;
    std::uint32_t layer = 0;
    std::string path;
    bool preload = false;
};

// One background reader of replacement files, with a copy queue of its own.
struct StreamWorker {
    explicit StreamWorker(TextureCache* cache);
    // Stops and joins the thread; the request it holds is finished first.
    ~StreamWorker();
    StreamWorker(const StreamWorker&) = delete;
    StreamWorker& operator=(const StreamWorker&) = delete;

    std::unique_ptr<RenderWorker> worker;
    TextureCache* cache = nullptr;
    std::thread thread;
    std::atomic<bool> running = false;
    // Staging buffer of the last decoded file and the bytes of the last file read, each kept for
    // the next while it is small. Used by the worker's thread alone.
    std::unique_ptr<RenderBuffer> uploadBuffer;
    std::vector<std::uint8_t> fileBytes;
    // The most a worker keeps of a file and its staging buffer between requests.
    static constexpr std::uint64_t KeptBufferBytes = std::uint64_t(4) << 20;
    // Frees a file's bytes that hold more than that, for good: a reader that read one large file
    // must not hold it until the next.
    static void releaseLargeFileBytes(std::vector<std::uint8_t>& bytes);

private:
    void loop();
    void serve(const StreamRequest& request, std::vector<std::uint8_t>& bytes);
    // Frees the file's bytes when they are large, and the staging buffer when `staging` is set.
    void releaseBuffers(std::vector<std::uint8_t>& bytes, bool staging);
};

class TextureCache final : public TexturePackLoader {
public:
    // Starts the upload thread and `streamWorkerCount` stream workers. The workers must outlive
    // the cache; the texture array is sized for the direct worker's device.
    TextureCache(RenderWorker* directWorker, RenderWorker* copyWorker, std::uint32_t streamWorkerCount,
                 const ShaderLibrary* shaderLibrary);
    // Drops queued stream requests, stops the workers and the upload thread, then frees every
    // texture.
    ~TextureCache() override;
    TextureCache(const TextureCache&) = delete;
    TextureCache& operator=(const TextureCache&) = delete;

    // Queues a TMEM load; at most the first 4096 bytes are kept, and a null pointer or a count
    // of 0 or below means none.
    void queueUpload(std::uint64_t hash, std::uint64_t creationFrame, const std::uint8_t* tmem, std::int32_t size,
                     std::uint32_t width, std::uint32_t height, std::uint32_t tlut,
                     const std::array<std::uint8_t, 22>& loadTile, bool rehashable);
    bool useTexture(std::uint64_t hash, std::uint64_t frame, TextureUse& result);
    bool useTextureIndex(std::uint64_t hash, std::uint64_t frame, std::uint32_t& index);
    // Null for a free slot or an index past the slots.
    Texture* getTexture(std::uint32_t index);
    bool evictUnused(std::uint64_t frame, std::vector<std::uint64_t>& evictedHashes);
    // While the count is above 0 evicted textures stay alive; the decrement that brings it to 0
    // destroys them. A decrement at 0 warns and changes nothing.
    void incrementLock();
    void decrementLock();
    // Returns once every queued upload has reached the texture map.
    void waitForGPUUploads();
    void setMemoryBudget(std::uint64_t bytes);
    void getMemoryStats(std::uint64_t& used, std::uint64_t& cached, std::uint64_t& limit);
    // Microseconds per timed stream read; 0 before the first.
    std::uint64_t averageStreamLoadTime();
    void resetStreamStatistics();
    // The slot tables, the change counter and the replacement switch, copied at one instant.
    void snapshotTextureMap(TextureMapSnapshot& snapshot);

    // Queues a replacement file for the stream workers; the most recent request is served first.
    void requestStream(StreamRequest request);
    // With `discard` the queued requests are dropped; returns once no worker holds a request.
    void waitForStreamWorkers(bool discard);

    // Waits for the stream workers, drops every layer, closes the packs and hands the
    // replacement textures to the deletion list. Afterwards no texture has a replacement.
    void clearReplacements() override;
    // Whether any layer holds `hash` as it is given; no other hash version is computed.
    bool hasReplacement(std::uint64_t hash);
    // Clears, then opens the sources in order into one layer each: a regular file as a pack
    // archive, a folder as a pack folder (directory mode when it is the only source). The first
    // source that cannot be opened ends the opening with one line; the ones before it load.
    // Each layer reads its database (a missing one, or one of a later hash version, leaves the
    // layer empty; a bad one says why), resolves its files and reads its low-mip cache; the
    // preloads are resident on the stream workers' side before this returns, and every cached
    // texture is checked again. Low-mip textures and preloads of all packs together stay within
    // the memory budget and `permanentTextureLimit`: a low-mip cache that does not fit is not
    // loaded, and a preload that does not fit streams instead, each with one line. True when every
    // source was opened.
    bool loadReplacementDirectories(const std::vector<ReplacementSource>& sources) override;
    std::vector<TexturePackRefusal> packRefusals() override;
    std::uint64_t packRefusalChanges() override;
    bool loadReplacementDirectory(const ReplacementSource& source);
    // Reads a whole file of `layer`'s pack that is at most `byteLimit` bytes long (by default
    // `replacementFileByteLimit`, the most `kind` may have), its reading charged first on the
    // file's own account (packFileAccount). Missing for no file (or an empty one); Failed with the
    // reason when it cannot be read or is larger, Unaffordable when its account cannot pay for it;
    // nothing was allocated for it then.
    enum class PackFileRead { Read, Missing, Failed, Refused, Unaffordable };
    PackFileRead readPackFile(std::uint32_t layer, const FileSystem& fileSystem, const std::string& path,
                              std::vector<std::uint8_t>& bytes, std::string& reason) const;
    PackFileRead readPackFile(std::uint32_t layer, const FileSystem& fileSystem, const std::string& path,
                              std::vector<std::uint8_t>& bytes, std::string& reason, std::uint64_t byteLimit,
                              const char* kind) const;
    // The account of the file at `path` of `layer`'s pack on the load's work meter, which its
    // own stored bytes fund: made the first time the load asks for it.
    PackWorkAccount& packFileAccount(std::uint32_t layer, const FileSystem& fileSystem, const std::string& path) const;
    // Reads a replacement image file whole once the most making it resident takes, known from its
    // first bytes and its size (estimateTextureCost on `device`), has been taken by `admit` when
    // given (Refused, with its reason, when not) and charged on the file's account (`fileKey`, its
    // loadedTextureKey) with its reading, unless the file has been made resident once since the
    // load: a file its account cannot pay for (Unaffordable) is never read whole. Otherwise as
    // readPackFile.
    PackFileRead readReplacementFile(RenderDevice& device, const FileSystem& fileSystem, const std::string& path,
                                     std::uint64_t fileKey, std::vector<std::uint8_t>& bytes, std::string& reason,
                                     const TextureAdmission* admit = nullptr) const;
    // Whether the replacement file `fileKey` failed to be made resident since the packs were
    // loaded; such a file is not read again until they change.
    bool replacementFileFailed(std::uint64_t fileKey);
    // Why a replacement file was left out: its account could not pay for it, or it could not be
    // read or used as an image.
    enum class LeftOut { Unaffordable, Unusable };
    // Why a file that `read` did not read whole is left out.
    static LeftOut leftOutAfter(PackFileRead read) {
        return read == PackFileRead::Unaffordable ? LeftOut::Unaffordable : LeftOut::Unusable;
    }
    // Remembers that the file `fileKey` of `layer` at `path` failed and, the first time, says
    // why with one line (reportReplacementFile) and counts it among what its pack left out.
    void failReplacementFile(std::uint64_t fileKey, std::uint32_t layer, const std::string& path, const char* what,
                             const std::string& reason, LeftOut why);

    // In directory mode, makes the folder's file at `relativePath` the replacement of `hash`
    // in the database and in the layer, decoding it now unless it is resident. False outside
    // directory mode, for a path that leads out of the folder, and for a file that is missing,
    // unreadable or no image (which says why).
    bool addReplacement(std::uint64_t hash, const std::string& relativePath, ReplacementShift shift);

    // Appends to `matches` the replacement the packs hold for a TMEM texture, if any: its hash
    // in each layer's hash version (computed from the TMEM copy when rehashable), the last
    // layer first. `onlyHash` other than 0 skips the layers where the texture's hash differs.
    // Called under the gate (the upload thread's batch, or a holder of the gate and the mutex).
    void checkReplacement(std::uint64_t hash, std::uint32_t width, std::uint32_t height, std::uint32_t tlut,
                          const std::array<std::uint8_t, 22>& loadTile, const std::vector<std::uint8_t>& bytes,
                          bool rehashable, std::vector<ResolvedReplacement>& matches, std::uint64_t onlyHash);
    // Checks every cached texture again into `matchQueue` (emptied first with `clearMatches`)
    // and wakes the upload thread. The caller holds the gate and `textureMapMutex`.
    void recheckReplacements(bool clearMatches, std::uint64_t onlyHash);

    // Edits of the database of a single loaded folder (directory mode); outside it they do
    // nothing. Each takes effect on the folder's layer and the cached textures at once; nothing
    // is written before `saveReplacementDatabase`, which replaces "vaelo.json" keeping the
    // previous one as "vaelo.json.old" and says whether it did. A folder whose "vaelo.json"
    // could not be read when it was loaded is never saved over: saving says why and does nothing.
    bool saveReplacementDatabase();
    void setReplacementDefaultShift(ReplacementShift shift);
    void setReplacementDefaultOperation(ReplacementOperation operation);
    // Change the entry of `hash`; a hash without an entry changes nothing.
    void setReplacementShift(std::uint64_t hash, ReplacementShift shift);
    void setReplacementOperation(std::uint64_t hash, ReplacementOperation operation);
    // Stores the entry and resolves the layer's record of `hash` from it. The caller holds the
    // gate and `textureMapMutex`.
    void storeReplacementEntry(std::uint64_t hash, ReplacementTexture entry);
    // Drops the entries that name no path and whose hash no file of the folder serves.
    void removeUnusedEntries();

    // Decodes a replacement image file (DDS or PNG, told apart by its first four bytes) into a
    // new texture whose upload is recorded on `commandList` from `uploadBuffer`, which must
    // live until the list has executed. Null, with the reason in `error`, for a file that
    // cannot be used, for one whose decoded image would take more than `maxDecodedBytes` or
    // whose decoding more than `PNGDecodeWorkFactor` times that, and for one `admit` refuses
    // (all checked from its header, before anything is decoded or created).
    static std::unique_ptr<Texture>
    loadTextureFromBytes(RenderDevice& device, RenderCommandList& commandList, std::span<const std::uint8_t> bytes,
                         std::unique_ptr<RenderBuffer>& uploadBuffer, std::string* error = nullptr,
                         std::uint64_t maxDecodedBytes = DefaultReplacementFileByteLimit,
                         const TextureAdmission* admit = nullptr);

    const ShaderLibrary* shaderLibrary = nullptr;

    // Handed to the upload thread under `uploadMutex`.
    std::vector<TextureUpload> uploadQueue;
    std::vector<ResolvedReplacement> matchQueue;
    std::vector<StreamResult> streamResults;
    std::vector<std::unique_ptr<RenderBuffer>> tmemUploadBuffers;
    std::vector<std::unique_ptr<RenderBuffer>> replacementUploadBuffers;
    std::vector<std::unique_ptr<TextureDecodeDescriptorSet>> decodeDescriptorSets;
    std::mutex uploadMutex;
    std::condition_variable uploadCondition;
    std::condition_variable uploadsDoneCondition;
    std::thread uploadThread;
    std::atomic<bool> uploadThreadRunning = false;
    // Held by the upload thread from taking a batch until its uploads have left the queue.
    std::mutex batchGate;
    // Uploads whose GPU objects could not be made; the next `evictUnused` reports them so that
    // a later load retries. Guarded by `textureMapMutex`.
    std::vector<std::uint64_t> failedUploadHashes;
    // loadedTextureKey of each replacement file that could not be made resident since the packs
    // were loaded. Guarded by `failedFilesMutex`, a leaf lock.
    std::unordered_set<std::uint64_t> failedReplacementFiles;
    std::mutex failedFilesMutex;
    // The work the loaded packs caused, at the load and since, and what they may cause: reset by
    // every load and clear. Tests lower the allowance.
    mutable PackWorkMeter packWork;
    PackWorkAllowance packWorkAllowance;

    std::deque<StreamRequest> streamQueue;
    // Guards `streamQueue` and `streamBusyCount`.
    std::mutex streamMutex;
    std::condition_variable streamCondition;
    // Workers that are not waiting for a request.
    std::int32_t streamBusyCount = 0;
    std::list<std::unique_ptr<StreamWorker>> streamWorkers;
    std::mutex streamStatsMutex;
    std::uint64_t streamLoadTimeTotal = 0;
    std::uint64_t streamLoadCount = 0;

    TextureMap textureMap;
    // Guards `textureMap` (with its replacement map); its deletion list, which holds the lock
    // count, has a leaf mutex of its own.
    std::mutex textureMapMutex;
    RenderWorker* directWorker = nullptr;
    RenderWorker* copyWorker = nullptr;
    std::unique_ptr<RenderCommandList> copyCommandList;
    std::unique_ptr<RenderCommandFence> copyFence;
    std::unique_ptr<RenderCommandSemaphore> queueSemaphore;
    std::unique_ptr<RenderPool> uploadPool;
    std::mutex uploadPoolMutex;
    // How `saveReplacementDatabase` touches the folder's files.
    ReplacementFileOperations fileOperations = ReplacementFileOperations::system();
    // The limits above; tests lower them.
    std::uint64_t replacementFileByteLimit = DefaultReplacementFileByteLimit;
    std::uint64_t permanentTextureLimit = DefaultPermanentReplacementTextureLimit;
    // Preloads the stream workers found no room for, by layer and path: the pack loading makes
    // them streamed. Guarded by `streamMutex`.
    std::vector<std::pair<std::uint32_t, std::string>> preloadsLeftToStream;
    ReplacementDatabaseLimits replacementDatabaseLimits;

private:
    struct UploadBatch;
    void uploadThreadLoop();
    // Steps of one batch, on the upload thread with the gate held.
    void takeStreamResults(UploadBatch& batch);
    bool prepareBatchObjects(UploadBatch& batch);
    void recordBatch(UploadBatch& batch);
    void applyMatch(UploadBatch& batch, const ResolvedReplacement& match);
    void finishBatch(UploadBatch& batch);
    void addStreamLoadTime(std::uint64_t microseconds);
    // Makes the preloads the stream workers had no room for streamed ones. The caller holds the
    // gate and `textureMapMutex`, with no stream request left.
    void streamPreloadsLeftOut();
    // One line naming the pack, the file and why it was not loaded, streamed or added.
    void reportReplacementFile(std::uint32_t layer, const std::string& path, const char* what,
                               const std::string& reason) const;
    // The packs the last load took nothing of. Guarded by `textureMapMutex`.
    std::vector<TexturePackRefusal> packRefusals_;
    // Of each layer's pack, the files its records name and those left out since the load, by why.
    // Guarded by `failedFilesMutex`.
    struct PackTextures {
        std::uint64_t files = 0;
        std::uint64_t unaffordable = 0;
        std::uint64_t unusable = 0;
    };
    std::vector<PackTextures> packTextures_;
    std::atomic<std::uint64_t> packRefusalChanges_ = 0;
    friend struct StreamWorker;
};

} // namespace Vaelo
