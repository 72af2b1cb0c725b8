// The texture cache's pack-load thread: a load is made beside the packs shown while frames go on
// asking the cache what they ask, and a newer load, a clear or the cache's end stops it. A load is
// held at one of the looks it takes whether it was stopped, so that what the tests assert happens
// while it is known to be in progress; nothing here waits on time.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <thread>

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

// Holds the cache's next load at its `at`-th look until released, or with `untilStopped` until
// the load has been stopped. Made before the load is handed over, and outliving the cache's
// pack-load thread.
class LoadHold {
public:
    LoadHold(TextureCache& cache, int at, bool untilStopped = false) : at_(at), untilStopped_(untilStopped) {
        cache.packLoadCheckpoint = [this](PackSet& packs) {
            {
                std::lock_guard lock(mutex_);
                if (++looks_ != at_) {
                    return;
                }
                held_ = true;
            }
            changed_.notify_all();
            if (untilStopped_) {
                // Stopping a load wakes whoever waits for its preloads.
                std::unique_lock lock(packs.preloadMutex);
                packs.preloadServed.wait(lock, [&packs] { return packs.stopped(); });
            } else {
                std::unique_lock lock(mutex_);
                changed_.wait(lock, [this] { return released_; });
            }
        };
    }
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
    int looks() {
        std::lock_guard lock(mutex_);
        return looks_;
    }

private:
    const int at_;
    const bool untilStopped_;
    std::mutex mutex_;
    std::condition_variable changed_;
    int looks_ = 0;
    bool held_ = false;
    bool released_ = false;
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
        EXPECT_TRUE(cache.setReplacementDefaultOperation(ReplacementOperation::Stream));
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

} // namespace
} // namespace Vaelo
