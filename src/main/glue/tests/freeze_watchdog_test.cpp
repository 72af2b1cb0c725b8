/*
 * Drives the freeze watchdog with a clock set by hand and checks when it reports, what a report
 * prints and which file it leaves behind. A graphics task enters through the profiler's
 * frame_check; tick then weighs the clock against that time and, when a report is due, runs one
 * callback with the gap in milliseconds and another for a host dump. Only the last test starts the
 * watchdog's own thread; the others call tick or report_freeze directly, so their timing is exact.
 */
#include "glue/freeze_watchdog.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "glue/freeze_report.h"
#include "glue/profiling.h"
#include "platform/testing/scratch_folder.h"
#include "plixo/rdram.h"
#include "test_support/scoped_environment.h"
#include "thalvix/ultra_types.h"

namespace {

namespace fs = std::filesystem;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

class FreezeTest : public testing::Test {
protected:
    FreezeTest() : profiler_(options()) {}

    glue::ProfilerOptions options() {
        glue::ProfilerOptions options;
        options.enabled = true;
        // The profiler reads time through this closure, which holds the fixture's address; setting
        // now_ is all it takes to move time.
        options.now_ms = [this] { return now_.load(); };
        return options;
    }

    // Declared before the profiler, so the clock exists before the profiler that reads it and
    // outlives it. It is atomic because the watchdog's thread may read it while a test sets it.
    std::atomic<double> now_{0};
    glue::Profiler profiler_;
};

TEST_F(FreezeTest, ReportsOnlyAfterFourSecondsWithoutATaskAndTenSecondsApart) {
    std::vector<double> gaps;
    glue::FreezeWatchdog watchdog(profiler_, {[&](double gap) { gaps.push_back(gap); }, [] {}});
    struct Step {
        double now;
        bool gfx_task; // a graphics task arrives at this time instead of a check
        bool reports;
    };
    // The clock may step backwards, as it does from 12000 to 1000. At 12000 both time limits have
    // passed, so only the missing task holds the report back. Both limits are strict: a gap of
    // 5000 - 1000 = 4000 is not enough, and neither is 20001 - 10001 = 10000 since the last
    // report. At 24000 the task at 20500 has cut the gap to 3500.
    const Step steps[] = {
        {12000, false, false},                        // no graphics task yet
        {1000, true, false},   {5000, false, false},  // exactly 4 s: not yet
        {5001, false, false},                         // frozen, but the process is not 10 s old
        {10001, false, true},  {15000, false, false}, // too soon after the last report
        {20001, false, false}, {20002, false, true},  {20500, true, false}, {24000, false, false},
    };
    for (const Step& step : steps) {
        now_ = step.now;
        if (step.gfx_task) {
            profiler_.frame_check();
        } else {
            EXPECT_EQ(watchdog.tick(), step.reports) << step.now;
        }
    }
    // Gaps count from the last graphics task and not from the last report: 10001 - 1000 and 20002
    // - 1000.
    EXPECT_EQ(gaps, (std::vector<double>{9001, 19002}));
}

// What a freeze leaves behind: the game threads' state, then one copy of guest memory at the
// name the log file implies.
class FreezeReportTest : public FreezeTest {
protected:
    void SetUp() override {
        log_ = (folder_ / "game.log").string();
        log_variable_.set(log_.c_str());
        glue::set_renderer_step_reader([] { return "pipeline wait"; });
    }
    void TearDown() override {
        // The reader is a program-wide setting, so it is taken back here and later tests do not
        // inherit it.
        glue::set_renderer_step_reader(nullptr);
    }

    std::uint8_t* rdram() { return rdram_.data(); }
    // Writes a thread record straight into the guest memory buffer and registers its address with
    // the profiler, which is how a report finds it. A queue of 0 means the thread waits on
    // nothing.
    void add_thread(std::uint32_t address, std::int32_t id, std::int32_t priority, std::uint32_t queue) {
        auto& thread = thalvix::guest_struct<OSThread>(rdram(), address);
        thread.id = id;
        thread.priority = priority;
        thread.receive_queue = queue;
        profiler_.register_game_thread(rdram(), address);
    }

