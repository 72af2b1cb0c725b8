// Editing the database of a single loaded pack folder and writing it back, on the recording mock
// device: edits resolve the folder's layer again and check the cached textures again, saving
// never leaves the folder without "vaelo.json", and a saved database loads back as it was.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "replacement_pack_fixtures.h"
#include "texture_cache_fixture.h"
#include "vaelo/texture_cache.h"

namespace Vaelo {
namespace {

using namespace texture_cache_fixtures;
using namespace pack_fixtures;
namespace fs = std::filesystem;

using testing::readText;

class ReplacementDatabaseEditing : public ::testing::Test {
protected:
    ReplacementDatabaseEditing() {
        mock.stopUploadThread();
        folder = Pack()
                     .database(5,
                               {{"ui/button", 0x1},
                                {"world/stone", 0x2},
                                {"world/tree", 0x3, ReplacementOperation::Stream, ReplacementShift::None},
                                {"world/missing", 0x4},
                                {"", 0x5},
                                {"", 0x6}},
                               {{"ui/*", ReplacementOperation::Stall}})
                     .add("ui/button.png", smallPNG(1))
                     .add("world/stone.png", smallPNG(2))
                     .add("world/tree.png", smallPNG(3))
                     .add("0000000000000005.png", smallPNG(5))
                     .add("added.png", smallPNG(6))
                     .writeFolder(scratch / "folder");
        other = Pack().writeFolder(scratch / "other");
    }

    ResolvedReplacement record(std::uint64_t hash) {
        std::lock_guard lock(cache.textureMapMutex);
        return cache.textureMap.replacementMap.layers.at(0).at(hash);
    }
    ReplacementDatabase database() {
        std::lock_guard lock(cache.textureMapMutex);
        return cache.textureMap.replacementMap.database;
    }
    // Matches queued since the last call.
    std::vector<std::uint64_t> takeMatches() {
        std::lock_guard lock(cache.uploadMutex);
        std::vector<std::uint64_t> hashes;
        for (const ResolvedReplacement& match : cache.matchQueue) {
            hashes.push_back(match.hash);
        }
        cache.matchQueue.clear();
        return hashes;
    }
    void cacheTextures(std::initializer_list<std::uint64_t> hashes) {
        std::lock_guard lock(cache.textureMapMutex);
        for (std::uint64_t hash : hashes) {
            cache.textureMap.add(hash, 0, tmemTexture());
        }
    }

