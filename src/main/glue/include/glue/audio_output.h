#pragma once

// The game's audio on the host: the audio microcode leaves 16-bit stereo frames in RDRAM at
// the game's own sample rate; they are turned into 32-bit float at the main volume, resampled
// to the 48 kHz float stereo output device with SDL's converter and queued on it. A short
// carry of the previous buffer's last frames feeds the converter's edges, frames are thinned
// out while too much audio is already waiting, and the amount still waiting paces the game's
// audio thread through osAiGetLength.
//
// Buffers arrive in RDRAM word order: each 32-bit word holds one stereo frame with left in
// its upper and right in its lower half, so in host memory the right sample comes first.

#include <SDL_audio.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "thalvix/callbacks.h"

namespace glue {

inline constexpr std::uint32_t kAudioOutputRate = 48000;

// The console's audio interface divides the video clock by a 14-bit DAC rate, which puts every
// rate a game can ask for between about 3 kHz and 370 kHz. Requests outside this band are
// ignored: a zero rate would divide by zero and tiny ones build converters whose buffers grow
// by the output/guest ratio.
inline constexpr std::uint32_t kMinGuestAudioRate = 2000;
inline constexpr std::uint32_t kMaxGuestAudioRate = 400000;

// Four stereo frames of the previous buffer lead every conversion, so that the resampler's
// silent padding falls on frames that are trimmed away again.
inline constexpr std::size_t kCarryFloats = 8;
inline constexpr std::uint32_t kBytesPerOutputFrame = 2 * sizeof(float);

// A 32-bit length shifted this far keeps nothing; larger queue times drop everything too.
inline constexpr std::uint32_t kMaxDropShift = 31;

bool is_supported_audio_rate(std::uint32_t hz);

// K: the floats trimmed at each end of a converted block, (output × 4) / guest rounded down to
// whole frames so that the queued range always starts on a left sample. The guest rate must
// be supported.
std::uint32_t carry_discard_count(std::uint32_t output_rate, std::uint32_t guest_rate);

// Writes `count` floats (count even): per frame left then right, each sample × 1/65536 × scale.
void convert_guest_frames(const std::int16_t* samples, std::size_t count, float scale, float* out);

// Whole tenths of a second in `queued_bytes` of output, counted at the guest rate.
std::uint32_t queued_tenths(std::uint32_t queued_bytes, std::uint32_t guest_rate);

// Thins `length_bytes` of float stereo frames in place while `tenths` tenths of a second are
// queued: every 2^tenths-th frame is kept (tenths clamped to kMaxDropShift). Returns the bytes
// to queue, whole frames only.
std::uint32_t drop_queued_frames(float* frames, std::uint32_t length_bytes, std::uint32_t tenths);

// The stereo frames queued beyond one 60 Hz frame's worth, counted at the guest rate.
std::uint32_t frames_remaining(std::uint32_t queued_bytes, std::uint32_t guest_rate, std::uint32_t output_rate);

// Where converted frames go: the SDL device in the program, a recorder in tests.
class AudioSink {
public:
    virtual ~AudioSink() = default;
    virtual std::uint32_t queued_bytes() const = 0;
    // SDL's queueing result: 0 on success, negative on failure.
    virtual int queue(const void* data, std::uint32_t bytes) = 0;
};

// The conversion state of one output. Its members are called one at a time (console threads
// under the scheduler, start-up before them), so it takes no lock.
class AudioOutput {
public:
    using MainVolume = std::function<int()>;
    using ConverterBuilder = int (*)(SDL_AudioCVT* cvt, int guest_rate, int output_rate);

    explicit AudioOutput(MainVolume main_volume, ConverterBuilder build_converter = &build_float_stereo_converter);

    static int build_float_stereo_converter(SDL_AudioCVT* cvt, int guest_rate, int output_rate);

    // Sends output to `sink` from now on, at `output_rate`, and rebuilds the converter.
    void attach(std::unique_ptr<AudioSink> sink, std::uint32_t output_rate);

    // An unsupported rate is reported and ignored; the previous rate and converter stay.
    void set_guest_rate(std::uint32_t hz);
    // Rebuilds the converter from the two rates. A failure is reported once (until a build
    // succeeds again) and buffers are dropped while there is no converter.
    void update_converter();

    // `count` 16-bit values in RDRAM word order; a trailing half frame is ignored. Returns the
    // sink's result, or -1 when the buffer was dropped (no sink, no converter, conversion
    // failure or a buffer too large to convert).
    int queue_samples(const std::int16_t* samples, std::size_t count);
    std::uint32_t frames_remaining() const;

    std::uint32_t guest_rate() const { return guest_rate_; }
    std::uint32_t output_rate() const { return output_rate_; }
    std::uint32_t discard_count() const { return discard_; }
    bool has_converter() const { return has_converter_; }

private:
    MainVolume main_volume_;
    ConverterBuilder build_converter_;
    std::unique_ptr<AudioSink> sink_;
    std::uint32_t guest_rate_ = 48000;
    std::uint32_t output_rate_ = kAudioOutputRate;
    SDL_AudioCVT converter_{};
    bool has_converter_ = false;
    bool build_error_reported_ = false;
    bool use_error_reported_ = false;
    std::uint32_t discard_ = 0;
    float carry_[kCarryFloats] = {};
    std::vector<float> work_;
};

// The fatal start-up exit: prints the format with the text on standard error and ends the
// process. The default ends through thalvix::fatal_exit with status 1; start-up may install
// the application's own. A hook that returns makes open_sdl_audio_device return false.
using AudioExitError = void (*)(const char* format, const char* text);
void set_audio_exit_error(AudioExitError exit_error);

// The process's output, reading the main volume from the sound settings.
AudioOutput& audio_output();

// SDL's driver that plays nothing: it takes queued audio at the device's rate, so the game's
// audio pacing holds on a machine without a sound device.
inline constexpr const char* kFallbackAudioDriver = "dummy";

// Opens the default output device (float stereo at `rate`, 256-frame device buffer, queued
// output, no format changes), starts it and attaches it to the process's output. Called once
// at start-up after SDL's audio subsystem is up; the device stays open for the process.
// When the default device cannot be opened (or the subsystem did not start), one "[WARN] "
// line names SDL's error and SDL's audio restarts on `fallback_driver` for the rest of the
// process; only a failure there too goes through the exit error.
bool open_sdl_audio_device(std::uint32_t rate, const char* fallback_driver = kFallbackAudioDriver);
// 0 until the device is open.
SDL_AudioDeviceID audio_device();

int queue_audio_samples(const std::int16_t* samples, std::size_t count);
std::uint32_t get_audio_frames_remaining();
void set_audio_frequency(std::uint32_t hz);
void update_audio_converter();

// The audio table handed to the runtime, wired to the process's output.
thalvix::AudioCallbacks audio_callbacks();

} // namespace glue
