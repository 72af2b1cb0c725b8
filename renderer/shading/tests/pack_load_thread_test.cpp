// The texture cache's pack-load thread: a load is made beside the packs shown while frames go on
// asking the cache what they ask, and a newer load, a clear or the cache's end stops it. A load is
// held at one of the looks it takes whether it was stopped, so that what the tests assert happens
// while it is known to be in progress; nothing here waits on time but a file written over in place,
// for the file system's clock to move on. The debugger's Replace of a folder's file likewise reads
// and uploads it while frames go on, and is held between its steps.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/read_only_file.h"
#include "platform/testing/system.h"
#include "replacement_pack_fixtures.h"
#include "texture_cache_fixture.h"
#include "vaelo/texture_cache.h"

namespace Vaelo {
namespace {

using namespace texture_cache_fixtures;
using namespace pack_fixtures;
using ::testing::IsEmpty;
namespace fs = std::filesystem;

// The looks a load of one pack takes whether it was stopped: before opening its source, before
// its database, before its low-mip cache, before uploading the low-mip textures, before its
// preloads, and before it is shown. A missing source after it takes one more, before it is found
// missing.
constexpr int LooksOfOnePack = 6;
constexpr int LooksOfAPackAndAMissingOne = LooksOfOnePack + 1;

// A hold the thread that reaches it waits at until the test releases it.
class Hold {
public:
    void waitUntilHeld() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return held_; });
    }
    void release() {
        {
            std::lock_guard lock(mutex_);
            released_ = true;
        }
        changed_.notify_all();
    }

protected:
    // Tells the test the hold is reached; with `wait`, waits there until released.
    void reach(bool wait = true) {
        std::unique_lock lock(mutex_);
        held_ = true;
        changed_.notify_all();
        if (wait) {
            changed_.wait(lock, [this] { return released_; });
        }
    }

    std::mutex mutex_;
    std::condition_variable changed_;

private:
    bool held_ = false;
    bool released_ = false;
};

// Holds the cache's next load at its `at`-th look until released, or with `untilStopped` until
// the load has been stopped. Made before the load is handed over, and outliving the cache's
// pack-load thread.
class LoadHold : public Hold {
public:
    LoadHold(TextureCache& cache, int at, bool untilStopped = false) : at_(at), untilStopped_(untilStopped) {
        cache.packLoadCheckpoint = [this](PackSet& packs) {
            {
                std::lock_guard lock(mutex_);
                if (++looks_ != at_) {
                    return;
                }
            }
            reach(!untilStopped_);
            if (untilStopped_) {
                // Stopping a load wakes whoever waits for its preloads.
                std::unique_lock lock(packs.preloadMutex);
                packs.preloadServed.wait(lock, [&packs] { return packs.stopped(); });
            }
        };
    }
    int looks() {
        std::lock_guard lock(mutex_);
        return looks_;
    }

private:
    const int at_;
    const bool untilStopped_;
    int looks_ = 0;
};

// Holds the cache's next Replace once its file is made a texture (or found resident), before it is
// published, until released.
class ReplaceHold : public Hold {
public:
    explicit ReplaceHold(TextureCache& cache) {
        cache.addReplacementCheckpoint = [this] { reach(); };
    }
};

// What a frame asks the cache, on a thread of its own as the Gfx Thread and the workload thread
// ask it: the full sync's upload of a TMEM texture and its wait for it, the eviction and the lock
// count around the texture map's snapshot, and a draw's use of `drawn`. Returns once all of it has
// been answered: whether `drawn` showed a replacement.
bool askAsAFrameDoes(TextureCache& cache, std::uint64_t uploaded, std::uint64_t drawn) {
    bool replaced = false;
    std::thread frame([&] {
        const std::uint8_t tmem[16] = {};
        cache.queueUpload(uploaded, 1, tmem, sizeof(tmem), 4, 4, 0, {}, false);
        cache.waitForGPUUploads();
        std::vector<std::uint64_t> evicted;
        cache.evictUnused(1, evicted);
        cache.incrementLock();
        TextureMapSnapshot snapshot;
        cache.snapshotTextureMap(snapshot);
        cache.decrementLock();
        TextureUse use;
        replaced = cache.useTexture(drawn, 1, use) && use.hasReplacement;
        cache.hasReplacement(drawn);
        cache.packRefusals();
    });
    frame.join();
    return replaced;
}

// Uploads `hash` as a TMEM texture and waits until the upload thread has checked it against the
// packs shown and applied what they hold: whether it shows a replacement.
bool showsReplacement(TextureCache& cache, std::uint64_t hash) {
    const std::uint8_t tmem[16] = {};
    cache.queueUpload(hash, 1, tmem, sizeof(tmem), 4, 4, 0, {}, false);
    cache.waitForGPUUploads();
    // A match found by the upload's own check is applied in the same batch; one the load's check
    // queued, in the batch after.
    cache.queueUpload(hash + 0x100000, 1, tmem, sizeof(tmem), 4, 4, 0, {}, false);
    cache.waitForGPUUploads();
    TextureUse use;
    return cache.useTexture(hash, 1, use) && use.hasReplacement;
}

