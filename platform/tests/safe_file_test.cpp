#include "platform/safe_file.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/child_process.h"
#include "platform/file_sync.h"
#include "platform/paths.h"
#include "platform/testing/held_file.h"
#include "platform/testing/scratch_folder.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#endif

namespace {

using platform::testing::HeldFile;
using platform::testing::read_text;
using platform::testing::ScopedHeldFileWait;
using platform::testing::ScratchFolder;
using platform::testing::write_text;
using ::testing::HasSubstr;
using ::testing::Not;
using namespace std::chrono_literals;

bool stage_and_commit(const std::filesystem::path& path, std::string_view contents) {
    {
        std::ofstream out = platform::open_staging_output(path);
        if (!out.is_open()) {
            return false;
        }
        out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
        out.close();
        if (!out) {
            return false;
        }
    }
    return platform::commit_staged_output(path);
}

std::string read_all(std::istream& in) {
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string read_with_fallback(const std::filesystem::path& path) {
    platform::InputFile in = platform::open_input_with_fallback(path);
    return read_all(in);
}

class SafeFileTest : public ::testing::Test {
protected:
    // Commits that fail here fail at once on any system; should one wait as for a held file, the
    // wait is short.
    ScopedHeldFileWait short_wait_{{50ms, 5ms, 20ms}};

    std::filesystem::path file() const { return folder_ / "save.bin"; }
    std::filesystem::path bak() const { return folder_ / "save.bin.bak"; }
    std::filesystem::path temp() const { return folder_ / "save.bin.temp"; }

    ScratchFolder folder_{"platform_safe_file"};
};

TEST_F(SafeFileTest, FirstCommitCreatesTheFileWithoutBackup) {
    ASSERT_TRUE(stage_and_commit(file(), "first"));
    EXPECT_EQ(read_text(file()), "first");
    EXPECT_FALSE(std::filesystem::exists(bak()));
    EXPECT_FALSE(std::filesystem::exists(temp()));
}

// Saved files are the same bytes on every system: line ends written through the stream, as the
// JSON writers do, are not turned into CR LF (what a text stream does on Windows).
TEST_F(SafeFileTest, CommittedFileHoldsTheBytesWrittenLineEndsIncluded) {
    const std::string text = "{\n    \"a\": 1\r\n}\n\x1a\n";
    {
        std::ofstream out = platform::open_staging_output(file());
        ASSERT_TRUE(out.is_open());
        out << text;
    }
    ASSERT_TRUE(platform::commit_staged_output(file()));
    EXPECT_EQ(read_text(file()), text);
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
    EXPECT_FALSE(platform::commit_staged_output(file()));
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

    platform::InputFile direct = platform::open_fallback_input(file());
    ASSERT_TRUE(direct.is_open());
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(direct), {}), "backup");
}

// Another program holds the file while it is saved (on Windows opened without delete sharing,
// which makes the system refuse the replace): the commit waits for it to let go.
TEST_F(SafeFileTest, ACommitWaitsForAProgramThatHoldsTheFileUntilItLetsGo) {
    ASSERT_TRUE(stage_and_commit(file(), "old"));
    ScopedHeldFileWait wait({20s, 5ms, 50ms});
    HeldFile holder(file());
    ASSERT_TRUE(holder.held());
    std::thread release([&] {
        std::this_thread::sleep_for(300ms);
        holder.release();
    });
    const bool committed = stage_and_commit(file(), "new");
#ifdef _WIN32
    // Nothing could replace the file before the holder let go.
    const bool held_after = holder.held();
#endif
    release.join();
    EXPECT_TRUE(committed);
    EXPECT_EQ(read_text(file()), "new");
    EXPECT_EQ(read_text(bak()), "old");
    EXPECT_FALSE(std::filesystem::exists(temp()));
#ifdef _WIN32
    EXPECT_FALSE(held_after);
#endif
}

