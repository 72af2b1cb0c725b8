#include "thalvix/audio_interface.h"

#include <cstdio>

#include "plixo/rdram.h"
#include "thalvix/callbacks.h"

namespace thalvix {
namespace {

// What osAiGetLength starts from when no audio output tells how much it holds.
constexpr std::uint32_t kQueuedBytesWithoutOutput = 100;
constexpr std::uint32_t kFramesPerSecond = 60;
constexpr std::uint32_t kBytesPerStereoFrame = 4;
// One video frame of samples, scaled by this factor, is what the game may keep queued.
constexpr float kFrameScale = 0.5f;

// Console threads only, one at a time; the start-up sets it before they exist.
std::uint32_t audio_frequency = 48000;

} // namespace

void ai_set_frequency(std::uint32_t frequency) {
    if (frequency < kMinAudioFrequency || frequency > kMaxAudioFrequency) {
        std::fprintf(stderr, "[WARN] osAiSetFrequency: ignoring audio frequency %u Hz, keeping %u Hz\n", frequency,
                     audio_frequency);
        return;
    }
    if (const auto set_rate = installed_callbacks().audio.set_sample_rate) {
        set_rate(frequency);
    }
    audio_frequency = frequency;
}

std::uint32_t ai_frequency() {
    return audio_frequency;
}

void ai_set_next_buffer(std::uint8_t* rdram, std::uint32_t buffer, std::uint32_t length) {
    const auto submit = installed_callbacks().audio.submit_samples;
    if (length < 2 || submit == nullptr) {
        return;
    }
    submit(reinterpret_cast<const std::int16_t*>(plixo::host_address(rdram, buffer)), length / 2);
}

std::uint32_t ai_get_length() {
    const auto queued_frames = installed_callbacks().audio.queued_frames;
    const std::uint32_t queued =
        queued_frames != nullptr ? kBytesPerStereoFrame * queued_frames() : kQueuedBytesWithoutOutput;
    const std::uint32_t frame = static_cast<std::uint32_t>(static_cast<float>(audio_frequency / kFramesPerSecond) *
                                                           (kFrameScale + kFrameScale));
    return queued < frame ? 0 : queued - frame;
}

} // namespace thalvix