// Of the textures the mock device made `width` x `height`, how many were made and how many have
// been destroyed; for once the cache's threads are idle. A texture never destroyed at all fails the
// test as the device ends.
std::pair<int, int> texturesMadeAndDestroyed(MockCache& mock, std::uint32_t width, std::uint32_t height) {
    const std::string size = " " + std::to_string(width) + "x" + std::to_string(height) + "x1 ";
    std::vector<std::string> made;
    for (const std::string& call : mock.device.log().calls) {
        const std::size_t named = call.find(" -> ");
        if (call.find(" createTexture ") != std::string::npos && call.find(size) != std::string::npos &&
            named != std::string::npos) {
            made.push_back(call.substr(named + 4));
        }
    }
    int destroyed = 0;
    for (const std::string& texture : made) {
        const std::vector<std::string>& calls = mock.device.log().calls;
        destroyed += std::count(calls.begin(), calls.end(), texture + " destroyed") > 0 ? 1 : 0;
    }
    return {static_cast<int>(made.size()), destroyed};
}

class PackLoadThread : public ::testing::Test {
protected:
    // An archive whose texture of `hash` is preloaded.
    fs::path pack(const std::string& name, std::uint64_t hash, std::uint8_t shade) {
        return Pack()
            .database(5, {{name, hash, ReplacementOperation::Preload}})
            .add(name + ".png", smallPNG(shade))
            .writeArchive(scratch / (name + ".vlz"));
    }

    testing::ScratchFolder scratch;
};

constexpr std::uint64_t Shown = 0x51;
constexpr std::uint64_t Loading = 0x52;

// A load held at each of its looks, the last one after its preloads were made: a frame's questions
// are all answered meanwhile, with the packs shown, and the new pack shows once it is let go.
TEST_F(PackLoadThread, FramesAreAnsweredWithThePacksShownWhileALoadIsInProgress) {
    const fs::path shown = pack("shown", Shown, 1);
    const fs::path loading = pack("loading", Loading, 2);
    for (int at = 1; at <= LooksOfOnePack; at++) {
        SCOPED_TRACE(at);
        MockCache mock(2);
        TextureCache& cache = *mock.cache;
        ASSERT_TRUE(loadAndShow(cache, {shown, ""}));
        ASSERT_TRUE(showsReplacement(cache, Shown));

        LoadHold hold(cache, at);
        cache.loadReplacementDirectories({{loading, ""}});
        hold.waitUntilHeld();
        EXPECT_TRUE(askAsAFrameDoes(cache, 0x1000 + at, Shown));
        EXPECT_FALSE(askAsAFrameDoes(cache, 0x2000 + at, Loading));
        EXPECT_FALSE(cache.hasReplacement(Loading));
        EXPECT_EQ(hold.looks(), at);

        hold.release();
        EXPECT_TRUE(cache.waitForReplacementLoad());
        EXPECT_TRUE(showsReplacement(cache, Loading));
        EXPECT_FALSE(cache.hasReplacement(Shown));
    }
}

// A newer load, or a clear, while a load is held: it returns without waiting for the held one,
// which stops at its next look. The stopped load's textures never appear and what it left out is
// never told; the newest load is shown with a meter of its own.
TEST_F(PackLoadThread, ANewerActionStopsALoadAndOnlyTheNewestIsShown) {
    const fs::path stale = pack("stale", Loading, 3);
    const fs::path fresh = pack("fresh", Shown, 4);
    const fs::path missing = scratch / "missing.vlz";
    std::uint64_t freshWork = 0;
    {
        MockCache alone(2);
        ASSERT_TRUE(loadAndShow(*alone.cache, {fresh, ""}));
        freshWork = alone.cache->packs->work.spent();
    }
    for (const bool clears : {false, true}) {
        for (const int at : {1, LooksOfAPackAndAMissingOne}) {
            SCOPED_TRACE(std::string(clears ? "a clear" : "a newer load") + " at look " + std::to_string(at));
            MockCache mock(2);
            TextureCache& cache = *mock.cache;
            LoadHold hold(cache, at);
            // The stale load would tell the missing pack, which it could not open.
            cache.loadReplacementDirectories({{stale, ""}, {missing, ""}});
            hold.waitUntilHeld();
            if (clears) {
                cache.clearReplacements();
            } else {
                cache.loadReplacementDirectories({{fresh, ""}});
            }
            hold.release();
            EXPECT_EQ(cache.waitForReplacementLoad(), !clears);
            EXPECT_FALSE(showsReplacement(cache, Loading));
            EXPECT_FALSE(cache.hasReplacement(Loading));
            EXPECT_EQ(showsReplacement(cache, Shown), !clears);
            EXPECT_THAT(cache.packRefusals(), IsEmpty());
            std::lock_guard lock(cache.textureMapMutex);
            EXPECT_EQ(cache.packs->work.spent(), clears ? 0u : freshWork);
            EXPECT_EQ(cache.textureMap.replacementMap.findLoadedTexture(0, "stale.png"), nullptr);
            EXPECT_EQ(cache.textureMap.replacementMap.sources.size(), clears ? 0u : 1u);
        }
    }
}

// The cache ends while a load is held: its end stops the load, which takes no further look, and
// waits for its thread before anything of the cache goes.
TEST_F(PackLoadThread, TheCachesEndStopsALoadInProgress) {
    const fs::path loading = pack("loading", Loading, 5);
    for (const int at : {1, 5, LooksOfOnePack}) {
        SCOPED_TRACE(at);
        auto mock = std::make_unique<MockCache>(2);
        LoadHold hold(*mock->cache, at, true);
        mock->cache->loadReplacementDirectories({{loading, ""}});
        hold.waitUntilHeld();
        mock.reset();
        EXPECT_EQ(hold.looks(), at);
    }
}

