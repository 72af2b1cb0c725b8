#pragma once

// The renderer's cache of the game's textures, with the replacement packs that swap them for
// higher-resolution images. It gives every texture made from a TMEM load a slot of the raster
// shaders' texture array, evicts the ones the game stopped drawing once no workload can read
// them, keeps decoded replacement files resident within a memory budget, and reads replacement
// files in the background on its stream workers.
//
// Lock order: `batchGate`, then `textureMapMutex`, then `uploadMutex`, `streamMutex` or
// `packLoadMutex`; never the reverse, and no other two of its mutexes are held at once (a pack
// set's leaf mutexes aside). The upload thread holds the gate from taking a batch until the batch
// has left the queue, so whatever replaces the replacement state (layers, packs, pending matches)
// takes the gate first and never meets a batch half way. Replacing or clearing the packs shown
// destroys nothing under these mutexes, nor does the frame whose decrementLock brings the lock
// count to 0: what they let go goes to the cache's release thread, whose mutex is a leaf.
//
// Packs load on a thread of their own: a load reads, parses, decodes and uploads beside the packs
// shown without holding any of these mutexes, and only then replaces them in one short step under
// the gate and the texture-map mutex, so the game never waits for a load. A newer load, a clear or
// the cache's end stops a load in progress, which throws its work away. The developer tools'
// Replace of one file of a pack folder does the same: it reads, decodes and uploads the file with
// none of these mutexes held, and adds it in a short step only to the packs it read it from.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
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
#include "vaelo/pack_set.h"
#include "vaelo/pack_work_meter.h"
#include "vaelo/release_thread.h"
#include "vaelo/render_worker.h"
#include "vaelo/replacement_database_file.h"
#include "vaelo/replacement_map.h"
#include "vaelo/texture.h"
#include "vaelo/texture_map.h"
#include "vaelo/texture_upload_pieces.h"

namespace Vaelo {

struct ShaderLibrary;
class TextureCache;

// The kind of the refusal that tells how many of a pack's textures a load or the game's draws left
// out, and its reason: "151 of 1,200 textures were left out: they would take more work than the
// pack's size allows; ask the pack's author for a fixed one".
inline constexpr std::string_view LeftOutTexturesKind = "textures left out";
std::string describeLeftOutTextures(std::uint64_t files, std::uint64_t unaffordable, std::uint64_t unusable);
// The kind of the refusal told against a pack whose files spent the allowance all packs share, and
// its reason: "its textures used up the allowance that packs share, so 2 textures of other packs
// were left out: disabling this pack brings them back".
inline constexpr std::string_view SharedAllowanceSpentKind = "shared allowance spent";
std::string describeSharedAllowanceSpent(std::uint64_t othersLeftOut);

// What a load or clear asked of the cache does when the database of the pack folder shown holds
// edits that were not saved. Neither ever drops them: kept, they go aside (saved or discarded later
// through saveUnsavedEdits and discardUnsavedEdits) with one line saying so, or into a load of
// that folder alone, which shows them again in place of the folder's file.
enum class UnsavedEdits {
    // The load or clear is not made: false, with the reason.
    Refuse,
    Keep,
};

// What the game's texture-pack actions ask of the cache: the packs of the enabled mods, or none.
// Edits of a pack folder's database that were not saved are kept (UnsavedEdits::Keep).
class TexturePackLoader {
public:
    virtual ~TexturePackLoader() = default;

