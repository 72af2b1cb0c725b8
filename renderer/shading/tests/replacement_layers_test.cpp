// Texture packs loaded into the texture cache's replacement layers on the recording mock device:
// which pack and hash version answers a texture, what each kind of failing source or hostile
// pack says and leaves behind, clearing, adding a file in directory mode, and reloads while
// uploads, stream workers and batches run (a thread sanitizer suite).

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <array>
#include <atomic>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "allocation_peak.h"
#include "platform/testing/system.h"
#include "realistic_pack.h"
#include "replacement_pack_fixtures.h"
#include "texture_cache_fixture.h"
#include "vaelo/file_system_zip.h"
#include "vaelo/texture_cache.h"
#include "vaelo/tmem_hash.h"
#include "wildcard_reference.h"
#include "zip_archive/testing/zip_writer.h"

namespace Vaelo {
namespace {

using namespace texture_cache_fixtures;
using namespace pack_fixtures;
using ::testing::HasSubstr;
namespace fs = std::filesystem;

std::array<std::uint8_t, 22> tileBytes(const TileDescriptor& tile) {
    std::array<std::uint8_t, 22> bytes;
    std::memcpy(bytes.data(), &tile, sizeof(tile));
    return bytes;
}

// Deep folder chains, open files and descriptor limits through the POSIX calls and /proc.
#ifndef _WIN32
// A chain of `depth` folders named "d" below `top`, made and removed one level at a time with one
// descriptor: its paths are far longer than the system takes in one call, and removing it with
// the standard library would hold a descriptor per level.
class FolderChain {
public:
    FolderChain(const fs::path& top, int depth) : top_(top), depth_(depth), files_(depth + 1) {
        int folder = ::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        for (int level = 0; level < depth && folder >= 0; ++level) {
            EXPECT_EQ(::mkdirat(folder, "d", 0700), 0);
            const int next = ::openat(folder, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            ::close(folder);
            folder = next;
        }
        EXPECT_GE(folder, 0);
        ::close(folder);
    }
    ~FolderChain() {
        int folder = ::open(top_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        for (int level = 0; level < depth_; ++level) {
            const int next = ::openat(folder, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            ::close(folder);
            folder = next;
        }
        for (int level = depth_; level > 0; --level) {
            for (const std::string& name : files_[level]) {
                ::unlinkat(folder, name.c_str(), 0);
            }
            const int parent = ::openat(folder, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            ::close(folder);
            EXPECT_EQ(::unlinkat(parent, "d", AT_REMOVEDIR), 0);
            folder = parent;
        }
        ::close(folder);
    }

    // The pack path of a file `level` folders down.
    static std::string path(int level, const std::string& name) {
        std::string path;
        for (int i = 0; i < level; ++i) {
            path += "d/";
        }
        return path + name;
    }
    void addFile(int level, const std::string& name, const Bytes& bytes) {
        files_[level].push_back(name);
        testing::writeFile(top_ / path(level, name), bytes);
    }

private:
    fs::path top_;
    int depth_;
    std::vector<std::vector<std::string>> files_; // by level
};

// A limit of descriptors that leaves exactly `free` more for the process to open: descriptors
// take the lowest free numbers, and the limit bounds the numbers.
rlim_t descriptorLimitLeaving(int free) {
    std::set<int> open;
    for (const fs::directory_entry& entry : fs::directory_iterator("/proc/self/fd")) {
        open.insert(std::stoi(entry.path().filename().string()));
    }
    int number = 0;
    for (int left = free;; ++number) {
        if (!open.contains(number) && --left == 0) {
            break;
        }
    }
    return static_cast<rlim_t>(number + 1);
}
#endif

// A 16-bit RGBA texture whose TMEM rows are longer than its texels and end inside an 8-byte
// group, so that hashing row by row (version 2 and later) and taking the odd rows' last group
// from the other half (version 4 and later) both change the hash.
struct TMEMTexture {
    std::vector<std::uint8_t> bytes;
    TileDescriptor tile;
    std::uint32_t width = 6;
    std::uint32_t height = 8;

    explicit TMEMTexture(std::uint32_t seed) : bytes(TMEMHashBytes) {
        std::mt19937 random(seed);
        for (std::uint8_t& byte : bytes) {
            byte = static_cast<std::uint8_t>(random());
        }
        tile.fmt = 0;
        tile.siz = 2;
        tile.line = 4;
    }
    std::uint64_t hash(std::uint32_t version) const {
        return computeTMEMHash(std::span<const std::uint8_t, TMEMHashBytes>(bytes.data(), TMEMHashBytes), tile, width,
                               height, 0, version);
    }
};

struct Check {
    const char* what;
    std::uint64_t hash;
    const TMEMTexture* tmem; // rehashable with this TMEM, or a raw upload
    std::uint64_t onlyHash;
    int layer; // -1: no match
    const char* path;
};

std::vector<ResolvedReplacement> check(TextureCache& cache, const Check& c) {
    std::vector<ResolvedReplacement> matches;
    std::lock_guard gate(cache.batchGate);
    if (c.tmem != nullptr) {
        cache.checkReplacement(c.hash, c.tmem->width, c.tmem->height, 0, tileBytes(c.tmem->tile), c.tmem->bytes, true,
                               matches, c.onlyHash);
    } else {
        cache.checkReplacement(c.hash, 8, 8, 0, {}, {}, false, matches, c.onlyHash);
    }
    return matches;
}

void expectChecks(TextureCache& cache, const std::vector<Check>& checks) {
    for (const Check& c : checks) {
        SCOPED_TRACE(c.what);
        const std::vector<ResolvedReplacement> matches = check(cache, c);
        if (c.layer < 0) {
            EXPECT_TRUE(matches.empty());
            continue;
        }
        ASSERT_EQ(matches.size(), 1u);
        EXPECT_EQ(matches[0].layerIndex, static_cast<std::uint32_t>(c.layer));
        EXPECT_EQ(matches[0].relativePath, c.path);
    }
}

class ReplacementLayers : public ::testing::Test {
protected:
    testing::ScratchFolder scratch;
};

// Pack A (a folder of hash version 2), pack B (an archive of version 5) and pack C (a folder
// of a version from the future) loaded together.
TEST_F(ReplacementLayers, LaterPacksWinAndEachLayerIsAskedInItsHashVersion) {
    const TMEMTexture first(1);
    const TMEMTexture second(2);
    ASSERT_NE(first.hash(2), first.hash(5));
    const std::uint64_t shared = 0x5555;
    const std::uint64_t raw = 0x7777;
    const std::uint64_t future = 0x6666;
    const fs::path a =
        Pack()
            .database(2,
                      {{"a_first", first.hash(2)}, {"a_second", second.hash(2)}, {"a_shared", shared}, {"a_raw", raw}})
            .add("a_first.png", smallPNG(1))
            .add("a_second.png", smallPNG(2))
            .add("a_shared.png", smallPNG(3))
            .add("a_raw.png", smallPNG(4))
            .writeFolder(scratch / "a");
    const fs::path b = Pack()
                           .database(5, {{"b_first", first.hash(5)}, {"b_shared", shared}, {"stone", 0x8888}})
                           .add("b_first.png", smallPNG(5))
                           .add("b_shared.png", smallPNG(6))
                           .add("stone.png", smallPNG(7))
                           .add("stone.dds", texture_fixtures::makeDDS({.fourCC = "DXT1"}))
                           .writeArchive(scratch / "b.vlz");
    const fs::path c = Pack()
                           .database(6, {{"c_future", future}, {"c_shared", shared}})
                           .add("c_future.png", smallPNG(8))
                           .add("c_shared.png", smallPNG(9))
                           .writeFolder(scratch / "c");

    MockCache mock;
    TextureCache& cache = *mock.cache;
    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(loadAndShow(cache, {{a, ""}, {b, ""}, {c, ""}}));
    // A later hash version is no error: the pack just gives nothing.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    {
        std::lock_guard lock(cache.textureMapMutex);
        const ReplacementMap& map = cache.textureMap.replacementMap;
        EXPECT_EQ(map.hashVersionsInUse, (std::vector<std::uint32_t>{2, 5}));
        EXPECT_EQ(map.layerHashVersions, (std::vector<std::uint32_t>{2, 5, 0}));
        EXPECT_TRUE(map.layers[2].empty());
        EXPECT_FALSE(map.directoryMode);
        // The DDS file is preferred to the PNG of the same name.
        EXPECT_EQ(map.layers[1].at(0x8888).relativePath, "stone.dds");
    }

    expectChecks(
        cache,
        {
            {"rehashable: the last pack by its uploaded hash", first.hash(5), &first, 0, 1, "b_first.png"},
            {"rehashable: the version-2 pack by its version-2 hash", second.hash(5), &second, 0, 0, "a_second.png"},
            {"raw: the version-2 pack by the uploaded hash", second.hash(2), nullptr, 0, 0, "a_second.png"},
            {"raw: no version-2 hash is computed", second.hash(5), nullptr, 0, -1, ""},
            {"raw: a hash in an older pack", raw, nullptr, 0, 0, "a_raw.png"},
            {"both packs: the later wins", shared, nullptr, 0, 1, "b_shared.png"},
            {"the future pack gives nothing", future, nullptr, 0, -1, ""},
            {"a filter on the version-2 hash", second.hash(5), &second, second.hash(2), 0, "a_second.png"},
            {"a filter on the uploaded hash skips the version-2 layer", second.hash(5), &second, second.hash(5), -1,
             ""},
            {"a filter passes the later layer by", first.hash(5), &first, first.hash(2), 0, "a_first.png"},
        });
    EXPECT_TRUE(cache.hasReplacement(shared));
    EXPECT_TRUE(cache.hasReplacement(second.hash(2)));
    EXPECT_FALSE(cache.hasReplacement(second.hash(5)));
    EXPECT_FALSE(cache.hasReplacement(future));

    // The cached textures are checked again with the same rules, into the match queue.
    mock.stopUploadThread();
    {
        std::lock_guard gate(cache.batchGate);
        std::lock_guard lock(cache.textureMapMutex);
        for (const TMEMTexture* tmem : {&first, &second}) {
            auto texture = tmemTexture();
            texture->width = tmem->width;
            texture->height = tmem->height;
            texture->bytes = tmem->bytes;
            texture->loadTile = tileBytes(tmem->tile);
            texture->rehashable = true;
            cache.textureMap.add(tmem->hash(5), 0, std::move(texture));
        }
        cache.textureMap.add(raw, 0, tmemTexture());
        cache.recheckReplacements(true, second.hash(2));
        {
            std::lock_guard uploadLock(cache.uploadMutex);
            ASSERT_EQ(cache.matchQueue.size(), 1u);
            EXPECT_EQ(cache.matchQueue[0].relativePath, "a_second.png");
        }
        cache.recheckReplacements(false, 0);
        {
            std::lock_guard uploadLock(cache.uploadMutex);
            EXPECT_EQ(cache.matchQueue.size(), 4u);
        }
        cache.recheckReplacements(true, 0);
        std::lock_guard uploadLock(cache.uploadMutex);
        EXPECT_EQ(cache.matchQueue.size(), 3u);
        cache.matchQueue.clear();
    }
}

TEST_F(ReplacementLayers, TheFirstSourceThatCannotBeOpenedEndsTheOpening) {
    const Pack good = Pack().database(5, {{"t", 0x10}}).add("t.png", smallPNG(1));
    const fs::path folder = good.writeFolder(scratch / "folder");
    const fs::path other = Pack().database(5, {{"u", 0x20}}).add("u.png", smallPNG(2)).writeFolder(scratch / "other");
    const fs::path archive = good.writeArchive(scratch / "pack.vlz");
    Bytes truncated;
    {
        std::ifstream in(archive, std::ios::binary);
        truncated.assign(std::istreambuf_iterator<char>(in), {});
    }
    truncated.resize(truncated.size() / 2);
    testing::writeFile(scratch / "truncated.vlz", truncated);
    // Asking for the type of a path below a link to itself fails with a loop, even as root. The
    // cases on links run only where the system makes them.
    const bool links = platform::testing::make_symbolic_link(folder, scratch / "link", true) &&
                       platform::testing::make_symbolic_link(scratch / "loop", scratch / "loop", true);

    const std::string identify = "Failed to identify what type of filesystem the path is.\n";
    struct Case {
        const char* what;
        std::vector<fs::path> paths;
        std::string message;
        bool result;
        std::size_t layers;
        bool directoryMode;
    };
    const Case cases[] = {
        {"a missing path", {folder, scratch / "missing", other}, identify, false, 1, false},
        {"a truncated archive",
         {folder, scratch / "truncated.vlz", other},
         "Failed to load file system as a pack for replacements.\n",
         false,
         1,
         false},
        {"a link to a folder", {scratch / "link"}, identify, false, 0, false},
        {"a type query that fails",
         {archive, scratch / "loop" / "x", other},
         "Failed to query what type of filesystem " + (scratch / "loop" / "x").string() +
             " is: " + std::make_error_code(std::errc::too_many_symbolic_link_levels).message() + "\n",
         false,
         1,
         false},
        {"one folder", {folder}, "", true, 1, true},
        {"two folders", {folder, other}, "", true, 2, false},
        {"one archive", {archive}, "", true, 1, false},
        {"nothing", {}, "", true, 0, false},
    };
    MockCache mock;
    TextureCache& cache = *mock.cache;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const bool onLinks = std::any_of(c.paths.begin(), c.paths.end(), [&](const fs::path& path) {
            return path == scratch / "link" || path == scratch / "loop" / "x";
        });
        if (onLinks && !links) {
            continue;
        }
        // Something loaded before, which every load replaces.
        ASSERT_TRUE(loadAndShow(cache, {other, ""}));
        std::vector<ReplacementSource> sources;
        for (const fs::path& path : c.paths) {
            sources.push_back({path, ""});
        }
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(loadAndShow(cache, sources), c.result);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.message);
        EXPECT_EQ(cache.hasReplacement(0x10), c.layers > 0 && c.paths[0] != scratch / "link");
        EXPECT_EQ(cache.hasReplacement(0x20), c.paths.size() == 2 && c.layers == 2);
        std::lock_guard lock(cache.textureMapMutex);
        const ReplacementMap& map = cache.textureMap.replacementMap;
        EXPECT_EQ(map.sources.size(), sources.size());
        EXPECT_EQ(cache.packs->fileSystems.size(), c.layers);
        EXPECT_EQ(map.layers.size(), c.layers);
        EXPECT_EQ(map.layerHashVersions.size(), c.layers);
        EXPECT_EQ(map.requestedPaths.size(), c.layers);
        EXPECT_EQ(map.pendingMatches.size(), c.layers);
        EXPECT_EQ(map.directoryMode, c.directoryMode);
    }
}

// Each hostile pack says what is wrong with it in one line; the good pack after them loads.
TEST_F(ReplacementLayers, HostilePacksSayWhyAndLeaveTheOthersWorking) {
    fs::create_directories(scratch / "outside");
    testing::writeFile(scratch / "outside" / "secret.png", smallPNG(1));
    std::vector<fs::path> packs;
    for (const char* text : {"[1, 2]", R"({"textures": "stone"})", R"({"configuration": {"hashVersion": 99999999999}})",
                             R"({"configuration": {"hashVersion": -1}})", "{\"textures\": [] // a comment\n}",
                             R"({"textures": [{"path": "a", "hashes": {"vaelo": 5}}]})", "{\"textures\": [{"}) {
        packs.push_back(
            Pack().add("vaelo.json", textBytes(text)).writeFolder(scratch / ("json" + std::to_string(packs.size()))));
    }
    // Paths that lead out of the pack, and files that are not what they claim.
    const std::string escaping = (scratch / "outside" / "secret").string();
    packs.push_back(Pack()
                        .database(5, {{"../outside/secret", 0x31}, {escaping, 0x32}, {"..\\outside\\secret", 0x33}})
                        .add("vaelo-low-mip-cache.bin", textBytes("not a low-mip cache"))
                        .writeFolder(scratch / "escape" / "pack"));
    const std::vector<zip_archive::testing::WriterEntry> entries = {
        zip_archive::testing::stored_entry("vaelo.json", textBytes(databaseText(5, {{"../x", 0x41}, {"y", 0x42}}))),
        zip_archive::testing::stored_entry("../x.png", smallPNG(2)),
        zip_archive::testing::stored_entry("y.png", smallPNG(3)),
    };
    testing::writeFile(scratch / "escape.vlz", zip_archive::testing::write_zip(entries));
    packs.push_back(scratch / "escape.vlz");
    packs.push_back(Pack().database(5, {{"good", 0x51}}).add("good.png", smallPNG(4)).writeFolder(scratch / "good"));

    MockCache mock;
    TextureCache& cache = *mock.cache;
    std::vector<ReplacementSource> sources;
    for (const fs::path& pack : packs) {
        sources.push_back({pack, ""});
    }
    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(loadAndShow(cache, sources));
    const std::string errors = ::testing::internal::GetCapturedStderr();
    std::istringstream lines(errors);
    std::vector<std::string> parsingErrors;
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with("JSON parsing error: ")) {
            parsingErrors.push_back(line);
        }
    }
    EXPECT_EQ(parsingErrors.size(), 7u) << errors;
    EXPECT_THAT(errors, HasSubstr("Failed to load low mip cache.\n"));
    EXPECT_THAT(errors, HasSubstr("[WARN] Texture pack " + (scratch / "escape" / "pack").string() +
                                  ": \"vaelo-low-mip-cache.bin\" was not loaded: "));
    EXPECT_THAT(errors, HasSubstr("[WARN] 1 entries of " + (scratch / "escape.vlz").string() +
                                  " name paths outside the pack and are not listed.\n"));
    for (std::uint64_t hash : {0x31, 0x32, 0x33, 0x41}) {
        EXPECT_FALSE(cache.hasReplacement(hash)) << hash;
    }
    EXPECT_TRUE(cache.hasReplacement(0x42));
    EXPECT_TRUE(cache.hasReplacement(0x51));
    std::lock_guard lock(cache.textureMapMutex);
    EXPECT_EQ(cache.textureMap.replacementMap.hashVersionsInUse, std::vector<std::uint32_t>{5});
}

#ifndef _WIN32
// Whether the process holds the file open (packs are read at offsets through an open file).
bool isOpen(const fs::path& path) {
    for (const fs::directory_entry& entry : fs::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        if (fs::read_symlink(entry.path(), error) == path) {
            return true;
        }
    }
    return false;
}

// A pack folder nested 10,000 folders deep: listing it once overflowed the stack (and from about
// 500 levels ran out of descriptors, dropping the pack as a "JSON parsing error"). It loads, the
// folders below 64 levels are left out with one warning, and what lies there is still found by
// its path.
TEST_F(ReplacementLayers, AVeryDeepPackFolderLoadsAndSaysWhatItLeftOut) {
    const std::string deepEntry = FolderChain::path(100, "x");
    const fs::path pack = Pack()
                              .database(5, {{"top", 0x71}, {"", 0x72}, {deepEntry, 0x73}})
                              .add("top.png", smallPNG(1))
                              .writeFolder(scratch / "deep");
    FolderChain chain(pack, 10000);
    chain.addFile(10, "0000000000000072.png", smallPNG(2));
    chain.addFile(100, "x.png", smallPNG(3));
    MockCache mock;
    TextureCache& cache = *mock.cache;
    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(loadAndShow(cache, {pack, ""}));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "[WARN] 1 folders of " + pack.string() + " lie more than 64 levels deep and are not listed.\n");
    for (const std::uint64_t hash : {0x71, 0x72, 0x73}) {
        EXPECT_TRUE(cache.hasReplacement(hash)) << hash;
    }
}

