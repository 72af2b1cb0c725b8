#include "glue/audio_output.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <SDL.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "test_support/exact_output.h"

namespace glue {
namespace {

using testing::HasSubstr;
using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

struct Frame {
    std::int16_t left;
    std::int16_t right;
};

// The buffer as the audio microcode leaves it in RDRAM: one host-order word per frame, left in
// the upper half, so the right sample comes first in host memory.
std::vector<std::int16_t> rdram_buffer(const std::vector<Frame>& frames) {
    std::vector<std::int16_t> samples(frames.size() * 2);
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const std::uint32_t word = (static_cast<std::uint32_t>(static_cast<std::uint16_t>(frames[i].left)) << 16) |
                                   static_cast<std::uint16_t>(frames[i].right);
        std::memcpy(&samples[2 * i], &word, sizeof(word));
    }
    return samples;
}

std::vector<Frame> constant_frames(std::size_t count, Frame value) {
    return std::vector<Frame>(count, value);
}

// Frame n of a numbered stream holds (n × 256, −n × 256): its position survives the trip.
std::vector<Frame> numbered_frames(int first, int count) {
    std::vector<Frame> frames;
    for (int n = first; n < first + count; ++n) {
        frames.push_back({static_cast<std::int16_t>(n * 256), static_cast<std::int16_t>(-n * 256)});
    }
    return frames;
}

float scaled(std::int16_t sample, float scale = 1.0f) {
    return static_cast<float>(sample) * (1.0f / 65536.0f) * scale;
}

struct SinkLog {
    std::vector<std::vector<float>> buffers; // one entry per queue call
    std::uint32_t queued = 0;
    std::optional<std::uint32_t> reported_queue; // what queued_bytes answers, when set
};

class RecordingSink final : public AudioSink {
public:
    explicit RecordingSink(SinkLog& log) : log_(log) {}
    std::uint32_t queued_bytes() const override { return log_.reported_queue.value_or(log_.queued); }
    int queue(const void* data, std::uint32_t bytes) override {
        const auto* floats = static_cast<const float*>(data);
        log_.buffers.emplace_back(floats, floats + bytes / sizeof(float));
        log_.queued += bytes;
        return 0;
    }

private:
    SinkLog& log_;
};

struct Harness {
    explicit Harness(std::uint32_t guest_rate, int volume = 100,
                     AudioOutput::ConverterBuilder build = &AudioOutput::build_float_stereo_converter)
        : volume(volume), output([this] { return this->volume; }, build) {
        output.attach(std::make_unique<RecordingSink>(log), kAudioOutputRate);
        output.set_guest_rate(guest_rate);
    }
    int queue(const std::vector<Frame>& frames) {
        const auto samples = rdram_buffer(frames);
        return output.queue_samples(samples.data(), samples.size());
    }
    std::vector<float> all_queued() const {
        std::vector<float> all;
        for (const auto& b : log.buffers) {
            all.insert(all.end(), b.begin(), b.end());
        }
        return all;
    }