    // Stops a load in progress without waiting for it, stops replacement streaming, frees the
    // loaded replacements and forgets every pack.
    virtual void clearReplacements() = 0;
    // Starts replacing the loaded packs with `sources`, and returns at once: the load is prepared
    // beside the packs shown, which the game draws with until the new ones replace them in one
    // step. A newer load or a clear stops it; only the newest is ever shown. A later pack wins over
    // an earlier one for the same texture.
    virtual void loadReplacementDirectories(const std::vector<ReplacementSource>& sources) = 0;
    // What the load shown, and the game's draws since, left out, in source order: a pack that
    // could not be opened, or was not opened after one that could not; a pack's database or
    // low-mip cache that was not taken in; and, one line a pack, how many of its textures were left
    // out and why. Empty after a clear; a load not shown yet has told nothing.
    virtual std::vector<TexturePackRefusal> packRefusals() = 0;
    // Grows whenever what packRefusals gives changes (a load was shown, a draw left a texture out);
    // cheap, any thread.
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

// A replacement file for a stream worker to read: `layer` names the file system of `packs`.
struct StreamRequest {
    std::uint32_t layer = 0;
    std::string path;
    // Asked for by the pack load rather than by a match of the upload thread.
    bool preload = false;
    // The packs it reads, kept alive until it is served; requestStream gives a request without
    // them the packs shown.
    std::shared_ptr<PackSet> packs = {};
};

struct StreamResult {
    std::unique_ptr<Texture> texture;
    std::uint32_t layer = 0;
    std::string path;
    bool preload = false;
    // The packs it was read from: the upload thread drops a result of packs no longer shown.
    std::shared_ptr<PackSet> packs = {};
    // The file as it stood before it was read.
    std::optional<PackFileVersion> version = {};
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
    // The texture made of the request's file, or null; `version` gets the file's as it stood
    // before it was read.
    std::unique_ptr<Texture> serve(const StreamRequest& request, std::vector<std::uint8_t>& bytes,
                                   std::optional<PackFileVersion>& version);
    // Frees the file's bytes when they are large, and the staging buffer when `staging` is set.
    void releaseBuffers(std::vector<std::uint8_t>& bytes, bool staging);
};

class TextureCache final : public TexturePackLoader {
public:
    // Starts the upload thread, `streamWorkerCount` stream workers and the pack-load thread. The
    // workers must outlive the cache; the texture array is sized for the direct worker's device.
    TextureCache(RenderWorker* directWorker, RenderWorker* copyWorker, std::uint32_t streamWorkerCount,
                 const ShaderLibrary* shaderLibrary);
    // Stops a load in progress and joins its thread, drops queued stream requests, stops the
    // workers and the upload thread, then frees every texture.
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
    // hands them to the release thread, which destroys them. A decrement at 0 warns and changes
    // nothing.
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
    // Has the upload thread trim the resident textures to the budget now, without waiting for a
    // batch: a load being built needs their room.
    void requestTrim();
    // With `discard` the queued requests are dropped; returns once no worker holds a request.
    void waitForStreamWorkers(bool discard);

