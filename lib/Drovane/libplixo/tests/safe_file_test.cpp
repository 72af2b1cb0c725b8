/*
 * Tests replacing a file in two steps: new contents go to a staging file, and a commit then puts
 * them in place and keeps the previous contents as a backup. stage_and_commit runs both steps, and
 * the tests compare the file, its backup and its staging file afterwards. Some of them first set
 * up leftovers, a read-only folder or a full device by hand. The last test kills writer processes
 * in the middle of their work and recognises what remains by numbered contents.
 */
#include "plixo/safe_file.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/child_process.h"
#include "scratch_folder.h"

namespace {

using plixo_test::read_text;
using plixo_test::write_text;

bool stage_and_commit(const std::filesystem::path& path, std::string_view contents) {
    {
        std::ofstream out = plixo::open_staging_output(path, std::ios::binary);
        if (!out.is_open()) {
            return false;
        }
        out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
        // Buffered bytes may reach the disk only on close, so the state is tested after it. The
        // destructor would close the stream too, but would drop a failed flush silently, and the
        // commit would then install a truncated file.
        out.close();
        if (!out) {
            return false;
        }
    }
    return plixo::commit_staged_output(path);
}

std::string read_with_fallback(const std::filesystem::path& path) {
    // A stream that did not open gives an empty string here, so callers cannot tell a missing file
    // from an empty one.
    std::ifstream in = plixo::open_input_with_fallback(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class SafeFileTest : public ::testing::Test {
protected:
    std::filesystem::path file() const { return folder_ / "save.bin"; }
    std::filesystem::path bak() const { return folder_ / "save.bin.bak"; }
    std::filesystem::path temp() const { return folder_ / "save.bin.temp"; }

    plixo_test::ScratchFolder folder_;
};

TEST_F(SafeFileTest, FirstCommitCreatesTheFileWithoutBackup) {
    ASSERT_TRUE(stage_and_commit(file(), "first"));
    EXPECT_EQ(read_text(file()), "first");
    EXPECT_FALSE(std::filesystem::exists(bak()));
    EXPECT_FALSE(std::filesystem::exists(temp()));
}

TEST_F(SafeFileTest, SecondCommitKeepsTheFirstInBackup) {
    ASSERT_TRUE(stage_and_commit(file(), "first"));
    ASSERT_TRUE(stage_and_commit(file(), "second, longer"));
    EXPECT_EQ(read_text(file()), "second, longer");
    EXPECT_EQ(read_text(bak()), "first");
    EXPECT_FALSE(std::filesystem::exists(temp()));

    ASSERT_TRUE(stage_and_commit(file(), "3"));
    EXPECT_EQ(read_text(file()), "3");
    EXPECT_EQ(read_text(bak()), "second, longer");
}

TEST_F(SafeFileTest, StaleTempIsTruncatedByTheNextStaging) {
    write_text(temp(), "a long leftover from an interrupted write");
    ASSERT_TRUE(stage_and_commit(file(), "new"));
    EXPECT_EQ(read_text(file()), "new");
    EXPECT_FALSE(std::filesystem::exists(temp()));
}

TEST_F(SafeFileTest, CommitWithoutStagedFileFailsAndChangesNothing) {
    write_text(file(), "current");
    EXPECT_FALSE(plixo::commit_staged_output(file()));
    EXPECT_EQ(read_text(file()), "current");
    EXPECT_FALSE(std::filesystem::exists(bak()));
}

TEST_F(SafeFileTest, ReadersFallBackToBackupWhenTheFileIsMissingOrEmpty) {
    write_text(bak(), "backup");
    EXPECT_EQ(read_with_fallback(file()), "backup");

    write_text(file(), "");
    EXPECT_EQ(read_with_fallback(file()), "backup");

    write_text(file(), "real");
    EXPECT_EQ(read_with_fallback(file()), "real");
    EXPECT_EQ(read_text(bak()), "backup");

    std::ifstream direct = plixo::open_fallback_input(file(), std::ios::binary);
    ASSERT_TRUE(direct.is_open());
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(direct), {}), "backup");
}

TEST_F(SafeFileTest, ReadingWithNeitherFileGivesAStreamThatDidNotOpen) {
    EXPECT_FALSE(plixo::open_input_with_fallback(file()).is_open());
    EXPECT_FALSE(plixo::open_fallback_input(file()).is_open());
}

TEST_F(SafeFileTest, CommitOverAnEmptyFileKeepsTheLastGoodBackup) {
    // What an interrupted write of an older program leaves: an empty file beside a good backup.
    write_text(file(), "");
    write_text(bak(), "last good");
    // Backing up the empty file here would replace "last good" with nothing and leave no older
    // contents to return to.
    ASSERT_TRUE(stage_and_commit(file(), "new"));
    EXPECT_EQ(read_text(file()), "new");
    EXPECT_EQ(read_text(bak()), "last good");
}

TEST_F(SafeFileTest, UnwritableFolderFailsAndLeavesTheOldFile) {
    ASSERT_TRUE(stage_and_commit(file(), "old"));
    std::filesystem::permissions(folder_.path(),
                                 std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    // Permission bits do not stop a privileged user such as root, for whom the commit below would
    // succeed; the probe finds that out before the test relies on the folder.
    if (std::ofstream(folder_ / "probe").is_open()) {
        GTEST_SKIP() << "this user may write into read-only folders";
    }
    EXPECT_FALSE(stage_and_commit(file(), "new"));
    EXPECT_EQ(read_with_fallback(file()), "old");
}

TEST_F(SafeFileTest, StagedWriteThatFailsOnFlushIsNotCommitted) {
    ASSERT_TRUE(stage_and_commit(file(), "old"));
    // The staging name leads to a device that refuses every write (no space left).
    std::filesystem::create_symlink("/dev/full", temp());
    // The 65536 bytes fail in the write or on close, and stage_and_commit returns before it calls
    // the commit.
    EXPECT_FALSE(stage_and_commit(file(), std::string(1 << 16, 'x')));
    EXPECT_EQ(read_with_fallback(file()), "old");
}

TEST_F(SafeFileTest, CommitThatCannotBackUpLeavesFileAndTemp) {
    ASSERT_TRUE(stage_and_commit(file(), "old"));
    // A folder in the way of the backup copy.
    std::filesystem::remove(bak());
    std::filesystem::create_directory(bak());
    std::filesystem::create_directory(bak() / "occupied");
    {
        std::ofstream out = plixo::open_staging_output(file(), std::ios::binary);
        out << "new";
    }
    EXPECT_FALSE(plixo::commit_staged_output(file()));
    EXPECT_EQ(read_text(file()), "old");
    EXPECT_EQ(read_text(temp()), "new");
}

// Contents of generation n of the crash test: a header with n and the length, then a body
// that depends on n and the position. Lengths differ between generations, so a torn or
// truncated file never passes as another generation.
std::string generation_contents(std::uint64_t n) {
    // Generation 0 is 3016 bytes, 1 is 10935 and 3 is 3 * 7919 % 20000 + 3016 = 6773, so contents
    // both grow and shrink. The length stays below 23016 for any n.
    const std::size_t length = 16 + 3000 + (n * 7919) % 20000;
    std::string contents(length, '\0');
    std::memcpy(contents.data(), &n, 8);
    const std::uint64_t length64 = length;
    std::memcpy(contents.data() + 8, &length64, 8);
    for (std::size_t i = 16; i < length; ++i) {
        // The factor 17 alone repeats after 256 bytes; i >> 9 adds one per 512 bytes, so for n = 0
        // byte 16 holds 16 and byte 528 holds 17. A block that lands in the wrong place therefore
        // shows.
        contents[i] = static_cast<char>(n * 31 + i * 17 + (i >> 9));
    }
    return contents;
}

// The generation the contents hold, or -1 when they are not exactly some generation's.
std::int64_t generation_of(const std::string& contents) {
    if (contents.size() < 16) {
        return -1;
    }
    std::uint64_t n;
    std::memcpy(&n, contents.data(), 8);
    // n may be garbage from a damaged header; the length is bounded, so building the expected
    // contents stays cheap, and the comparison then fails.
    return contents == generation_contents(n) ? static_cast<std::int64_t>(n) : -1;
}

TEST_F(SafeFileTest, KilledWriterAlwaysLeavesTheOldOrTheNewContents) {
    constexpr int kRounds = 300;
    ASSERT_TRUE(stage_and_commit(file(), generation_contents(0)));

    // Let each writer live for a random time of up to a few commits, measured on this disk,
    // so the kills land at every step of a commit whatever the disk's flush speed.
    using Clock = std::chrono::steady_clock;
    const auto timing_start = Clock::now();
    for (std::uint64_t n = 1; n <= 5; ++n) {
        ASSERT_TRUE(stage_and_commit(file(), generation_contents(n)));
    }
    const auto commit_time = (Clock::now() - timing_start) / 5;
    const auto max_run_time = std::chrono::duration_cast<std::chrono::microseconds>(3 * commit_time);
    std::mt19937 random(12345);
    // The extra 500 microseconds keep the range useful when commits are very quick, and the fixed
    // seed gives the same random sequence on each run.
    std::uniform_int_distribution<std::int64_t> run_time_us(0, max_run_time.count() + 500);

    std::int64_t last_seen = 5;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        const std::int64_t start = last_seen;
        auto writer = platform::ChildProcess::start([&] {
            // Continues from the generation last read, so whatever the killed writer finished has
            // a number no lower than last_seen.
            for (std::uint64_t n = static_cast<std::uint64_t>(start) + 1;; ++n) {
                if (!stage_and_commit(file(), generation_contents(n))) {
                    return;
                }
            }
        });
        std::this_thread::sleep_for(std::chrono::microseconds(run_time_us(random)));
        writer.kill();
        // -9 stands for death by SIGKILL. A writer whose commit failed returns from its loop and
        // ends with another status.
        ASSERT_EQ(writer.wait(), -9) << "the writer stopped on its own: a commit failed";

        const std::int64_t seen = generation_of(read_with_fallback(file()));
        // Equality is allowed, since the kill can come before the first commit of the round
        // finishes; the -1 for damaged contents fails here too.
        ASSERT_GE(seen, last_seen) << "the file holds neither the old nor a newer complete generation";
        last_seen = seen;
    }
    // The writers got far enough to be interrupted in the middle of commits.
    EXPECT_GT(last_seen, 5);
}

} // namespace