    int volume;
    SinkLog log;
    AudioOutput output;
};

TEST(AudioConversion, LeftIsTheUpperHalfOfEachRdramWord) {
    const auto samples = rdram_buffer({{16384, -8192}, {-32768, 32767}});
    // Host memory order: right before left.
    ASSERT_EQ(samples[0], -8192);
    ASSERT_EQ(samples[1], 16384);
    float out[4] = {};
    convert_guest_frames(samples.data(), samples.size(), 1.0f, out);
    EXPECT_EQ(out[0], 0.25f);
    EXPECT_EQ(out[1], -0.125f);
    EXPECT_EQ(out[2], -0.5f);
    EXPECT_EQ(out[3], scaled(32767));
}

TEST(AudioConversion, MainVolumeScalesEveryQueuedSample) {
    struct Case {
        int volume;
        Frame frame;
        float left;
        float right;
    };
    const Case cases[] = {
        {100, {32767, -32768}, scaled(32767), -0.5f},
        {100, {-32768, 32767}, -0.5f, scaled(32767)},
        {0, {32767, -32768}, 0.0f, 0.0f},
        {50, {16384, -8192}, 0.125f, -0.0625f},
        {37, {1234, -4321}, scaled(1234, 0.37f), scaled(-4321, 0.37f)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.volume);
        Harness h(kAudioOutputRate, c.volume);
        ASSERT_EQ(h.queue(constant_frames(16, c.frame)), 0);
        const auto queued = h.all_queued();
        ASSERT_EQ(queued.size(), 32u);
        // The first two frames come from the zero carry.
        for (std::size_t f = 2; f < 16; ++f) {
            EXPECT_EQ(queued[2 * f], c.left);
            EXPECT_EQ(queued[2 * f + 1], c.right);
        }
    }
}

TEST(AudioOutputStream, FirstBufferStartsWithTheZeroCarryAndBuffersJoinSeamlessly) {
    Harness h(kAudioOutputRate);
    EXPECT_EQ(h.output.discard_count(), 4u);
    ASSERT_EQ(h.queue(numbered_frames(1, 6)), 0);
    ASSERT_EQ(h.queue(numbered_frames(7, 6)), 0);
    ASSERT_EQ(h.queue(numbered_frames(13, 3)), 0);

    // At equal rates two frames are trimmed at each end, so every buffer queues as many
    // frames as it brought, two frames late: the stream is 0, 0, 1, 2, ... without a seam.
    ASSERT_EQ(h.log.buffers.size(), 3u);
    EXPECT_EQ(h.log.buffers[0].size(), 12u);
    EXPECT_EQ(h.log.buffers[1].size(), 12u);
    EXPECT_EQ(h.log.buffers[2].size(), 6u);
    const auto queued = h.all_queued();
    for (std::size_t f = 0; f < queued.size() / 2; ++f) {
        const int n = static_cast<int>(f) - 1; // frame n of the stream, 0 for the carry
        const std::int16_t value = static_cast<std::int16_t>(n > 0 ? n * 256 : 0);
        EXPECT_EQ(queued[2 * f], scaled(value)) << "frame " << f;
        EXPECT_EQ(queued[2 * f + 1], scaled(static_cast<std::int16_t>(-value))) << "frame " << f;
    }
}

TEST(AudioOutputStream, TrailingHalfFrameIsIgnored) {
    Harness even(kAudioOutputRate);
    Harness odd(kAudioOutputRate);
    const auto frames = numbered_frames(1, 8);
    auto samples = rdram_buffer(frames);
    ASSERT_EQ(even.output.queue_samples(samples.data(), samples.size()), 0);
    samples.push_back(0x7777);
    ASSERT_EQ(odd.output.queue_samples(samples.data(), samples.size()), 0);
    EXPECT_EQ(odd.all_queued(), even.all_queued());

    // The carry stays frame-aligned too: the next buffer continues the stream the same way.
    const auto next = rdram_buffer(numbered_frames(9, 4));
    even.output.queue_samples(next.data(), next.size());
    odd.output.queue_samples(next.data(), next.size());
    EXPECT_EQ(odd.all_queued(), even.all_queued());
    // A lone sample is not a frame: nothing is queued and nothing fails.
    EXPECT_EQ(odd.output.queue_samples(next.data(), 1), 0);
    EXPECT_EQ(odd.log.buffers.size(), 2u);
}

TEST(AudioOutputStream, ResamplesToTheOutputRate) {
    Harness h(32000);
    EXPECT_EQ(h.output.discard_count(), 6u);
    const Frame level{8192, -4096};
    constexpr int kFrames = 534; // one 60 Hz buffer at 32 kHz, rounded to an even count
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(h.queue(constant_frames(kFrames, level)), 0);
    }
    ASSERT_EQ(h.log.buffers.size(), 3u);
    for (const auto& b : h.log.buffers) {
        EXPECT_NEAR(static_cast<double>(b.size() / 2), kFrames * 1.5, 2.0);
    }
    // A steady level stays steady away from the first buffer's ramp out of silence. The
    // converter pads each block with silence, and its last frames still lean a little
    // towards it past the trimmed ones, so the tail is left out.
    const auto& middle = h.log.buffers[1];
    for (std::size_t f = 0; f + 4 < middle.size() / 2; ++f) {
        EXPECT_NEAR(middle[2 * f], scaled(level.left), 1e-3) << "frame " << f;
        EXPECT_NEAR(middle[2 * f + 1], scaled(level.right), 1e-3) << "frame " << f;
    }
}

