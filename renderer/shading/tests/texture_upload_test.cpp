// The texture cache's upload thread on the recording mock device: what one batch records and
// submits, how its objects are reused, how replacement matches and stream results are applied,
// and what an object that cannot be created does to its upload.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "texture_cache_fixture.h"
#include "vaelo/testing/forwarding_render_device.h"

namespace Vaelo {
namespace {

using namespace texture_cache_fixtures;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Runs a TextureCache against a device that logs its calls, then checks the log, the texture map
// and the replacement state after each batch. OneBatch holds batchGate while a test queues uploads
// and matches, so the upload thread takes them together, and its destructor releases the gate and
// settles the cache. Stream results are pushed straight into their queue, followed by a notify of
// uploadCondition and a settle. Expectations on the log therefore describe a finished batch. Where
// a test needs several locks at once, it takes batchGate first.
std::array<std::uint8_t, 22> loadTile(std::uint8_t fmt, std::uint8_t siz, std::uint16_t line, std::uint16_t tmem,
                                      std::uint8_t palette) {
    std::array<std::uint8_t, 22> bytes = {};
    bytes[0] = fmt;
    bytes[1] = siz;
    std::memcpy(&bytes[2], &line, 2);
    std::memcpy(&bytes[4], &tmem, 2);
    bytes[6] = palette;
    return bytes;
}

// The logged calls that contain `text`, in order.
std::vector<std::string> callsWith(testing::MockRenderDevice& device, const std::string& text) {
    std::vector<std::string> found;
    // The log is walked in place, so callers look at it only after the batch has finished.
    for (const std::string& call : device.log().calls) {
        if (call.find(text) != std::string::npos) {
            found.push_back(call);
        }
    }
    return found;
}

// Returns once the upload thread has taken everything queued and finished the batch.
void settle(TextureCache& cache) {
    while (true) {
        {
            // One lock covers the check of all three queues, so they are seen empty at the same
            // moment. Empty queues show only that the work was taken, which is why the gate is
            // taken after the loop.
            std::lock_guard lock(cache.uploadMutex);
            if (cache.uploadQueue.empty() && cache.matchQueue.empty() && cache.streamResults.empty()) {
                break;
            }
        }
        // The inner scope has released uploadMutex by now, so the upload thread can get at the
        // queues during the sleep.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // The thread holds the gate from taking the queues to the end of the batch.
    std::lock_guard gate(cache.batchGate);
}

// 64 bytes of value 7. The size reappears as the 64x1x1 R8_UINT texture in the log, and the
// content is compared with Texture::bytes.
const std::vector<std::uint8_t> Tmem(64, 7);

// Queues uploads (and matches) while the thread is kept from taking them, so that they form
// one batch.
struct OneBatch {
    // The gate is taken before the log is cleared, so a batch still running cannot add its calls
    // to the fresh log.
    explicit OneBatch(MockCache& mock) : mock(mock), gate(mock.cache->batchGate) { mock.device.log().clear(); }
    // The gate has to be released first: settle locks it on this same thread, and the upload
    // thread needs it to take the queues. Once the scope ends, the batch can be inspected.
    ~OneBatch() {
        gate.unlock();
        settle(*mock.cache);
    }
    void upload(std::uint64_t hash, bool bytes = true, bool rehashable = false, std::uint32_t width = 8,
                std::uint32_t height = 8) {
        // An upload without bytes passes a null pointer together with size 0.
        mock.cache->queueUpload(hash, 3, bytes ? Tmem.data() : nullptr, bytes ? 64 : 0, width, height, 0,
                                loadTile(0, 2, 4, 8, 1), rehashable);
    }
    // The match goes straight into the queue without a notify, so the tests queue an upload in the
    // same batch.
    void match(std::uint64_t hash, const std::string& path, ReplacementOperation operation, std::uint32_t layer = 0) {
        ResolvedReplacement match;
        match.layerIndex = layer;
        match.hash = hash;
        match.relativePath = path;
        match.resolvedOperation = operation;
        match.resolvedShift = ReplacementShift::Half;
        std::lock_guard lock(mock.cache->uploadMutex);
        mock.cache->matchQueue.push_back(match);
    }
    MockCache& mock;
    std::unique_lock<std::mutex> gate;
};

// Null means either that the hash has no slot or that its slot has no replacement. For an unknown
// hash *counted is left untouched, so callers preset it to the opposite of what they expect.
Texture* slotReplacement(TextureCache& cache, std::uint64_t hash, bool* counted = nullptr) {
    std::lock_guard lock(cache.textureMapMutex);
    auto it = cache.textureMap.hashToIndex.find(hash);
    if (it == cache.textureMap.hashToIndex.end()) {
        return nullptr;
    }
    if (counted != nullptr) {
        *counted = cache.textureMap.countedReplacement[it->second];
    }
    return cache.textureMap.replacements[it->second];
}

TEST(TextureUploadBatch, OneCopyAndOneDirectSubmissionJoinedByTheSemaphore) {
    MockCache mock(0, true);
    TextureCache& cache = *mock.cache;
    {
        OneBatch batch(mock);
        batch.upload(1, true, true, 33, 17);
        batch.upload(2, false);
    }
    // The upload without bytes gets a one-texel TMEM texture and no copy.
    EXPECT_THAT(callsWith(mock.device, "createTexture 1D"),
                ElementsAre(HasSubstr("64x1x1 mips=1 samples=1 format=R8_UINT flags=0x0"),
                            HasSubstr("1x1x1 mips=1 samples=1 format=R8_UINT flags=0x0")));
    // Only upload 1 has bytes to copy; upload 2 still gets its TMEM texture.
    EXPECT_EQ(callsWith(mock.device, "copyTextureRegion").size(), 1u);
    EXPECT_THAT(callsWith(mock.device, "createTexture 2D"),
                ElementsAre(HasSubstr("33x17x1 mips=1 samples=1 format=R8G8B8A8_UNORM flags=0xc")));
    // Both TMEM textures are made before the decode target, so the order of names shows that
    // creation goes stage by stage and not upload by upload.
    EXPECT_THAT(callsWith(mock.device, "setName"),
                ElementsAre(HasSubstr("\"Texture Cache TMEM #"), HasSubstr("\"Texture Cache TMEM #"),
                            HasSubstr("\"Texture Cache RGBA32 #")));
    // The counts fit groups of 8 texels a side, rounded up: 33 / 8 gives 5 and 17 / 8 gives 3.
    // Sizes just above a multiple of 8 would expose a division that rounds down.
    EXPECT_THAT(callsWith(mock.device, "dispatch"), ElementsAre(HasSubstr("dispatch 5 3 1")));
    // Copy signals, direct waits, one fence wait.
    EXPECT_THAT(callsWith(mock.device, "executeCommandLists"),
                ElementsAre(HasSubstr("wait=[] signal=[semaphore#1] fence=null"),
                            HasSubstr("wait=[semaphore#1] signal=[] fence=fence#")));
    // One fence covers both submissions: the direct one carries it and itself waits for the
    // semaphore that the copy signals.
    EXPECT_EQ(callsWith(mock.device, "waitForCommandFence").size(), 1u);
    // Textures 1 and 2 are the TMEM textures and 3 is the decode target. Texture 3 is GENERAL
    // while the dispatch writes it and becomes readable only in the last barrier. Texture 2 goes
    // through COPY_DEST as well, although nothing is copied into it.
    EXPECT_THAT(callsWith(mock.device, "barriers"),
                ElementsAre(HasSubstr("stages=0x4 texture#1:COPY_DEST texture#2:COPY_DEST"),
                            HasSubstr("stages=0x3 texture#1:SHADER_READ texture#3:GENERAL texture#2:SHADER_READ"),
                            HasSubstr("stages=0x3 texture#3:SHADER_READ")));

    std::lock_guard lock(cache.textureMapMutex);
    ASSERT_EQ(cache.textureMap.hashToIndex.size(), 2u);
    const Texture& decoded = *cache.textureMap.textures[cache.textureMap.hashToIndex.at(1)];
    EXPECT_EQ(decoded.format, RenderFormat::R8G8B8A8_UNORM);
    EXPECT_EQ(decoded.bytes, Tmem);
    EXPECT_NE(decoded.texture, nullptr);
    const Texture& raw = *cache.textureMap.textures[cache.textureMap.hashToIndex.at(2)];
    EXPECT_EQ(raw.format, RenderFormat::R8_UINT);
    // Upload 2 was queued as not rehashable, so it has no decoded texture, only its TMEM one.
    EXPECT_EQ(raw.texture, nullptr);
    EXPECT_NE(raw.tmem, nullptr);
}

TEST(TextureUploadBatch, UploadBuffersAndDescriptorSetsGrowToTheLargestBatchAndAreReused) {
    MockCache mock(0, true);
    TextureCache& cache = *mock.cache;
    {
        OneBatch batch(mock);
        for (std::uint64_t hash = 1; hash <= 3; hash++) {
            batch.upload(hash, true, true);
        }
    }
    // One buffer and one descriptor set per upload of the batch. A buffer has 4096 bytes although
    // these uploads carry 64, so it can serve a later upload of another size.
    EXPECT_EQ(callsWith(mock.device, "createBuffer size=4096 heap=UPLOAD").size(), 3u);
    EXPECT_EQ(callsWith(mock.device, "createDescriptorSet").size(), 3u);
    {
        OneBatch batch(mock);
        batch.upload(4, true, true);
    }
    // The second OneBatch cleared the log, so these calls belong to the batch with upload 4 alone.
    EXPECT_TRUE(callsWith(mock.device, "createBuffer").empty());
    EXPECT_TRUE(callsWith(mock.device, "createDescriptorSet").empty());
    // Reuse starts again at the first buffer and the first set in each batch; the other two stay
    // unused here.
    EXPECT_THAT(callsWith(mock.device, " map "), ElementsAre(HasSubstr("buffer#1 map")));
    EXPECT_THAT(callsWith(mock.device, "setComputeDescriptorSet"), ElementsAre(HasSubstr("descriptorSet#1 0")));
    // A smaller batch does not shrink the pools.
    EXPECT_EQ(cache.tmemUploadBuffers.size(), 3u);
    EXPECT_EQ(cache.decodeDescriptorSets.size(), 3u);
}

TEST(TextureUploadBatch, AWakeUpWithNothingToDoRecordsNothing) {
    MockCache mock(0, true);
    TextureCache& cache = *mock.cache;
    mock.device.log().clear();
    {
        // A result for a pack that is gone: taken, and nothing else to do.
        std::lock_guard lock(cache.uploadMutex);
        cache.streamResults.push_back({tmemTexture(), 4, "gone.png", false});
    }
    // The result was pushed by hand, so the thread has to be woken by hand too.
    cache.uploadCondition.notify_all();
    settle(cache);
    // The wait must also return when the batch submitted nothing.
    cache.waitForGPUUploads();
    EXPECT_TRUE(callsWith(mock.device, "list#").empty());
    EXPECT_TRUE(callsWith(mock.device, "queue#").empty());
}

// Fails the creation of textures of one format, as a device out of memory would.
class FailingTextureDevice : public testing::ForwardingRenderDevice {
public:
    FailingTextureDevice(RenderDevice& inner, RenderFormat failing) : ForwardingRenderDevice(inner), failing(failing) {}
    std::unique_ptr<RenderTexture> createTexture(const RenderTextureDesc& desc) override {
        // Other formats are forwarded to the inner device, so the rest of the batch runs as usual.
        return desc.format == failing ? nullptr : ForwardingRenderDevice::createTexture(desc);
    }
    RenderFormat failing;
};

TEST(TextureUploadBatch, AnUploadWhoseTextureCannotBeMadeLeavesTheQueueAndIsReportedEvicted) {
    // The two formats hit different stages. Without R8_UINT neither upload gets its TMEM texture;
    // without R8G8B8A8_UNORM only upload 1 fails, because upload 2 is not rehashable and needs no
    // decode target.
    for (RenderFormat failing : {RenderFormat::R8_UINT, RenderFormat::R8G8B8A8_UNORM}) {
        testing::MockRenderDevice inner;
        FailingTextureDevice device(inner, failing);
        RenderWorker direct{&device, "Texture Direct", RenderCommandListType::DIRECT};
        RenderWorker copy{&device, "Texture Copy", RenderCommandListType::COPY};
        // This second mock only lends its shader library; the cache under test runs on the failing
        // device.
        MockCache library(0, true);
        {
            // The inner scope destroys the cache before the workers it points to, and before the
            // breaches of the inner device are read, so its teardown is covered by that check.
            TextureCache cache(&direct, &copy, 0, library.library.get());
            ::testing::internal::CaptureStderr();
            cache.queueUpload(1, 0, Tmem.data(), 64, 8, 8, 0, loadTile(0, 2, 1, 0, 0), true);
            cache.queueUpload(2, 0, nullptr, 0, 8, 8, 0, loadTile(0, 2, 1, 0, 0), false);
            cache.waitForGPUUploads();
            settle(cache);
            // Capturing ends only after settle, so messages the upload thread writes during the
            // batch are included.
            const std::string output = ::testing::internal::GetCapturedStderr();
            std::vector<std::uint64_t> evicted;
            EXPECT_TRUE(cache.evictUnused(1, evicted));
            if (failing == RenderFormat::R8_UINT) {
                EXPECT_THAT(evicted, ElementsAre(1u, 2u));
                EXPECT_THAT(output, HasSubstr("TMEM texture could not be created"));
            } else {
                EXPECT_THAT(evicted, ElementsAre(1u));
                EXPECT_THAT(output, HasSubstr("0000000000000001 dropped: its RGBA32 texture could not be created"));
                // Upload 2 is unaffected by the failure of its neighbour in the batch and keeps
                // its slot.
                std::lock_guard lock(cache.textureMapMutex);
                EXPECT_EQ(cache.textureMap.hashToIndex.count(2), 1u);
            }
            evicted.clear();
            // A dropped hash is reported once; the second call has nothing left to report.
            EXPECT_FALSE(cache.evictUnused(1, evicted));
        }
        EXPECT_THAT(inner.breaches(), ::testing::IsEmpty());
    }
}

// The batch holding the first upload is kept from the texture map (past its submissions) while
// another upload arrives: the waiter returns only once both are in the map.
TEST(TextureUploadBatch, WaitingForUploadsCoversABatchInFlight) {
    MockCache mock(0, true);
    TextureCache& cache = *mock.cache;
    std::atomic<bool> returned = false;
    std::thread waiter;
    {
        // One batch: upload 1 and a match for no pack. Once the match has left its queue, the
        // batch holds upload 1; it then stops at the texture map, taken here in lock order.
        std::unique_lock gate(cache.batchGate);
        cache.queueUpload(1, 0, Tmem.data(), 64, 8, 8, 0, loadTile(0, 2, 1, 0, 0), true);
        {
            ResolvedReplacement marker;
            // No pack was added, so layer 9 does not exist and the match changes nothing. It
            // serves only as a sign that the thread has taken its queues.
            marker.layerIndex = 9;
            std::lock_guard lock(cache.uploadMutex);
            cache.matchQueue.push_back(marker);
        }
        // The map has to be locked before the gate is released. In the other order the batch could
        // pass the texture map and finish before the test blocks it.
        std::unique_lock mapLock(cache.textureMapMutex);
        gate.unlock();
        while (true) {
            {
                std::lock_guard lock(cache.uploadMutex);
                if (cache.matchQueue.empty()) {
                    break;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // The first batch has already taken its work, so this upload has to wait for a second one.
        cache.queueUpload(2, 0, Tmem.data(), 64, 8, 8, 0, loadTile(0, 2, 1, 0, 0), true);
        waiter = std::thread([&] {
            cache.waitForGPUUploads();
            returned = true;
        });
        // The sleep gives a wait that ends too early the time to show itself. A correct one cannot
        // return here, because the map is still locked.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_FALSE(returned);
        std::lock_guard lock(cache.uploadMutex);
        // Upload 1 still counts as queued although its batch is running; only the match has left
        // its queue.
        EXPECT_EQ(cache.uploadQueue.size(), 2u);
    }
    // Joined after the scope, because the waiter can return only once the map lock is released.
    waiter.join();
    // One fence wait for each of the two batches.
    EXPECT_EQ(callsWith(mock.device, "waitForCommandFence").size(), 2u);
    std::lock_guard lock(cache.textureMapMutex);
    EXPECT_EQ(cache.textureMap.hashToIndex.count(1), 1u);
    EXPECT_EQ(cache.textureMap.hashToIndex.count(2), 1u);
}

// A low-mip stand-in for `path` in the cache's low-mip map.
Texture* addLowMip(MockCache& mock, const std::string& path) {
    auto texture = std::make_unique<Texture>();
    texture->width = 4;
    texture->height = 4;
    texture->mipmaps = 1;
    RenderTextureDesc desc;
    desc.dimension = RenderTextureDimension::TEXTURE_2D;
    desc.width = 4;
    desc.height = 4;
    desc.depth = 1;
    desc.mipLevels = 1;
    desc.format = RenderFormat::R8G8B8A8_UNORM;
    texture->texture = mock.device.createTexture(desc);
    // The raw pointer is taken before the move below; the map owns the texture from then on.
    Texture* pointer = texture.get();
    // The upload thread holds this gate for a whole batch, so the entry is not added while a batch
    // is using the map.
    std::lock_guard gate(mock.cache->batchGate);
    mock.cache->textureMap.replacementMap.lowMipTextures[path].texture = std::move(texture);
    return pointer;
}

TEST(TextureUploadMatches, AStreamMatchUsesTheLowMipStandInAndAsksForTheFileOnce) {
    MockCache mock(0, true);
    TextureCache& cache = *mock.cache;
    mock.addPack({{"s.png", smallPNG(9)}});
    Texture* lowMip = addLowMip(mock, "s.png");
    {
        OneBatch batch(mock);
        batch.upload(1);
        batch.match(1, "s.png", ReplacementOperation::Stream);
    }
    bool counted = true;
    EXPECT_EQ(slotReplacement(cache, 1, &counted), lowMip);
    EXPECT_FALSE(counted);
    EXPECT_EQ(callsWith(mock.device, ":SHADER_READ").size(), 2u);
    {
        OneBatch batch(mock);
        batch.upload(2);
        batch.match(2, "s.png", ReplacementOperation::Stream);
    }
    EXPECT_EQ(slotReplacement(cache, 2), lowMip);
    // Only the TMEM texture's transition, no final one: the stand-in is readable already.
    EXPECT_THAT(callsWith(mock.device, "barriers stages=0x3"), ElementsAre(HasSubstr(":SHADER_READ")));
    {
        std::lock_guard lock(cache.streamMutex);
        // Two matches name the file, but only the first one queued a request.
        ASSERT_EQ(cache.streamQueue.size(), 1u);
        EXPECT_EQ(cache.streamQueue.front().path, "s.png");
        EXPECT_FALSE(cache.streamQueue.front().preload);
    }
    // Both hashes wait under the same path, so a single result can serve them both.
    EXPECT_EQ(cache.textureMap.replacementMap.pendingMatches[0].count("s.png"), 2u);

    // The stream workers deliver: both hashes get the file in one batch, counted.
    auto streamed = tmemTexture(32);
    streamed->residentBytes = 4096;
    Texture* file = streamed.get();
    {
        std::lock_guard lock(cache.uploadMutex);
        cache.streamResults.push_back({std::move(streamed), 0, "s.png", false, cache.packs});
    }
    mock.device.log().clear();
    cache.uploadCondition.notify_all();
    settle(cache);
    // A batch makes one copy and one direct submission, so two in all mean that both hashes were
    // served by the same batch.
    EXPECT_EQ(callsWith(mock.device, "executeCommandLists").size(), 2u);
    for (std::uint64_t hash : {1u, 2u}) {
        EXPECT_EQ(slotReplacement(cache, hash, &counted), file) << hash;
        EXPECT_TRUE(counted) << hash;
    }
    // The entries are gone once applied.
    EXPECT_EQ(cache.textureMap.replacementMap.pendingMatches[0].count("s.png"), 0u);
}

TEST(TextureUploadMatches, ResidentPreloadsInstallUncountedAndStallsLoadAtOnceCounted) {
    MockCache mock(0, true);
    TextureCache& cache = *mock.cache;
    mock.addPack({{"stall.png", smallPNG(3)}});
    Texture* preloaded = nullptr;
    {
        std::lock_guard lock(cache.textureMapMutex);
        auto texture = tmemTexture(16);
        // The pack has no pre.png, so match 1 can be served only by this resident texture.
        preloaded = cache.textureMap.replacementMap.addLoadedTexture(std::move(texture), 0, "pre.png", false,
                                                                     cache.textureMap.deletionList);
    }
    {
        OneBatch batch(mock);
        batch.upload(1);
        batch.upload(2);
        batch.match(1, "pre.png", ReplacementOperation::Preload);
        batch.match(2, "stall.png", ReplacementOperation::Stall);
    }
    bool counted = true;
    EXPECT_EQ(slotReplacement(cache, 1, &counted), preloaded);
    EXPECT_FALSE(counted);
    Texture* stalled = slotReplacement(cache, 2, &counted);
    ASSERT_NE(stalled, nullptr);
    EXPECT_TRUE(counted);
    EXPECT_EQ(stalled, cache.textureMap.replacementMap.findLoadedTexture(0, "stall.png"));
    // The staging buffers of the synchronous load are released by the end of the batch.
    EXPECT_TRUE(cache.replacementUploadBuffers.empty());
    // The synchronous upload rides on the batch's copy list, before its submission.
    const auto& calls = mock.device.log().calls;
    const auto copy = std::find_if(calls.begin(), calls.end(), [](const std::string& call) {
        return call.find("copyTextureRegion") != std::string::npos && call.find("R8G8B8A8") != std::string::npos;
    });
    const auto submit = std::find_if(calls.begin(), calls.end(), [](const std::string& call) {
        return call.find("executeCommandLists") != std::string::npos;
    });
    // If no such copy was logged, copy is the end iterator, which is not less than submit, so the
    // check fails in that case too.
    EXPECT_LT(copy, submit);
}

TEST(TextureUploadMatches, ASynchronouslyLoadedPreloadSurvivesATrimToNothing) {
    MockCache mock(0, true);
    TextureCache& cache = *mock.cache;
    mock.addPack({{"pre.png", smallPNG(5)}});
    // Set before the batch, so a texture that nothing holds would not fit the budget.
    cache.setMemoryBudget(0);
    {
        OneBatch batch(mock);
        batch.upload(1);
        batch.match(1, "pre.png", ReplacementOperation::Preload);
    }
    bool counted = false;
    Texture* installed = slotReplacement(cache, 1, &counted);
    ASSERT_NE(installed, nullptr);
    // Unlike a preload that was already resident, one loaded by the batch itself is counted.
    EXPECT_TRUE(counted);
    std::lock_guard lock(cache.textureMapMutex);
    EXPECT_EQ(cache.textureMap.replacementMap.findLoadedTexture(0, "pre.png"), installed);
    EXPECT_TRUE(cache.textureMap.deletionList.empty());
}

TEST(TextureUploadMatches, AStreamResultForAResidentFileKeepsTheResidentTexture) {
    MockCache mock(0, true);
    TextureCache& cache = *mock.cache;
    // The pack is empty: the test hands in both the resident texture and the stream result itself.
    mock.addPack({});
    Texture* resident = nullptr;
    {
        std::lock_guard lock(cache.textureMapMutex);
        resident = cache.textureMap.replacementMap.addLoadedTexture(tmemTexture(16), 0, "d.png", true,
                                                                    cache.textureMap.deletionList);
    }
    {
        OneBatch batch(mock);
        batch.upload(1);
    }
    {
        // The gate covers both steps, so the thread cannot take the result before the pending
        // match is in place.
        std::lock_guard gate(cache.batchGate);
        ResolvedReplacement pending;
        pending.hash = 1;
        pending.relativePath = "d.png";
        pending.resolvedOperation = ReplacementOperation::Stream;
        // Written by hand, this is the state of a Stream match still waiting for its file.
        cache.textureMap.replacementMap.pendingMatches[0].emplace("d.png", pending);
        std::lock_guard lock(cache.uploadMutex);
        cache.streamResults.push_back({tmemTexture(16), 0, "d.png", false, cache.packs});
    }
    cache.uploadCondition.notify_all();
    settle(cache);
    bool counted = false;
    EXPECT_EQ(slotReplacement(cache, 1, &counted), resident);
    EXPECT_TRUE(counted);
    std::lock_guard lock(cache.textureMapMutex);
    // The one entry is the texture that was delivered although the file was already resident.
    EXPECT_EQ(cache.textureMap.deletionList.size(), 1u);
}

TEST(TextureUploadMatches, UnusableFilesAreReportedOnceAndMatchesPastTheLayersAreDropped) {
    MockCache mock(0, true);
    TextureCache& cache = *mock.cache;
    // 40 bytes of 0x11 are no PNG: the file is found and read but cannot be decoded, whereas
    // missing.png is not in the pack at all.
    mock.addPack({{"bad.png", std::vector<std::uint8_t>(40, 0x11)}});
    ::testing::internal::CaptureStderr();
    std::vector<std::uint64_t> spent;
    for (std::uint64_t hash : {1u, 2u}) {
        {
            OneBatch batch(mock);
            batch.upload(hash);
            batch.match(hash, "bad.png", ReplacementOperation::Stall);
            batch.match(hash, "missing.png", ReplacementOperation::Preload);
            // Only layer 0 exists, so this match is dropped without a message.
            batch.match(hash, "elsewhere.png", ReplacementOperation::Stall, 1);
        }
        // The value is a running total, so equal entries mean that the second batch spent nothing.
        spent.push_back(cache.packs->work.spent());
    }
    // A file that failed is not read again until the packs change: the second batch did no work.
    EXPECT_GT(spent[0], 0u);
    EXPECT_EQ(spent[1], spent[0]);
    const std::string output = ::testing::internal::GetCapturedStderr();
    EXPECT_THAT(output, HasSubstr("Texture pack packs/mock.vlz: \"bad.png\" was not loaded: "));
    EXPECT_THAT(output, HasSubstr("\"missing.png\" was not loaded: the file is missing or empty"));
    // One line for each of the two unusable files, over both batches.
    EXPECT_EQ(std::count(output.begin(), output.end(), '\n'), 2);
    EXPECT_EQ(slotReplacement(cache, 1), nullptr);
    EXPECT_EQ(slotReplacement(cache, 2), nullptr);
    std::lock_guard lock(cache.textureMapMutex);
    // A failed replacement does not cost the upload its slot.
    EXPECT_EQ(cache.textureMap.hashToIndex.size(), 2u);
}

} // namespace
} // namespace Vaelo
