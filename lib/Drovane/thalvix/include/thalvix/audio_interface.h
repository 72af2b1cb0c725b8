#pragma once

// The console's audio interface on the host: the game's sample buffers go to the
// application's audio output, and the game paces its audio by how much is still queued.
// Called on console threads only (one at a time), and once from the service start-up.

#include <cstdint>

namespace thalvix {

// Rates outside this range are no audio rate a game means (the console's DAC cannot
// produce them either); they are ignored with a warning.
inline constexpr std::uint32_t kMinAudioFrequency = 1000;
inline constexpr std::uint32_t kMaxAudioFrequency = 384000;

// osAiSetFrequency: tells the audio output the rate and keeps it for ai_get_length. A rate
// outside [kMinAudioFrequency, kMaxAudioFrequency] keeps the previous one.
void ai_set_frequency(std::uint32_t frequency);
// The rate in use (48000 until the first change).
std::uint32_t ai_frequency();
// osAiSetNextBuffer: hands `length` bytes of 16-bit stereo samples at guest address
// `buffer` to the audio output. Buffers shorter than one sample are ignored.
void ai_set_next_buffer(std::uint8_t* rdram, std::uint32_t buffer, std::uint32_t length);
// osAiGetLength: bytes still queued for output beyond one video frame's worth at the
// current rate; 0 when less than that is queued.
std::uint32_t ai_get_length();

} // namespace thalvix
