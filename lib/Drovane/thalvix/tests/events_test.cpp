/*
 * Checks the table that maps a hardware event to a guest queue and a message: which events it
 * keeps, how an entry is emptied, and what a registration prints to stderr under QX_PROF. The
 * table outlives a single test, so the fixture resets it before and after each one.
 */
#include "thalvix/events.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "events_state.h"
#include "test_support/scoped_environment.h"

namespace {

class Events : public ::testing::Test {
protected:
    void SetUp() override { thalvix::detail::reset_event_targets(); }
    void TearDown() override { thalvix::detail::reset_event_targets(); }
};

TEST_F(Events, KeepsTheFourHardwareEventsAndIgnoresOthers) {
    for (std::uint32_t event = 0; event < 16; event++) {
        // Both values carry the event number, so an entry filed under the wrong event would show:
        // event 4 must read back as 0x80020004 and 0x104.
        thalvix::set_event_mesg(event, 0x80020000u + event, 0x100 + event);
    }
    for (std::uint32_t event = 0; event < 16; event++) {
        const thalvix::EventTarget target = thalvix::event_target(event);
        const bool kept = event == thalvix::kEventSp || event == thalvix::kEventSi || event == thalvix::kEventAi ||
                          event == thalvix::kEventDp;
        EXPECT_EQ(target.queue, kept ? 0x80020000u + event : 0) << "event " << event;
        EXPECT_EQ(target.message, kept ? 0x100 + event : 0) << "event " << event;
    }
}

TEST_F(Events, TargetsStartEmptyAndCanBeCleared) {
    EXPECT_EQ(thalvix::event_target(thalvix::kEventDp).queue, 0u);
    thalvix::set_event_mesg(thalvix::kEventDp, 0x80020000u, 9);
    // A registration with queue 0 replaces the earlier target, which leaves the event as empty as
    // after a reset.
    thalvix::set_event_mesg(thalvix::kEventDp, 0, 0);
    EXPECT_EQ(thalvix::event_target(thalvix::kEventDp).queue, 0u);
}

TEST_F(Events, RegistrationIsLoggedWithProfilingOn) {
    test_support::ScopedEnvironment profiling("QX_PROF", "1");
    ::testing::internal::CaptureStderr();
    thalvix::set_event_mesg(thalvix::kEventSp, 0x80020040u, 1);
    thalvix::set_event_mesg(14, 0x80020080u, 1); // logged, though not kept
    const std::string logged = ::testing::internal::GetCapturedStderr();
    // The same registration must now print nothing, so the setting cannot be remembered from the
    // first call.
    profiling.set(nullptr);
    EXPECT_EQ(logged, "[prof] osSetEventMesg event 4 -> mq 80020040\n"
                      "[prof] osSetEventMesg event 14 -> mq 80020080\n");

    ::testing::internal::CaptureStderr();
    thalvix::set_event_mesg(thalvix::kEventSp, 0x80020040u, 1);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

} // namespace