TEST(AudioOutputStream, ChannelsStayApartAtRatesWithAnOddCarryTrim) {
    // (48000 × 4) / 36000 = 5 floats: trimming that many would start the output on a right
    // sample and swap the channels for good.
    Harness h(36000);
    EXPECT_EQ(h.output.discard_count(), 4u);
    const Frame level{8192, -8192};
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(h.queue(constant_frames(600, level)), 0);
    }
    for (std::size_t b = 1; b < h.log.buffers.size(); ++b) {
        const auto& buffer = h.log.buffers[b];
        ASSERT_EQ(buffer.size() % 2, 0u);
        for (std::size_t f = 0; f < buffer.size() / 2; ++f) {
            EXPECT_GT(buffer[2 * f], 0.0f) << "buffer " << b << " frame " << f;
            EXPECT_LT(buffer[2 * f + 1], 0.0f) << "buffer " << b << " frame " << f;
        }
    }
}

TEST(AudioDropRule, TenthsOfASecondQueuedAtTheGuestRate) {
    struct Case {
        std::uint32_t queued_bytes;
        std::uint32_t guest_rate;
        std::uint32_t tenths;
    };
    const Case cases[] = {
        {0, 48000, 0},        {4799 * 8, 48000, 0}, {4800 * 8, 48000, 1},
        {9600 * 8, 48000, 2}, {3200 * 8, 32000, 1}, {std::numeric_limits<std::uint32_t>::max(), 48000, 111848},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(queued_tenths(c.queued_bytes, c.guest_rate), c.tenths) << c.queued_bytes << " at " << c.guest_rate;
    }
}

TEST(AudioDropRule, KeepsEveryPowerOfTwoFrameAndNeverReadsPastTheBlock) {
    constexpr std::uint32_t kFrames = 64;
    struct Case {
        std::uint32_t length_bytes;
        std::uint32_t tenths;
        std::uint32_t kept_frames;
        std::size_t stride;
    };
    const Case cases[] = {
        {kFrames * 8, 0, 64, 1}, {kFrames * 8, 1, 32, 2},     {kFrames * 8, 2, 16, 4},
        {kFrames * 8, 6, 1, 64}, {kFrames * 8, 7, 0, 0},      {5 * 8, 1, 2, 2},
        {3 * 8, 3, 0, 0},        {kFrames * 8, 31, 0, 0},     {kFrames * 8, 32, 0, 0},
        {kFrames * 8, 33, 0, 0}, {kFrames * 8, 111848, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.length_bytes << " bytes, " << c.tenths << " tenths");
        // Exactly the block, on the heap, so that a read past it is caught.
        std::vector<float> block(c.length_bytes / sizeof(float));
        for (std::size_t f = 0; f < block.size() / 2; ++f) {
            block[2 * f] = static_cast<float>(f);
            block[2 * f + 1] = -static_cast<float>(f);
        }
        const std::uint32_t kept = drop_queued_frames(block.data(), c.length_bytes, c.tenths);
        ASSERT_EQ(kept, c.kept_frames * 8);
        for (std::size_t j = 0; j < c.kept_frames; ++j) {
            EXPECT_EQ(block[2 * j], static_cast<float>(j * c.stride));
            EXPECT_EQ(block[2 * j + 1], -static_cast<float>(j * c.stride));
        }
    }
}

