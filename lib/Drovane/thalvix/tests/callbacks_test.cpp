/*
 * Tests how callback tables are installed and the ways an error is reported through them: at once,
 * in the background, or collected for the end. Each way differs in when the text reaches stderr,
 * whether show_error is called and how repeats are treated. The callbacks record into variables of
 * this file, and the fixture empties the tables after each test. The last test covers the empty
 * window handle.
 */
#include "thalvix/callbacks.h"
#include "thalvix/error.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

std::vector<std::string> shown;
void record_error(const char* text) {
    shown.emplace_back(text);
}
std::uint32_t fifty_frames() {
    return 50;
}
// Goes into the gfx table as a trap: a call from the library fails the running test.
void* gfx_init_fails_test() {
    ADD_FAILURE() << "the gfx table must never be used by the OS services";
    return nullptr;
}

class CallbackTables : public ::testing::Test {
protected:
    void TearDown() override {
        thalvix::set_callback_tables({}, {}, {}, {}, {}, {}, {}, {});
        shown.clear();
    }
};

TEST_F(CallbackTables, InstalledTablesAreCopiesAndTheGfxTableIsIgnored) {
    thalvix::AudioCallbacks audio;
    audio.queued_frames = fifty_frames;
    thalvix::ErrorCallbacks error{record_error};
    thalvix::GfxCallbacks gfx{gfx_init_fails_test, nullptr, nullptr};
    // Tables passed as {} have null callbacks, which the input and rsp checks below rely on.
    thalvix::set_callback_tables({}, {}, audio, {}, gfx, {}, error, {});

    audio.queued_frames = nullptr; // the library keeps its own copy
    const auto& installed = thalvix::installed_callbacks();
    ASSERT_NE(installed.audio.queued_frames, nullptr);
    EXPECT_EQ(installed.audio.queued_frames(), 50u);
    EXPECT_EQ(installed.error.show_error, &record_error);
    EXPECT_EQ(installed.input.read_pad, nullptr);
    EXPECT_EQ(installed.rsp.run_rsp_task, nullptr);
}

TEST_F(CallbackTables, ReportErrorWritesTheLineAndShowsIt) {
    thalvix::set_callback_tables({}, {}, {}, {}, {}, {}, {record_error}, {});
    ::testing::internal::CaptureStderr();
    thalvix::report_error("Invalid version string: 0.x");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Invalid version string: 0.x\n");
    // The newline belongs to the stderr line alone; the callback gets the bare text.
    EXPECT_EQ(shown, std::vector<std::string>{"Invalid version string: 0.x"});
}

TEST_F(CallbackTables, ReportErrorWithoutCallbackStillWritesTheLine) {
    ::testing::internal::CaptureStderr();
    thalvix::report_error("no callback here");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "no callback here\n");
    EXPECT_TRUE(shown.empty());
}

// A box the player has not closed yet: each shown text waits until the test lets it go.
std::mutex box_mutex;
// Written on the box's thread and read by the test, so box_mutex guards it.
std::vector<std::string> box_texts;
std::atomic<bool> box_may_close{false};
// Records the text before waiting, so the test can tell that the box is open. The lock ends before
// the wait; held longer, it would block box_texts_now until the box closed.
void waiting_box(const char* text) {
    {
        std::lock_guard lock(box_mutex);
        box_texts.emplace_back(text);
    }
    while (!box_may_close.load()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}
std::vector<std::string> box_texts_now() {
    std::lock_guard lock(box_mutex);
    return box_texts;
}

// Told in the background: the line at once, the box on a thread of its own, the caller goes on
// while it is open. Texts are shown in order, one at a time; one that already waits is not
// queued again, while the one being shown may come again after it.
TEST_F(CallbackTables, ReportErrorInBackgroundShowsTheBoxWithoutWaitingForIt) {
    box_may_close.store(false);
    thalvix::set_callback_tables({}, {}, {}, {}, {}, {}, {waiting_box}, {});
    ::testing::internal::CaptureStderr();
    thalvix::report_error_in_background("first");
    // One deadline serves both waiting loops, so a box that never opens or never finishes fails
    // the test instead of hanging it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // "first" must be on show before more is reported. If it were still waiting, the later "first"
    // would count as a repeat and be dropped.
    while (box_texts_now().empty() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(box_texts_now(), std::vector<std::string>{"first"});
    thalvix::report_error_in_background("second");
    thalvix::report_error_in_background("second");
    thalvix::report_error_in_background("first");
    // Four calls give four lines: dropping the repeated "second" affects the box, not stderr.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "first\nsecond\nsecond\nfirst\n");
    EXPECT_TRUE(thalvix::background_error_pending());
    EXPECT_EQ(box_texts_now(), std::vector<std::string>{"first"});

    // Stays true, so the boxes still queued close as soon as they have recorded their text.
    box_may_close.store(true);
    while (thalvix::background_error_pending() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_FALSE(thalvix::background_error_pending());
    // "second" was queued once despite two calls, while "first" came back because its earlier box
    // was already open.
    EXPECT_EQ(box_texts_now(), (std::vector<std::string>{"first", "second", "first"}));
    std::lock_guard lock(box_mutex);
    box_texts.clear();
}

// Kept for the end's last box: each text once, in the order they came, then forgotten.
TEST_F(CallbackTables, ReportErrorAtEndKeepsEachTextOnce) {
    (void)thalvix::take_errors_at_end();
    thalvix::set_callback_tables({}, {}, {}, {}, {}, {}, {record_error}, {});
    ::testing::internal::CaptureStderr();
    thalvix::report_error_at_end("saves");
    thalvix::report_error_at_end("settings");
    thalvix::report_error_at_end("saves");
    // Here a repeat writes no second line, unlike a background report.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "saves\nsettings\n");
    // The callback is installed but not called; the text is handed over by take_errors_at_end
    // instead.
    EXPECT_TRUE(shown.empty());
    // Texts are joined by a blank line. Taking them empties the list, so the second call returns
    // nothing.
    EXPECT_EQ(thalvix::take_errors_at_end(), "saves\n\nsettings");
    EXPECT_EQ(thalvix::take_errors_at_end(), "");
}

TEST(WindowHandle, EmptyHandleIsNullWindowAndAllOnesThread) {
    constexpr auto h = thalvix::WindowHandle::empty();
    static_assert(h.is_empty());
    EXPECT_EQ(h.window, nullptr);
    EXPECT_EQ(h.thread_id, 0xFFFFFFFFu);
    int native = 0;
    // Both parts must hold their empty value: a real window with the all-ones thread id, or a null
    // window with a real id, is not empty.
    EXPECT_FALSE((thalvix::WindowHandle{&native, 0xFFFFFFFFu}).is_empty());
    EXPECT_FALSE((thalvix::WindowHandle{nullptr, 7}).is_empty());
}

} // namespace
