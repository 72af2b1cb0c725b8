/*
 * Exercises guest message queues on two levels. The MessageRing tests call the insert and remove
 * cores directly with blocking off, which needs only guest memory, and check the ring's indices,
 * order and limits. The remaining tests run console threads in a ConsoleHarness and use the send,
 * jam and receive calls, where a thread may block and the event log shows who got the turn. Each
 * log depends on the thread priorities chosen in the test.
 */
#include "thalvix/message_queue.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console_harness.h"
#include "thalvix/scheduler.h"
#include "thalvix/threads.h"

namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using thalvix_test::ConsoleHarness;

// The ring itself, driven through the cores without blocking (no console thread needed).
class MessageRing : public ::testing::Test {
protected:
    void SetUp() override { rdram_ = platform::RdramReservation::create(); }
    std::uint8_t* rdram() { return rdram_.rdram(); }
    OSMesgQueue& q() { return thalvix::guest_struct<OSMesgQueue>(rdram(), kQueue); }
    // Reads the ring's storage directly, four bytes to a message, whatever the queue's first index
    // and count say.
    std::uint32_t slot(int i) { return plixo::mem_u32(rdram(), ConsoleHarness::ring(0) + 4u * i); }
    // The last argument turns blocking off: a full ring makes this return false, and no console
    // thread has to exist to wait.
    bool send(std::uint32_t m, bool jam = false) { return thalvix::mesg_queue_insert(rdram(), kQueue, m, jam, false); }
    // Empties the queue from the front; each message passes through the same guest word, which is
    // read before the next removal overwrites it.
    std::vector<std::uint32_t> take_all() {
        std::vector<std::uint32_t> out;
        while (thalvix::mesg_queue_remove(rdram(), kQueue, ConsoleHarness::word(0), false)) {
            out.push_back(plixo::mem_u32(rdram(), ConsoleHarness::word(0)));
        }
        return out;
    }

    static constexpr std::uint32_t kQueue = ConsoleHarness::queue(0);
    platform::RdramReservation rdram_;
};

TEST_F(MessageRing, CreateSetsAnEmptyRing) {
    // Fills the structure with 0xAB so that a field that creation failed to set would not pass as
    // zero by luck.
    std::memset(&q(), 0xAB, sizeof(OSMesgQueue));
    thalvix::create_mesg_queue(rdram(), kQueue, ConsoleHarness::ring(0), 8);
    EXPECT_EQ(q().receive_blocked, 0u);
    EXPECT_EQ(q().send_blocked, 0u);
    EXPECT_EQ(q().validCount, 0);
    EXPECT_EQ(q().first, 0);
    EXPECT_EQ(q().msgCount, 8);
    EXPECT_EQ(q().msg, ConsoleHarness::ring(0));
}

TEST_F(MessageRing, JamAtIndexZeroGoesToTheLastSlot) {
    thalvix::create_mesg_queue(rdram(), kQueue, ConsoleHarness::ring(0), 8);
    ASSERT_TRUE(send(0x11, true));
    // Jamming steps first back by one, from 0 round to 7 in a ring of 8, and the message goes
    // there. The plain send then lands at (7 + 1) mod 8 = 0, and the second jam steps back to 6.
    EXPECT_EQ(q().first, 7);
    EXPECT_EQ(slot(7), 0x11u);
    ASSERT_TRUE(send(0x22));
    EXPECT_EQ(slot(0), 0x22u);
    ASSERT_TRUE(send(0x33, true));
    EXPECT_EQ(q().first, 6);
    EXPECT_THAT(take_all(), ElementsAre(0x33u, 0x11u, 0x22u));
}

TEST_F(MessageRing, FullQueueRefusesAndWrapsAround) {
    thalvix::create_mesg_queue(rdram(), kQueue, ConsoleHarness::ring(0), 3);
    std::vector<std::uint32_t> received;
    std::uint32_t next = 1;
    // Fill, drain two, fill again: the writes wrap past the end of the ring.
    for (int round = 0; round < 4; round++) {
        // The refused send does not advance next, so the same number is tried again in the next
        // round and none is skipped.
        while (send(next)) {
            next++;
        }
        EXPECT_EQ(q().validCount, 3);
        for (int i = 0; i < 2; i++) {
            ASSERT_TRUE(thalvix::mesg_queue_remove(rdram(), kQueue, ConsoleHarness::word(0), false));
            received.push_back(plixo::mem_u32(rdram(), ConsoleHarness::word(0)));
        }
    }
    // Eight of the nine messages were taken in the rounds; this collects the last, 9, and leaves
    // the ring empty.
    for (std::uint32_t m : take_all()) {
        received.push_back(m);
    }
    std::vector<std::uint32_t> expected;
    for (std::uint32_t m = 1; m < next; m++) {
        expected.push_back(m);
    }
    EXPECT_THAT(received, ElementsAreArray(expected));
    EXPECT_EQ(next, 10u); // 3 + 2 + 2 + 2 went in
    EXPECT_FALSE(thalvix::mesg_queue_remove(rdram(), kQueue, ConsoleHarness::word(0), false));
    // A full ring refuses a jam as well.
    for (int i = 0; i < 3; i++) {
        send(i);
    }
    EXPECT_FALSE(send(99, true));
}