TEST(AudioDropRule, ThinsOutWhatIsQueuedWhileTheDeviceIsBehind) {
    struct Case {
        std::uint32_t queued_frames; // at 48 kHz
        std::size_t stride;
    };
    const Case cases[] = {{0, 1}, {4799, 1}, {4800, 2}, {9599, 2}, {9600, 4}, {14400, 8}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.queued_frames);
        Harness h(kAudioOutputRate);
        h.log.reported_queue = c.queued_frames * 8;
        ASSERT_EQ(h.queue(numbered_frames(1, 64)), 0);
        const auto queued = h.all_queued();
        ASSERT_EQ(queued.size() / 2, 64 / c.stride);
        for (std::size_t j = 0; j < queued.size() / 2; ++j) {
            // Output frame k is stream frame k - 1 (after the carry's two zero frames).
            const int n = static_cast<int>(j * c.stride) - 1;
            EXPECT_EQ(queued[2 * j], scaled(static_cast<std::int16_t>(n > 0 ? n * 256 : 0)));
        }
    }
}

TEST(AudioDropRule, AFullDeviceQueueDropsTheWholeBuffer) {
    Harness h(32000);
    h.log.reported_queue = std::numeric_limits<std::uint32_t>::max();
    EXPECT_EQ(h.queue(constant_frames(534, {100, -100})), 0);
    EXPECT_TRUE(h.log.buffers.empty());
}

TEST(AudioFramesRemaining, CountsFramesBeyondOneVideoFrameAtTheGuestRate) {
    struct Case {
        std::uint32_t queued_bytes;
        std::uint32_t guest_rate;
        std::uint32_t remaining;
    };
    const Case cases[] = {
        {0, 48000, 0},          {799 * 8, 48000, 0},  // less than one 60 Hz frame
        {800 * 8, 48000, 0},                          // exactly one
        {1000 * 8, 48000, 200}, {96000, 32000, 7467}, // 0.25 s at 48 kHz: 64000 bytes at 32 kHz, less 8 × 533
    };
    for (const Case& c : cases) {
        EXPECT_EQ(frames_remaining(c.queued_bytes, c.guest_rate, kAudioOutputRate), c.remaining)
            << c.queued_bytes << " bytes at " << c.guest_rate;
    }
    Harness h(32000);
    h.log.reported_queue = 96000;
    EXPECT_EQ(h.output.frames_remaining(), 7467u);
}

TEST(AudioRates, UnsupportedGuestRatesAreIgnoredAndKeepTheConverter) {
    for (std::uint32_t bad : {0u, 1u, kMinGuestAudioRate - 1, kMaxGuestAudioRate + 1, 0xFFFFFFFFu, 0x80000000u}) {
        SCOPED_TRACE(bad);
        Harness h(32000);
        CaptureStderr();
        h.output.set_guest_rate(bad);
        const std::string warning = GetCapturedStderr();
        EXPECT_THAT(warning, HasSubstr("[WARN] "));
        EXPECT_THAT(warning, HasSubstr("keeping 32000 Hz"));
        EXPECT_EQ(h.output.guest_rate(), 32000u);
        EXPECT_EQ(h.output.discard_count(), 6u);
        ASSERT_TRUE(h.output.has_converter());
        ASSERT_EQ(h.queue(constant_frames(534, {100, -100})), 0);
        EXPECT_NEAR(static_cast<double>(h.log.buffers.at(0).size() / 2), 534 * 1.5, 2.0);
        h.log.reported_queue = 4800 * 8;
        EXPECT_EQ(h.output.frames_remaining(), frames_remaining(4800 * 8, 32000, kAudioOutputRate));
    }
}

TEST(AudioRates, TheEdgesOfTheSupportedBandConvert) {
    struct Case {
        std::uint32_t rate;
        std::uint32_t discard;
    };
    for (const Case& c : {Case{kMinGuestAudioRate, 96}, Case{kMaxGuestAudioRate, 0}}) {
        SCOPED_TRACE(c.rate);
        Harness h(c.rate);
        EXPECT_EQ(h.output.guest_rate(), c.rate);
        EXPECT_EQ(h.output.discard_count(), c.discard);
        ASSERT_TRUE(h.output.has_converter());
        const std::size_t frames = c.rate / 60;
        ASSERT_EQ(h.queue(constant_frames(frames, {1000, -1000})), 0);
        const double expected = static_cast<double>(frames) * kAudioOutputRate / c.rate;
        EXPECT_NEAR(static_cast<double>(h.all_queued().size() / 2), expected, 2.0);
    }
}