    testing::ScratchFolder scratch;
    MockCache mock;
    TextureCache& cache = *mock.cache;
    fs::path folder;
    fs::path other;
};

TEST_F(ReplacementDatabaseEditing, EditsResolveTheFolderLayerAndCheckTheTexturesAgain) {
    ASSERT_TRUE(loadAndShow(cache, {folder, ""}));
    cacheTextures({0x1, 0x2, 0x3});

    // Only records left to "auto" that no filter claims follow the default.
    cache.setReplacementDefaultOperation(ReplacementOperation::Preload);
    EXPECT_EQ(record(0x2).resolvedOperation, ReplacementOperation::Preload);
    EXPECT_EQ(record(0x1).resolvedOperation, ReplacementOperation::Stall);
    EXPECT_EQ(record(0x3).resolvedOperation, ReplacementOperation::Stream);
    EXPECT_EQ(database().configuration.defaultOperation, ReplacementOperation::Preload);
    EXPECT_THAT(takeMatches(), ::testing::UnorderedElementsAre(0x1, 0x2, 0x3));

    cache.setReplacementDefaultShift(ReplacementShift::None);
    EXPECT_EQ(record(0x1).resolvedShift, ReplacementShift::None);
    EXPECT_EQ(record(0x2).resolvedShift, ReplacementShift::None);
    EXPECT_EQ(takeMatches().size(), 3u);

    // One hash: its entry and its record, and only its texture is checked again.
    cache.setReplacementShift(0x3, ReplacementShift::Half);
    EXPECT_EQ(database().getReplacement(0x3).shift, ReplacementShift::Half);
    EXPECT_EQ(record(0x3).entryShift, ReplacementShift::Half);
    EXPECT_EQ(record(0x3).resolvedShift, ReplacementShift::Half);
    EXPECT_THAT(takeMatches(), ::testing::ElementsAre(0x3));
    cache.setReplacementOperation(0x1, ReplacementOperation::Preload);
    EXPECT_EQ(record(0x1).entryOperation, ReplacementOperation::Preload);
    EXPECT_EQ(record(0x1).resolvedOperation, ReplacementOperation::Preload);
    EXPECT_THAT(takeMatches(), ::testing::ElementsAre(0x1));

    // An entry whose file is missing changes in the database only.
    cache.setReplacementOperation(0x4, ReplacementOperation::Stall);
    EXPECT_EQ(database().getReplacement(0x4).operation, ReplacementOperation::Stall);
    EXPECT_FALSE(cache.hasReplacement(0x4));
    EXPECT_TRUE(takeMatches().empty());

    // A hash without an entry changes nothing.
    const ReplacementDatabase before = database();
    cache.setReplacementShift(0x99, ReplacementShift::None);
    cache.setReplacementOperation(0x99, ReplacementOperation::Stall);
    EXPECT_EQ(database(), before);

    // Two sources: nothing is edited, pruned or written.
    ASSERT_TRUE(loadAndShow(cache, {{folder, ""}, {other, ""}}));
    const ReplacementDatabase unedited = database();
    const ResolvedReplacement stone = record(0x2);
    cache.setReplacementDefaultShift(ReplacementShift::None);
    cache.setReplacementDefaultOperation(ReplacementOperation::Stall);
    cache.setReplacementShift(0x2, ReplacementShift::None);
    cache.removeUnusedEntries();
    EXPECT_EQ(database(), unedited);
    EXPECT_EQ(record(0x2), stone);
    EXPECT_FALSE(cache.saveReplacementDatabase());
    EXPECT_FALSE(fs::exists(folder / "vaelo.json.new"));
    EXPECT_FALSE(fs::exists(folder / "vaelo.json.old"));
}

TEST_F(ReplacementDatabaseEditing, SavingReplacesTheFileAndKeepsTheAuthorsAside) {
    const fs::path fresh = Pack().add("a.png", smallPNG(1)).writeFolder(scratch / "fresh");
    const fs::path file = fresh / "vaelo.json";
    const fs::path written = fresh / "vaelo.json.new";
    const fs::path previous = fresh / "vaelo.json.old";
    auto expected = [this] { return writeReplacementDatabase(database()) + "\n"; };

    // A folder without a database starts a new one, not the one of the folder loaded before.
    ASSERT_TRUE(loadAndShow(cache, {folder, ""}));
    ASSERT_TRUE(loadAndShow(cache, {fresh, ""}));
    EXPECT_EQ(database(), ReplacementDatabase());
    ASSERT_TRUE(cache.addReplacement(0x10, "a.png", ReplacementShift::Auto));
    ASSERT_TRUE(cache.saveReplacementDatabase());
    const std::string first = readText(file);
    EXPECT_EQ(first, expected());
    EXPECT_EQ(parseReplacementDatabase(first).textures.size(), 1u);
    EXPECT_FALSE(fs::exists(written));
    EXPECT_FALSE(fs::exists(previous));

    // A later save keeps no earlier save of the editor's: there is nothing of the author's.
    cache.setReplacementDefaultShift(ReplacementShift::None);
    ASSERT_TRUE(cache.saveReplacementDatabase());
    EXPECT_EQ(readText(file), expected());
    EXPECT_FALSE(fs::exists(previous));
    // A file the author put in place since is kept by the next save, and by the saves after it;
    // an older previous file goes.
    testing::writeFile(previous, textBytes("stale"));
    const std::string authored = R"({"notes": "by hand", "textures": []})";
    testing::writeFile(file, textBytes(authored));
    cache.setReplacementDefaultOperation(ReplacementOperation::Stall);
    ASSERT_TRUE(cache.saveReplacementDatabase());
    EXPECT_EQ(readText(file), expected());
    EXPECT_EQ(readText(previous), authored);
    cache.setReplacementDefaultOperation(ReplacementOperation::Stream);
    ASSERT_TRUE(cache.saveReplacementDatabase());
    EXPECT_EQ(readText(previous), authored);
    // A file of the same size as the last save but other bytes is the author's too.
    std::string sameSize = readText(file);
    sameSize[sameSize.find("stream")] = 'S';
    testing::writeFile(file, textBytes(sameSize));

    // Steps that fail leave "vaelo.json" as it was and say why.
    cache.setReplacementDefaultOperation(ReplacementOperation::Preload);
    const std::error_code failure = std::make_error_code(std::errc::io_error);
    struct Case {
        const char* what;
        void (*breakStep)(ReplacementFileOperations& operations, std::error_code failure);
        bool newFileLeft;
        bool previousIsCurrent;
    };
    const Case cases[] = {
        {"the new file cannot be forced to disk",
         [](ReplacementFileOperations& o, std::error_code e) { o.syncFile = [e](const fs::path&) { return e; }; }, true,
         false},
        {"the current file cannot be copied aside",
         [](ReplacementFileOperations& o, std::error_code e) {
             o.copyFile = [e](const fs::path&, const fs::path&) { return e; };
         },
         true, false},
        {"the final rename fails",
         [](ReplacementFileOperations& o, std::error_code e) {
             o.renameFile = [e](const fs::path&, const fs::path&) { return e; };
         },
         true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testing::writeFile(previous, textBytes("stale"));
        cache.fileOperations = ReplacementFileOperations::system();
        c.breakStep(cache.fileOperations, failure);
        ::testing::internal::CaptureStderr();
        EXPECT_FALSE(cache.saveReplacementDatabase());
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), failure.message() + "\n");
        EXPECT_EQ(readText(file), sameSize);
        EXPECT_EQ(readText(written), expected());
        EXPECT_EQ(readText(previous), c.previousIsCurrent ? sameSize : "stale");
    }
    // A folder that cannot be forced to disk after the rename: replaced, and said.
    cache.fileOperations = ReplacementFileOperations::system();
    cache.fileOperations.syncFolder = [failure](const fs::path&) { return failure; };
    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(cache.saveReplacementDatabase());
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), failure.message() + "\n");
    EXPECT_EQ(readText(file), expected());
    EXPECT_EQ(readText(previous), sameSize);
    cache.fileOperations = ReplacementFileOperations::system();

    // Loaded again, the folder's file is the one the load found: the next save keeps it.
    const std::string loaded = readText(file);
    ASSERT_TRUE(loadAndShow(cache, {fresh, ""}));
    cache.setReplacementDefaultShift(ReplacementShift::Half);
    ASSERT_TRUE(cache.saveReplacementDatabase());
    EXPECT_EQ(readText(previous), loaded);

    // An archive is never written to, nor anything beside it.
    const fs::path archive =
        Pack().database(5, {{"a", 0x10}}).add("a.png", smallPNG(1)).writeArchive(scratch / "p.vlz");
    ASSERT_TRUE(loadAndShow(cache, {archive, ""}));
    cache.setReplacementDefaultShift(ReplacementShift::None);
    EXPECT_FALSE(cache.saveReplacementDatabase());
    EXPECT_FALSE(fs::exists(scratch / "vaelo.json.new"));
    EXPECT_FALSE(fs::exists(scratch / "vaelo.json"));
}

