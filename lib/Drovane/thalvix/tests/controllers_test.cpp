// Controller presence and state, rumble and the SI event through the input callbacks.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "console_harness.h"
#include "events_state.h"
#include "platform/virtual_memory.h"
#include "plixo/rdram.h"
#include "thalvix/callbacks.h"
#include "thalvix/controllers.h"
#include "thalvix/events.h"
#include "thalvix/message_queue.h"

namespace {

using ::testing::ElementsAre;

constexpr std::uint32_t kStatus = 0x80001000u;
constexpr std::uint32_t kPads = 0x80002000u;
constexpr std::uint32_t kPfs = 0x80003000u;

// The devices and pads the fake input reports.
std::uint64_t devices[4];
struct PadReading {
    bool answers;
    std::uint16_t buttons;
    float x;
    float y;
};
PadReading readings[4];
int polls = 0;
std::vector<std::pair<std::uint32_t, bool>> rumbles;

std::uint64_t describe_device(int index) {
    return devices[index];
}
// A pad that does not answer leaves the output arguments untouched.
bool read_pad(int index, std::uint16_t& buttons, float& x, float& y) {
    const PadReading& r = readings[index];
    if (r.answers) {
        buttons = r.buttons;
        x = r.x;
        y = r.y;
    }
    return r.answers;
}

class Controllers : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(memory.valid());
        // The fake input lives in globals because the callbacks carry no context, so every test
        // has to start by clearing it.
        for (auto& d : devices) {
            d = 0;
        }
        for (auto& r : readings) {
            r = PadReading{false, 0, 0, 0};
        }
        polls = 0;
        rumbles.clear();
        thalvix::InputCallbacks input;
        input.describe_device = describe_device;
        input.read_pad = read_pad;
        input.poll_input = [] { polls++; };
        input.apply_rumble = [](std::uint32_t channel, bool on) { rumbles.emplace_back(channel, on); };
        thalvix::set_callback_tables({}, {}, {}, input, {}, {}, {}, {});
    }
    // Empty tables and a controller count of 0 keep this fixture's callbacks and channel count out
    // of later tests.
    void TearDown() override {
        thalvix::set_callback_tables({}, {}, {}, {}, {}, {}, {}, {});
        thalvix::cont_set_ch(0);
    }

    std::uint8_t* rdram() { return memory.rdram(); }
    std::uint16_t u16(std::uint32_t address) { return plixo::mem_u16(rdram(), address); }
    std::uint8_t u8(std::uint32_t address) { return plixo::mem_u8(rdram(), address); }
    // The guest status entry of controller i: type, status and errno.
    std::vector<int> status(int i) {
        const std::uint32_t at = kStatus + 4u * static_cast<std::uint32_t>(i);
        // Each entry takes 4 bytes: a 16-bit type, then one byte each for status and errno.
        return {u16(at), u8(at + 2), u8(at + 3)};
    }
    std::vector<int> pad(int i) {
        const std::uint32_t at = kPads + 6u * static_cast<std::uint32_t>(i);
        // Each pad takes 6 bytes, so pad 2 starts at 0x8000200C. The stick bytes are signed: 0x81
        // reads as -127.
        return {u16(at), static_cast<std::int8_t>(u8(at + 2)), static_cast<std::int8_t>(u8(at + 3)), u8(at + 4)};
    }

    platform::RdramReservation memory = platform::RdramReservation::create();
};

TEST_F(Controllers, InitReportsWhichControllersArePresent) {
    // Stale values in the game's array show which fields an absent controller leaves.
    for (int i = 0; i < 4; i++) {
        plixo::mem_u16(rdram(), kStatus + 4u * i) = 0x7777;
        plixo::mem_u8(rdram(), kStatus + 4u * i + 2) = 0x66;
    }
    // The low half gives the kind of device, the high half the pak. This one is reported as type 5
    // with status 1.
    devices[0] = 0x0000000100000001ull; // standard controller with a pak
    devices[2] = 2;                     // another kind of device, no pak
    std::uint8_t bit_pattern = 0xFF;
    EXPECT_EQ(thalvix::cont_init(rdram(), bit_pattern, kStatus), 0);
    // Bit i stands for controller i: 0 and 2 are present, so 1 | 4 = 5. The initial 0xFF shows
    // that the call overwrites the whole byte.
    EXPECT_EQ(bit_pattern, 0x05);
    EXPECT_EQ(thalvix::controller_count(), 4);
    EXPECT_THAT(status(0), ElementsAre(5, 1, 0));
    // An absent controller gets only errno 8; its type and status keep the stale values.
    EXPECT_THAT(status(1), ElementsAre(0x7777, 0x66, 8));
    EXPECT_THAT(status(2), ElementsAre(0, 0, 0));
    EXPECT_THAT(status(3), ElementsAre(0x7777, 0x66, 8));
}

TEST_F(Controllers, WithoutADeviceCallbackEveryControllerIsAbsent) {
    // Replaces the table from SetUp, so describe_device is unset.
    thalvix::set_callback_tables({}, {}, {}, {}, {}, {}, {}, {});
    std::uint8_t bit_pattern = 0xFF;
    thalvix::cont_init(rdram(), bit_pattern, kStatus);
    EXPECT_EQ(bit_pattern, 0);
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(status(i)[2], 8);
    }
}

