#include <gtest/gtest.h>

#include <chrono>
#include <random>

#include "pack_fixtures.h"
#include "zip_archive/testing/archive_mutation.h"
#include "zip_pack_exercise.h"

namespace Vaelo::testing {
namespace {

using namespace zip_archive::testing;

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
        ::testing::internal::CaptureStderr(); // the empty cut reports that it is empty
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
TEST(ZipPackRobustness, MutatedArchivesNeverReadOutsideTheArchive) {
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