    // Stops a load in progress (without waiting for it), drops the queued stream requests and every
    // layer, lets go of the packs (closed once no stream worker reads them) and hands the
    // replacement textures to the deletion list. Afterwards no texture has a replacement. The
    // override keeps the database's edits that were not saved; whether it was made.
    void clearReplacements() override;
    bool clearReplacements(UnsavedEdits edits, std::string* refusal = nullptr);
    // Whether any layer holds `hash` as it is given; no other hash version is computed.
    bool hasReplacement(std::uint64_t hash);
    // Hands `sources` to the pack-load thread, stopping a load in progress, and returns at once.
    // The thread opens the sources in order into one layer each: a regular file as a pack
    // archive, a folder as a pack folder (directory mode when it is the only source). The first
    // source that cannot be opened ends the opening with one line; the ones before it load.
    // Each layer reads its database (a missing one, or one of a later hash version, leaves the
    // layer empty; a bad one says why), resolves its files and reads its low-mip cache, and the
    // stream workers make its preloads; all that without the texture map's lock, while the game
    // draws with the packs shown. Then, unless a newer load or a clear stopped it meanwhile, the
    // new packs replace the shown ones in one short step under the lock, with their preloads
    // resident, and every cached texture is checked again. Low-mip textures and preloads of all
    // packs together stay within the memory budget and `permanentTextureLimit`: a low-mip cache
    // that does not fit is not loaded, and a preload that does not fit streams instead, each with
    // one line.
    // The override, and loadReplacementDirectory, keep the database's edits that were not saved.
    // With UnsavedEdits::Refuse a load is not handed over while the database shown holds such
    // edits: false, with the reason.
    void loadReplacementDirectories(const std::vector<ReplacementSource>& sources) override;
    bool loadReplacementDirectories(const std::vector<ReplacementSource>& sources, UnsavedEdits edits,
                                    std::string* refusal = nullptr);
    void loadReplacementDirectory(const ReplacementSource& source);
    // Returns once no load is in progress or waiting: whether the last load handed over was shown
    // (not stopped) with every source opened. For tools and tests that need the packs in place.
    bool waitForReplacementLoad();
    // Returns once nothing handed to the cache is on its way any more, at one moment: no load in
    // progress or waiting, no stream request queued or being served, no stream result, match or
    // upload the upload thread has not finished with. For tools and tests that look at what the
    // cache holds; the game never waits for it.
    void waitUntilSettled();
    // Whether a load has been handed over and not yet shown or stopped; what it loads (its
    // sources) in `loading` when given.
    bool replacementLoadPending(std::vector<ReplacementSource>* loading = nullptr);
    std::vector<TexturePackRefusal> packRefusals() override;
    std::uint64_t packRefusalChanges() override;
    // Reads a whole file of `layer`'s pack of `packs` that is at most `byteLimit` bytes long (by
    // default `replacementFileByteLimit`, the most `kind` may have), its reading charged first on
    // the file's own account (packFileAccount). Missing for no file (or an empty one); Failed with
    // the reason when it cannot be read or is larger, Unaffordable when its account cannot pay for
    // it; nothing was allocated for it then.
    enum class PackFileRead { Read, Missing, Failed, Refused, Unaffordable };
    PackFileRead readPackFile(const PackSet& packs, std::uint32_t layer, const FileSystem& fileSystem,
                              const std::string& path, std::vector<std::uint8_t>& bytes, std::string& reason) const;
    PackFileRead readPackFile(const PackSet& packs, std::uint32_t layer, const FileSystem& fileSystem,
                              const std::string& path, std::vector<std::uint8_t>& bytes, std::string& reason,
                              std::uint64_t byteLimit, const char* kind) const;
    // The account of the file at `path` of `layer`'s pack on the work meter of `packs`, which its
    // own stored bytes fund: made the first time the load asks for it.
    PackWorkAccount& packFileAccount(const PackSet& packs, std::uint32_t layer, const FileSystem& fileSystem,
                                     const std::string& path) const;
    // Reads a replacement image file whole once the most making it resident takes, known from its
    // first bytes and its size (estimateTextureCost on `device`), has been taken by `admit` when
    // given (Refused, with its reason, when not) and charged on the file's account (`fileKey`, its
    // PackSet::fileKey) with its reading, unless the file has been made resident under this name
    // once since the load: a file its account cannot pay for (Unaffordable) is never read whole. Otherwise as
    // readPackFile. The file is `layer`'s; when its account is refused only because other packs
    // spent the floor, `floorSpentBy` (when given) names the pack that spent the most of it (else
    // NoPack).
    PackFileRead readReplacementFile(const PackSet& packs, RenderDevice& device, std::uint32_t layer,
                                     const FileSystem& fileSystem, const std::string& path, std::uint64_t fileKey,
                                     std::vector<std::uint8_t>& bytes, std::string& reason,
                                     const TextureAdmission* admit = nullptr,
                                     std::uint32_t* floorSpentBy = nullptr) const;
    // Whether the replacement file `fileKey` of `packs` failed to be made resident; such a file is
    // not read again until the packs change.
    static bool replacementFileFailed(PackSet& packs, std::uint64_t fileKey);
    // Why a replacement file was left out: its account could not pay for it, or it could not be
    // read or used as an image.
    enum class LeftOut { Unaffordable, Unusable };
    // Why a file that `read` did not read whole is left out.
    static LeftOut leftOutAfter(PackFileRead read) {
        return read == PackFileRead::Unaffordable ? LeftOut::Unaffordable : LeftOut::Unusable;
    }
    // Remembers that the file `fileKey` of `layer` of `packs` at `path` failed and, the first time,
    // says why with one line (reportReplacementFile) and counts it among what its pack left out;
    // one its account could not pay for only because the pack `floorSpentBy` spent the floor is
    // counted against that pack instead.
    void failReplacementFile(PackSet& packs, std::uint64_t fileKey, std::uint32_t layer, const std::string& path,
                             const char* what, const std::string& reason, LeftOut why,
                             std::uint32_t floorSpentBy = NoPack);

