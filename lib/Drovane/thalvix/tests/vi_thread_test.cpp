/*
 * Drives a ViTicker by hand and checks what a tick does: it posts a screen update, queues retrace
 * and audio messages, runs the tick callback and sleeps to its deadline. The fixture pairs the
 * ticker with a ManualClock and installs plain functions as the library's hooks. What those
 * functions record lives at namespace scope and lasts across tests, so each test has to start from
 * a reset. One test races ticks against setters from a second thread, and the last runs the real
 * thread.
 */
#include "thalvix/vi_thread.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "events_state.h"
#include "external_message_queue.h"
#include "manual_clock.h"
#include "platform/virtual_memory.h"
#include "thalvix/callbacks.h"
#include "thalvix/events.h"
#include "thalvix/game_started.h"
#include "vi_ticker.h"

namespace {

using namespace std::chrono_literals;
using ::testing::Each;
using ::testing::ElementsAre;
using ::testing::SizeIs;
using thalvix::detail::ViTicker;
using thalvix_test::ManualClock;

constexpr std::uint32_t kRetraceQueue = 0x80020000u;
constexpr std::uint32_t kAudioQueue = 0x80020020u;
constexpr std::uint32_t kModeA = 0x80080000u;
constexpr std::uint32_t kModeB = 0x80080100u;

std::atomic<bool> game_started{false};
bool query_game_started() {
    return game_started.load();
}

// Screen updates as the VI Thread posts them; only the thread that ticks writes it.
std::vector<thalvix::ViRegisters> screen_updates;
void record_screen_update(const thalvix::ViRegisters& registers) {
    screen_updates.push_back(registers);
}

// reset() leaves this alone, so the test that counts calls zeroes it first.
std::atomic<int> vi_tick_calls{0};
void count_vi_tick() {
    vi_tick_calls.fetch_add(1);
}

// Dequeues until nothing is left, so a second call returns only what came later. reset() calls it
// just for that effect.
std::vector<thalvix::QueuedMessage> take_external_messages() {
    std::vector<thalvix::QueuedMessage> taken;
    thalvix::QueuedMessage record{};
    while (thalvix::detail::external_queue().try_dequeue(record)) {
        taken.push_back(record);
    }
    return taken;
}

// Also fails the test if a matching message is marked to jam or to requeue; records for other
// queues are neither counted nor checked.
int messages_to(const std::vector<thalvix::QueuedMessage>& records, std::uint32_t queue) {
    int count = 0;
    for (const thalvix::QueuedMessage& record : records) {
        if (record.queue == queue) {
            EXPECT_FALSE(record.jam);
            EXPECT_FALSE(record.requeue_if_blocked);
            count++;
        }
    }
    return count;
}

// Builds the expected value without going through vi_set_mode, so a test that sets a mode has to
// pass the control word itself.
thalvix::ViRegisters registers_for(std::uint32_t framebuffer, std::uint32_t control = 0) {
    thalvix::ViState state;
    state.mode = &thalvix::default_vi_mode();
    state.framebuffer = framebuffer;
    state.control = control;
    return thalvix::build_vi_registers(state);
}

class ViThread : public ::testing::Test {
protected:
    void SetUp() override {
        reset();
        thalvix::set_game_started_query(query_game_started);
        thalvix::set_screen_update_sink(record_screen_update);
    }
    // Hooks and callback tables live outside the fixture; left in place, they would still be
    // installed for tests that do not use it, such as the one on the steady clock.
    void TearDown() override {
        thalvix::set_screen_update_sink(nullptr);
        thalvix::set_game_started_query(nullptr);
        thalvix::set_callback_tables({}, {}, {}, {}, {}, {}, {}, {});
        reset();
    }
    static void reset() {
        thalvix::detail::reset_vi_state();
        thalvix::detail::reset_event_targets();
        take_external_messages();
        screen_updates.clear();
        game_started.store(false);
    }

    void ticks(int n) {
        for (int i = 0; i < n; i++) {
            ticker.tick();
        }
    }

