#include "thalvix/callbacks.h"
#include "thalvix/error.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<std::string> shown;
void record_error(const char* text) {
    shown.emplace_back(text);
}
std::uint32_t fifty_frames() {
    return 50;
}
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
    EXPECT_EQ(shown, std::vector<std::string>{"Invalid version string: 0.x"});
}

TEST_F(CallbackTables, ReportErrorWithoutCallbackStillWritesTheLine) {
    ::testing::internal::CaptureStderr();
    thalvix::report_error("no callback here");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "no callback here\n");
    EXPECT_TRUE(shown.empty());
}

TEST(WindowHandle, EmptyHandleIsNullWindowAndAllOnesThread) {
    constexpr auto h = thalvix::WindowHandle::empty();
    static_assert(h.is_empty());
    EXPECT_EQ(h.window, nullptr);
    EXPECT_EQ(h.thread_id, 0xFFFFFFFFu);
    int native = 0;
    EXPECT_FALSE((thalvix::WindowHandle{&native, 0xFFFFFFFFu}).is_empty());
    EXPECT_FALSE((thalvix::WindowHandle{nullptr, 7}).is_empty());
}

} // namespace