    platform::testing::ScratchFolder folder_{"freeze_report"};
    std::string log_;
    test_support::ScopedEnvironment log_variable_{"QX_LOG", nullptr};
    std::vector<std::uint8_t> rdram_ = std::vector<std::uint8_t>(glue::kFreezeRdramBytes);
};

TEST_F(FreezeReportTest, ListsTheGameThreadsAndSavesGuestMemoryOnce) {
    thalvix::guest_struct<OSMesgQueue>(rdram(), 0x80150000).validCount = 2;
    add_thread(0x80120000, 3, 10, 0x80150000);
    add_thread(0x80120100, 5, 127, 0); // blocked on nothing
    for (std::size_t i = 0; i < rdram_.size(); i += 4096) {
        // Marks each 4096-byte page with the low byte of its page number, so a copy with pages
        // lost or shifted would not compare equal to the original.
        rdram_[i] = static_cast<std::uint8_t>(i >> 12);
    }
    int host_dumps = 0;
    glue::FreezeWatchdog watchdog(
        profiler_, {[this](double gap) { glue::report_freeze(profiler_, gap); }, [&host_dumps] { ++host_dumps; }});
    now_ = 1000;
    profiler_.frame_check();

    // 11000 - 1000 gives the 10000 ms in the expected text, and the clock is past the ten-second
    // mark that a first report needs.
    now_ = 11000;
    CaptureStderr();
    ASSERT_TRUE(watchdog.tick());
    const std::string expected_threads = "[prof]   thread 3 @80120000 pri 10 blocked on mq 80150000 (count 2)\n"
                                         "[prof]   thread 5 @80120100 pri 127 blocked on mq 00000000 (count 0)\n";
    const fs::path file = log_ + ".rdram.bin";
    EXPECT_EQ(GetCapturedStderr(),
              "[prof] FREEZE? no gfx task for 10000 ms. Renderer last finished step: pipeline wait. Game threads:\n" +
                  expected_threads + "[prof] game memory saved to " + file.string() + "\n");
    EXPECT_EQ(host_dumps, 1);
    ASSERT_EQ(fs::file_size(file), glue::kFreezeRdramBytes);
    {
        // Closed before the file is removed (Windows removes no file that is open).
        std::ifstream in(file, std::ios::binary);
        const std::vector<std::uint8_t> saved((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_TRUE(saved == rdram_);
    }

    // The next freeze lists the threads again but leaves the file alone.
    fs::remove(file);
    // One millisecond more than ten seconds after the report at 11000, the earliest moment a
    // second one is due.
    now_ = 21001;
    CaptureStderr();
    ASSERT_TRUE(watchdog.tick());
    EXPECT_EQ(GetCapturedStderr(),
              "[prof] FREEZE? no gfx task for 20001 ms. Renderer last finished step: pipeline wait. Game threads:\n" +
                  expected_threads);
    EXPECT_FALSE(fs::exists(file));
    // The limit of one copy applies to the guest memory file alone; the host dump callback runs
    // with each report.
    EXPECT_EQ(host_dumps, 2);
}

TEST_F(FreezeReportTest, AFileThatCannotBeWrittenIsNotTriedAgain) {
    // Replaces the path from SetUp with one in a folder that does not exist yet, so the first
    // report cannot open its file.
    log_variable_.set((folder_ / "missing" / "game.log").string().c_str());
    add_thread(0x80120000, 1, 20, 0);
    CaptureStderr();
    glue::report_freeze(profiler_, 4500);
    // With the folder in place a second attempt would succeed, so a missing file afterwards shows
    // that none was made.
    fs::create_directories(folder_ / "missing");
    glue::report_freeze(profiler_, 4500);
    const std::string output = GetCapturedStderr();
    EXPECT_EQ(output.find("saved"), std::string::npos) << output;
    EXPECT_FALSE(fs::exists(folder_ / "missing" / "game.log.rdram.bin"));
}

TEST(FreezeRdramPath, FollowsTheLogFile) {
    test_support::ScopedEnvironment log("QX_LOG", nullptr);
    EXPECT_EQ(glue::freeze_rdram_path(), fs::path("freeze_rdram.bin"));
    // The suffix is added to the whole name, so ".log" stays and the space is kept.
    log.set("/tmp/run 1.log");
    EXPECT_EQ(glue::freeze_rdram_path(), fs::path("/tmp/run 1.log.rdram.bin"));
}

// The watchdog's thread reports while running and is gone once stopped: nothing of it can
// touch guest memory after the window is released.
TEST_F(FreezeTest, StoppedWatchdogThreadNoLongerReports) {
    std::atomic<int> reports{0};
    glue::FreezeWatchdog watchdog(profiler_, {[&](double) { ++reports; }, [] {}}, std::chrono::milliseconds(1));
    now_ = 1000;
    profiler_.frame_check();
    now_ = 20000;
    watchdog.start();
    // The gap is 19000 ms, so the thread reports at its first check. The clock then stands still,
    // which rules out a second report before stop.
    while (reports == 0) {
        std::this_thread::yield();
    }
    watchdog.stop();
    const int after_stop = reports;
    now_ = 40000; // due for another report
    // At one check per millisecond, a thread still running would have many chances in 20 ms to
    // report the gap of 39000.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(reports, after_stop);
    watchdog.start(); // a stopped watchdog stays stopped
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(reports, after_stop);
}

} // namespace
