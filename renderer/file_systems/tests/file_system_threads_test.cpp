/*
 * Checks that one zip pack and one folder, each shared by eight threads, return the right bytes
 * under concurrent lookups and loads. The same 24 files are written to both, and each thread walks
 * them four times, alternating between the two sources. Mismatches go to one atomic counter, read
 * only after every thread has been joined.
 */
#include <gtest/gtest.h>

#include <thread>

#include "pack_fixtures.h"
#include "vaelo/file_system_directory.h"
#include "vaelo/file_system_zip.h"

namespace Vaelo::testing {
namespace {

using namespace zip_archive::testing;

// The texture cache's upload and streaming threads read one pack at once, without a lock.
TEST(FileSystemThreads, EightThreadsLoadFromOneArchiveAndOneFolder) {
    ScratchFolder scratch;
    std::vector<std::pair<std::string, Bytes>> files;
    std::vector<WriterEntry> entries;
    for (int i = 0; i < 24; ++i) {
        Bytes contents(1000 + 397 * i);
        for (size_t b = 0; b < contents.size(); ++b) {
            // Starting from i makes neighbouring files differ from their first byte, so contents
            // served from the wrong entry show up.
            contents[b] = static_cast<uint8_t>(i + b / 3);
        }
        const std::string name = "t/" + std::to_string(i) + ".png";
        entries.push_back(i % 3 == 0   ? stored_entry(name, contents)
                          : i % 3 == 1 ? deflated_entry(name, contents)
                                       : zstd_entry(name, contents));
        writeFile(scratch / ("pack/" + name), contents);
        files.emplace_back(name, std::move(contents));
    }
    writeFile(scratch / "pack.vlz", write_zip(entries));
    const auto zip = FileSystemZip::create(scratch / "pack.vlz", "");
    ASSERT_NE(zip, nullptr);
    const FileSystemDirectory directory(scratch / "pack");

    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 4; ++round) {
                for (size_t i = 0; i < files.size(); ++i) {
                    const auto& [name, contents] = files[(i + t) % files.size()];
                    // In round 0 thread 0 reads the folder and thread 1 the archive; each swaps
                    // every round. The cast gives both arms a common base type, without which the
                    // conditional would not compile.
                    const FileSystem& fileSystem = (round + t) % 2 ? static_cast<const FileSystem&>(*zip) : directory;
                    if (!fileSystem.exists(name) || loadFile(fileSystem, name) != contents) {
                        ++failures;
                    }
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(failures, 0);
}

} // namespace
} // namespace Vaelo::testing