// What a load keeps of the packs shown: the textures of files it finds unchanged, read, charged and
// decoded nothing, whose room moves with them; a file written since, or an archive written since,
// is made anew. The deletion list is held throughout, so that no texture let go can be destroyed
// and its address taken by a new one.
TEST_F(PackLoadThread, ALoadKeepsTheTexturesOfUnchangedFilesOfThePacksShown) {
    for (const bool archive : {false, true}) {
        SCOPED_TRACE(archive ? "archive" : "folder");
        Bytes lowMips;
        appendLowMipEntry(lowMips, "streamed.png", 2, 2, 1, std::uint8_t{0x30});
        Pack kept;
        kept.database(5, {{"a", 0xA1, ReplacementOperation::Preload},
                          {"b", 0xA2, ReplacementOperation::Preload},
                          {"streamed", 0xA3, ReplacementOperation::Stream}})
            .add("a.png", smallPNG(1))
            .add("b.png", smallPNG(2))
            .add("streamed.png", smallPNG(3))
            .add(std::string(replacementLowMipCacheFilename), lowMips);
        const fs::path folder = scratch / (archive ? "kept-archive" : "kept-folder");
        const fs::path keptPack = archive ? kept.writeArchive(folder.string() + ".vlz") : kept.writeFolder(folder);
        const fs::path other = pack(archive ? "other-a" : "other-f", 0xB1, 9);

        MockCache mock(2);
        TextureCache& cache = *mock.cache;
        ASSERT_TRUE(loadAndShow(cache, {keptPack, ""}));
        cache.waitUntilSettled();
        cache.incrementLock();
        const auto resident = [&cache](std::uint32_t layer, const char* path) {
            std::lock_guard lock(cache.textureMapMutex);
            return cache.textureMap.replacementMap.findLoadedTexture(layer, path);
        };
        const auto lowMip = [&cache] {
            std::lock_guard lock(cache.textureMapMutex);
            const LowMipTextureMap& lowMips = cache.textureMap.replacementMap.lowMipTextures;
            const auto found = lowMips.find("streamed.png");
            return found == lowMips.end() ? nullptr : found->second.texture.get();
        };
        // Drawn, the streamed file is made resident.
        ASSERT_TRUE(showsReplacement(cache, 0xA3));
        cache.waitUntilSettled();
        const Texture* a = resident(0, "a.png");
        const Texture* b = resident(0, "b.png");
        const Texture* streamed = resident(0, "streamed.png");
        ASSERT_NE(streamed, nullptr);
        const Texture* small = lowMip();
        ASSERT_NE(a, nullptr);
        ASSERT_NE(b, nullptr);
        ASSERT_NE(small, nullptr);
        const std::uint64_t shownBytes = cache.packs->permanentTextures.bytes();

        // Another pack enabled beside it: its files are kept, the new one is made.
        ASSERT_TRUE(loadAndShow(cache, {{keptPack, ""}, {other, ""}}));
        cache.waitUntilSettled();
        EXPECT_EQ(resident(0, "a.png"), a);
        EXPECT_EQ(resident(0, "b.png"), b);
        EXPECT_EQ(resident(0, "streamed.png"), streamed);
        EXPECT_EQ(lowMip(), small);
        const Texture* added = resident(1, archive ? "other-a.png" : "other-f.png");
        ASSERT_NE(added, nullptr);
        {
            std::lock_guard lock(cache.textureMapMutex);
            PackWorkAccount* account = cache.packs->work.findAccount(cache.packs->fileKey(0, "a.png"));
            ASSERT_NE(account, nullptr);
            // One look at the file, no read and no decode.
            EXPECT_EQ(account->ownSpent(), PackWork::pathLookup);
            // Nothing is counted twice: the kept textures' room moved with them.
            EXPECT_EQ(cache.packs->permanentTextures.bytes(), shownBytes + added->residentBytes);
            // The streamed file is drawn again, in use as before.
            EXPECT_EQ(cache.textureMap.replacementMap.usedBytes,
                      shownBytes + added->residentBytes + streamed->residentBytes);
        }
        EXPECT_TRUE(showsReplacement(cache, 0xA1));
        EXPECT_TRUE(showsReplacement(cache, 0xB1));

        // A file written since is read again; for an archive, every member of it.
        kept.add("b.png", smallPNG(7));
        if (archive) {
            // Written over in place: the packs shown hold the archive open, and on Windows a file
            // open elsewhere cannot be replaced by a rename.
            const fs::path fresh = kept.writeArchive(scratch / "fresh.vlz");
            std::ifstream in(fresh, std::ios::binary);
            std::ofstream out(keptPack, std::ios::binary | std::ios::trunc);
            out << in.rdbuf();
        } else {
            testing::writeFile(folder / "b.png", kept.files["b.png"]);
        }
        fs::last_write_time(archive ? fs::path(folder.string() + ".vlz") : folder / "b.png",
                            fs::file_time_type::clock::now() + std::chrono::hours(1));
        ASSERT_TRUE(loadAndShow(cache, {{keptPack, ""}, {other, ""}}));
        cache.waitUntilSettled();
        EXPECT_EQ(resident(0, "a.png") == a, !archive);
        EXPECT_EQ(lowMip() == small, !archive);
        EXPECT_NE(resident(0, "b.png"), b);
        EXPECT_NE(resident(0, "b.png"), nullptr);
        EXPECT_EQ(resident(1, archive ? "other-a.png" : "other-f.png"), added);
        cache.decrementLock();
    }
}