TEST_F(SafeFileTest, AHoldThatOutlastsTheWaitFailsTheCommitAndLeavesTheFile) {
    ASSERT_TRUE(stage_and_commit(file(), "old"));
    HeldFile holder(file());
    ASSERT_TRUE(holder.held());
    const bool committed = stage_and_commit(file(), "new");
#ifdef _WIN32
    EXPECT_FALSE(committed);
    EXPECT_EQ(read_text(file()), "old");
    EXPECT_EQ(read_text(temp()), "new");
    holder.release();
    ASSERT_TRUE(platform::commit_staged_output(file()));
#else
    // Open files never stand in the way of a replace here; the holder keeps reading the old file.
    EXPECT_TRUE(committed);
#endif
    EXPECT_EQ(read_text(file()), "new");
    EXPECT_EQ(read_text(bak()), "old");
}

// The program's own readers of the files it replaces never hold them: with no wait at all, a
// reader that still had the file or its backup open would make the commit fail on Windows.
TEST_F(SafeFileTest, ReadersOfAFileDoNotHoldUpItsReplace) {
    ASSERT_TRUE(stage_and_commit(file(), "first"));
    ASSERT_TRUE(stage_and_commit(file(), "second"));
    ScopedHeldFileWait no_wait({0ms, 1ms, 1ms});
    platform::InputFile file_reader = platform::open_replaced_input(file());
    platform::InputFile fallback_reader = platform::open_input_with_fallback(file());
    platform::InputFile backup_reader = platform::open_replaced_input(platform::backup_path(file()));
    ASSERT_TRUE(file_reader.is_open() && fallback_reader.is_open() && backup_reader.is_open());
    ASSERT_TRUE(stage_and_commit(file(), "third"));
    EXPECT_EQ(read_text(file()), "third");
    EXPECT_EQ(read_text(bak()), "second");
    // Each reader still reads what the file held when it was opened.
    EXPECT_EQ(read_all(file_reader), "second");
    EXPECT_EQ(read_all(fallback_reader), "second");
    EXPECT_EQ(read_all(backup_reader), "first");
}

TEST_F(SafeFileTest, ReadingWithNeitherFileGivesAStreamThatDidNotOpen) {
    EXPECT_FALSE(platform::open_input_with_fallback(file()).is_open());
    EXPECT_FALSE(platform::open_replaced_input(file()).is_open());
    EXPECT_FALSE(platform::open_fallback_input(file()).is_open());
}

TEST_F(SafeFileTest, CommitOverAnEmptyFileKeepsTheLastGoodBackup) {
    // What an interrupted write of an older program leaves: an empty file beside a good backup.
    write_text(file(), "");
    write_text(bak(), "last good");
    ASSERT_TRUE(stage_and_commit(file(), "new"));
    EXPECT_EQ(read_text(file()), "new");
    EXPECT_EQ(read_text(bak()), "last good");
}