bool fail_converter_builds = false;
int flaky_builder(SDL_AudioCVT* cvt, int guest_rate, int output_rate) {
    if (fail_converter_builds) {
        SDL_SetError("no converter today");
        return -1;
    }
    return AudioOutput::build_float_stereo_converter(cvt, guest_rate, output_rate);
}

TEST(AudioRates, ConverterBuildFailureIsReportedOnceAndDropsBuffers) {
    fail_converter_builds = true;
    CaptureStdout();
    std::optional<Harness> h;
    h.emplace(kAudioOutputRate, 100, &flaky_builder);
    h->output.set_guest_rate(32000);
    int result = 0;
    EXPECT_NO_THROW(result = h->queue(constant_frames(534, {100, -100})));
    EXPECT_NO_THROW(h->queue(constant_frames(534, {100, -100})));
    EXPECT_EQ(GetCapturedStdout(), "Error creating SDL audio converter: no converter today\n");
    EXPECT_EQ(result, -1);
    EXPECT_FALSE(h->output.has_converter());
    EXPECT_TRUE(h->log.buffers.empty());
    EXPECT_EQ(h->output.guest_rate(), 32000u);

    // The next successful build brings the output back, and a later failure is reported anew.
    fail_converter_builds = false;
    h->output.set_guest_rate(32000);
    ASSERT_TRUE(h->output.has_converter());
    EXPECT_EQ(h->queue(constant_frames(534, {100, -100})), 0);
    EXPECT_EQ(h->log.buffers.size(), 1u);
    fail_converter_builds = true;
    CaptureStdout();
    h->output.set_guest_rate(44100);
    EXPECT_EQ(GetCapturedStdout(), "Error creating SDL audio converter: no converter today\n");
    fail_converter_builds = false;
}

TEST(AudioOutputStream, BuffersTooLargeToConvertAreDroppedUnread) {
    Harness h(32000);
    const std::int16_t sample[2] = {1, 2};
    EXPECT_EQ(h.output.queue_samples(sample, std::numeric_limits<std::size_t>::max() - 1), -1);
    EXPECT_EQ(h.output.queue_samples(sample, std::size_t{1} << 31), -1);
    EXPECT_TRUE(h.log.buffers.empty());
}

TEST(AudioOutputStream, NothingQueuesBeforeAnOutputIsAttached) {
    AudioOutput output([] { return 100; });
    const auto samples = rdram_buffer(constant_frames(8, {1, 1}));
    EXPECT_EQ(output.queue_samples(samples.data(), samples.size()), -1);
    EXPECT_EQ(output.frames_remaining(), 0u);
}

// The process's output on SDL's dummy audio driver.
class SdlAudioDevice : public testing::Test {
protected:
    static void SetUpTestSuite() { SDL_setenv("SDL_AUDIODRIVER", "dummy", 1); }
    void TearDown() override {
        set_audio_exit_error(nullptr);
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        // A fallback overrides the driver for the rest of the process; the next test starts
        // from the environment's choice again.
        SDL_ResetHint(SDL_HINT_AUDIODRIVER);
        SDL_setenv("SDL_AUDIODRIVER", "dummy", 1);
        exit_format.clear();
        exit_text.clear();
    }

    static inline std::string exit_format;
    static inline std::string exit_text;
    static void record_exit(const char* format, const char* text) {
        exit_format = format;
        exit_text = text;
    }
};