// A load that replaces packs filling the memory budget: its preloads and low-mip textures wait
// for the room the packs shown hold, so that both sets together never pass the budget, and are
// made once the load is shown, with nothing told against the pack.
TEST_F(PackLoadThread, ALoadBesideThePacksShownStaysWithinTheBudget) {
    Bytes lowMips;
    appendLowMipEntry(lowMips, "waits-streamed.png", 2, 2, 1, std::uint8_t{0x40});
    const fs::path shown = Pack()
                               .database(5, {{"fills", Shown, ReplacementOperation::Preload}})
                               .add("fills.png", solidPNG(64, 64, 1))
                               .writeArchive(scratch / "fills.vlz");
    const fs::path replacing = Pack()
                                   .database(5, {{"waits", Loading, ReplacementOperation::Preload},
                                                 {"waits-streamed", 0x53, ReplacementOperation::Stream}})
                                   .add("waits.png", smallPNG(2))
                                   .add("waits-streamed.png", smallPNG(3))
                                   .add(std::string(replacementLowMipCacheFilename), lowMips)
                                   .writeArchive(scratch / "waits.vlz");
    MockCache mock(2);
    TextureCache& cache = *mock.cache;
    ASSERT_TRUE(loadAndShow(cache, {shown, ""}));
    cache.waitUntilSettled();
    std::uint64_t budget = 0;
    {
        // The packs shown fill it; the new one alone fits it, beside them nothing of it does.
        std::lock_guard lock(cache.textureMapMutex);
        budget = cache.textureMap.replacementMap.findLoadedTexture(0, "fills.png")->residentBytes;
    }
    cache.setMemoryBudget(budget);

    std::uint64_t heldWhileBuilding = 0;
    std::uint64_t madeWhileBuilding = 0;
    LoadHold hold(cache, LooksOfOnePack);
    cache.packLoadCheckpoint = [inner = cache.packLoadCheckpoint, &heldWhileBuilding,
                                &madeWhileBuilding](PackSet& building) {
        madeWhileBuilding = building.permanentTextures.bytes();
        heldWhileBuilding = building.permanentTextures.shownBytes();
        inner(building);
    };
    ::testing::internal::CaptureStderr();
    cache.loadReplacementDirectories({{replacing, ""}});
    hold.waitUntilHeld();
    EXPECT_LE(madeWhileBuilding + heldWhileBuilding, budget);
    EXPECT_EQ(madeWhileBuilding, 0u);
    hold.release();
    EXPECT_TRUE(cache.waitForReplacementLoad());
    cache.waitUntilSettled();
    const std::string told = ::testing::internal::GetCapturedStderr();
    EXPECT_THAT(told, ::testing::Not(::testing::HasSubstr("cannot stay resident")));
    EXPECT_THAT(cache.packRefusals(), IsEmpty());
    {
        std::lock_guard lock(cache.textureMapMutex);
        const ReplacementMap& map = cache.textureMap.replacementMap;
        const Texture* preload = map.findLoadedTexture(0, "waits.png");
        ASSERT_NE(preload, nullptr);
        // Resident for good, as a preload is.
        EXPECT_FALSE(map.textureEntries.contains(preload));
        EXPECT_TRUE(map.lowMipTextures.contains("waits-streamed.png"));
        EXPECT_LE(map.usedBytes, budget);
    }
    EXPECT_TRUE(showsReplacement(cache, Loading));
}

// A stopped load's preloads go as soon as it is stopped, whoever still holds its packs (a stream
// worker serving a request of them): the preload a worker finishes for it goes at once too.
TEST(PackSetPreloads, AStoppedLoadLetsGoOfItsPreloadsAtOnce) {
    PackSet packs;
    {
        std::lock_guard lock(packs.preloadMutex);
        packs.collectingPreloads = true;
        packs.preloadsLeft = 2;
    }
    auto made = std::make_unique<Texture>();
    ASSERT_TRUE(packs.takePreload(made, 0, "kept.png", std::nullopt));
    EXPECT_EQ(made, nullptr);
    packs.stop();
    packs.letGoOfPreloads();
    auto late = std::make_unique<Texture>();
    EXPECT_TRUE(packs.takePreload(late, 0, "late.png", std::nullopt));
    EXPECT_EQ(late, nullptr);
    std::lock_guard lock(packs.preloadMutex);
    EXPECT_TRUE(packs.preloaded.empty());
    EXPECT_EQ(packs.preloadsLeft, 0u);
}

// An author's edit while a reload of the folder is on its way: the reload replaces the database
// with what it read of the folder, so the edit and the save are refused and said, and what was
// saved before the reload is what the folder and the editor hold after it.
TEST_F(PackLoadThread, EditsWhileAReloadIsOnItsWayAreRefusedAndNoneIsLost) {
    const fs::path folder = Pack()
                                .database(5, {{"first", 0x61, ReplacementOperation::Stream}})
                                .add("first.png", smallPNG(1))
                                .add("saved.png", smallPNG(2))
                                .add("during.png", smallPNG(3))
                                .writeFolder(scratch / "edited");
    MockCache mock(2);
    TextureCache& cache = *mock.cache;
    ASSERT_TRUE(loadAndShow(cache, {folder, ""}));
    ASSERT_TRUE(cache.addReplacement(0x62, "saved.png", ReplacementShift::None));
    ASSERT_TRUE(cache.saveReplacementDatabase());
    cache.waitUntilSettled();

    // Held once it has read "vaelo.json".
    LoadHold hold(cache, 3);
    cache.loadReplacementDirectory({folder, ""});
    hold.waitUntilHeld();
    std::vector<ReplacementSource> loading;
    EXPECT_TRUE(cache.replacementLoadPending(&loading));
    ASSERT_EQ(loading.size(), 1u);
    EXPECT_EQ(loading[0].path, folder);
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(cache.addReplacement(0x63, "during.png", ReplacementShift::None));
    EXPECT_FALSE(cache.setReplacementShift(0x62, ReplacementShift::Half));
    EXPECT_FALSE(cache.setReplacementDefaultOperation(ReplacementOperation::Preload));
    EXPECT_FALSE(cache.removeUnusedEntries());
    EXPECT_FALSE(cache.saveReplacementDatabase());
    const std::string told = ::testing::internal::GetCapturedStderr();
    EXPECT_THAT(told, ::testing::HasSubstr("Texture pack not edited: the texture packs being loaded would replace the "
                                           "database; edit it again once they are shown"));
    hold.release();
    ASSERT_TRUE(cache.waitForReplacementLoad());
    EXPECT_FALSE(cache.replacementLoadPending());

    const auto entryOf = [&cache](std::uint64_t hash) {
        std::lock_guard lock(cache.textureMapMutex);
        return cache.textureMap.replacementMap.database.getReplacement(hash);
    };
    EXPECT_EQ(entryOf(0x62).path, "saved");
    EXPECT_EQ(entryOf(0x62).shift, ReplacementShift::None);
    EXPECT_TRUE(entryOf(0x63).path.empty());
    std::string text;
    {
        // Closed before the folder is saved again: on Windows an open file cannot be replaced.
        std::ifstream saved(folder / std::string(replacementDatabaseFilename));
        text.assign(std::istreambuf_iterator<char>(saved), {});
    }
    EXPECT_THAT(text, ::testing::HasSubstr("\"saved\""));
    EXPECT_THAT(text, ::testing::Not(::testing::HasSubstr("during")));
    // Shown, the folder is edited again as before.
    EXPECT_TRUE(cache.addReplacement(0x63, "during.png", ReplacementShift::None));
    EXPECT_TRUE(cache.saveReplacementDatabase());
}