    // In directory mode, makes the folder's file at `relativePath` the replacement of `hash`
    // in the database and in the layer, decoding it now unless it is resident. The file is read,
    // decoded and uploaded without the cache's locks, between two short steps under the gate and
    // the texture-map mutex: the first takes the packs shown, the second adds the entry to those
    // packs unless a load or a clear came meanwhile. False outside directory mode, while a load is
    // on its way or when one came during the call, for a path that leads out of the folder, and
    // for a file that is missing, unreadable, no image or more work than the pack allows; each of
    // these but the first and a missing file leaves one line. `refusal`, when given, gets why in
    // the author's words ('"a.png" was not added: ...'), and is emptied when the file is added.
    bool addReplacement(std::uint64_t hash, const std::string& relativePath, ReplacementShift shift,
                        std::string* refusal = nullptr);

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
    // previous one as "vaelo.json.old" and says whether it did (and, when given, why not in
    // `failure`). A folder whose "vaelo.json" could not be read when it was loaded is never saved
    // over: saving says why and does nothing. While a load is on its way
    // (replacementLoadPending), every edit and save is refused with one line: the load replaces
    // the database with what it read of the folder, which would lose it. Each says whether it
    // changed anything; one that did marks the database as holding edits not saved, until it is
    // saved.
    bool saveReplacementDatabase(std::string* failure = nullptr);
    bool setReplacementDefaultShift(ReplacementShift shift);
    bool setReplacementDefaultOperation(ReplacementOperation operation);
    // Change the entry of `hash`; a hash without an entry changes nothing.
    bool setReplacementShift(std::uint64_t hash, ReplacementShift shift);
    bool setReplacementOperation(std::uint64_t hash, ReplacementOperation operation);
    // Stores the entry and resolves the layer's record of `hash` from it. The caller holds the
    // gate and `textureMapMutex`.
    void storeReplacementEntry(std::uint64_t hash, ReplacementTexture entry);
    // Drops the entries that name no path and whose hash no file of the folder serves.
    bool removeUnusedEntries();
    // Whether an edit must be refused because a load is on its way, saying so when it is (and in
    // `refusal` when given). The caller holds `textureMapMutex`, which a load takes before it reads
    // any folder: an edit or save that passes is in place before the load reads what it replaces
    // the database with.
    bool refuseEditDuringLoad(std::string* refusal = nullptr);