// A pack whose folders cannot all be listed (here the process runs out of descriptors on the way
// down) names the listing as what failed, not its database.
TEST_F(ReplacementLayers, AListingErrorIsNamedAsSuch) {
    const fs::path pack = Pack().database(5, {{"top", 0x71}}).add("top.png", smallPNG(1)).writeFolder(scratch / "pack");
    FolderChain chain(pack, 60);
    MockCache mock;
    TextureCache& cache = *mock.cache;
    rlimit limit{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
    ::testing::internal::CaptureStderr();
    rlimit low = limit;
    low.rlim_cur = descriptorLimitLeaving(8);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    const bool loaded = loadAndShow(cache, {pack, ""});
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
    const std::string errors = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(loaded);
    EXPECT_THAT(errors, HasSubstr("Texture pack listing error: "));
    EXPECT_THAT(errors, HasSubstr(std::make_error_code(std::errc::too_many_files_open).message()));
    EXPECT_THAT(errors, ::testing::Not(HasSubstr("JSON parsing error")));
}
#endif

// A database of a few kilobytes in its archive that holds more than a database may of empty
// arrays is refused unread; one within the size that holds more values than a database may is
// refused as the parse reaches the limit. Each says why in one line; the good pack loads. (Both
// limits are lowered here: a database packed as tightly past 16 MiB is not even listed.)
TEST_F(ReplacementLayers, DatabasesPastTheirLimitsAreRefusedBeforeTheyAreParsedWhole) {
    constexpr std::size_t textLimit = std::size_t(1) << 20;
    std::string arrays = "[],";
    while (arrays.size() < textLimit) {
        arrays += arrays;
    }
    arrays.resize((textLimit / 3 + 1) * 3);
    arrays = "[" + arrays + "[]]";
    const zip_archive::testing::WriterEntry compressed =
        zip_archive::testing::deflated_entry("vaelo.json", textBytes(arrays));
    EXPECT_LT(compressed.data.size(), 64u * 1024);
    testing::writeFile(scratch / "arrays.vlz", zip_archive::testing::write_zip({compressed}));
    std::string values = R"({"textures": [)";
    for (int i = 0; i < 3000; ++i) {
        values += "[],";
    }
    values += "[]]}";
    const fs::path manyValues = Pack().add("vaelo.json", textBytes(values)).writeFolder(scratch / "values");
    const fs::path good =
        Pack().database(5, {{"good", 0x51}}).add("good.png", smallPNG(4)).writeFolder(scratch / "good");

    MockCache mock;
    TextureCache& cache = *mock.cache;
    cache.replacementDatabaseLimits.values = 1000;
    cache.replacementDatabaseLimits.textBytes = textLimit;
    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(loadAndShow(cache, {{scratch / "arrays.vlz", ""}, {manyValues, ""}, {good, ""}}));
    const std::string errors = ::testing::internal::GetCapturedStderr();
    EXPECT_THAT(errors, HasSubstr("[WARN] Texture pack " + (scratch / "arrays.vlz").string() +
                                  ": \"vaelo.json\" was not loaded: the file has " + std::to_string(arrays.size()) +
                                  " bytes, more than the 1048576 a texture-pack database may have\n"));
    EXPECT_THAT(errors, HasSubstr("[WARN] Texture pack " + manyValues.string() +
                                  ": \"vaelo.json\" was not loaded: the database holds more than 1000 values\n"));
    EXPECT_THAT(errors, ::testing::Not(HasSubstr("JSON parsing error")));
    EXPECT_TRUE(cache.hasReplacement(0x51));
}

// A pack archive of a few kilobytes holding `files` (small images) and the database `text`.
fs::path writeCompressedPack(const fs::path& archive, const std::string& text, const std::vector<std::string>& files) {
    std::vector<zip_archive::testing::WriterEntry> entries = {
        zip_archive::testing::deflated_entry("vaelo.json", textBytes(text))};
    const Bytes image = smallPNG(1);
    for (const std::string& file : files) {
        entries.push_back(zip_archive::testing::stored_entry(file, image));
    }
    testing::writeFile(archive, zip_archive::testing::write_zip(entries));
    return archive;
}

// Packs that stay within every limit of their file but make the load hold or do far more are
// refused whole, with one line saying which budget they pass; the pack loaded beside them works.
// The budgets are lowered so that the load stops early; the files are what a stranger could send.
TEST_F(ReplacementLayers, PacksPastTheLoadsBudgetsAreRefusedWhole) {
    // Every file of a pack matched against every filter: 200 entries of one 1,000-byte path and
    // 20 + 20 filters of the kind whose backtracking match takes path x wildcard steps.
    const std::string longPath = std::string(996, 'a');
    std::vector<PackEntry> sameFile;
    for (std::uint64_t hash = 0x100; hash < 0x100 + 200; hash++) {
        sameFile.push_back({longPath, hash});
    }
    ReplacementDatabase filters;
    for (int i = 0; i < 20; i++) {
        filters.operationFilters.push_back({"*" + std::string(500, 'a') + "b*", ReplacementOperation::Stall});
        filters.shiftFilters.push_back({"*" + std::string(500, 'a') + "b*", ReplacementShift::None});
    }
    nlohmann::json filterBomb = nlohmann::json::parse(databaseText(5, sameFile));
    filterBomb["operationFilters"] = nlohmann::json::parse(writeReplacementDatabase(filters))["operationFilters"];
    filterBomb["shiftFilters"] = nlohmann::json::parse(writeReplacementDatabase(filters))["shiftFilters"];

    // One entry found by its hash among 300 files named by theirs: the scan's table of those
    // names is held too.
    std::vector<std::string> named;
    for (std::uint64_t hash = 0x1000; hash < 0x1000 + 300; hash++) {
        named.push_back(hashToString(hash) + ".png");
    }

    struct Case {
        const char* what;
        fs::path pack;
        std::uint64_t hash;
        ReplacementDatabaseLimits limits;
        std::string reason;
    };
    const Case cases[] = {
        {"filters",
         writeCompressedPack(scratch / "filters.vlz", filterBomb.dump(), {longPath + ".png"}),
         0x100,
         {.matchingWork = 1000000},
         "matching its files against its filters would take more than 1000000 steps"},
        {"names",
         writeCompressedPack(scratch / "names.vlz", databaseText(5, {{"", 0x1000}}), named),
         0x1000,
         {.memoryBytes = 32 * 1024},
         "the pack's resolved files would take more than 32768 bytes"},
        {"a long path",
         writeCompressedPack(scratch / "path.vlz", databaseText(5, {{std::string(5000, 'p'), 0x2000}}), {}),
         0x2000,
         {},
         "the database holds a path of 5000 bytes, more than the 4096 a path may have"},
        {"a long wildcard",
         writeCompressedPack(
             scratch / "wildcard.vlz",
             databaseText(5, {{"w", 0x3000}}, {{"*" + std::string(4096, '?'), ReplacementOperation::Stall}}),
             {"w.png"}),
         0x3000,
         {},
         "the database holds a wildcard of 4097 bytes, more than the 4096 a wildcard may have"},
    };
    // The database of 200 entries and 40 filters takes 250 KB as this program writes it.
    EXPECT_LT(fs::file_size(cases[0].pack), 8u * 1024);
    const fs::path good =
        Pack().database(5, {{"good", 0x51}}).add("good.png", smallPNG(4)).writeFolder(scratch / "good");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MockCache mock;
        TextureCache& cache = *mock.cache;
        cache.replacementDatabaseLimits = c.limits;
        ::testing::internal::CaptureStderr();
        // The last source loads first.
        EXPECT_TRUE(loadAndShow(cache, {{good, ""}, {c.pack, ""}}));
        const std::string errors = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(errors,
                  "[WARN] Texture pack " + c.pack.string() + ": \"vaelo.json\" was not loaded: " + c.reason + "\n");
        EXPECT_FALSE(cache.hasReplacement(c.hash));
        EXPECT_TRUE(cache.hasReplacement(0x51));
        std::lock_guard lock(cache.textureMapMutex);
        EXPECT_TRUE(cache.textureMap.replacementMap.layers.at(1).empty());
        EXPECT_TRUE(cache.textureMap.replacementMap.requestedPaths.at(1).empty());
        EXPECT_EQ(cache.textureMap.replacementMap.layerHashVersions.at(1), 0u);
    }
}