// The packs shown that a clear or a newer load lets go close on the cache's release thread: the
// clear returns, the load is shown and frames are answered while the packs' end is held, and they
// close once it is let go.
TEST_F(PackLoadThread, ThePacksLetGoCloseWhileFramesGoOn) {
    const fs::path next = pack("next", Loading, 6);
    for (const bool clears : {true, false}) {
        SCOPED_TRACE(clears ? "a clear" : "a newer load");
        MockCache mock(2);
        TextureCache& cache = *mock.cache;
        DestructorGate gate;
        mock.addPack(gate.fileSystem({{"held.png", smallPNG(7)}}), "packs/held.vlz");
        if (clears) {
            cache.clearReplacements();
        } else {
            ASSERT_TRUE(loadAndShow(cache, {next, ""}));
        }
        EXPECT_NE(gate.waitUntilEntered(), std::this_thread::get_id());
        EXPECT_EQ(showsReplacement(cache, Loading), !clears);
        askAsAFrameDoes(cache, 0x3000, Loading);
        EXPECT_FALSE(gate.destroyed());
        gate.open();
        EXPECT_TRUE(gate.waitUntilDestroyed());
    }
}

// Every pack set that a load, a newer load or a clear lets go is destroyed once nothing handed to
// the cache is on its way any more, before any frame asks again: no load keeps the packs it
// replaced (nor they theirs), whatever it kept of them, and no stream request or result, no stopped
// load and no batch of the upload thread's, the last one having taken a streamed file of the set,
// holds them. Each set's textures are drawn, streamed ones included, and the folder is edited
// before the next step lets it go.
TEST_F(PackLoadThread, EveryPackSetLetGoIsDestroyedOnceSettled) {
    Bytes lowMips;
    appendLowMipEntry(lowMips, "streamed.png", 2, 2, 1, std::uint8_t{0x30});
    const fs::path folder = Pack()
                                .database(5, {{"preloaded", 0x71, ReplacementOperation::Preload},
                                              {"streamed", 0x72, ReplacementOperation::Stream},
                                              {"stalled", 0x73, ReplacementOperation::Stall}})
                                .add("preloaded.png", smallPNG(1))
                                .add("streamed.png", smallPNG(2))
                                .add("stalled.png", smallPNG(3))
                                .add(std::string(replacementLowMipCacheFilename), lowMips)
                                .writeFolder(scratch / "lifetime");
    const fs::path archive = pack("archive", 0x74, 4);
    MockCache mock(2);
    TextureCache& cache = *mock.cache;
    std::vector<std::weak_ptr<PackSet>> letGo;
    const auto step = [&](const char* what, const std::function<void()>& action) {
        SCOPED_TRACE(what);
        {
            std::lock_guard lock(cache.textureMapMutex);
            letGo.push_back(cache.packs);
        }
        action();
        cache.waitUntilSettled();
        cache.releaseThread->waitUntilDone();
        for (std::size_t i = 0; i < letGo.size(); i++) {
            EXPECT_TRUE(letGo[i].expired()) << "the set shown before step " << i + 1;
        }
        for (std::uint64_t hash = 0x71; hash <= 0x74; hash++) {
            showsReplacement(cache, hash);
        }
        cache.waitUntilSettled();
    };
    step("the folder", [&] {
        ASSERT_TRUE(loadAndShow(cache, {folder, ""}));
        ASSERT_TRUE(showsReplacement(cache, 0x72));
        EXPECT_TRUE(cache.setReplacementShift(0x71, ReplacementShift::Half));
        EXPECT_TRUE(cache.setReplacementDefaultOperation(ReplacementOperation::Stall));
    });
    step("the folder and the archive, its files kept", [&] {
        ASSERT_TRUE(showsReplacement(cache, 0x72));
        ASSERT_TRUE(loadAndShow(cache, {{folder, ""}, {archive, ""}}));
    });
    step("a load stopped by a newer one", [&] {
        {
            LoadHold hold(cache, 2);
            cache.loadReplacementDirectories({{folder, ""}});
            hold.waitUntilHeld();
            cache.loadReplacementDirectories({{archive, ""}});
            hold.release();
            EXPECT_TRUE(cache.waitForReplacementLoad());
            cache.packLoadCheckpoint = {};
        }
        ASSERT_TRUE(showsReplacement(cache, 0x74));
    });
    step("the folder again", [&] { ASSERT_TRUE(loadAndShow(cache, {folder, ""})); });
    step("a clear just after a streamed file came", [&] {
        cache.requestStream({0, "streamed.png"});
        cache.waitUntilSettled();
        cache.clearReplacements();
    });
}