TEST_F(SdlAudioDevice, QueuedSizeGrowsAsHalfASecondAt32kHzArrives) {
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_AUDIO), 0) << SDL_GetError();
    set_audio_exit_error(&record_exit);
    ASSERT_TRUE(open_sdl_audio_device(kAudioOutputRate)) << exit_text;
    ASSERT_NE(audio_device(), 0u);
    // Hold the device still so that the queue only grows.
    SDL_PauseAudioDevice(audio_device(), 1);
    ASSERT_EQ(SDL_GetQueuedAudioSize(audio_device()), 0u);

    const thalvix::AudioCallbacks callbacks = audio_callbacks();
    callbacks.set_sample_rate(32000);
    EXPECT_EQ(audio_output().guest_rate(), 32000u);
    EXPECT_EQ(audio_output().output_rate(), kAudioOutputRate);

    // The same buffers through an output whose queue is a plain byte count.
    Harness model(32000);
    constexpr int kFrames = 534;
    std::uint32_t previous = 0;
    for (int i = 0; i < 30; ++i) { // 30 × 534 frames: half a second at 32 kHz
        const auto frames = numbered_frames(i * kFrames, kFrames);
        const auto samples = rdram_buffer(frames);
        callbacks.submit_samples(samples.data(), samples.size());
        model.queue(frames);
        const std::uint32_t queued = SDL_GetQueuedAudioSize(audio_device());
        ASSERT_EQ(queued, model.log.queued) << "buffer " << i;
        EXPECT_GT(queued, previous) << "buffer " << i;
        if (i == 0) {
            EXPECT_NEAR(queued / 8.0, kFrames * 1.5, 2.0);
        }
        previous = queued;
    }
    // Past 0.1 s of queued audio the buffers are thinned, so half a second of game audio
    // leaves well under half a second on the device.
    const double seconds = previous / 8.0 / kAudioOutputRate;
    EXPECT_GT(seconds, 0.1);
    EXPECT_LT(seconds, 0.3);
    EXPECT_EQ(callbacks.queued_frames(), frames_remaining(previous, 32000, kAudioOutputRate));
    EXPECT_GT(callbacks.queued_frames(), 0u);
}

// What a machine without a sound device looks like to SDL: no driver it can start.
constexpr const char* kMissingDriver = "no-such-driver";
constexpr const char* kFallbackWarning =
    "\\[WARN\\] Could not open the audio device \\([^\n]+\\); the game runs without sound\n";

TEST_F(SdlAudioDevice, WithoutADeviceTheOutputRunsOnTheSilentDriverAfterOneWarning) {
    SDL_setenv("SDL_AUDIODRIVER", kMissingDriver, 1);
    EXPECT_NE(SDL_InitSubSystem(SDL_INIT_AUDIO), 0);
    set_audio_exit_error(&record_exit);
    CaptureStderr();
    const bool opened = open_sdl_audio_device(kAudioOutputRate);
    const std::string warnings = GetCapturedStderr();

    ASSERT_TRUE(opened) << exit_text;
    EXPECT_TRUE(exit_format.empty());
    EXPECT_THAT(warnings, test_support::matches_whole(kFallbackWarning));
    EXPECT_STREQ(SDL_GetCurrentAudioDriver(), kFallbackAudioDriver);
    ASSERT_NE(audio_device(), 0u);
    EXPECT_EQ(SDL_GetAudioDeviceStatus(audio_device()), SDL_AUDIO_PLAYING);
    EXPECT_EQ(audio_output().output_rate(), kAudioOutputRate);
    EXPECT_TRUE(audio_output().has_converter());
}

TEST_F(SdlAudioDevice, OnlyAFailedFallbackGoesThroughTheExitError) {
    // Without the audio subsystem no device opens, and the fallback names a driver SDL lacks.
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    set_audio_exit_error(&record_exit);
    CaptureStderr();
    EXPECT_FALSE(open_sdl_audio_device(kAudioOutputRate, kMissingDriver));
    EXPECT_THAT(GetCapturedStderr(), test_support::matches_whole(kFallbackWarning));
    EXPECT_EQ(exit_format, "SDL error opening audio device: %s\n");
    EXPECT_THAT(exit_text, HasSubstr(kMissingDriver));
}

} // namespace
} // namespace glue