// A database of 300 KB (2 KB in its archive) holding 100,000 empty texture objects parses into a
// few megabytes but would make 17 MB of entries: it is refused before they are made. Everything
// the load held at once, read from the heap, stays within the budget beside the database's text.
TEST_F(ReplacementLayers, ADatabaseOfEmptyEntriesIsRefusedBeforeItsEntriesAreMade) {
    std::string text = R"({"textures": [{})";
    for (int i = 1; i < 100000; i++) {
        text += ",{}";
    }
    text += "]}";
    const fs::path pack = writeCompressedPack(scratch / "empty.vlz", text, {});
    EXPECT_LT(fs::file_size(pack), 4u * 1024);
    MockCache mock;
    TextureCache& cache = *mock.cache;
    cache.replacementDatabaseLimits.memoryBytes = std::uint64_t(16) << 20;
    const auto load = [&] { EXPECT_TRUE(loadAndShow(cache, {pack, ""})); };
    ::testing::internal::CaptureStderr();
#ifdef VAELO_ALLOCATION_PEAK
    const std::int64_t peak = testing::allocationPeak(load);
    EXPECT_LT(peak, std::int64_t(cache.replacementDatabaseLimits.memoryBytes + text.size()));
#else
    load();
#endif
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "[WARN] Texture pack " + pack.string() +
                  ": \"vaelo.json\" was not loaded: the database's entries would take more than 16777216 bytes\n");
    std::lock_guard lock(cache.textureMapMutex);
    EXPECT_TRUE(cache.textureMap.replacementMap.layers.at(0).empty());
}