// A pack author's database with keys and names this program does not know, at every level:
// saved after edits, it holds everything it held except what the editor changed, and
// "vaelo.json.old" holds the author's file as it was, however often the editor saves.
TEST_F(ReplacementDatabaseEditing, AnAuthorsFileComesBackWithWhatTheEditorDidNotChange) {
    const std::string authoredText = R"({
        "configuration": {"autoPath": "vaelo", "configurationVersion": 3, "defaultOperation": "stream",
                          "defaultShift": "HALF", "hashVersion": 5, "tool": "packer"},
        "extraFiles": [],
        "notes": {"author": "someone", "todo": ["ui"]},
        "operationFilters": [{"operation": "fast", "wildcard": "ui/*", "why": "menus"}],
        "shiftFilters": [],
        "textures": [
            {"comment": "the button", "hashes": {"rice": "", "vaelo": "0000000000000001", "xxh3": "0badf00d"},
             "path": "ui/button", "shift": "HALF"},
            {"hashes": {"rice": "", "vaelo": "0000000000000002"}, "operation": "fast", "path": "world/stone",
             "shift": "HALF"},
            {"comment": "added again", "hashes": {"rice": "r", "vaelo": "0000000000000006", "xxh3": "1"},
             "operation": "LATER", "path": "old"}
        ]
    })";
    const fs::path pack = Pack()
                              .add("vaelo.json", textBytes(authoredText))
                              .add("ui/button.png", smallPNG(1))
                              .add("world/stone.png", smallPNG(2))
                              .add("added.png", smallPNG(6))
                              .writeFolder(scratch / "authored");
    ASSERT_TRUE(loadAndShow(cache, {pack, ""}));
    cache.setReplacementOperation(0x2, ReplacementOperation::Stall);
    ASSERT_TRUE(cache.addReplacement(0x6, "added.png", ReplacementShift::Half));
    cache.setReplacementDefaultOperation(ReplacementOperation::Preload);
    ASSERT_TRUE(cache.saveReplacementDatabase());

    nlohmann::json expected = nlohmann::json::parse(authoredText);
    expected["configuration"]["defaultOperation"] = "preload";
    expected["textures"][1]["operation"] = "stall";
    nlohmann::json& added = expected["textures"][2];
    added["path"] = "added";
    added["hashes"]["rice"] = "";
    added.erase("operation");
    added["shift"] = "half";
    EXPECT_EQ(nlohmann::json::parse(readText(pack / "vaelo.json")), expected);
    EXPECT_EQ(readText(pack / "vaelo.json.old"), authoredText);

    cache.setReplacementShift(0x1, ReplacementShift::None);
    ASSERT_TRUE(cache.saveReplacementDatabase());
    expected["textures"][0]["shift"] = "none";
    EXPECT_EQ(nlohmann::json::parse(readText(pack / "vaelo.json")), expected);
    EXPECT_EQ(readText(pack / "vaelo.json.old"), authoredText);
}

