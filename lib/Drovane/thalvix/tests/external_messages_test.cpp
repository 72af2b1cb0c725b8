/*
 * Checks how messages from host threads reach guest queues. A post from outside only records the
 * message; a console thread that holds the turn delivers the records later, on a receive or in one
 * of the idle calls. The tests follow records through that path: their order, what a full target
 * does to plain messages and to events, and how a paused idle thread gives way to the receiver
 * that a post wakes.
 */
#include "thalvix/external_messages.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "console_harness.h"
#include "thalvix/message_queue.h"
#include "thalvix/scheduler.h"
#include "thalvix/threads.h"

namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using thalvix_test::ConsoleHarness;
using thalvix_test::kGenerous;

class ExternalMessages : public ::testing::Test {
protected:
    ConsoleHarness h;
    std::uint8_t* rdram() { return h.rdram(); }

    // Runs `body` on a host thread that is not a game thread (a VI or timer thread, say).
    static void from_host_thread(const std::function<void()>& body) { std::thread(body).join(); }

    // A failed ASSERT leaves only this helper, not the test that called it, so the tests also look
    // for "done" in the log afterwards.
    void run(std::function<void(std::uint64_t)> main) { ASSERT_TRUE(h.run_under_idle(h.entry(std::move(main)), 10)); }
};

TEST_F(ExternalMessages, HostThreadSendIsDeliveredAtTheNextReceive) {
    run([&](std::uint64_t) {
        h.create_queue(0, 4);
        from_host_thread([&] {
            EXPECT_FALSE(thalvix::is_game_thread());
            EXPECT_EQ(thalvix::send_mesg(rdram(), h.queue(0), 1, thalvix::kMesgBlock), 0);
            EXPECT_EQ(thalvix::send_mesg(rdram(), h.queue(0), 2, thalvix::kMesgNoBlock), 0);
            EXPECT_EQ(thalvix::jam_mesg(rdram(), h.queue(0), 3, thalvix::kMesgNoBlock), 0);
        });
        // Nothing touched the guest queue yet.
        EXPECT_EQ(h.mesg_queue(0).validCount, 0);
        std::vector<std::uint32_t> got;
        while (thalvix::recv_mesg(rdram(), h.queue(0), h.word(0), thalvix::kMesgNoBlock) == 0) {
            got.push_back(h.guest_word(0));
        }
        // Records are delivered in posting order before the first removal: 1 and 2 are appended,
        // then 3 is jammed in front of them, giving 3, 1, 2.
        EXPECT_THAT(got, ElementsAre(3u, 1u, 2u));
        h.log("done");
    });
    EXPECT_THAT(h.events(), ElementsAre("done"));
}

TEST_F(ExternalMessages, FullTargetDropsPlainMessagesButKeepsEveryEvent) {
    run([&](std::uint64_t) {
        h.create_queue(0, 1);
        // Sent by a console thread, this goes straight into the ring and takes its only slot
        // before the host thread posts.
        thalvix::send_mesg(rdram(), h.queue(0), 1000, thalvix::kMesgNoBlock);
        from_host_thread([&] {
            thalvix::send_mesg(rdram(), h.queue(0), 999, thalvix::kMesgNoBlock); // lost at delivery
            for (std::uint32_t event = 1; event <= 20; event++) {
                thalvix::post_event_message(h.queue(0), event);
            }
        });
        std::vector<std::uint32_t> got;
        // The first call meets a full ring, so 999 is lost, and then removes 1000; after that each
        // removal frees the slot for one more event, and the others keep their order while they
        // wait.
        while (thalvix::recv_mesg(rdram(), h.queue(0), h.word(0), thalvix::kMesgNoBlock) == 0) {
            got.push_back(h.guest_word(0));
        }
        std::vector<std::uint32_t> expected{1000};
        for (std::uint32_t event = 1; event <= 20; event++) {
            expected.push_back(event);
        }
        EXPECT_THAT(got, ElementsAreArray(expected));
        h.log("done");
    });
    EXPECT_THAT(h.events(), ElementsAre("done"));
}

TEST_F(ExternalMessages, PauseSelfWakesOnAHostPostAndHandsOverToTheWokenThread) {
    thalvix::LightweightSemaphore idling;
    const auto receiver = h.entry([&](std::uint64_t) {
        h.log("receiver waits");
        thalvix::recv_mesg(rdram(), h.queue(0), h.word(0), thalvix::kMesgBlock);
        h.log("receiver got " + std::to_string(h.guest_word(0)));
        h.finish();
    });
    const auto idle = h.entry([&](std::uint64_t) {
        h.create_queue(0, 2);
        h.create(1, 1, receiver, 10);
        thalvix::start_thread(rdram(), h.thread(1));
        h.log("idle pauses");
        // Signalled before the pause, so the host's post may arrive before or during pause_self;
        // it has to be noticed in both cases.
        idling.signal();
        pause_self(rdram());
    });
    h.boot([&] {
        h.create(0, 0, idle, 0);
        thalvix::start_thread(rdram(), h.thread(0));
    });
    ASSERT_TRUE(idling.wait_for(kGenerous));
    thalvix::post_external_message(h.queue(0), 5, false);
    ASSERT_TRUE(h.wait_finished());
    EXPECT_THAT(h.events(), ElementsAre("receiver waits", "idle pauses", "receiver got 5"));
}

TEST_F(ExternalMessages, IdleStepsDeliverOneRecordOrGiveUp) {
    run([&](std::uint64_t) {
        h.create_queue(0, 1);
        thalvix::wait_external_message_for(rdram(), 1); // nothing posted: gives up
        thalvix::yield_briefly(rdram());
        EXPECT_EQ(h.mesg_queue(0).validCount, 0);

        from_host_thread([&] {
            thalvix::post_external_message(h.queue(0), 7, false);
            thalvix::post_event_message(h.queue(0), 8);
        });
        // Takes just the first record: 7 fills the only slot while 8 stays posted.
        thalvix::pause_once(rdram());
        EXPECT_EQ(h.mesg_queue(0).validCount, 1);
        // The event finds the queue full and is posted again rather than dropped.
        thalvix::wait_external_message(rdram());
        EXPECT_EQ(h.mesg_queue(0).validCount, 1);
        thalvix::recv_mesg(rdram(), h.queue(0), h.word(0), thalvix::kMesgNoBlock);
        EXPECT_EQ(h.guest_word(0), 7u);
        // With 7 gone there is room for 8; the long limit is only an upper bound.
        thalvix::wait_external_message_for(rdram(), static_cast<std::uint32_t>(kGenerous.count() * 1000));
        thalvix::recv_mesg(rdram(), h.queue(0), h.word(0), thalvix::kMesgNoBlock);
        EXPECT_EQ(h.guest_word(0), 8u);
        h.log("done");
    });
    EXPECT_THAT(h.events(), ElementsAre("done"));
}

} // namespace
