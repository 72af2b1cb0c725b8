// Timing statistics of the audio task entry, on a fake clock.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "microcode_program.h"
#include "rsp/audio_task.h"
#include "rsp/memories.h"

namespace rsp_test {
namespace {

// Owns a temporary file that the statistics print to through get(). Declare it before the
// AudioTaskStats that uses it, so that it is closed after that object is gone.
class CapturedFile {
public:
    CapturedFile() : file_(std::tmpfile()) {}
    ~CapturedFile() { std::fclose(file_); }
    std::FILE* get() { return file_; }
    std::string text() {
        // The flush makes buffered output readable and the rewind starts at the first report.
        // Reading on to the end of the file leaves the position there, so later reports are
        // appended and text() can be called in the middle of a run.
        std::fflush(file_);
        std::rewind(file_);
        std::string out;
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, file_) != nullptr) {
            out += buffer;
        }
        return out;
    }

private:
    std::FILE* file_;
};

TEST(AudioTaskEntryTest, PassesTheInterpreterResultThrough) {
    TestRdram rdram;
    clear_memories();
    // The size field is 4 bytes, one instruction, and serves both tasks below.
    put_dmem_word(0xFD4, 4);
    rdram.put_words(0x10000, {0x0000000D}); // BREAK
    rdram.put_words(0x20000, {0x4A000030}); // VRCP, unsupported
    ::testing::internal::CaptureStderr();
    // The results are written as plain numbers, which pins the values callers see and not just the
    // names of the constants.
    EXPECT_EQ(run_audio_ucode(rdram.data(), 0x80010000), 1);
    EXPECT_EQ(run_audio_ucode(rdram.data(), 0x80020000), 4);
    ::testing::internal::GetCapturedStderr();
}

TEST(AudioTaskStatsTest, WithoutStatisticsTheTaskRunsUntimed) {
    // With a null statistics pointer the task must still be called and its result returned.
    EXPECT_EQ(rsp::run_audio_task(nullptr, [] { return 4u; }), 4u);
}

TEST(AudioTaskStatsTest, EveryThreeHundredthTaskReportsTheLastThreeHundred) {
    std::uint64_t now = 0;
    std::uint64_t clock_reads = 0;
    std::uint64_t next_duration = 0;
    CapturedFile out;
    rsp::AudioTaskStats stats(
        [&] {
            // Reading the clock does not advance it. Time moves only inside the task's lambda, so
            // each measured duration is exactly next_duration.
            clock_reads++;
            return now;
        },
        out.get());

    // Tasks 1..300 take 1 ms each but task 7 takes 5 ms; tasks 301..600 take 2 ms and task
    // 450 takes 3 ms. Results alternate between finished and failed: all are counted.
    for (std::uint32_t task = 1; task <= 600; task++) {
        next_duration = task == 7 ? 5'000'000 : task == 450 ? 3'000'000 : task <= 300 ? 1'000'000 : 2'000'000;
        const std::uint32_t result = task % 2 ? 1u : 4u;
        EXPECT_EQ(stats.run_timed([&] {
            now += next_duration;
            return result;
        }),
                  result);
        // One task before the first report is due, nothing may have been printed.
        if (task == 299) {
            EXPECT_EQ(out.text(), "");
        }
    }
    // Two clock reads per task, one before and one after: 600 * 2 = 1200.
    EXPECT_EQ(clock_reads, 1200u);
    // The count runs on across reports, while average and maximum start afresh: the 5 ms of task 7
    // must not show in the second line.
    EXPECT_EQ(stats.task_count(), 600u);
    // avg of 1..300: (299 * 1 + 5) / 300 = 1.0133; of 301..600: (299 * 2 + 3) / 300 = 2.0033
    EXPECT_EQ(out.text(), "[qx] audio interpreter: 300 tasks, avg 1.01 ms, max 5.00 ms\n"
                          "[qx] audio interpreter: 600 tasks, avg 2.00 ms, max 3.00 ms\n");
}

TEST(AudioTaskStatsTest, FailedTasksAreTimedAndCounted) {
    std::uint64_t now = 0;
    CapturedFile out;
    rsp::AudioTaskStats stats([&] { return now; }, out.get());
    for (int task = 0; task < 300; task++) {
        stats.run_timed([&] {
            now += 1'500'000;
            // A result of 0 must not keep a task out of the average, so 300 such tasks still
            // produce a report.
            return 0u;
        });
    }
    EXPECT_EQ(out.text(), "[qx] audio interpreter: 300 tasks, avg 1.50 ms, max 1.50 ms\n");
}

} // namespace
} // namespace rsp_test