// What the packs of a load hold is counted together: a pack that loads alone in the budget does
// not load beside another that holds its files in it, and the line says what the other holds.
TEST_F(ReplacementLayers, WhatThePacksHoldIsCountedAcrossTheLoad) {
    const auto pack = [this](const char* name, std::uint64_t firstHash) {
        std::vector<PackEntry> entries;
        std::vector<std::string> files;
        for (std::uint64_t i = 0; i < 100; i++) {
            files.push_back("t/" + std::to_string(100 + i) + ".png");
            entries.push_back({files.back(), firstHash + i});
        }
        return std::make_pair(writeCompressedPack(scratch / name, databaseText(5, entries), files),
                              databaseText(5, entries));
    };
    const auto [first, firstText] = pack("first.vlz", 0x100);
    const auto [second, secondText] = pack("second.vlz", 0x200);
    ASSERT_EQ(firstText.size(), secondText.size());

    // The least budget in which one of them loads alone, read the way the load reads it.
    const std::unique_ptr<FileSystemZip> archive = FileSystemZip::create(second, "");
    const auto loadsAlone = [&](std::uint64_t memoryBytes) {
        const ReplacementDatabaseLimits limits{.memoryBytes = memoryBytes};
        ReplacementLoadBudget budget(limits);
        try {
            const ReplacementDatabase database = parseReplacementDatabase(secondText, budget);
            ReplacementResolvedPathMap layer;
            std::unordered_set<std::string> preloads;
            scanReplacementFiles(database, *archive, 0, layer, false, nullptr, &preloads, &budget);
            return layer.size() == 100;
        } catch (const ReplacementDatabaseTooLarge&) {
            return false;
        }
    };
    std::uint64_t low = 0;
    std::uint64_t high = std::uint64_t(16) << 20;
    ASSERT_TRUE(loadsAlone(high));
    while (high - low > 1) {
        const std::uint64_t middle = (low + high) / 2;
        (loadsAlone(middle) ? high : low) = middle;
    }

    MockCache mock;
    TextureCache& cache = *mock.cache;
    cache.replacementDatabaseLimits.memoryBytes = high;
    ASSERT_TRUE(loadAndShow(cache, {second, ""}));
    EXPECT_TRUE(cache.hasReplacement(0x200));
    // The last source loads first.
    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(loadAndShow(cache, {{first, ""}, {second, ""}}));
    const std::string errors = ::testing::internal::GetCapturedStderr();
    EXPECT_THAT(errors,
                ::testing::StartsWith("[WARN] Texture pack " + first.string() + ": \"vaelo.json\" was not loaded: "));
    EXPECT_THAT(errors, HasSubstr(" would take more than " + std::to_string(high) + " bytes, with the "));
    EXPECT_THAT(errors, ::testing::EndsWith(" bytes the other packs hold\n"));
    EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1);
    EXPECT_FALSE(cache.hasReplacement(0x100));
    EXPECT_TRUE(cache.hasReplacement(0x200));
}