TEST_F(SafeFileTest, UnwritableFolderFailsAndLeavesTheOldFile) {
    ASSERT_TRUE(stage_and_commit(file(), "old"));
    std::filesystem::permissions(folder_.path(),
                                 std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    if (std::ofstream(folder_ / "probe").is_open()) {
        GTEST_SKIP() << "this user may write into read-only folders";
    }
    EXPECT_FALSE(stage_and_commit(file(), "new"));
    EXPECT_EQ(read_with_fallback(file()), "old");
}

// A read-only file or a folder where the commit must write refuses it for good: Windows answers
// both with the access-denied error a held file gives, and a commit that took them for a hold
// waited its whole limit at each of its steps. It fails at once, naming the file and the reason,
// and leaves the file and the staged contents as they were.
TEST_F(SafeFileTest, ACommitRefusedForGoodFailsAtOnceAndSaysWhichFileAndWhy) {
    ScopedHeldFileWait long_wait({20s, 5ms, 100ms});
    platform::testing::ScopedReadOnlyRefusal windows_refusal;
    const auto make_read_only = [](const std::filesystem::path& path) {
        std::filesystem::permissions(path, std::filesystem::perms::all, std::filesystem::perm_options::remove);
        std::filesystem::permissions(path, std::filesystem::perms::owner_read, std::filesystem::perm_options::add);
    };
    struct Case {
        const char* name;
        bool read_only; // the row needs kReadOnlyFilesRefuseReplace
        std::function<void()> lay_in_the_way;
        std::filesystem::path refused;
        platform::FileRefusal reason;
    };
    const Case cases[] = {
        {"a read-only file", true, [&] { make_read_only(file()); }, file(), platform::FileRefusal::ReadOnly},
        {"a read-only backup", true,
         [&] {
             write_text(bak(), "older");
             make_read_only(bak());
         },
         bak(), platform::FileRefusal::ReadOnly},
        {"a folder where the file should be", false,
         [&] {
             std::filesystem::remove(file());
             std::filesystem::create_directories(file() / "inside");
         },
         file(), platform::FileRefusal::Folder},
        {"a folder where the backup should be", false, [&] { std::filesystem::create_directories(bak() / "inside"); },
         bak(), platform::FileRefusal::Folder},
    };
    for (const Case& c : cases) {
        if (c.read_only && !platform::testing::kReadOnlyFilesRefuseReplace) {
            continue;
        }
        SCOPED_TRACE(c.name);
        write_text(file(), "old");
        c.lay_in_the_way();
        {
            std::ofstream out = platform::open_staging_output(file());
            out << "new";
        }
        platform::testing::ScopedFakeRetryClock clock;
        platform::CommitFailure failure;
        EXPECT_FALSE(platform::commit_staged_output(file(), &failure));
        EXPECT_TRUE(clock.pauses().empty()) << "waited as for a held file";
        EXPECT_EQ(failure.file, c.refused);
        EXPECT_EQ(failure.error, c.reason) << failure.error.message();
        EXPECT_EQ(platform::commit_failure_text(failure),
                  platform::path_to_utf8(c.refused.filename()) + ": " + platform::make_error_code(c.reason).message());
        EXPECT_EQ(read_text(temp()), "new");
        if (std::filesystem::is_regular_file(file())) {
            EXPECT_EQ(read_text(file()), "old");
        }
        // A backup copy of a read-only file is the program's own and must not refuse the next save.
        if (c.refused != bak() && std::filesystem::is_regular_file(bak())) {
            EXPECT_NE(std::filesystem::status(bak()).permissions() & std::filesystem::perms::owner_write,
                      std::filesystem::perms::none);
        }
        for (const auto& path : {file(), bak(), temp()}) {
            std::error_code ignored;
            std::filesystem::permissions(path, std::filesystem::perms::owner_write, std::filesystem::perm_options::add,
                                         ignored);
            std::filesystem::remove_all(path);
        }
    }
}

TEST_F(SafeFileTest, CommitThatCannotBackUpLeavesFileAndTemp) {
    ASSERT_TRUE(stage_and_commit(file(), "old"));
    // A folder in the way of the backup copy.
    std::filesystem::remove(bak());
    std::filesystem::create_directory(bak());
    std::filesystem::create_directory(bak() / "occupied");
    {
        std::ofstream out = platform::open_staging_output(file());
        out << "new";
    }
    EXPECT_FALSE(platform::commit_staged_output(file()));
    EXPECT_EQ(read_text(file()), "old");
    EXPECT_EQ(read_text(temp()), "new");
}

// A staged write that fails says why in the system's own words, for the open, a write or the
// close alike: the player reads them.
TEST_F(SafeFileTest, AStagedWriteThatFailsGivesTheSystemsReason) {
    const std::filesystem::path missing = folder_ / "missing" / "save.bin";
    platform::CommitFailure failure;
    EXPECT_FALSE(platform::write_staged_output(missing, "new", &failure));
    EXPECT_EQ(failure.file, platform::staging_path(missing));
#ifdef _WIN32
    // Windows' own text (FormatMessage), not a C library's rendering of an errno.
    const std::error_code expected(ERROR_PATH_NOT_FOUND, std::system_category());
    EXPECT_THAT(expected.message(), Not(HasSubstr("nknown error")));
#else
    const std::error_code expected(ENOENT, std::generic_category());
#endif
    EXPECT_EQ(failure.error, expected) << failure.error.message();
    EXPECT_EQ(platform::commit_failure_text(failure), "save.bin.temp: " + expected.message());
    EXPECT_FALSE(expected.message().empty());
}

// A write that fails: a device that refuses writes, as a full disk does (Windows has no such
// device).
#ifndef _WIN32
TEST_F(SafeFileTest, StagedWriteThatFailsOnFlushIsNotCommitted) {
    ASSERT_TRUE(stage_and_commit(file(), "old"));
    // The staging name leads to a device that refuses every write (no space left).
    std::filesystem::create_symlink("/dev/full", temp());
    EXPECT_FALSE(stage_and_commit(file(), std::string(1 << 16, 'x')));
    EXPECT_EQ(read_with_fallback(file()), "old");

    platform::CommitFailure failure;
    EXPECT_FALSE(platform::write_staged_output(file(), "x", &failure));
    EXPECT_EQ(failure.file, temp());
    EXPECT_EQ(failure.error, std::errc::no_space_on_device) << failure.error.message();
    EXPECT_EQ(platform::commit_failure_text(failure), "save.bin.temp: No space left on device");
    EXPECT_EQ(read_with_fallback(file()), "old");
}
#endif

// Writers that are killed: child processes of this one.

// Contents of generation n of the crash test: a header with n and the length, then a body
// that depends on n and the position. Consecutive generations differ in length, so a torn or
// truncated file never passes as another generation, and a change of size shows that the
// file was replaced.
std::size_t generation_length(std::uint64_t n) {
    return 16 + 3000 + (n * 7919) % 20000;
}

std::string generation_contents(std::uint64_t n) {
    const std::size_t length = generation_length(n);
    std::string contents(length, '\0');
    std::memcpy(contents.data(), &n, 8);
    const std::uint64_t length64 = length;
    std::memcpy(contents.data() + 8, &length64, 8);
    for (std::size_t i = 16; i < length; ++i) {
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
    return contents == generation_contents(n) ? static_cast<std::int64_t>(n) : -1;
}

// The crash test's writer appends one byte to a report file after each commit: kCommitDone
// once the commit returned, kCommitFailed when it failed (and the writer then ends). A single
// byte is a single write, so a kill never leaves half a report.
constexpr char kCommitDone = '+';
constexpr char kCommitFailed = '!';

using Clock = std::chrono::steady_clock;

// Only keeps a writer that died without a report from hanging the test: a commit never takes
// this long.
constexpr auto kWriterSilenceLimit = std::chrono::minutes(2);

// Waits until the writer has reported `count` commits or a failure, and notes when each report
// was first seen.
std::string wait_for_reports(const std::filesystem::path& reports_path, std::size_t count,
                             std::vector<Clock::time_point>& seen_at) {
    const auto give_up = Clock::now() + kWriterSilenceLimit;
    for (;;) {
        std::string reports = read_text(reports_path);
        while (seen_at.size() < reports.size()) {
            seen_at.push_back(Clock::now());
        }
        if (reports.size() >= count || reports.find(kCommitFailed) != std::string::npos || Clock::now() > give_up) {
            return reports;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
}

// Returns as soon as the file holds some contents other than the `size` bytes it held (the
// commit in progress is replacing it), or the writer reported again. An empty file does not
// count: readers take the backup then, so only new contents can be torn ones. Spins without
// sleeping, so that the kill that follows lands while the file is being replaced.
void wait_for_replacement(const std::filesystem::path& path, std::uintmax_t size,
                          const std::filesystem::path& reports_path, std::uintmax_t reports) {
    const auto give_up = Clock::now() + kWriterSilenceLimit;
    std::error_code ec;
    for (;;) {
        const std::uintmax_t now = std::filesystem::file_size(path, ec);
        if ((now != size && now != 0 && !ec) || std::filesystem::file_size(reports_path, ec) != reports ||
            Clock::now() > give_up) {
            return;
        }
        std::this_thread::yield();
    }
}

TEST_F(SafeFileTest, KilledWriterAlwaysLeavesTheOldOrTheNewContents) {
    constexpr int kRounds = 300;
    // Each round lets its writer finish 0 to this many commits, then kills it in the next one.
    constexpr int kMaxCommitsBeforeKill = 2;
    const auto reports_path = folder_ / "commits";
    // Each writer commits the generations after the one the file holds, until it is killed.
    const auto write_generations = [&] {
        std::ofstream reports(reports_path, std::ios::binary | std::ios::app);
        const std::int64_t start = generation_of(read_with_fallback(file()));
        for (std::uint64_t n = static_cast<std::uint64_t>(start) + 1;; ++n) {
            const bool committed = stage_and_commit(file(), generation_contents(n));
            reports.put(committed ? kCommitDone : kCommitFailed).flush();
            if (!committed) {
                return;
            }
        }
    };
    // A writer that starts as this test run again skips the rounds before its own.
    platform::ChildProcess::run_if_child(write_generations);
    ASSERT_TRUE(stage_and_commit(file(), generation_contents(0)));

    // Half the rounds kill a random time after the last awaited report, up to one commit's
    // duration, so that kills land at every step of a commit. That duration is measured here
    // first, then follows the spacing of the writers' reports, so it tracks the disk and the
    // machine's load. The other half kill the moment the file starts to change: a flush to disk
    // can take a thousand times as long as the replacement itself, and that short step is where
    // a commit that is not atomic tears the file.
    const auto timing_start = Clock::now();
    for (std::uint64_t n = 1; n <= 5; ++n) {
        ASSERT_TRUE(stage_and_commit(file(), generation_contents(n)));
    }
    Clock::duration commit_time = (Clock::now() - timing_start) / 5;
    std::mt19937 random(12345);

    std::int64_t last_seen = 5;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        write_text(reports_path, "");
        const std::int64_t start = last_seen;
        auto writer = platform::ChildProcess::start(write_generations);
        const auto awaited =
            static_cast<std::size_t>(std::uniform_int_distribution<int>(0, kMaxCommitsBeforeKill)(random));
        std::vector<Clock::time_point> seen_at;
        const std::string reports = wait_for_reports(reports_path, awaited, seen_at);
        ASSERT_EQ(reports.find(kCommitFailed), std::string::npos) << "a commit failed in the writer";
        ASSERT_GE(reports.size(), awaited) << "the writer reported no commit for minutes";
        if (seen_at.size() >= 2) {
            commit_time = (3 * commit_time + (seen_at[1] - seen_at[0])) / 4;
        }
        if (std::bernoulli_distribution(0.5)(random)) {
            wait_for_replacement(file(), generation_length(static_cast<std::uint64_t>(start) + reports.size()),
                                 reports_path, reports.size());
        } else {
            std::this_thread::sleep_for(
                Clock::duration(std::uniform_int_distribution<Clock::rep>(0, commit_time.count())(random)));
        }
        writer.kill();
        ASSERT_EQ(writer.wait(), -9) << "the writer stopped on its own";

        const std::string final_reports = read_text(reports_path);
        ASSERT_EQ(final_reports.find(kCommitFailed), std::string::npos) << "a commit failed in the writer";
        const auto finished = static_cast<std::int64_t>(final_reports.size());
        // Every commit that returned is in place; the one the kill interrupted may be too.
        const std::int64_t seen = generation_of(read_with_fallback(file()));
        ASSERT_TRUE(seen == start + finished || seen == start + finished + 1)
            << "the file holds generation " << seen << " (-1: no complete generation) after " << finished
            << " finished commits from generation " << start;
        last_seen = seen;
    }
}

} // namespace
