#include "platform/exclusive_lock_file.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/child_process.h"
#include "platform/process_exit.h"
#include "platform/testing/scratch_folder.h"

namespace {

using platform::ExclusiveLockFile;
using platform::LockFileOutcome;
using platform::testing::ScratchFolder;

constexpr int kChildTook = 3;
constexpr int kChildRefused = 4;
constexpr int kChildFailed = 5;

// What a child process's attempt gave, as its exit status.
[[noreturn]] void exit_with_attempt(const std::filesystem::path& path) {
    ExclusiveLockFile lock;
    const LockFileOutcome outcome = lock.take(path).outcome;
    platform::quick_exit(outcome == LockFileOutcome::Taken           ? kChildTook
                         : outcome == LockFileOutcome::HeldElsewhere ? kChildRefused
                                                                     : kChildFailed);
}

TEST(ExclusiveLockFile, OneHolderAtATimeInAnyProcess) {
    ScratchFolder folder("exclusive_lock_one_holder");
    const auto path = folder.path() / "program.lock";
    ExclusiveLockFile first;
    // (On Windows the child runs this test again up to its call: there this take is refused.)
    const platform::LockFileResult taken = first.take(path);
    auto child = platform::ChildProcess::start([&] { exit_with_attempt(path); });
    ASSERT_EQ(taken.outcome, LockFileOutcome::Taken) << taken.error.message();
    EXPECT_TRUE(first.held());
    EXPECT_EQ(child.wait(), kChildRefused);

    // Within the holder's own process as well; a refused attempt leaves the lock where it was.
    ExclusiveLockFile second;
    const platform::LockFileResult refused = second.take(path);
    EXPECT_EQ(refused.outcome, LockFileOutcome::HeldElsewhere);
    EXPECT_TRUE(refused.error);
    EXPECT_FALSE(second.held());
    EXPECT_EQ(second.take(path).outcome, LockFileOutcome::HeldElsewhere);

    first.release();
    EXPECT_FALSE(first.held());
    EXPECT_EQ(second.take(path).outcome, LockFileOutcome::Taken);
}

// A holder that is killed leaves nothing behind that keeps the next one out.
TEST(ExclusiveLockFile, KilledHolderLeavesTheLockFree) {
    ScratchFolder folder("exclusive_lock_killed_holder");
    const auto path = folder.path() / "program.lock";
    const auto taken_mark = folder.path() / "taken";
    auto holder = platform::ChildProcess::start([&] {
        ExclusiveLockFile lock;
        if (lock.take(path).outcome != LockFileOutcome::Taken) {
            platform::quick_exit(kChildFailed);
        }
        platform::testing::write_text(taken_mark, "");
        for (;;) {
            std::this_thread::sleep_for(std::chrono::seconds(1));
        }
    });
    // Generous: a child of a sanitised test program on a loaded machine starts slowly.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!std::filesystem::exists(taken_mark) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(std::filesystem::exists(taken_mark));
    ExclusiveLockFile next;
    EXPECT_EQ(next.take(path).outcome, LockFileOutcome::HeldElsewhere);

    holder.kill();
    EXPECT_EQ(holder.wait(), -9);
    // Windows drops the locks of an ended process as it gets to it, not always by the time the
    // process counts as ended.
    LockFileOutcome outcome = next.take(path).outcome;
    const auto released_by = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (outcome == LockFileOutcome::HeldElsewhere && std::chrono::steady_clock::now() < released_by) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        outcome = next.take(path).outcome;
    }
    EXPECT_EQ(outcome, LockFileOutcome::Taken);
}

TEST(ExclusiveLockFile, FileThatCannotBeMadeIsAFailureNotAHolder) {
    ScratchFolder folder("exclusive_lock_no_folder");
    ExclusiveLockFile lock;
    for (const auto& path : {folder.path() / "missing" / "program.lock", folder.path()}) {
        const platform::LockFileResult result = lock.take(path);
        EXPECT_EQ(result.outcome, LockFileOutcome::Failed) << path;
        EXPECT_TRUE(result.error) << path;
        EXPECT_FALSE(lock.held());
    }
}

} // namespace