TEST_F(MessageRing, NullMessageAddressDiscards) {
    thalvix::create_mesg_queue(rdram(), kQueue, ConsoleHarness::ring(0), 2);
    plixo::mem_u32(rdram(), ConsoleHarness::word(0)) = 0xDEAD;
    send(1);
    send(2);
    // Address 0 means the message is not written anywhere, but the ring still moves on: first goes
    // from 0 to 1 and the count from 2 to 1.
    ASSERT_TRUE(thalvix::mesg_queue_remove(rdram(), kQueue, 0, false));
    EXPECT_EQ(q().validCount, 1);
    EXPECT_EQ(q().first, 1);
    EXPECT_EQ(plixo::mem_u32(rdram(), ConsoleHarness::word(0)), 0xDEADu);
    EXPECT_THAT(take_all(), ElementsAre(2u));
}

class MessageQueue : public ::testing::Test {
protected:
    ConsoleHarness h;
    std::uint8_t* rdram() { return h.rdram(); }
    std::uint32_t t(int i) { return ConsoleHarness::thread(i); }

    void run(std::uint32_t first, std::int32_t priority) { ASSERT_TRUE(h.run_under_idle(first, priority)); }
};

TEST_F(MessageQueue, SendAndReceiveResultsWithoutBlocking) {
    const auto main = h.entry([&](std::uint64_t) {
        h.create_queue(0, 1);
        // The queue holds one message, so a second send or jam is refused with -1 and 5 stays in
        // place. The blocking calls further down find room or a message at once and never wait.
        EXPECT_EQ(thalvix::recv_mesg(rdram(), h.queue(0), h.word(0), thalvix::kMesgNoBlock), -1);
        EXPECT_EQ(thalvix::send_mesg(rdram(), h.queue(0), 5, thalvix::kMesgNoBlock), 0);
        EXPECT_EQ(thalvix::send_mesg(rdram(), h.queue(0), 6, thalvix::kMesgNoBlock), -1);
        EXPECT_EQ(thalvix::jam_mesg(rdram(), h.queue(0), 7, thalvix::kMesgNoBlock), -1);
        EXPECT_EQ(thalvix::recv_mesg(rdram(), h.queue(0), h.word(0), thalvix::kMesgNoBlock), 0);
        EXPECT_EQ(h.guest_word(0), 5u);
        EXPECT_EQ(thalvix::jam_mesg(rdram(), h.queue(0), 8, thalvix::kMesgBlock), 0);
        EXPECT_EQ(thalvix::recv_mesg(rdram(), h.queue(0), h.word(0), thalvix::kMesgBlock), 0);
        EXPECT_EQ(h.guest_word(0), 8u);
        h.log("done");
    });
    run(main, 10);
    EXPECT_THAT(h.events(), ElementsAre("done"));
}

// A receiver blocks on an empty queue, then a sender of lower (or equal) priority sends.
struct WakeCase {
    std::int32_t receiver_priority;
    std::int32_t sender_priority;
    std::vector<std::string> expected;
};

TEST(MessageQueueWake, BlockingReceiveIsWokenBySendAndRunsIfItOutranksTheSender) {
    // A woken receiver at 10 takes the turn inside the send of a sender at 5. At 5 against 5 the
    // sender keeps it and the receiver runs after the sender has ended.
    const WakeCase cases[] = {
        {10, 5, {"receiver waits", "sender sends", "receiver got 9", "sender after send"}},
        {5, 5, {"receiver waits", "sender sends", "sender after send", "receiver got 9"}},
    };
    for (const auto& c : cases) {
        ConsoleHarness local;
        const auto receiver = local.entry([&](std::uint64_t) {
            local.log("receiver waits");
            EXPECT_EQ(thalvix::recv_mesg(local.rdram(), local.queue(0), local.word(0), thalvix::kMesgBlock), 0);
            // The field names the queue only while the thread is blocked in a receive; the sender
            // sees it set below, and here it is back to 0.
            EXPECT_EQ(local.os_thread(2).receive_queue, 0u);
            local.log("receiver got " + std::to_string(local.guest_word(0)));
        });
        const auto sender = local.entry([&](std::uint64_t) {
            EXPECT_EQ(local.os_thread(2).receive_queue, local.queue(0));
            local.log("sender sends");
            thalvix::send_mesg(local.rdram(), local.queue(0), 9, thalvix::kMesgNoBlock);
            local.log("sender after send");
        });
        const auto idle = local.entry([&](std::uint64_t) {
            local.create_queue(0, 2);
            local.create(2, 2, receiver, c.receiver_priority);
            thalvix::start_thread(local.rdram(), local.thread(2)); // runs and blocks
            local.create(3, 3, sender, c.sender_priority);
            thalvix::start_thread(local.rdram(), local.thread(3));
            // Idle has priority 0, so it gets here only after both threads have ended and their
            // log is complete.
            local.finish();
        });
        local.boot([&] {
            local.create(0, 0, idle, 0);
            thalvix::start_thread(local.rdram(), local.thread(0));
        });
        ASSERT_TRUE(local.wait_finished());
        EXPECT_THAT(local.events(), ElementsAreArray(c.expected))
            << "receiver " << c.receiver_priority << ", sender " << c.sender_priority;
    }
}

