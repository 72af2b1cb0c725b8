#include <gtest/gtest.h>

#include <chrono>
#include <random>

#include "pack_fixtures.h"
#include "zip_archive/testing/archive_mutation.h"
#include "zip_pack_exercise.h"

namespace Vaelo::testing {
namespace {

using namespace zip_archive::testing;

// A small archive of every kind of entry the packs use, ordinary and with zip64 records.
struct SeedArchive {
    Bytes archive;
    std::map<std::string, Bytes> contents;
};

std::vector<SeedArchive> seedArchives() {
    const std::map<std::string, Bytes> contents{
        {"stored.png", to_bytes("stored stored stored")},
        {"sub/deflated.dds", to_bytes("deflate deflate deflate deflate deflate")},
        {"zstd.png", to_bytes("zstd zstd zstd zstd zstd zstd zstd")},
        {"empty.png", {}},
    };
    std::vector<SeedArchive> seeds;
    for (const bool zip64 : {false, true}) {
        std::vector<WriterEntry> entries{stored_entry("stored.png", contents.at("stored.png")),
                                         deflated_entry("sub/deflated.dds", contents.at("sub/deflated.dds")),
                                         zstd_entry("zstd.png", contents.at("zstd.png")),
                                         deflated_entry("empty.png", contents.at("empty.png"))};
        for (WriterEntry& entry : entries) {
            entry.zip64 = zip64;
        }
        seeds.push_back({write_zip(entries, {.comment = "pack", .zip64_end = zip64}), contents});
    }
    return seeds;
}

// Whatever a damaged archive still serves must be the true contents: no entry may load as
// bytes from the wrong place.
void expectTrueContents(const std::map<std::string, Bytes>& loaded, const std::map<std::string, Bytes>& contents,
                        size_t damage) {
    for (const auto& [name, bytes] : loaded) {
        const auto original = contents.find(name);
        ASSERT_NE(original, contents.end()) << name << " at " << damage;
        EXPECT_EQ(bytes, original->second) << name << " at " << damage;
    }
}

TEST(ZipPackRobustness, ArchivesCutOrMissingAByteAreRefusedCleanly) {
    ScratchFolder scratch;
    for (const SeedArchive& seed : seedArchives()) {
        EXPECT_EQ(exerciseZipPack(scratch / "pack.vlz", seed.archive), seed.contents);
        ::testing::internal::CaptureStderr(); // the empty cut reports its mapping failure
        for (size_t at = 0; at < seed.archive.size(); ++at) {
            const Bytes cut(seed.archive.begin(), seed.archive.begin() + at);
            expectTrueContents(exerciseZipPack(scratch / "pack.vlz", cut), seed.contents, at);
            Bytes missing = seed.archive;
            missing.erase(missing.begin() + at);
            expectTrueContents(exerciseZipPack(scratch / "pack.vlz", missing), seed.contents, at);
        }
        ::testing::internal::GetCapturedStderr();
    }
}

// Time-boxed, from a fixed seed: a longer search runs in the fuzz target.
TEST(ZipPackRobustness, MutatedArchivesNeverReadOutsideTheMapping) {
    ScratchFolder scratch;
    const std::vector<SeedArchive> seeds = seedArchives();
    std::mt19937_64 random(55);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    size_t runs = 0;
    ::testing::internal::CaptureStderr();
    while (runs < 20000 && std::chrono::steady_clock::now() < deadline) {
        Bytes archive = seeds[runs % seeds.size()].archive;
        mutate_archive(archive, random);
        exerciseZipPack(scratch / "pack.vlz", archive);
        ++runs;
    }
    ::testing::internal::GetCapturedStderr();
    EXPECT_GT(runs, 0u);
    RecordProperty("runs", static_cast<int>(runs));
}

} // namespace
} // namespace Vaelo::testing
