/*
 * Checks how a process ends through fatal_exit and exit_after_flushes, and how
 * create_render_context acts with and without its callback. Each ending runs as a death test in a
 * child process, so the flushes, timeouts and statics set up inside its statement never reach the
 * parent or a later test. The child's exit status and its stderr text are checked together. The
 * callback tables are shared by the whole process, so the render context tests install the tables
 * they need first, and the creation test puts empty ones back.
 */
#include "thalvix/callbacks.h"
#include "thalvix/error.h"
#include "thalvix/renderer_context.h"
#include "thalvix/testing/null_renderer.h"

#include "test_support/exact_output.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>

namespace {

using namespace std::chrono_literals;

using test_support::exactly;

class FatalExit : public ::testing::Test {
protected:
    // In this style GoogleTest starts the test binary again for the child instead of continuing in
    // a bare fork, where other threads would be gone but their locks could stay held. Flags are
    // restored after each test, so this is set every time.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(FatalExit, PrintsTheExactLineAndExitsWithTheStatus) {
    EXPECT_EXIT(thalvix::fatal_exit("lib/Drovane/thalvix/src/events", 291, "task_thread_func", 1),
                ::testing::ExitedWithCode(1),
                exactly("Exiting with exit status '1'. Function task_thread_func, at file "
                        "lib/Drovane/thalvix/src/events:291\n"));
    // Other values for every argument show that nothing in the line is fixed: 42 is both printed
    // and returned, and 7 follows the file name.
    EXPECT_EXIT(thalvix::fatal_exit("a.cpp", 7, "f", 42), ::testing::ExitedWithCode(42),
                exactly("Exiting with exit status '42'. Function f, at file a.cpp:7\n"));
}

TEST_F(FatalExit, RunsNoStaticDestructors) {
    struct LoudOnDestruction {
        // Writes to the stream the test compares, so a destructor run on exit would show up as
        // extra text.
        ~LoudOnDestruction() { std::fputs("destructor ran\n", stderr); }
    };
    EXPECT_EXIT(
        {
            static LoudOnDestruction loud;
            (void)loud;
            thalvix::fatal_exit("x", 1, "y", 3);
        },
        ::testing::ExitedWithCode(3), exactly("Exiting with exit status '3'. Function y, at file x:1\n"));
}

TEST_F(FatalExit, RunsPreExitFlushesFirst) {
    // The second flush is removed through the handle its registration returned, so only "saved"
    // may come before the exit line.
    EXPECT_EXIT(
        {
            thalvix::register_pre_exit_flush([] { std::fputs("saved\n", stderr); });
            const auto gone = thalvix::register_pre_exit_flush([] { std::fputs("unregistered\n", stderr); });
            thalvix::unregister_pre_exit_flush(gone);
            thalvix::fatal_exit("save", 2, "writer", 1);
        },
        ::testing::ExitedWithCode(1),
        exactly("saved\nExiting with exit status '1'. Function writer, at file save:2\n"));
}

TEST_F(FatalExit, AStuckFlushDoesNotKeepTheProcessAlive) {
    // The flush sleeps for 24 hours, so only the 50 ms limit can let the child reach status 5.
    EXPECT_EXIT(
        {
            thalvix::set_pre_exit_flush_timeout(50ms);
            thalvix::register_pre_exit_flush([] { std::this_thread::sleep_for(24h); });
            thalvix::fatal_exit("stuck", 3, "flush", 5);
        },
        ::testing::ExitedWithCode(5), exactly("Exiting with exit status '5'. Function flush, at file stuck:3\n"));
}

// The saves, the settings and the mods' settings each have a flush; one that cannot finish (a
// writer that does not come back) must not keep the others from their files.
TEST_F(FatalExit, AStuckFlushDoesNotHoldUpTheOthers) {
    EXPECT_EXIT(
        {
            thalvix::set_pre_exit_flush_timeout(20s);
            thalvix::register_pre_exit_flush([] { std::this_thread::sleep_for(24h); });
            // Ends the process itself: its status says it ran while the first one was stuck, long
            // before the timeout would have ended the wait.
            thalvix::register_pre_exit_flush([] {
                std::fputs("saved\n", stderr);
                // Skips the rest of fatal_exit as well, hence status 4 and no exit line. Run one
                // after the other, the flushes would give status 5 once the 20 s are over.
                std::_Exit(4);
            });
            thalvix::fatal_exit("stuck", 3, "flush", 5);
        },
        ::testing::ExitedWithCode(4), exactly("saved\n"));
}

TEST_F(FatalExit, AFlushThatFailsFatallyDoesNotChangeTheStatus) {
    // The inner line comes first because flushes run before the outer line is printed; its 7 is
    // printed, but the process still ends with 1.
    EXPECT_EXIT(
        {
            thalvix::set_pre_exit_flush_timeout(1000ms);
            thalvix::register_pre_exit_flush([] { thalvix::fatal_exit("inner", 9, "flush", 7); });
            thalvix::fatal_exit("outer", 1, "game", 1);
        },
        ::testing::ExitedWithCode(1),
        exactly("Exiting with exit status '7'. Function flush, at file inner:9\n"
                "Exiting with exit status '1'. Function game, at file outer:1\n"));
}

TEST_F(FatalExit, QuietExitStillFlushesAndPrintsNoExitLine) {
    EXPECT_EXIT(
        {
            thalvix::register_pre_exit_flush([] { std::fputs("saved\n", stderr); });
            thalvix::exit_after_flushes(6);
        },
        ::testing::ExitedWithCode(6), exactly("saved\n"));
}

TEST_F(FatalExit, MissingRenderCallbackIsFatal) {
    thalvix::set_callback_tables({}, {}, {}, {}, {}, {}, {}, {});
    EXPECT_EXIT(thalvix::renderer::create_render_context(nullptr, thalvix::WindowHandle::empty(), false),
                ::testing::ExitedWithCode(1),
                exactly("[Error] The mandatory render callback `create_render_context` was not registered\n"
                        "Exiting with exit status '1'. Function create_render_context, at file "
                        "lib/Drovane/thalvix/src/renderer_context:17\n"));
}

// The last argument picks the set-up status: false gives 0, a renderer that is ready, and true
// gives 4, one that is not.
std::unique_ptr<thalvix::renderer::RendererContext> make_null(std::uint8_t*, thalvix::WindowHandle, bool dev) {
    return std::make_unique<thalvix::testing::NullRenderer>(dev ? 4 : 0, thalvix::renderer::GraphicsApi::Vulkan);
}

TEST(RenderContext, CreationForwardsToTheCallback) {
    thalvix::renderer::RendererCallbacks renderer;
    renderer.create_render_context = make_null;
    thalvix::set_callback_tables({}, renderer, {}, {}, {}, {}, {}, {});
    auto ready = thalvix::renderer::create_render_context(nullptr, {}, false);
    ASSERT_NE(ready, nullptr);
    EXPECT_TRUE(ready->is_ready());
    EXPECT_EQ(ready->active_api(), thalvix::renderer::GraphicsApi::Vulkan);
    // A renderer that failed its set-up is still returned as an object, so a caller has to ask
    // is_ready().
    auto broken = thalvix::renderer::create_render_context(nullptr, {}, true);
    EXPECT_FALSE(broken->is_ready());
    EXPECT_EQ(broken->setup_status(), 4u);
    thalvix::set_callback_tables({}, {}, {}, {}, {}, {}, {}, {});
}

} // namespace