    // The pack folders whose database holds edits that were not saved: the folder shown first,
    // when its database does, then those a load or clear kept aside.
    struct UnsavedFolder {
        std::filesystem::path folder;
        bool shown = false;
    };
    std::vector<UnsavedFolder> unsavedEdits();
    // Writes the edits of `folder` that were not saved (shown or kept aside) into its "vaelo.json"
    // as saveReplacementDatabase does, or drops them; refused, as the edits are, while a load is on
    // its way. Whether it was done, why not in `failure`.
    bool saveUnsavedEdits(const std::filesystem::path& folder, std::string* failure = nullptr);
    bool discardUnsavedEdits(const std::filesystem::path& folder, std::string* failure = nullptr);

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
    // As loadTextureFromBytes, with the upload's copies appended to `copies` instead of recorded,
    // for a load that submits them in pieces (submitTextureCopies).
    static std::unique_ptr<Texture>
    stageTextureFromBytes(RenderDevice& device, std::span<const std::uint8_t> bytes,
                          std::unique_ptr<RenderBuffer>& uploadBuffer, std::vector<TextureCopy>& copies,
                          std::string* error = nullptr, std::uint64_t maxDecodedBytes = DefaultReplacementFileByteLimit,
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
    // The packs shown (never null). Each of the texture-map mutex and the gate keeps them for its
    // holder; the gate and the mutex together replace them.
    std::shared_ptr<PackSet> packs = std::make_shared<PackSet>();
    // Uploads whose GPU objects could not be made; the next `evictUnused` reports them so that
    // a later load retries. Guarded by `textureMapMutex`.
    std::vector<std::uint64_t> failedUploadHashes;
    // What the packs of each load may cause, on a meter of the load's own (PackSet::work). Tests
    // lower it.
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
    // Held beside `textureMapMutex` by whoever writes the replacement map's database or what
    // belongs to it (ReplacementMap), so that the pack-load thread reads them under this leaf
    // mutex alone: a load carrying a folder's edits copies them without holding up the frames.
    std::mutex databaseMutex;
    RenderWorker* directWorker = nullptr;
    RenderWorker* copyWorker = nullptr;
    // The copy queue a Replace (addReplacement) uploads its file on, under its leaf mutex, which is
    // taken with no other lock of the cache's held.
    std::unique_ptr<RenderWorker> replacementWorker;
    std::mutex replacementWorkerMutex;
    std::unique_ptr<RenderCommandSemaphore> queueSemaphore;
    std::unique_ptr<RenderPool> uploadPool;
    std::mutex uploadPoolMutex;
    // How `saveReplacementDatabase` touches the folder's files.
    ReplacementFileOperations fileOperations = ReplacementFileOperations::system();
    // The limits above; tests lower them.
    std::uint64_t replacementFileByteLimit = DefaultReplacementFileByteLimit;
    std::uint64_t permanentTextureLimit = DefaultPermanentReplacementTextureLimit;
    ReplacementDatabaseLimits replacementDatabaseLimits;
    // The most one submission of a load's uploads copies (the stream workers' files, the low-mip
    // textures); tests lower it.
    std::uint64_t uploadPieceBytes = TextureUploadPieceBytes;
    // Called by a stream worker or the pack-load thread, with no lock held, after each piece of an
    // upload in pieces but the last has finished, before the next is submitted. Tests hold an
    // upload there.
    std::function<void()> uploadPieceCheckpoint;
    // Destroys what the lock count frees and what replacing or clearing the packs lets go, so that
    // neither a frame's decrementLock nor a holder of the texture-map mutex waits for destructors.
    // Made first and ended last of the cache's threads; never null meanwhile.
    std::unique_ptr<ReleaseThread> releaseThread;
    // Called by the pack-load thread with the load's packs, with no lock held, each time the load
    // looks whether it has been stopped (between the files it reads, before its preloads, before it
    // is shown), before it looks. Tests hold a load there.
    std::function<void(PackSet& packs)> packLoadCheckpoint;
    // Called by addReplacement with no lock held once the file has been read and made a texture
    // (or was found resident), before it is published. Tests hold a Replace there.
    std::function<void()> addReplacementCheckpoint;

private:
    struct UploadBatch;
    struct PackLoad;
    void uploadThreadLoop();
    void packLoadLoop();
    // Builds a load of `load.packs` beside the packs shown and, unless stopped, shows it: whether
    // it did.
    bool runPackLoad(PackLoad& load);
    // The steps of a load, on the pack-load thread without the texture-map mutex. Each throws
    // PackLoadStopped once the load has been stopped.
    void openPackSources(PackLoad& load);
    void readPackLayers(PackLoad& load);
    void makePackPreloads(PackLoad& load);
    // Under the gate and the texture-map mutex: the load replaces the packs shown, unless it has
    // been stopped. Whether it did.
    bool showPackLoad(PackLoad& load);
    // What a load keeps of the packs shown, of files it finds unchanged: their preloads and
    // streamed files (giving the preloads it need not make, by layer), a layer's low-mip textures
    // (whether it kept them, reading nothing), and, as the load is shown, the textures themselves,
    // taken from the packs shown.
    std::vector<std::unordered_set<std::string>> keepShownFiles(PackLoad& load);
    bool keepShownLowMips(PackLoad& load, std::uint32_t layer, const std::optional<PackFileVersion>& version);
    void keepShownTextures(PackLoad& load);
    // Once the load is shown: the preloads and low-mip textures that had to wait for the room the
    // packs shown held. A newer load or a clear stops it.
    void makeWaitingPermanentTextures(PackLoad& load);
    void makeWaitingLowMips(PackLoad& load);
    // Throws PackLoadStopped when the load has been stopped.
    void checkPackLoad(PackSet& packs);
    // Whether a load or clear (`what`: "Texture packs not loaded") must be refused, as asked with
    // UnsavedEdits::Refuse, because the database shown holds edits that were not saved; says so
    // in one line and in `refusal`. The caller holds `textureMapMutex`.
    bool refuseForUnsavedEdits(const char* what, std::string* refusal);
    // Moves the shown database's edits that were not saved aside into the kept ones, saying so.
    // The caller holds the gate, `textureMapMutex` and `databaseMutex`.
    void keepShownEdits();
    // Lets go of the edits kept aside of `folder`, if any, on the release thread. The caller holds
    // `textureMapMutex` and `databaseMutex`.
    void dropKeptDatabase(const ReplacementSource& folder);
    // Copies into `load` the edits not saved of the folder it loads alone, shown or kept aside,
    // which it then shows in place of the folder's file. Under `databaseMutex` alone.
    void carryUnsavedEdits(PackLoad& load);
    // Under the gate and `textureMapMutex`, as a load is shown: the database shown goes aside
    // when it holds edits not saved (unless the load carries them), and a load of a folder alone
    // brings the folder's database, or the edits it carries.
    void showLoadedDatabase(PackLoad& load);
    // Empties the texture map's and the replacement map's replacement state and drops the queued
    // stream requests and finished results of the packs shown, but for what `keeping` (a load
    // about to be shown) keeps; the caller holds the gate and the texture-map mutex and puts new
    // packs in place.
    void dropShownReplacements(PackLoad* keeping = nullptr);
    // Steps of one batch, on the upload thread with the gate held.
    void takeStreamResults(UploadBatch& batch);
    bool prepareBatchObjects(UploadBatch& batch);
    void recordBatch(UploadBatch& batch);
    void applyMatch(UploadBatch& batch, const ResolvedReplacement& match);
    void finishBatch(UploadBatch& batch);
    // The upload thread is done with what it took without recording a batch.
    void endBatch();
    // What the load being built keeps resident for good beside what it keeps of the packs shown:
    // the resident textures of the packs shown make room for it. The caller may hold
    // `textureMapMutex`.
    std::uint64_t buildingPermanentBytes();
    void addStreamLoadTime(std::uint64_t microseconds);
    // Counts every hand-off between the cache's threads (an upload, a match, a stream request or
    // result, a load, a trim), each before its giver can be seen idle: waitUntilSettled tells a
    // quiet moment from one between two hand-offs by it.
    void handOff() { handOffs_.fetch_add(1); }
    std::atomic<std::uint64_t> handOffs_ = 0;
    // The upload thread is working on what it took; with `trimRequested` guarded by `uploadMutex`.
    bool uploadBatchBusy = false;
    bool trimRequested = false;
    // Between two pieces of an upload for `packs`: whether the rest is still needed (the load of
    // `packs` was not stopped), after the tests' checkpoint.
    bool uploadPieceDone(const PackSet& packs);
    // Makes the preloads the stream workers had no room for streamed ones, in the load's layers;
    // and `preloads` drawn as streamed files, their paths still asked for.
    static void streamPreloadsLeftOut(PackLoad& load);
    static void streamPreloads(PackLoad& load, std::vector<std::pair<std::uint32_t, std::string>> preloads);
    // addReplacement's steps: the texture made of the file's `bytes` on `replacementWorker` (null,
    // with why in `words`, when none is); and, under the gate and the texture-map mutex, the
    // entry and the layer's record of `hash` with what the upload thread makes of them, which
    // takes `texture` unless the file is resident by now.
    std::unique_ptr<Texture> makeReplacementTexture(const PackSet& shown, const std::string& path,
                                                    std::vector<std::uint8_t>& bytes, std::string& words);
    void publishReplacement(std::uint64_t hash, const std::string& path, ReplacementShift shift,
                            std::unique_ptr<Texture>& texture);
    // One line naming the pack of `packs`, the file and why it was not loaded, streamed or added.
    static void reportReplacementFile(const PackSet& packs, std::uint32_t layer, const std::string& path,
                                      const char* what, const std::string& reason);
    std::atomic<std::uint64_t> packRefusalChanges_ = 0;

    // The pack-load thread and what it is handed: the newest load asked for that it has not taken
    // yet, and the packs of the load it is building until they are shown. Guarded by
    // `packLoadMutex`, under which no other mutex of the cache but a pack set's `preloadMutex` is
    // taken.
    std::thread packLoadThread;
    std::mutex packLoadMutex;
    std::condition_variable packLoadCondition;
    std::condition_variable packLoadDone;
    bool packLoadRunning = false;
    bool packLoadBusy = false;
    std::optional<std::vector<ReplacementSource>> packLoadRequest;
    std::shared_ptr<PackSet> pendingPacks;
    // Counts the loads handed over; the last one the thread finished, and whether it was shown with
    // every source opened.
    std::uint64_t packLoadsRequested = 0;
    std::uint64_t packLoadFinished = 0;
    bool packLoadShownWhole = true;
    // The pack-load thread's copy queue, on which the low-mip textures of a load are made.
    std::unique_ptr<RenderWorker> packLoadWorker;
    friend struct StreamWorker;
};

} // namespace Vaelo
