/*
 * Tests the audio interface through a callback table whose lambdas record what the library sends
 * and feed it a queue length. The lambdas capture nothing, so they share the variables below with
 * the tests. The fixture sets 48000 Hz before and after each test, because the library keeps the
 * rate between them.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

#include "platform/virtual_memory.h"
#include "plixo/rdram.h"
#include "thalvix/audio_interface.h"
#include "thalvix/callbacks.h"

namespace {

std::uint32_t frames_queued = 0;
std::vector<std::uint32_t> rates;
const std::int16_t* submitted = nullptr;
std::size_t submitted_count = 0;

class AudioInterface : public ::testing::Test {
protected:
    // The second clear drops whatever setting 48000 Hz reported, so a test finds just its own
    // rates.
    void SetUp() override {
        rates.clear();
        submitted = nullptr;
        submitted_count = 0;
        install(true);
        thalvix::ai_set_frequency(48000);
        rates.clear();
    }
    // The tables go first, so restoring the rate no longer reaches the recording callbacks.
    void TearDown() override {
        thalvix::set_callback_tables({}, {}, {}, {}, {}, {}, {}, {});
        thalvix::ai_set_frequency(48000);
    }

    static void install(bool with_queue) {
        thalvix::AudioCallbacks audio;
        audio.set_sample_rate = [](std::uint32_t hz) { rates.push_back(hz); };
        audio.submit_samples = [](const std::int16_t* samples, std::size_t count) {
            submitted = samples;
            submitted_count = count;
        };
        if (with_queue) {
            audio.queued_frames = [] { return frames_queued; };
        }
        thalvix::set_callback_tables({}, {}, audio, {}, {}, {}, {}, {});
    }
};

// The expected length is four bytes per queued frame less a sixtieth of the rate, not below zero:
// 1000 frames at 48000 Hz give 4000 - 800 = 3200, and 150 give 600 - 800, so 0. Without the queue
// callback, 100 stands in for the queued bytes whatever frames_queued holds: at 1000 Hz, 100 - 16.
TEST_F(AudioInterface, LengthIsWhatIsQueuedBeyondOneFrame) {
    struct Case {
        bool output;
        std::uint32_t frames;
        std::uint32_t frequency;
        std::uint32_t expected;
    };
    for (const Case& c :
         {Case{true, 1000, 48000, 3200}, Case{true, 150, 48000, 0}, Case{true, 200, 48000, 0},
          Case{true, 1000, 32000, 4000 - 533}, Case{false, 1000, 48000, 0}, Case{false, 0, 1000, 100 - 16}}) {
        install(c.output);
        thalvix::ai_set_frequency(c.frequency);
        frames_queued = c.frames;
        EXPECT_EQ(thalvix::ai_get_length(), c.expected) << c.frames << " frames at " << c.frequency;
    }
}

// The length comes in bytes and goes out in 16-bit samples, so 4096 becomes 2048 and a single byte
// submits nothing. The pointer check shows that the callback gets guest memory itself, not a copy.
TEST_F(AudioInterface, BuffersGoOutAsSampleCounts) {
    platform::RdramReservation memory = platform::RdramReservation::create();
    ASSERT_TRUE(memory.valid());
    thalvix::ai_set_next_buffer(memory.rdram(), 0x80100000u, 1);
    EXPECT_EQ(submitted, nullptr);
    thalvix::ai_set_next_buffer(memory.rdram(), 0x80100000u, 4096);
    EXPECT_EQ(submitted, reinterpret_cast<const std::int16_t*>(memory.rdram() + 0x100000));
    EXPECT_EQ(submitted_count, 2048u);
}

TEST_F(AudioInterface, ARateOfZeroOrAnAbsurdRateIsIgnoredWithAWarning) {
    thalvix::ai_set_frequency(32000);
    for (std::uint32_t bad : {0u, 10u, 50'000'000u}) {
        ::testing::internal::CaptureStderr();
        thalvix::ai_set_frequency(bad);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[WARN] osAiSetFrequency: ignoring audio frequency " +
                                                                std::to_string(bad) + " Hz, keeping 32000 Hz\n");
        EXPECT_EQ(thalvix::ai_frequency(), 32000u);
    }
    // The rejected rates never reached the callback, and the length below is still worked out from
    // 32000 Hz: 4000 - 533.
    EXPECT_EQ(rates, std::vector<std::uint32_t>{32000});
    frames_queued = 1000;
    EXPECT_EQ(thalvix::ai_get_length(), 4000u - 533u);
}

TEST_F(AudioInterface, TheRateIsKeptWithoutAnAudioOutput) {
    thalvix::set_callback_tables({}, {}, {}, {}, {}, {}, {}, {});
    thalvix::ai_set_frequency(22050);
    EXPECT_EQ(thalvix::ai_frequency(), 22050u);
}

} // namespace