// A real pack, varied paths with a dozen filters, loads whole within the default budgets, and
// every file resolves as the backtracking matcher resolved it.
TEST_F(ReplacementLayers, ARealPackResolvesEveryEntryAsItsFiltersSay) {
    const testing::RealisticPack realistic = testing::makeRealisticPack(2000, 11);
    const fs::path archive =
        writeCompressedPack(scratch / "real.vlz", writeReplacementDatabase(realistic.database), realistic.files);
    MockCache mock;
    TextureCache& cache = *mock.cache;
    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(loadAndShow(cache, {archive, ""}));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");

    const ReplacementDatabase& database = realistic.database;
    const auto resolve = [](const std::string& path, auto value, auto defaultValue, const auto& filters,
                            auto filterValue) {
        if (value != decltype(value)::Auto) {
            return value;
        }
        auto resolved = defaultValue;
        for (const auto& filter : filters) {
            if (testing::backtrackingWildcardMatch(path, filter.wildcard)) {
                resolved = filter.*filterValue;
            }
        }
        return resolved;
    };
    std::lock_guard lock(cache.textureMapMutex);
    const ReplacementResolvedPathMap& layer = cache.textureMap.replacementMap.layers.at(0);
    ASSERT_EQ(layer.size(), database.textures.size());
    std::size_t preloads = 0;
    for (std::size_t i = 0; i < database.textures.size(); i++) {
        const ReplacementTexture& entry = database.textures[i];
        const std::string& file = realistic.files[i];
        ResolvedReplacement expected;
        expected.hash = testing::realisticPackHash(i);
        expected.relativePath = file;
        expected.entryOperation = entry.operation;
        expected.resolvedOperation = resolve(file, entry.operation, database.configuration.defaultOperation,
                                             database.operationFilters, &ReplacementOperationFilter::operation);
        expected.entryShift = entry.shift;
        expected.resolvedShift = resolve(file, entry.shift, database.configuration.defaultShift, database.shiftFilters,
                                         &ReplacementShiftFilter::shift);
        ASSERT_EQ(layer.at(expected.hash), expected) << file;
        preloads += expected.resolvedOperation == ReplacementOperation::Preload;
    }
    // The filters decide something: some files preload, and all of those were requested.
    EXPECT_GT(preloads, 10u);
    EXPECT_EQ(cache.textureMap.replacementMap.requestedPaths.at(0).size(), preloads);
}

