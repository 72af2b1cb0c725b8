// An author's edits of a pack folder's database that were not saved, across the loads and clears
// that replace the database: a load of the folder alone shows them again, any other load or clear
// keeps them aside to be saved or discarded, and one asked to refuse is not made. Each is said;
// none drops an edit without a word.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/testing/system.h"
#include "replacement_pack_fixtures.h"
#include "texture_cache_fixture.h"
#include "vaelo/texture_cache.h"

namespace Vaelo {
namespace {

using namespace texture_cache_fixtures;
using namespace pack_fixtures;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
namespace fs = std::filesystem;

class UnsavedDatabaseEdits : public ::testing::Test {
protected:
    UnsavedDatabaseEdits() {
        folder = Pack()
                     .database(5, {{"stone", 0x1, ReplacementOperation::Stream, ReplacementShift::None}})
                     .add("stone.png", smallPNG(1))
                     .writeFolder(scratch / "folder");
        other = Pack()
                    .database(5, {{"tree", 0x2, ReplacementOperation::Stream, ReplacementShift::None}})
                    .add("tree.png", smallPNG(2))
                    .writeFolder(scratch / "other");
        databaseFile = folder / std::string(replacementDatabaseFilename);
        onDisk = testing::readText(databaseFile);
    }

    // What the game's texture-pack actions ask, through the loader they know.
    bool loadAsTheGameDoes(const std::vector<ReplacementSource>& sources) {
        loader.loadReplacementDirectories(sources);
        return cache.waitForReplacementLoad();
    }
    ReplacementShift shiftOf(std::uint64_t hash) {
        std::lock_guard lock(cache.textureMapMutex);
        return cache.textureMap.replacementMap.database.getReplacement(hash).shift;
    }
    // The shift the folder's layer resolves the texture to, as the upload thread applies it.
    ReplacementShift resolvedShiftOf(std::uint64_t hash) {
        std::lock_guard lock(cache.textureMapMutex);
        return cache.textureMap.replacementMap.layers.at(0).at(hash).resolvedShift;
    }
    std::vector<std::pair<fs::path, bool>> unsaved() {
        std::vector<std::pair<fs::path, bool>> folders;
        for (const TextureCache::UnsavedFolder& unsaved : cache.unsavedEdits()) {
            folders.emplace_back(unsaved.folder, unsaved.shown);
        }
        return folders;
    }