TEST_F(Controllers, SticksAreScaledClampedAndNaNIsCentred) {
    struct Case {
        float x, y;
        int stick_x, stick_y;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Values are multiplied by 127 and truncated towards zero: -0.5 gives -63.5 and then -63, 0.25
    // gives 31.75 and then 31, and 0.999 gives 126. Anything beyond ±1, infinities included, is
    // clamped to ±127, so -128 does not occur.
    for (const Case& c : {Case{1.0f, -0.5f, 127, -63}, Case{1.5f, -1.5f, 127, -127}, Case{nan, 0.25f, 0, 31},
                          Case{-1.0f, 0.999f, -127, 126}, Case{INFINITY, -INFINITY, 127, -127}}) {
        thalvix::cont_set_ch(1);
        readings[0] = PadReading{true, 0x8001, c.x, c.y};
        OSContPad pads[4]{};
        thalvix::cont_get_read_data(pads);
        EXPECT_EQ(pads[0].stick_x, c.stick_x) << c.x;
        EXPECT_EQ(pads[0].stick_y, c.stick_y) << c.y;
        EXPECT_EQ(pads[0].button, 0x8001);
        EXPECT_EQ(pads[0].errnum, 0);
    }
}

TEST_F(Controllers, OnlyAnsweringControllersBelowTheCountReachTheGame) {
    // Distinct filler bytes make any field that the store should have left alone visible.
    for (int i = 0; i < 4; i++) {
        const std::uint32_t at = kPads + 6u * static_cast<std::uint32_t>(i);
        plixo::mem_u16(rdram(), at) = 0x1111;
        plixo::mem_u8(rdram(), at + 2) = 0x22;
        plixo::mem_u8(rdram(), at + 3) = 0x33;
        plixo::mem_u8(rdram(), at + 4) = 0x44;
    }
    readings[0] = PadReading{true, 0x9000, 0.5f, 1.0f};
    readings[2] = PadReading{true, 0x0020, -1.0f, 0.0f};
    // This pad answers, but with a count of 3 only indexes 0 to 2 are read.
    readings[3] = PadReading{true, 0x0001, 0.0f, 0.0f};
    thalvix::cont_set_ch(3);
    OSContPad pads[4]{};
    thalvix::cont_get_read_data(pads);
    // The error stays in the host array: store_cont_read_data() skips this pad, so guest memory
    // still holds the filler, even in the errno byte.
    EXPECT_EQ(pads[1].errnum, 8);
    thalvix::store_cont_read_data(rdram(), kPads, pads);

    EXPECT_THAT(pad(0), ElementsAre(0x9000, 63, 127, 0));
    EXPECT_THAT(pad(1), ElementsAre(0x1111, 0x22, 0x33, 0x44));
    EXPECT_THAT(pad(2), ElementsAre(0x0020, -127, 0, 0));
    // Beyond the controller count.
    EXPECT_THAT(pad(3), ElementsAre(0x1111, 0x22, 0x33, 0x44));
}

TEST_F(Controllers, ChannelCountIsCappedAtFour) {
    thalvix::cont_set_ch(9);
    EXPECT_EQ(thalvix::controller_count(), 4);
    // 0x102 is cut to its low byte, 2, before the cap applies; capping first would give 4.
    thalvix::cont_set_ch(0x102); // taken as a byte
    EXPECT_EQ(thalvix::controller_count(), 2);
}

TEST_F(Controllers, RumbleGoesToThePaksChannel) {
    EXPECT_EQ(thalvix::motor_init(rdram(), 0, kPfs, 3), 0);
    // The channel is stored in the guest structure. The calls below pass only kPfs, and their
    // rumble still reaches channel 3.
    EXPECT_EQ(plixo::mem_u32(rdram(), kPfs + 8), 3u);
    thalvix::motor_start(rdram(), kPfs);
    thalvix::motor_stop(rdram(), kPfs);
    // Any nonzero flag means on; 7 is reported as true.
    thalvix::motor_access(rdram(), kPfs, 7);
    EXPECT_THAT(rumbles, ElementsAre(std::pair(3u, true), std::pair(3u, false), std::pair(3u, true)));
}

// Sending an event message needs a running console thread, so this test uses the harness instead
// of the fixture above.
TEST(ControllerEvents, ReadingSendsTheSiEventOnceRegisteredAfterPolling) {
    thalvix_test::ConsoleHarness h;
    thalvix::InputCallbacks input;
    input.poll_input = [] { polls++; };
    thalvix::set_callback_tables({}, {}, {}, input, {}, {}, {}, {});
    // The counter is a global shared with the fixture, whose SetUp does not run here.
    polls = 0;
    ASSERT_TRUE(h.run_under_idle(h.entry([&](std::uint64_t) {
        h.create_queue(0, 4);
        // Nothing is sent without a registration.
        thalvix::cont_start_read_data(h.rdram());
        h.log("queued " + std::to_string(h.mesg_queue(0).validCount));
        thalvix::set_event_mesg(thalvix::kEventSi, h.queue(0), 0x51);
        thalvix::cont_start_query(h.rdram());
        thalvix::cont_start_read_data(h.rdram());
        // The receive does not block, so the loop drains what is queued and stops at the first
        // nonzero result, when the queue is empty. 0x51 is logged as 81.
        while (thalvix::recv_mesg(h.rdram(), h.queue(0), h.word(0), thalvix::kMesgNoBlock) == 0) {
            h.log("si " + std::to_string(h.guest_word(0)));
        }
        h.finish();
    }),
                                 10));
    EXPECT_THAT(h.events(), ElementsAre("queued 0", "si 81", "si 81"));
    // Three calls but two polls: both reads poll, even the one made before the registration, while
    // the query only sends its event.
    EXPECT_EQ(polls, 2);
    thalvix::set_callback_tables({}, {}, {}, {}, {}, {}, {}, {});
    // The registration names a queue in this harness's RDRAM, so it must not outlive the test.
    thalvix::detail::reset_event_targets();
}

} // namespace