// Small files that decode to huge images, or whose image data inflate on past what their header
// states, and archive entries that only claim to be huge, are refused before anything large is
// allocated, each with one line.
TEST_F(ReplacementLayers, PackFilesAreDecodedWithinTheirLimits) {
    const auto preload = ReplacementOperation::Preload;
    zip_archive::testing::WriterEntry claims = zip_archive::testing::deflated_entry("claims.png", smallPNG(5));
    claims.uncompressed_size = std::uint64_t(1) << 30;
    const std::vector<zip_archive::testing::WriterEntry> entries = {
        zip_archive::testing::stored_entry("vaelo.json", textBytes(databaseText(5, {{"bomb", 0x81, preload},
                                                                                    {"inflating", 0x82, preload},
                                                                                    {"a", 0x83, preload},
                                                                                    {"claims", 0x85, preload}}))),
        zip_archive::testing::deflated_entry("bomb.png", texture_fixtures::bilevelPNG(16384, 16384)),
        zip_archive::testing::deflated_entry("inflating.png", texture_fixtures::zeroPNG(1, 1, 8, 6, false, 16u << 20)),
        zip_archive::testing::stored_entry("a.png", solidPNG(64, 64, 1)),
        claims,
    };
    testing::writeFile(scratch / "bombs.vlz", zip_archive::testing::write_zip(entries));
    MockCache mock;
    TextureCache& cache = *mock.cache;
    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(loadAndShow(cache, {scratch / "bombs.vlz", ""}));
    const std::string errors = ::testing::internal::GetCapturedStderr();
    const std::string pack = "[WARN] Texture pack " + (scratch / "bombs.vlz").string() + ": ";
    EXPECT_THAT(errors, HasSubstr(pack + "\"bomb.png\" was not preloaded: PNG of 16384x16384 decodes to 1073741824 "
                                         "bytes, more than the 268435456 allowed\n"));
    EXPECT_THAT(errors, HasSubstr(pack + "\"inflating.png\" was not preloaded: PNG image data inflate past the 320 "
                                         "bytes its header allows\n"));
    EXPECT_THAT(errors, HasSubstr(pack + "\"claims.png\" was not preloaded: the file has 1073741824 bytes, more than "
                                         "the 268435456 a pack file may have\n"));
    std::lock_guard lock(cache.textureMapMutex);
    EXPECT_EQ(cache.packs->permanentTextures.textures(), 1u);
}

// Three packs of eight preloads, each 64 x 64 texels (16 KiB to upload, and the texture's
// objects), under a budget with room for ten of them: ten are resident when the load returns, the
// other fourteen stream when drawn instead, and then count in the budget like any streamed file,
// dropped again when unused.
TEST_F(ReplacementLayers, PreloadsOfAllPacksShareTheMemoryBudget) {
    std::vector<ReplacementSource> sources;
    for (std::uint64_t p = 0; p < 3; p++) {
        Pack pack;
        std::vector<PackEntry> entries;
        for (std::uint64_t i = 0; i < 8; i++) {
            const std::string name = "p" + std::to_string(p) + "_" + std::to_string(i);
            entries.push_back({name, 0x1000 + p * 8 + i, ReplacementOperation::Preload});
            pack.add(name + ".png", solidPNG(64, 64, static_cast<std::uint8_t>(p * 8 + i)));
        }
        sources.push_back(
            {pack.database(5, entries).writeArchive(scratch / ("pack" + std::to_string(p) + ".vlz")), ""});
    }
    constexpr std::uint64_t preloadBytes = 64 * 256 + TextureObjectBytes;
    constexpr std::uint64_t budget = 10 * preloadBytes;
    MockCache mock(2);
    TextureCache& cache = *mock.cache;
    cache.setMemoryBudget(budget);
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(loadAndShow(cache, sources));
    const std::string errors = ::testing::internal::GetCapturedStderr();
    const std::string leftOut = "\" was not preloaded: it cannot stay resident: " + std::to_string(preloadBytes) +
                                " bytes are more than the 0 left of the replacement memory budget of " +
                                std::to_string(budget) + "; it streams when drawn\n";
    EXPECT_EQ(occurrences(errors, leftOut), 14u) << errors;

    std::uint64_t frame = 1;
    const std::vector<std::uint8_t> tmem(64, 1);
    auto sync = [&] {
        cache.queueUpload(0x9999 + frame, frame, tmem.data(), 64, 8, 8, 0, {}, false);
        cache.waitForGPUUploads();
    };
    auto expectStats = [&](std::uint64_t used, std::uint64_t cached) {
        std::uint64_t u = 0, c = 0, l = 0;
        cache.getMemoryStats(u, c, l);
        EXPECT_EQ(u, used);
        EXPECT_EQ(c, cached);
        EXPECT_EQ(l, budget);
    };
    sync();
    expectStats(budget, budget);

    std::uint64_t streamed = 0;
    {
        std::lock_guard lock(cache.textureMapMutex);
        const ReplacementMap& map = cache.textureMap.replacementMap;
        for (const ReplacementResolvedPathMap& layer : map.layers) {
            for (const auto& [hash, record] : layer) {
                if (map.findLoadedTexture(record.layerIndex, record.relativePath) == nullptr) {
                    EXPECT_EQ(record.resolvedOperation, ReplacementOperation::Stream) << record.relativePath;
                    EXPECT_FALSE(map.requestedPaths.at(record.layerIndex).contains(record.relativePath));
                    streamed = hash;
                }
            }
        }
    }
    ASSERT_NE(streamed, 0u);
    cache.queueUpload(streamed, frame, tmem.data(), 64, 8, 8, 0, {}, false);
    cache.waitUntilSettled();
    TextureUse use;
    ASSERT_TRUE(cache.useTexture(streamed, frame, use));
    EXPECT_TRUE(use.hasReplacement);
    EXPECT_EQ(use.size, (std::array<float, 3>{64, 64, 1}));
    // Drawn, it stays while over the budget; unused, it goes.
    expectStats(budget + preloadBytes, budget + preloadBytes);
    std::vector<std::uint64_t> evicted;
    frame = 1000;
    ASSERT_TRUE(cache.evictUnused(frame, evicted));
    sync();
    expectStats(budget, budget);
}

// Three packs of 68 KB, each of eight preloads of 8192 x 8190 RGBA8 images of zeros, packed with
// zstd: 6 GiB to decode. The packs' floor (here 1 GiB) would have room to read one, but not to
// read and upload it, which its header tells before it is read: none is read, decoded or made,
// and each says so once.
TEST_F(ReplacementLayers, TightlyPackedHugePreloadsAreRefusedBeforeTheyAreRead) {
    const Bytes header = texture_fixtures::makeDDS({.width = 8192, .height = 8190, .dxgiFormat = 28, .dataBytes = 0});
    const zip_archive::testing::WriterEntry huge =
        zip_archive::testing::zstd_entry_of_zeros("", header, std::uint64_t(8192) * 8190 * 4);
    std::vector<ReplacementSource> sources;
    for (int p = 0; p < 3; p++) {
        std::vector<PackEntry> databaseEntries;
        std::vector<zip_archive::testing::WriterEntry> members;
        for (std::uint64_t i = 0; i < 8; i++) {
            const std::string name = "huge" + std::to_string(i);
            databaseEntries.push_back({name, 0x2000 + p * 8 + i, ReplacementOperation::Preload});
            zip_archive::testing::WriterEntry member = huge;
            member.name = name + ".dds";
            members.push_back(std::move(member));
        }
        members.push_back(
            zip_archive::testing::stored_entry("vaelo.json", textBytes(databaseText(5, databaseEntries))));
        const fs::path archive = scratch / ("huge" + std::to_string(p) + ".vlz");
        const Bytes zip = zip_archive::testing::write_zip(members);
        EXPECT_LT(zip.size(), 80u * 1024);
        testing::writeFile(archive, zip);
        sources.push_back({archive, ""});
    }
    MockCache mock(2);
    TextureCache& cache = *mock.cache;
    cache.packWorkAllowance.floor = std::uint64_t(1) << 30;
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(loadAndShow(cache, sources));
    const std::string errors = ::testing::internal::GetCapturedStderr();
    const std::string refusal = "was not preloaded: it would take more work than its size allows";
    EXPECT_EQ(occurrences(errors, refusal), 24u);
    EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 24);
    // What was spent is the databases and the files' first bytes alone.
    EXPECT_LT(cache.packs->work.spent(), std::uint64_t(1) << 20);
    for (const std::unique_ptr<FileSystem>& pack : cache.packs->fileSystems) {
        EXPECT_LT(dynamic_cast<const FileSystemZip&>(*pack).bytesRead(), 256u * 1024);
    }
    std::uint64_t used = 1, cached = 1, limit = 0;
    cache.getMemoryStats(used, cached, limit);
    EXPECT_EQ(cached, 0u);
    for (const std::string& call : mock.device.log().calls) {
        EXPECT_THAT(call, ::testing::Not(HasSubstr("createTexture"))) << call;
    }
}