// A hand-edited database that does not parse (one trailing comma), one made for a later hash
// version and ones past the limits of a database load as nothing; saving must never put the
// empty database in their place, nor copy it over the previous file.
TEST_F(ReplacementDatabaseEditing, ADatabaseThatCouldNotBeReadIsNeverSavedOver) {
    const std::string trailingComma = R"({"textures": [{"path": "a", "hashes": {"vaelo": "0000000000000010"}},]})";
    const std::string laterVersion = R"({"configuration": {"hashVersion": 6}, "textures": []})";
    const std::string tooLarge = std::string(64, ' ') + "{}";
    struct Case {
        const char* what;
        std::string text;
        std::string reason;
        ReplacementDatabaseLimits limits;
    };
    const Case cases[] = {
        {"does not parse", trailingComma, "[json.exception.parse_error", {}},
        {"later hash version", laterVersion, "it is made for hash version 6, which this program does not know", {}},
        {"larger than a database may be",
         tooLarge,
         "the file has 66 bytes, more than the 64 a texture-pack database may have",
         {.textBytes = 64}},
        {"more values than a database may hold",
         R"({"extraFiles": ["a", "b", "c"]})",
         "the database holds more than 4 values",
         {.values = 4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A folder of its own: the edits of one that were not saved would come back with its reload.
        const fs::path pack = Pack().add("a.png", smallPNG(1)).writeFolder(scratch / ("hand " + std::string(c.what)));
        testing::writeFile(pack / "vaelo.json", textBytes(c.text));
        testing::writeFile(pack / "vaelo.json.old", textBytes("previous"));
        ::testing::internal::CaptureStderr();
        cache.replacementDatabaseLimits = c.limits;
        EXPECT_TRUE(loadAndShow(cache, {pack, ""}));
        cache.replacementDatabaseLimits = {};
        cache.setReplacementDefaultShift(ReplacementShift::None);
        EXPECT_TRUE(cache.addReplacement(0x11, "a.png", ReplacementShift::Auto));
        for (int save = 0; save < 2; ++save) {
            EXPECT_FALSE(cache.saveReplacementDatabase());
        }
        const std::string errors = ::testing::internal::GetCapturedStderr();
        EXPECT_THAT(errors, ::testing::HasSubstr("Not saving " + (pack / "vaelo.json").string() +
                                                 ": it could not be read when the folder was loaded (" + c.reason));
        EXPECT_EQ(readText(pack / "vaelo.json"), c.text);
        EXPECT_EQ(readText(pack / "vaelo.json.old"), "previous");
        EXPECT_FALSE(fs::exists(pack / "vaelo.json.new"));
        fs::remove_all(pack);
    }

    // Once the file is mended and the folder loaded again, saving works again.
    const fs::path pack = Pack().add("a.png", smallPNG(1)).writeFolder(scratch / "mended");
    testing::writeFile(pack / "vaelo.json", textBytes(trailingComma));
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(loadAndShow(cache, {pack, ""}));
    ::testing::internal::GetCapturedStderr();
    testing::writeFile(pack / "vaelo.json", textBytes(R"({"textures": []})"));
    ASSERT_TRUE(loadAndShow(cache, {pack, ""}));
    EXPECT_TRUE(cache.saveReplacementDatabase());
}

// Changing a default resolves every record of the folder again, so a file added to the folder
// must keep that within the matching work the pack was loaded in: a folder that takes its budget
// exactly loads, takes no file more, and still follows its defaults.
TEST_F(ReplacementDatabaseEditing, AddedFilesKeepTheFolderWithinItsMatchingWork) {
    ASSERT_TRUE(loadAndShow(cache, {folder, ""}));
    const ReplacementFilterWork filterWork = database().filterWork();
    std::uint64_t loaded = 0;
    {
        std::lock_guard lock(cache.textureMapMutex);
        for (const auto& [hash, record] : cache.textureMap.replacementMap.layers.at(0)) {
            loaded += filterWork.of(record.relativePath.size());
        }
    }
    cache.replacementDatabaseLimits.matchingWork = loaded;
    ASSERT_TRUE(loadAndShow(cache, {folder, ""}));
    ASSERT_TRUE(cache.hasReplacement(0x1));

    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(cache.addReplacement(0x7, "added.png", ReplacementShift::None));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "[WARN] Texture pack " + folder.string() +
                  ": \"added.png\" was not added: matching its files against its filters would take more than " +
                  std::to_string(loaded) + " steps\n");
    EXPECT_FALSE(cache.hasReplacement(0x7));
    EXPECT_TRUE(database().getReplacement(0x7).hashes.vaelo.empty());
    cache.setReplacementDefaultOperation(ReplacementOperation::Preload);
    EXPECT_EQ(record(0x2).resolvedOperation, ReplacementOperation::Preload);

    // Replacing the file of a hash the folder has takes the work of the file it replaces.
    EXPECT_TRUE(cache.addReplacement(0x2, "world/tree.png", ReplacementShift::None));
    cache.replacementDatabaseLimits.matchingWork = loaded + filterWork.of(std::string("added.png").size());
    EXPECT_TRUE(cache.addReplacement(0x7, "added.png", ReplacementShift::None));
    EXPECT_TRUE(cache.hasReplacement(0x7));
}

TEST_F(ReplacementDatabaseEditing, EditedSavedAndReloadedTheRecordsAreTheSame) {
    ASSERT_TRUE(loadAndShow(cache, {folder, ""}));
    cache.setReplacementDefaultShift(ReplacementShift::None);
    cache.setReplacementOperation(0x2, ReplacementOperation::Preload);
    cache.setReplacementShift(0x1, ReplacementShift::Half);
    ASSERT_TRUE(cache.addReplacement(0x7, "added.png", ReplacementShift::Half));
    // 0x5 names no path but its file is found by its hash: kept; 0x6 has no file: dropped.
    cache.removeUnusedEntries();
    const ReplacementDatabase edited = database();
    std::vector<std::string> hashes;
    for (const ReplacementTexture& texture : edited.textures) {
        hashes.push_back(texture.hashes.vaelo);
    }
    EXPECT_THAT(hashes, ::testing::ElementsAre("0000000000000001", "0000000000000002", "0000000000000003",
                                               "0000000000000004", "0000000000000005", "0000000000000007"));
    ReplacementResolvedPathMap layer;
    {
        std::lock_guard lock(cache.textureMapMutex);
        layer = cache.textureMap.replacementMap.layers.at(0);
    }

    ASSERT_TRUE(cache.saveReplacementDatabase());
    ASSERT_TRUE(loadAndShow(cache, {folder, ""}));
    EXPECT_EQ(database(), edited);
    std::lock_guard lock(cache.textureMapMutex);
    EXPECT_EQ(cache.textureMap.replacementMap.layers.at(0), layer);
}

} // namespace
} // namespace Vaelo