// A load stopped while it uploads in pieces, its low-mip textures on its own thread or a preload on
// a stream worker, copies no further piece and is never shown.
TEST_F(PackLoadThread, ALoadStoppedBetweenUploadPiecesCopiesNoFurther) {
    Bytes lowMips;
    appendLowMipEntry(lowMips, "a.png", 4, 4, 2, 1);
    appendLowMipEntry(lowMips, "b.png", 4, 4, 2, 2);
    struct Case {
        const char* name;
        fs::path pack;
    };
    const Case cases[] = {
        {"low-mip textures", Pack()
                                 .database(5, {{"a", Loading, ReplacementOperation::Stream},
                                               {"b", Loading + 1, ReplacementOperation::Stream}})
                                 .add("a.png", smallPNG(1))
                                 .add("b.png", smallPNG(2))
                                 .add("vaelo-low-mip-cache.bin", lowMips)
                                 .writeArchive(scratch / "low_mips.vlz")},
        {"a preload", Pack()
                          .database(5, {{"large", Loading, ReplacementOperation::Preload}})
                          .add("large.png", solidPNG(16, 16, 3))
                          .writeArchive(scratch / "preload.vlz")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MockCache mock(1);
        TextureCache& cache = *mock.cache;
        // Every band of rows a piece of its own.
        cache.uploadPieceBytes = 1;
        UploadPieceHold hold(cache);
        cache.loadReplacementDirectories({{c.pack, ""}});
        hold.waitUntilHeld();
        cache.clearReplacements();
        hold.release();
        EXPECT_FALSE(cache.waitForReplacementLoad());
        cache.waitForStreamWorkers(false);
        EXPECT_EQ(hold.between(), 1);
        EXPECT_FALSE(showsReplacement(cache, Loading));
        EXPECT_FALSE(cache.hasReplacement(Loading));
    }
}

// Files written over in place with their size and last write as they were, as `cp -p`,
// `rsync -t --inplace` and unpackers leave them: only the file's status change tells.

// PNGs of one size whose images differ in shape only: both deflate the same 25 zero bytes of rows
// (a filter byte and the texels of each), so that their headers alone differ. The size of the
// texture a file makes tells which was read.
Bytes tallPNG() {
    return texture_fixtures::zeroPNG(1, 5, 8, 6);
}
Bytes widePNG() {
    return texture_fixtures::zeroPNG(6, 1, 8, 6);
}

// A low-mip cache of the streamed file whose one mip holds 16 texel bytes, `width` wide.
Bytes lowMipCache(std::uint32_t width) {
    Bytes file;
    appendLowMipEntry(file, "streamed.png", width, 4 / width, 1, std::uint8_t{0x30});
    return file;
}

// The pack as an archive of stored members, whose size is then that of the files it holds.
fs::path writeStoredArchive(const Pack& pack, const fs::path& archive) {
    std::vector<zip_archive::testing::LibzipFile> entries;
    for (const auto& [path, bytes] : pack.files) {
        entries.push_back({path, bytes, 0});
    }
    zip_archive::testing::write_with_libzip(archive, entries);
    return archive;
}

// The file's status as the packs' file systems read it.
struct FileStatus {
    platform::FileIdentity identity;
    std::uint64_t size = 0;
    std::int64_t modified = 0;
    std::int64_t changed = 0;
};

FileStatus statusOf(const fs::path& path) {
    platform::FileOpenResult opened;
    const platform::ReadOnlyFile file = platform::ReadOnlyFile::open(path, opened);
    EXPECT_TRUE(file.is_open()) << path;
    return {file.identity(), file.size(), file.modified(), file.changed()};
}

// Writes `bytes` over the file at `path` (the same file) and sets its last write back to `pinned`,
// as it was given before: its size and last write are as they were, and only its status change
// tells. That takes the time of the change at the step of the file system's clock, which may still
// be the step of the status looked at before: the last write is set again, a change of status each
// time, until the file's own status change has moved on.
void writeOverInPlace(const fs::path& path, const Bytes& bytes, fs::file_time_type pinned) {
    const FileStatus before = statusOf(path);
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
        fs::last_write_time(path, pinned);
        const FileStatus after = statusOf(path);
        ASSERT_EQ(after.identity, before.identity) << path;
        ASSERT_EQ(after.size, before.size) << path;
        ASSERT_EQ(after.modified, before.modified) << path;
        if (after.changed != before.changed) {
            return;
        }
        ASSERT_LT(std::chrono::steady_clock::now(), giveUp) << "the status change of " << path << " never moves";
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// The width and height a draw of `hash` shows once the cache has settled with what the packs
// shown hold of it; none without a replacement.
std::optional<std::array<float, 2>> drawnSize(TextureCache& cache, std::uint64_t hash) {
    showsReplacement(cache, hash);
    cache.waitUntilSettled();
    TextureUse use;
    if (!cache.useTexture(hash, 1, use) || !use.hasReplacement) {
        return std::nullopt;
    }
    return std::array<float, 2>{use.size[0], use.size[1]};
}

// A folder's preload, streamed file and low-mip cache, or the archive holding them, written over in
// place with their size and last write put back: the load reads them again, and what the cache
// holds and draws is made of their new bytes. A file of the folder left alone keeps its texture.
TEST_F(PackLoadThread, AFileWrittenOverWithItsSizeAndLastWritePutBackIsReadAgain) {
    ASSERT_EQ(tallPNG().size(), widePNG().size());
    ASSERT_EQ(lowMipCache(2).size(), lowMipCache(4).size());
    const std::string lowMipName(replacementLowMipCacheFilename);
    constexpr std::array<float, 2> Tall = {1, 5};
    constexpr std::array<float, 2> Wide = {6, 1};
    // A whole second, which every way of setting a file's last write keeps exactly.
    const fs::file_time_type pinned =
        std::chrono::floor<std::chrono::seconds>(fs::file_time_type::clock::now()) - std::chrono::hours(1);
    for (const bool archive : {false, true}) {
        SCOPED_TRACE(archive ? "archive" : "folder");
        Pack pack;
        pack.database(5, {{"untouched", 0xC1, ReplacementOperation::Preload},
                          {"rewritten", 0xC2, ReplacementOperation::Preload},
                          {"streamed", 0xC3, ReplacementOperation::Stream}})
            .add("untouched.png", tallPNG())
            .add("rewritten.png", tallPNG())
            .add("streamed.png", tallPNG())
            .add(lowMipName, lowMipCache(2));
        const fs::path folder = scratch / (archive ? "in-place-archive" : "in-place-folder");
        const fs::path source = archive ? writeStoredArchive(pack, folder.string() + ".vlz") : pack.writeFolder(folder);
        const std::vector<std::string> rewritten = {"rewritten.png", "streamed.png", lowMipName};
        if (archive) {
            fs::last_write_time(source, pinned);
        } else {
            for (const std::string& name : rewritten) {
                fs::last_write_time(folder / name, pinned);
            }
        }

        MockCache mock(2);
        TextureCache& cache = *mock.cache;
        ASSERT_TRUE(loadAndShow(cache, {source, ""}));
        // The deletion list is held throughout: no texture let go takes the address of a new one.
        cache.incrementLock();
        const auto resident = [&cache](const char* path) {
            std::lock_guard lock(cache.textureMapMutex);
            return cache.textureMap.replacementMap.findLoadedTexture(0, path);
        };
        const auto lowMipWidth = [&cache] {
            std::lock_guard lock(cache.textureMapMutex);
            const LowMipTextureMap& lowMips = cache.textureMap.replacementMap.lowMipTextures;
            const auto found = lowMips.find("streamed.png");
            return found == lowMips.end() || found->second.texture == nullptr ? 0u : found->second.texture->width;
        };
        EXPECT_EQ(drawnSize(cache, 0xC2), Tall);
        EXPECT_EQ(drawnSize(cache, 0xC3), Tall);
        EXPECT_EQ(lowMipWidth(), 2u);
        const Texture* untouched = resident("untouched.png");
        ASSERT_NE(untouched, nullptr);

        pack.add("rewritten.png", widePNG()).add("streamed.png", widePNG()).add(lowMipName, lowMipCache(4));
        if (archive) {
            // In place: the packs shown hold the archive open.
            const fs::path fresh = writeStoredArchive(pack, scratch / "in-place-fresh.vlz");
            std::ifstream in(fresh, std::ios::binary);
            const Bytes bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
            ASSERT_NO_FATAL_FAILURE(writeOverInPlace(source, bytes, pinned));
        } else {
            for (const std::string& name : rewritten) {
                ASSERT_NO_FATAL_FAILURE(writeOverInPlace(folder / name, pack.files[name], pinned));
            }
        }
        ASSERT_TRUE(loadAndShow(cache, {source, ""}));
        cache.waitUntilSettled();
        EXPECT_EQ(lowMipWidth(), 4u);
        EXPECT_EQ(drawnSize(cache, 0xC2), Wide);
        EXPECT_EQ(drawnSize(cache, 0xC3), Wide);
        // Every member of a rewritten archive is read again.
        EXPECT_EQ(resident("untouched.png") == untouched, !archive);
        EXPECT_EQ(drawnSize(cache, 0xC1), Tall);
        cache.decrementLock();
    }
}

// The debugger's Replace of a folder's file that uploads in pieces, held between two of them: a
// frame's questions are all answered meanwhile, and the file shows once the Replace is let go.
TEST_F(PackLoadThread, FramesAreAnsweredWhileAReplaceUploadsItsFile) {
    const fs::path folder = Pack()
                                .database(5, {{"shown", Shown, ReplacementOperation::Preload}})
                                .add("shown.png", smallPNG(1))
                                .add("added.png", solidPNG(48, 40, 2))
                                .writeFolder(scratch / "edited");
    MockCache mock(2);
    TextureCache& cache = *mock.cache;
    ASSERT_TRUE(loadAndShow(cache, {folder, ""}));
    ASSERT_TRUE(showsReplacement(cache, Shown));
    // Every band of rows a piece of its own.
    cache.uploadPieceBytes = 1;
    UploadPieceHold hold(cache);
    bool added = false;
    std::thread replace([&] { added = cache.addReplacement(Loading, "added.png", ReplacementShift::None); });
    hold.waitUntilHeld();
    EXPECT_TRUE(askAsAFrameDoes(cache, 0x1001, Shown));
    EXPECT_FALSE(cache.hasReplacement(Loading));
    hold.release();
    replace.join();
    EXPECT_TRUE(added);
    EXPECT_GT(hold.between(), 1);
    cache.waitUntilSettled();
    EXPECT_TRUE(showsReplacement(cache, Loading));
}

// A load asked for, a load shown or a clear while a Replace is between its steps: the Replace says
// why it refuses, publishes nothing, and its texture is let go. Once the load is shown the file is
// added as before.
TEST_F(PackLoadThread, AReplaceRefusesWhenALoadOrAClearComesBeforeItIsPublished) {
    const fs::path folder = Pack()
                                .database(5, {{"first", Shown, ReplacementOperation::Stream}})
                                .add("first.png", smallPNG(1))
                                .add("added.png", solidPNG(48, 40, 2))
                                .writeFolder(scratch / "edited");
    enum class Meanwhile { LoadAsked, LoadShown, Cleared };
    struct Case {
        const char* name;
        Meanwhile meanwhile;
        const char* words;
        const char* logged;
    };
    const Case cases[] = {
        {"a load asked for", Meanwhile::LoadAsked,
         "texture packs started loading while the file was chosen: replace it again once they are shown",
         "Texture pack not edited: the texture packs being loaded would replace the database"},
        {"a load shown", Meanwhile::LoadShown,
         "texture packs started loading while the file was chosen: replace it again once they are shown",
         "\"added.png\" was not added: the texture packs were loaded again while it was read"},
        {"a clear", Meanwhile::Cleared,
         "textures can only be replaced when loading a texture pack as a single directory", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MockCache mock(2);
        TextureCache& cache = *mock.cache;
        ASSERT_TRUE(loadAndShow(cache, {folder, ""}));
        ReplaceHold replaceHold(cache);
        LoadHold loadHold(cache, c.meanwhile == Meanwhile::LoadAsked ? 1 : 0);
        bool added = true;
        std::string refusal;
        std::thread replace(
            [&] { added = cache.addReplacement(Loading, "added.png", ReplacementShift::None, &refusal); });
        replaceHold.waitUntilHeld();
        switch (c.meanwhile) {
        case Meanwhile::LoadAsked:
            cache.loadReplacementDirectory({folder, ""});
            loadHold.waitUntilHeld();
            break;
        case Meanwhile::LoadShown:
            EXPECT_TRUE(loadAndShow(cache, {folder, ""}));
            break;
        case Meanwhile::Cleared:
            cache.clearReplacements();
            break;
        }
        ::testing::internal::CaptureStderr();
        replaceHold.release();
        replace.join();
        const std::string told = ::testing::internal::GetCapturedStderr();
        EXPECT_FALSE(added);
        EXPECT_EQ(refusal, std::string("\"added.png\" was not added: ") + c.words);
        EXPECT_THAT(told, ::testing::HasSubstr(c.logged));
        loadHold.release();
        cache.waitForReplacementLoad();
        cache.waitUntilSettled();
        cache.releaseThread->waitUntilDone();

        EXPECT_FALSE(cache.hasReplacement(Loading));
        {
            std::lock_guard lock(cache.textureMapMutex);
            const ReplacementMap& map = cache.textureMap.replacementMap;
            EXPECT_TRUE(map.database.getReplacement(Loading).path.empty());
            EXPECT_EQ(map.findLoadedTexture(0, "added.png"), nullptr);
        }
        EXPECT_EQ(texturesMadeAndDestroyed(mock, 48, 40), std::make_pair(1, 1));
        EXPECT_EQ(cache.addReplacement(Loading, "added.png", ReplacementShift::None),
                  c.meanwhile != Meanwhile::Cleared);
    }
}

// A Replace between its steps while a stream worker makes the same file resident for another
// texture: the Replace's texture is let go, and both textures draw the one resident.
TEST_F(PackLoadThread, AReplaceTakesTheFileMadeResidentMeanwhile) {
    constexpr std::uint64_t Streamed = Shown;
    const fs::path folder = Pack()
                                .database(5, {{"added", Streamed, ReplacementOperation::Stream}})
                                .add("added.png", solidPNG(48, 40, 2))
                                .writeFolder(scratch / "edited");
    MockCache mock(2);
    TextureCache& cache = *mock.cache;
    ASSERT_TRUE(loadAndShow(cache, {folder, ""}));
    ReplaceHold hold(cache);
    bool added = false;
    std::thread replace([&] { added = cache.addReplacement(Loading, "added.png", ReplacementShift::None); });
    hold.waitUntilHeld();
    const std::uint8_t tmem[16] = {};
    cache.queueUpload(Streamed, 1, tmem, sizeof(tmem), 4, 4, 0, {}, false);
    cache.waitUntilSettled();
    {
        std::lock_guard lock(cache.textureMapMutex);
        ASSERT_NE(cache.textureMap.replacementMap.findLoadedTexture(0, "added.png"), nullptr);
    }
    hold.release();
    replace.join();
    EXPECT_TRUE(added);
    ASSERT_TRUE(showsReplacement(cache, Loading));
    cache.waitUntilSettled();
    cache.releaseThread->waitUntilDone();
    EXPECT_EQ(texturesMadeAndDestroyed(mock, 48, 40), std::make_pair(2, 1));

    TextureUse streamed;
    TextureUse replaced;
    ASSERT_TRUE(cache.useTexture(Streamed, 1, streamed));
    ASSERT_TRUE(cache.useTexture(Loading, 1, replaced));
    TextureMapSnapshot snapshot;
    cache.snapshotTextureMap(snapshot);
    std::lock_guard lock(cache.textureMapMutex);
    const Texture* resident = cache.textureMap.replacementMap.findLoadedTexture(0, "added.png");
    EXPECT_EQ(snapshot.replacements.at(streamed.index), resident);
    EXPECT_EQ(snapshot.replacements.at(replaced.index), resident);
}

} // namespace
} // namespace Vaelo