// Each low-mip texture counts at what it holds, its texels and its objects, and the low-mip
// textures of all packs together stay within the budget and the count of textures kept for good.
// Two packs of 40 one-texel entries each (4 bytes of texels, 4 KiB with the objects): the later
// pack is read first and fits; the other one does not, and is refused whole before any of its
// textures is made.
TEST_F(ReplacementLayers, LowMipTexturesOfAllPacksShareTheBudget) {
    constexpr std::uint64_t entryBytes = 4 + TextureObjectBytes;
    std::vector<ReplacementSource> sources;
    for (const char* name : {"first", "second"}) {
        Bytes lowMips;
        for (int i = 0; i < 40; i++) {
            appendLowMipEntry(lowMips, std::string(name) + std::to_string(i) + ".png", 1, 1, 1, 7);
        }
        sources.push_back(
            {Pack().add("vaelo-low-mip-cache.bin", lowMips).writeArchive(scratch / (std::string(name) + ".vlz")), ""});
    }
    const struct {
        const char* what;
        std::uint64_t budget;
        std::uint64_t textureLimit;
        std::string reason;
    } cases[] = {
        {"bytes", 60 * entryBytes, DefaultPermanentReplacementTextureLimit,
         "its 40 textures cannot stay resident: " + std::to_string(40 * entryBytes) + " bytes are more than the " +
             std::to_string(20 * entryBytes) + " left of the replacement memory budget of " +
             std::to_string(60 * entryBytes)},
        {"count", std::uint64_t(512) << 20, 50,
         "its textures cannot stay resident: the packs keep 40 textures resident for good, and 11 more would pass "
         "the limit of 50"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        MockCache mock;
        TextureCache& cache = *mock.cache;
        cache.setMemoryBudget(c.budget);
        cache.permanentTextureLimit = c.textureLimit;
        mock.device.log().clear();
        ::testing::internal::CaptureStderr();
        ASSERT_TRUE(loadAndShow(cache, sources));
        const std::string errors = ::testing::internal::GetCapturedStderr();
        EXPECT_THAT(errors, HasSubstr("Failed to load low mip cache.\n[WARN] Texture pack " + sources[0].path.string() +
                                      ": \"vaelo-low-mip-cache.bin\" was not loaded: " + c.reason + "\n"));
        std::uint64_t used = 0, cached = 0, limit = 0;
        cache.getMemoryStats(used, cached, limit);
        EXPECT_EQ(used, 40 * entryBytes);
        EXPECT_EQ(cached, 40 * entryBytes);
        std::size_t textures = 0;
        for (const std::string& call : mock.device.log().calls) {
            textures += call.find("createTexture") != std::string::npos;
        }
        EXPECT_EQ(textures, 40u);
        std::lock_guard lock(cache.textureMapMutex);
        const LowMipTextureMap& lowMips = cache.textureMap.replacementMap.lowMipTextures;
        EXPECT_EQ(lowMips.size(), 40u);
        EXPECT_TRUE(lowMips.contains("second0.png"));
        EXPECT_FALSE(lowMips.contains("first0.png"));
    }
}

TEST_F(ReplacementLayers, ClearingLeavesNoMatchAndClosesThePacks) {
    Bytes lowMips;
    appendLowMipEntry(lowMips, "t.png", 4, 4, 2, 9);
    const fs::path archive = Pack()
                                 .database(5, {{"t", 0x10, ReplacementOperation::Preload}})
                                 .add("t.png", smallPNG(1))
                                 .add("vaelo-low-mip-cache.bin", lowMips)
                                 .writeArchive(scratch / "pack.vlz");
    MockCache mock;
    // The preload stays a stream result, so only the low-mip textures count yet.
    mock.stopUploadThread();
    TextureCache& cache = *mock.cache;
    ASSERT_TRUE(loadAndShow(cache, {archive, ""}));
#ifndef _WIN32
    EXPECT_TRUE(isOpen(archive));
#endif
    EXPECT_TRUE(cache.hasReplacement(0x10));
    EXPECT_EQ(check(cache, {"before", 0x10, nullptr, 0, 0, ""}).size(), 1u);
    {
        std::lock_guard lock(cache.textureMapMutex);
        const ReplacementMap& map = cache.textureMap.replacementMap;
        EXPECT_EQ(map.lowMipTextures.size(), 1u);
        // Two mips of 4 x 4 and 2 x 2 RGBA8 texels, and the texture's objects.
        EXPECT_EQ(map.usedBytes, 80u + TextureObjectBytes);
        EXPECT_EQ(map.requestedPaths[0], std::unordered_set<std::string>{"t.png"});
    }
    {
        std::lock_guard lock(cache.streamStatsMutex);
        // The preload was read before the load returned.
        EXPECT_EQ(cache.streamLoadCount, 1u);
    }
    cache.clearReplacements();
    // The stream worker that made the preload lets go of the packs as it ends its request, just
    // after handing the texture over: a worker slowed down (at its low priority, on a busy machine)
    // may still hold them when the clear returns.
    cache.waitForStreamWorkers(false);
    // Closed on the release thread, which the clear does not wait for.
    cache.releaseThread->waitUntilDone();
#ifndef _WIN32
    EXPECT_FALSE(isOpen(archive));
#endif
    EXPECT_FALSE(cache.hasReplacement(0x10));
    EXPECT_TRUE(check(cache, {"after", 0x10, nullptr, 0, 0, ""}).empty());
    std::uint64_t used = 1, cached = 1, limit = 0;
    cache.getMemoryStats(used, cached, limit);
    EXPECT_EQ(used, 0u);
    EXPECT_EQ(cached, 0u);
    std::lock_guard lock(cache.textureMapMutex);
    const ReplacementMap& map = cache.textureMap.replacementMap;
    EXPECT_TRUE(map.lowMipTextures.empty());
    EXPECT_TRUE(map.layers.empty());
    EXPECT_TRUE(map.hashVersionsInUse.empty());
    EXPECT_TRUE(map.sources.empty());
}

TEST_F(ReplacementLayers, AddingAFileWorksOnASingleFolderOnly) {
    const fs::path folder = Pack()
                                .database(5, {{"old", 0x10}}, {{"ui/*", ReplacementOperation::Stall}})
                                .add("old.png", smallPNG(1))
                                .add("ui/new.png", smallPNG(2))
                                .add("bad.png", textBytes("not an image"))
                                .writeFolder(scratch / "folder");
    fs::create_directories(scratch / "outside");
    testing::writeFile(scratch / "outside.png", smallPNG(3));
    const fs::path other = Pack().writeFolder(scratch / "other");
    MockCache mock;
    mock.stopUploadThread();
    TextureCache& cache = *mock.cache;

    ASSERT_TRUE(loadAndShow(cache, {{folder, ""}, {other, ""}}));
    EXPECT_FALSE(cache.addReplacement(0x20, "ui/new.png", ReplacementShift::None));

    ASSERT_TRUE(loadAndShow(cache, {folder, ""}));
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(cache.addReplacement(0x21, "missing.png", ReplacementShift::None));
    EXPECT_FALSE(cache.addReplacement(0x22, "../outside.png", ReplacementShift::None));
    EXPECT_FALSE(cache.addReplacement(0x23, "ui\\..\\..\\outside.png", ReplacementShift::None));
    EXPECT_FALSE(cache.addReplacement(0x24, (scratch / "outside.png").string(), ReplacementShift::None));
    EXPECT_FALSE(cache.addReplacement(0x25, "bad.png", ReplacementShift::None));
    const std::string errors = ::testing::internal::GetCapturedStderr();
    const std::string pack = "[WARN] Texture pack " + folder.string() + ": ";
    EXPECT_THAT(errors, HasSubstr(pack + "\"../outside.png\" was not added: the path leads out of the pack\n"));
    EXPECT_THAT(errors, HasSubstr(pack + "\"bad.png\" was not added: not a DDS or PNG file\n"));
    for (std::uint64_t hash = 0x21; hash <= 0x25; hash++) {
        EXPECT_FALSE(cache.hasReplacement(hash));
    }

    ASSERT_TRUE(cache.addReplacement(0x20, "ui\\new.png", ReplacementShift::None));
    EXPECT_TRUE(cache.hasReplacement(0x20));
    {
        std::lock_guard lock(cache.textureMapMutex);
        const ReplacementMap& map = cache.textureMap.replacementMap;
        const ReplacementTexture entry = map.database.getReplacement(0x20);
        EXPECT_EQ(entry, (ReplacementTexture{
                             "ui/new", {"0000000000000020", ""}, ReplacementOperation::Auto, ReplacementShift::None}));
        const ResolvedReplacement expected = {0,
                                              0x20,
                                              "ui/new.png",
                                              ReplacementOperation::Stall,
                                              ReplacementOperation::Auto,
                                              ReplacementShift::None,
                                              ReplacementShift::None};
        EXPECT_EQ(map.layers[0].at(0x20), expected);
        ASSERT_EQ(map.pendingMatches[0].count("ui/new.png"), 1u);
        EXPECT_EQ(map.pendingMatches[0].find("ui/new.png")->second, expected);
        std::lock_guard uploadLock(cache.uploadMutex);
        ASSERT_EQ(cache.streamResults.size(), 1u);
        EXPECT_EQ(cache.streamResults[0].path, "ui/new.png");
        EXPECT_NE(cache.streamResults[0].texture, nullptr);
    }

    // A file already resident is matched at once.
    {
        std::lock_guard lock(cache.textureMapMutex);
        cache.textureMap.replacementMap.addLoadedTexture(tmemTexture(), 0, "old.png", true,
                                                         cache.textureMap.deletionList);
    }
    ASSERT_TRUE(cache.addReplacement(0x30, "old.png", ReplacementShift::Half));
    std::lock_guard uploadLock(cache.uploadMutex);
    ASSERT_EQ(cache.matchQueue.size(), 1u);
    EXPECT_EQ(cache.matchQueue[0].hash, 0x30u);
    EXPECT_EQ(cache.streamResults.size(), 1u);
}

// Reloads, clears and additions while two threads queue uploads whose hashes the packs replace,
// the stream workers serve them, the upload thread applies the matches and a workload stand-in
// uses the textures under lock counts (a thread sanitizer suite).
TEST(TextureCacheThreads, PackReloadsWhileUploadsStreamsAndBatchesRun) {
    testing::ScratchFolder scratch;
    constexpr std::uint64_t Hashes = 12;
    Pack pack;
    std::vector<PackEntry> entries;
    for (std::uint64_t i = 0; i < Hashes; i++) {
        const std::string name = "t" + std::to_string(i);
        const auto operation = static_cast<ReplacementOperation>(i % 4);
        entries.push_back({name, 0x100 + i, operation});
        pack.add(name + ".png", smallPNG(static_cast<std::uint8_t>(i)));
    }
    pack.database(5, entries);
    Bytes lowMips;
    appendLowMipEntry(lowMips, "t1.png", 2, 2, 1, 1);
    pack.add("vaelo-low-mip-cache.bin", lowMips);
    const fs::path folder = pack.writeFolder(scratch / "folder");
    const fs::path archive = pack.writeArchive(scratch / "pack.vlz");

    MockCache mock(2, true);
    TextureCache& cache = *mock.cache;
    cache.setMemoryBudget(300);
    std::atomic<bool> done = false;
    std::atomic<std::uint64_t> frame = 1;
    const std::vector<std::uint8_t> tmem(64, 3);
    auto producer = [&](std::uint64_t offset) {
        for (std::uint64_t round = 0; round < 120; round++) {
            cache.queueUpload(0x100 + (round + offset) % Hashes, frame, tmem.data(), 64, 8, 8, 0, {}, false);
            if (round % 10 == 0) {
                cache.waitForGPUUploads();
            }
        }
    };
    std::thread workload([&] {
        std::vector<std::uint64_t> evicted;
        while (!done) {
            cache.incrementLock();
            for (std::uint64_t hash = 0x100; hash < 0x100 + Hashes; hash++) {
                TextureUse use;
                (void)cache.useTexture(hash, frame, use);
                (void)cache.hasReplacement(hash);
            }
            cache.evictUnused(frame.fetch_add(5), evicted);
            cache.decrementLock();
        }
    });
    std::thread reload([&] {
        for (int round = 0; round < 8; round++) {
            switch (round % 4) {
            case 0:
                loadAndShow(cache, {{folder, ""}, {archive, ""}});
                break;
            case 1:
                loadAndShow(cache, {folder, ""});
                cache.addReplacement(0x100, "t3.png", ReplacementShift::None);
                cache.setReplacementDefaultOperation(ReplacementOperation::Stream);
                cache.setReplacementShift(0x101, ReplacementShift::Half);
                break;
            case 2:
                cache.clearReplacements();
                break;
            default:
                loadAndShow(cache, {archive, ""});
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
        }
    });
    std::thread first(producer, 0);
    std::thread second(producer, 5);
    first.join();
    second.join();
    reload.join();
    done = true;
    workload.join();
    cache.waitUntilSettled();
    std::lock_guard lock(cache.uploadMutex);
    EXPECT_TRUE(cache.uploadQueue.empty());
}

} // namespace
} // namespace Vaelo