TEST_F(MessageQueue, OneSendWakesExactlyOneReceiver) {
    // kFirst is 2 and kSecond 3: the number serves as thread index, as entry argument and as the
    // index of the guest word received into, hence "receiver 3" in the log.
    enum { kIdle, kMain, kFirst, kSecond };
    const auto receiver = h.entry([&](std::uint64_t arg) {
        thalvix::recv_mesg(rdram(), h.queue(0), h.word(static_cast<int>(arg)), thalvix::kMesgBlock);
        h.log("receiver " + std::to_string(arg) + " got " + std::to_string(h.guest_word(static_cast<int>(arg))));
    });
    const auto main = h.entry([&](std::uint64_t) {
        h.create_queue(0, 4);
        // Equal priorities: the one that blocked last is first in the list.
        h.create(kFirst, 2, receiver, 20, kFirst);
        h.create(kSecond, 3, receiver, 20, kSecond);
        thalvix::start_thread(rdram(), t(kFirst));
        thalvix::start_thread(rdram(), t(kSecond));
        EXPECT_THAT(h.walk(h.queue(0)), ElementsAre(kSecond, kFirst));
        // kSecond heads the list and outranks main, 20 against 10, so it takes 100 and ends before
        // the send returns; kFirst stays blocked.
        thalvix::send_mesg(rdram(), h.queue(0), 100, thalvix::kMesgNoBlock);
        EXPECT_THAT(h.walk(h.queue(0)), ElementsAre(kFirst));
        h.log("main after first send");
        // A higher priority goes first whatever the order of blocking.
        thalvix::set_thread_priority(rdram(), t(kFirst), 15);
        h.create(kSecond, 4, receiver, 18, kSecond);
        thalvix::start_thread(rdram(), t(kSecond));
        EXPECT_THAT(h.walk(h.queue(0)), ElementsAre(kSecond, kFirst));
        thalvix::send_mesg(rdram(), h.queue(0), 200, thalvix::kMesgNoBlock);
        thalvix::send_mesg(rdram(), h.queue(0), 300, thalvix::kMesgNoBlock);
        h.log("main done");
    });
    run(main, 10);
    EXPECT_THAT(h.events(), ElementsAre("receiver 3 got 100", "main after first send", "receiver 3 got 200",
                                        "receiver 2 got 300", "main done"));
}

TEST_F(MessageQueue, BlockingSendOnAFullQueueWaitsForAReceive) {
    enum { kIdle, kMain, kSender };
    const auto sender = h.entry([&](std::uint64_t) {
        h.log("sender blocks");
        // Main's first receive frees the slot, and this thread, at 20 against 10, runs before main
        // can log. It stores 2 and then blocks again in the jam, because 2 fills the ring.
        EXPECT_EQ(thalvix::send_mesg(rdram(), h.queue(0), 2, thalvix::kMesgBlock), 0);
        h.log("sender sent");
        EXPECT_EQ(thalvix::jam_mesg(rdram(), h.queue(0), 3, thalvix::kMesgBlock), 0);
        h.log("sender jammed");
    });
    const auto main = h.entry([&](std::uint64_t) {
        h.create_queue(0, 1);
        thalvix::send_mesg(rdram(), h.queue(0), 1, thalvix::kMesgNoBlock);
        h.create(kSender, 2, sender, 20);
        thalvix::start_thread(rdram(), t(kSender));
        // Blocked senders have their own list, headed 4 bytes into the queue; the list at offset 0
        // is for receivers.
        EXPECT_THAT(h.walk(h.queue(0) + 4), ElementsAre(kSender));
        for (int i = 0; i < 3; i++) {
            thalvix::recv_mesg(rdram(), h.queue(0), h.word(0), thalvix::kMesgBlock);
            h.log("main got " + std::to_string(h.guest_word(0)));
        }
    });
    run(main, 10);
    EXPECT_THAT(h.events(),
                ElementsAre("sender blocks", "sender sent", "main got 1", "sender jammed", "main got 2", "main got 3"));
}

} // namespace