    // Declared before the ticker, whose initializer takes its pointer: members are built in this
    // order and destroyed in reverse.
    platform::RdramReservation rdram_ = platform::RdramReservation::create();
    ManualClock clock;
    ViTicker ticker{rdram_.rdram()};
};

TEST_F(ViThread, BeforeTheGameStartsShowsTheBootFramebuffersInTurnAndSendsNothing) {
    thalvix::vi_set_event(kRetraceQueue, 1, 1);
    thalvix::set_event_mesg(thalvix::kEventAi, kAudioQueue, 2);
    ticks(4);
    // Each update carries the registers of the tick before; the first has none yet.
    EXPECT_THAT(screen_updates, ElementsAre(thalvix::ViRegisters{}, registers_for(0x80700000u),
                                            registers_for(0x80725800u), registers_for(0x80700000u)));
    // The fourth tick has already chosen this one, but only a fifth would post it.
    EXPECT_EQ(thalvix::vi_get_current_framebuffer(), 0x80725800u);
    EXPECT_THAT(take_external_messages(), SizeIs(0));
}

// Tick 1 posts empty registers and builds from 0x80100000, tick 2 posts those and builds the black
// picture from 0x80200000, and tick 3 posts the black one. Without the third tick the effect of
// vi_black would not show in screen_updates.
TEST_F(ViThread, ScreenUpdateCarriesTheRegistersOfTheTickBefore) {
    game_started.store(true);
    thalvix::guest_struct<OSViMode>(rdram_.rdram(), kModeA) = thalvix::default_vi_mode();
    thalvix::vi_set_mode(rdram_.rdram(), kModeA);
    thalvix::vi_swap_buffer(0x80100000u);
    ticks(1);
    thalvix::vi_swap_buffer(0x80200000u);
    thalvix::vi_black(true);
    ticks(1);
    thalvix::ViRegisters black = registers_for(0x80200000u, 0x311E);
    black.h_start = 0;
    ticks(1);
    EXPECT_THAT(screen_updates, ElementsAre(thalvix::ViRegisters{}, registers_for(0x80100000u, 0x311E), black));
}

// One case: with this count, so many ticks must give so many retraces. The first tick already
// sends, so 7 ticks with a count of 3 give 3 messages, on ticks 1, 4 and 7.
struct RetraceCase {
    std::uint32_t retrace_count;
    int ticks;
    int retraces;
};

class ViRetrace : public ViThread, public ::testing::WithParamInterface<RetraceCase> {};

TEST_P(ViRetrace, SendsTheRetraceMessageEveryCountTicksAndTheAudioMessageEveryTick) {
    game_started.store(true);
    thalvix::vi_set_event(kRetraceQueue, 0x77, GetParam().retrace_count);
    thalvix::set_event_mesg(thalvix::kEventAi, kAudioQueue, 0x66);
    ticks(GetParam().ticks);
    const auto records = take_external_messages();
    EXPECT_EQ(messages_to(records, kRetraceQueue), GetParam().retraces);
    EXPECT_EQ(messages_to(records, kAudioQueue), GetParam().ticks);
}

// A count of 0 sends once and then, with the countdown wrapped, no more.
INSTANTIATE_TEST_SUITE_P(ViThread, ViRetrace,
                         ::testing::Values(RetraceCase{1, 6, 6}, RetraceCase{2, 6, 3}, RetraceCase{3, 7, 3},
                                           RetraceCase{0, 6, 1}),
                         [](const auto& info) { return "Count" + std::to_string(info.param.retrace_count); });

TEST_F(ViThread, RetraceMessageGoesToTheQueueRegisteredThen) {
    game_started.store(true);
    ticks(2); // no queue yet: nothing is sent
    thalvix::vi_set_event(kRetraceQueue, 0x77, 1);
    ticks(1);
    const auto records = take_external_messages();
    // A size of 1 shows that the two earlier ticks were not saved up and delivered once a queue
    // was registered.
    ASSERT_THAT(records, SizeIs(1));
    EXPECT_EQ(records[0].queue, kRetraceQueue);
    EXPECT_EQ(records[0].message, 0x77u);
}

TEST_F(ViThread, TicksSixtyTimesASecondBySleepingToEachDeadline) {
    ticks(1); // at the time base: due at once
    EXPECT_TRUE(clock.take_sleeps().empty());
    EXPECT_EQ(thalvix::vi_tick_count(), 1u);
    ticks(60);
    const auto sleeps = clock.take_sleeps();
    // 16 2/3 ms apart, slept in whole milliseconds: never more than one tick of drift.
    EXPECT_THAT(sleeps, Each(::testing::AnyOf(16ms, 17ms)));
    EXPECT_EQ(thalvix::vi_tick_count(), 61u);
    // Rounding must not add up: the 61st tick is due at 60 * 16 2/3 = 1000 ms, while 60 sleeps of
    // 17 ms would end at 1020 ms and break this bound.
    EXPECT_LE(clock.now() - thalvix::time_base(), 1s + 17ms);
}

TEST_F(ViThread, ResynchronisesAfterAStallAndAfterAClockJump) {
    ticks(3);
    const std::uint64_t before = thalvix::vi_tick_count();
    clock.advance(5s);
    clock.take_sleeps();
    ticks(1);
    // Late: runs at once and skips the ticks it missed.
    EXPECT_TRUE(clock.take_sleeps().empty());
    // 5 s at 60 ticks a second is 300; one either way allows for where in its period the clock
    // stood.
    EXPECT_GE(thalvix::vi_tick_count() - before, 299u);
    EXPECT_LE(thalvix::vi_tick_count() - before, 301u);

    clock.set_since_base(20s);
    ticks(1);
    // Counts the deadlines since the time base, with the one at 0: 20 * 60 + 1.
    EXPECT_EQ(thalvix::vi_tick_count(), 1201u);
    // The clock went back 10 s: a deadline 2 s or more ahead starts again from now.
    clock.set_since_base(10s);
    clock.take_sleeps();
    ticks(1);
    EXPECT_TRUE(clock.take_sleeps().empty());
    // 10 * 60 + 1: the count follows the clock, so here it goes down from 1201.
    EXPECT_EQ(thalvix::vi_tick_count(), 601u);
}

TEST_F(ViThread, CallsTheTickCallbackEveryTickAlsoBeforeTheGameStarts) {
    thalvix::EventCallbacks events;
    events.on_vi_tick = count_vi_tick;
    thalvix::set_callback_tables({}, {}, {}, {}, {}, events, {}, {});
    vi_tick_calls.store(0);
    ticks(2);
    game_started.store(true);
    ticks(1);
    EXPECT_EQ(vi_tick_calls.load(), 3);
}

// The game's VI calls land while the VI Thread builds and swaps: none may be lost or seen
// half applied (a mode with the control word of another).
TEST_F(ViThread, CallsThatRaceWithTicksAreNeitherLostNorTorn) {
    // The two modes differ in both control word and width, so registers mixed from both match
    // neither pair in the check below.
    OSViMode a = thalvix::default_vi_mode();
    a.comRegs.ctrl = 0xAAAA;
    a.comRegs.width = 111;
    OSViMode b = thalvix::default_vi_mode();
    b.comRegs.ctrl = 0xBBBB;
    b.comRegs.width = 222;
    thalvix::guest_struct<OSViMode>(rdram_.rdram(), kModeA) = a;
    thalvix::guest_struct<OSViMode>(rdram_.rdram(), kModeB) = b;
    game_started.store(true);
    thalvix::vi_set_mode(rdram_.rdram(), kModeA);

    constexpr int kTicks = 3000;
    std::atomic<bool> writing{false};
    std::atomic<bool> ticking{true};
    std::thread vi([&] {
        while (!writing.load()) {
            std::this_thread::yield();
        }
        ticks(kTicks);
        ticking.store(false);
    });
    std::uint32_t framebuffer = 0x80100000u;
    bool use_b = false;
    // The body must run at least once, since it sets the flag the other thread waits for;
    // otherwise the join would never return.
    do {
        use_b = !use_b;
        thalvix::vi_set_mode(rdram_.rdram(), use_b ? kModeB : kModeA);
        thalvix::vi_swap_buffer(framebuffer += 0x10);
        writing.store(true);
    } while (ticking.load());
    // screen_updates is a plain vector, so it is read only after the join.
    vi.join();
    // The first of these ticks builds from the last calls made, the second posts the result.
    ticks(2);

    ASSERT_THAT(screen_updates, SizeIs(kTicks + 2));
    for (std::size_t i = 1; i < screen_updates.size(); i++) {
        const thalvix::ViRegisters& regs = screen_updates[i];
        const bool is_a = regs.status == 0xAAAA && regs.width == 111;
        const bool is_b = regs.status == 0xBBBB && regs.width == 222;
        ASSERT_TRUE(is_a || is_b) << "update " << i << ": control " << std::hex << regs.status << " width " << std::dec
                                  << regs.width;
    }
    // use_b and framebuffer still hold what the final pass of the loop set, so a lost last call
    // shows up here.
    const thalvix::ViRegisters& last = screen_updates.back();
    EXPECT_EQ(last.status, use_b ? 0xBBBBu : 0xAAAAu);
    EXPECT_EQ(last.origin, thalvix::virtual_to_physical(framebuffer) + 640);
}

// Runs without the fixture and its ManualClock, so the waits block for real ticks. The thread is
// stopped before the reservation goes out of scope, because it was given that memory.
TEST(ViThreadOnTheSteadyClock, TicksUntilStoppedAndWaitNextTickFollowsIt) {
    platform::RdramReservation rdram = platform::RdramReservation::create();
    thalvix::detail::reset_vi_state();
    thalvix::start_vi_thread(rdram.rdram());
    thalvix::wait_next_vi_tick();
    const std::uint64_t seen = thalvix::vi_tick_count();
    thalvix::wait_next_vi_tick();
    EXPECT_GT(thalvix::vi_tick_count(), seen);
    thalvix::stop_vi_thread();
    // Stopped and joined: a second stop has nothing left to join.
    thalvix::stop_vi_thread();
    EXPECT_NE(thalvix::vi_get_current_framebuffer(), 0u);
    thalvix::detail::reset_vi_state();
}

} // namespace