    testing::ScratchFolder scratch;
    MockCache mock{2};
    TextureCache& cache = *mock.cache;
    TexturePackLoader& loader = cache;
    fs::path folder;
    fs::path other;
    fs::path databaseFile;
    std::string onDisk;
};

TEST_F(UnsavedDatabaseEdits, AnEditOnlyCountsWhenItChangesTheDatabase) {
    ASSERT_TRUE(loadAsTheGameDoes({{folder, ""}}));
    EXPECT_FALSE(cache.setReplacementShift(0x1, ReplacementShift::None));
    EXPECT_FALSE(cache.setReplacementShift(0x9, ReplacementShift::Half));
    EXPECT_FALSE(cache.removeUnusedEntries());
    EXPECT_THAT(unsaved(), IsEmpty());
    EXPECT_TRUE(cache.setReplacementShift(0x1, ReplacementShift::Half));
    EXPECT_THAT(unsaved(), ElementsAre(std::pair(folder, true)));
    ASSERT_TRUE(cache.saveReplacementDatabase());
    EXPECT_THAT(unsaved(), IsEmpty());
    EXPECT_THAT(testing::readText(databaseFile), HasSubstr("\"shift\": \"half\""));
}

// The folder loaded alone again (as the game's actions do whenever a pack is switched) shows the
// edit again, in place of its file, still due to be saved; its file is untouched until it is.
TEST_F(UnsavedDatabaseEdits, AReloadOfTheFolderAloneCarriesTheEditOver) {
    ASSERT_TRUE(loadAsTheGameDoes({{folder, ""}}));
    ASSERT_TRUE(cache.setReplacementShift(0x1, ReplacementShift::Half));
    ::testing::internal::CaptureStderr();
    {
        // The editor reads the database as the reload copies it.
        std::atomic<bool> stop = false;
        std::thread editor([&] {
            while (!stop) {
                EXPECT_EQ(shiftOf(0x1), ReplacementShift::Half);
                EXPECT_EQ(cache.unsavedEdits().size(), 1u);
            }
        });
        ASSERT_TRUE(loadAsTheGameDoes({{folder, ""}}));
        stop = true;
        editor.join();
    }
    EXPECT_THAT(::testing::internal::GetCapturedStderr(),
                HasSubstr("is shown with its changes that were not saved, in place of its \"vaelo.json\""));
    EXPECT_EQ(shiftOf(0x1), ReplacementShift::Half);
    EXPECT_EQ(resolvedShiftOf(0x1), ReplacementShift::Half);
    EXPECT_THAT(unsaved(), ElementsAre(std::pair(folder, true)));
    EXPECT_EQ(testing::readText(databaseFile), onDisk);

    ASSERT_TRUE(cache.saveReplacementDatabase());
    EXPECT_THAT(unsaved(), IsEmpty());
    // Saved, a reload reads the file again.
    ASSERT_TRUE(loadAsTheGameDoes({{folder, ""}}));
    EXPECT_EQ(shiftOf(0x1), ReplacementShift::Half);
    EXPECT_THAT(unsaved(), IsEmpty());
}

// Another load, or a clear, keeps the edits aside, said in a line: they can be saved into their
// folder or discarded later, and a load of the folder alone brings them back.
TEST_F(UnsavedDatabaseEdits, AnotherLoadOrAClearKeepsTheEditAside) {
    ASSERT_TRUE(loadAsTheGameDoes({{folder, ""}}));
    ASSERT_TRUE(cache.setReplacementShift(0x1, ReplacementShift::Half));
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(loadAsTheGameDoes({{other, ""}}));
    EXPECT_THAT(::testing::internal::GetCapturedStderr(),
                HasSubstr("has changes that were not saved: they are kept; load the folder alone again to save or "
                          "discard them"));
    EXPECT_THAT(unsaved(), ElementsAre(std::pair(folder, false)));
    // The other folder is shown with its own database, to be edited as any.
    EXPECT_EQ(shiftOf(0x2), ReplacementShift::None);
    EXPECT_EQ(shiftOf(0x1), ReplacementShift::Auto);
    EXPECT_EQ(testing::readText(databaseFile), onDisk);

    // Back alone, the folder shows the edit again.
    ASSERT_TRUE(loadAsTheGameDoes({{folder, ""}}));
    EXPECT_EQ(shiftOf(0x1), ReplacementShift::Half);
    EXPECT_THAT(unsaved(), ElementsAre(std::pair(folder, true)));

    // A clear keeps them too; saved from aside, they are in the folder's file.
    ::testing::internal::CaptureStderr();
    loader.clearReplacements();
    EXPECT_THAT(::testing::internal::GetCapturedStderr(), HasSubstr("they are kept"));
    EXPECT_THAT(unsaved(), ElementsAre(std::pair(folder, false)));
    ASSERT_TRUE(cache.saveUnsavedEdits(folder));
    EXPECT_THAT(unsaved(), IsEmpty());
    EXPECT_THAT(testing::readText(databaseFile), HasSubstr("\"shift\": \"half\""));

    // Kept beside edits of the folder shown, and discarded: the file stays as it was.
    ASSERT_TRUE(loadAsTheGameDoes({{folder, ""}}));
    ASSERT_TRUE(cache.setReplacementShift(0x1, ReplacementShift::None));
    ASSERT_TRUE(loadAsTheGameDoes({{other, ""}}));
    ASSERT_TRUE(cache.setReplacementShift(0x2, ReplacementShift::Half));
    EXPECT_THAT(unsaved(), ElementsAre(std::pair(other, true), std::pair(folder, false)));
    const std::string saved = testing::readText(databaseFile);
    std::string failure;
    EXPECT_FALSE(cache.discardUnsavedEdits(scratch / "unknown", &failure));
    EXPECT_THAT(failure, HasSubstr("has no changes that were not saved"));
    ASSERT_TRUE(cache.discardUnsavedEdits(folder));
    EXPECT_THAT(unsaved(), ElementsAre(std::pair(other, true)));
    EXPECT_EQ(testing::readText(databaseFile), saved);
    ASSERT_TRUE(loadAsTheGameDoes({{folder, ""}}));
    EXPECT_EQ(shiftOf(0x1), ReplacementShift::Half);
}

// Asked to refuse, a load or a clear is not made while the folder shown holds edits not saved:
// false with the reason, said in a line, and the folder stays shown with its edit.
TEST_F(UnsavedDatabaseEdits, ALoadOrClearAskedToRefuseIsNotMade) {
    ASSERT_TRUE(loadAsTheGameDoes({{folder, ""}}));
    ASSERT_TRUE(cache.setReplacementShift(0x1, ReplacementShift::Half));
    for (const bool clear : {false, true}) {
        SCOPED_TRACE(clear ? "clear" : "load");
        std::string refusal;
        ::testing::internal::CaptureStderr();
        EXPECT_FALSE(clear ? cache.clearReplacements(UnsavedEdits::Refuse, &refusal)
                           : cache.loadReplacementDirectories({{other, ""}}, UnsavedEdits::Refuse, &refusal));
        const std::string told = ::testing::internal::GetCapturedStderr();
        EXPECT_THAT(refusal, HasSubstr("\"" + folder.string() +
                                       "\" has changes that were not saved: save or discard "
                                       "them first"));
        EXPECT_THAT(told, HasSubstr(clear ? "[WARN] Textures not unloaded: " : "[WARN] Texture packs not loaded: "));
        EXPECT_FALSE(cache.replacementLoadPending());
        ASSERT_TRUE(cache.waitForReplacementLoad());
        EXPECT_EQ(shiftOf(0x1), ReplacementShift::Half);
        EXPECT_EQ(resolvedShiftOf(0x1), ReplacementShift::Half);
        EXPECT_THAT(unsaved(), ElementsAre(std::pair(folder, true)));
    }

    // Discarded, the same load is made, and the folder's file is read as it stands.
    ASSERT_TRUE(cache.discardUnsavedEdits(folder));
    EXPECT_TRUE(cache.loadReplacementDirectories({{folder, ""}}, UnsavedEdits::Refuse));
    ASSERT_TRUE(cache.waitForReplacementLoad());
    EXPECT_EQ(shiftOf(0x1), ReplacementShift::None);
    EXPECT_THAT(unsaved(), IsEmpty());
    EXPECT_EQ(testing::readText(databaseFile), onDisk);
    // Edits kept aside hold no load up: they are not at stake.
    ASSERT_TRUE(cache.setReplacementShift(0x1, ReplacementShift::Half));
    ASSERT_TRUE(cache.clearReplacements(UnsavedEdits::Keep));
    EXPECT_TRUE(cache.loadReplacementDirectories({{other, ""}}, UnsavedEdits::Refuse));
    EXPECT_TRUE(cache.waitForReplacementLoad());
    EXPECT_THAT(unsaved(), ElementsAre(std::pair(folder, false)));
}

} // namespace
} // namespace Vaelo
