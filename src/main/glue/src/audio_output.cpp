#include "glue/audio_output.h"

#include <SDL.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <utility>

#include "input/settings_hooks.h"
#include "thalvix/error.h"

namespace glue {
namespace {

constexpr std::size_t kBytesPerFloat = sizeof(float);

// The output's 2^m thinning counts queue time in tenths of a second.
constexpr std::uint64_t kMicrosPerTenth = 100'000;

} // namespace

bool is_supported_audio_rate(std::uint32_t hz) {
    return hz >= kMinGuestAudioRate && hz <= kMaxGuestAudioRate;
}

std::uint32_t carry_discard_count(std::uint32_t output_rate, std::uint32_t guest_rate) {
    return ((output_rate * 4u) / guest_rate) & ~1u;
}

void convert_guest_frames(const std::int16_t* samples, std::size_t count, float scale, float* out) {
    constexpr float kSampleScale = 1.0f / 65536.0f;
    for (std::size_t i = 0; i + 1 < count; i += 2) {
        out[i] = static_cast<float>(samples[i + 1]) * kSampleScale * scale;
        out[i + 1] = static_cast<float>(samples[i]) * kSampleScale * scale;
    }
}

std::uint32_t queued_tenths(std::uint32_t queued_bytes, std::uint32_t guest_rate) {
    const std::uint64_t frames = queued_bytes / kBytesPerOutputFrame;
    return static_cast<std::uint32_t>((frames * 1'000'000 / guest_rate) / kMicrosPerTenth);
}

std::uint32_t drop_queued_frames(float* frames, std::uint32_t length_bytes, std::uint32_t tenths) {
    // The shift of the length and the stride of the copy come from the same clamped value, so
    // the last frame read, (kept - 1) × stride, stays inside the original length.
    const std::uint32_t shift = std::min(tenths, kMaxDropShift);
    const std::size_t kept = (length_bytes >> shift) / kBytesPerOutputFrame;
    if (shift != 0) {
        const std::size_t stride = std::size_t{1} << shift;
        for (std::size_t j = 1; j < kept; ++j) {
            frames[2 * j] = frames[2 * j * stride];
            frames[2 * j + 1] = frames[2 * j * stride + 1];
        }
    }
    // A partial frame would shift every later sample of the device's queue by a channel.
    return static_cast<std::uint32_t>(kept * kBytesPerOutputFrame);
}

std::uint32_t frames_remaining(std::uint32_t queued_bytes, std::uint32_t guest_rate, std::uint32_t output_rate) {
    const std::uint64_t at_guest_rate = ((static_cast<std::uint64_t>(queued_bytes) * guest_rate * 2) / output_rate) / 2;
    const float frames_per_vi = static_cast<float>(guest_rate / 60);
    const float queued = static_cast<float>(at_guest_rate);
    if (queued > frames_per_vi * 8) {
        return static_cast<std::uint32_t>(static_cast<std::uint64_t>(queued - 8 * frames_per_vi) >> 3);
    }
    return 0;
}

AudioOutput::AudioOutput(MainVolume main_volume, ConverterBuilder build_converter)
    : main_volume_(std::move(main_volume)), build_converter_(build_converter) {}

int AudioOutput::build_float_stereo_converter(SDL_AudioCVT* cvt, int guest_rate, int output_rate) {
    return SDL_BuildAudioCVT(cvt, AUDIO_F32SYS, 2, guest_rate, AUDIO_F32SYS, 2, output_rate);
}

void AudioOutput::attach(std::unique_ptr<AudioSink> sink, std::uint32_t output_rate) {
    sink_ = std::move(sink);
    output_rate_ = output_rate;
    update_converter();
}

void AudioOutput::set_guest_rate(std::uint32_t hz) {
    if (!is_supported_audio_rate(hz)) {
        std::fprintf(stderr, "[WARN] Ignoring audio frequency %u Hz (supported: %u-%u Hz); keeping %u Hz\n", hz,
                     kMinGuestAudioRate, kMaxGuestAudioRate, guest_rate_);
        return;
    }
    guest_rate_ = hz;
    update_converter();
}

void AudioOutput::update_converter() {
    SDL_AudioCVT built{};
    if (build_converter_(&built, static_cast<int>(guest_rate_), static_cast<int>(output_rate_)) < 0) {
        // The old converter resamples from another rate, so buffers are dropped until a
        // build succeeds; one line is enough for a failure that repeats at every rate change.
        has_converter_ = false;
        if (!build_error_reported_) {
            std::printf("Error creating SDL audio converter: %s\n", SDL_GetError());
            std::fflush(stdout);
            build_error_reported_ = true;
        }
        return;
    }
    converter_ = built;
    has_converter_ = true;
    build_error_reported_ = false;
    use_error_reported_ = false;
    discard_ = carry_discard_count(output_rate_, guest_rate_);
}

int AudioOutput::queue_samples(const std::int16_t* samples, std::size_t count) {
    count &= ~std::size_t{1};
    if (count == 0 || !sink_ || !has_converter_) {
        return count == 0 ? 0 : -1;
    }
    const std::size_t input_floats = count + kCarryFloats;
    const std::size_t multiplier = static_cast<std::size_t>(std::max(converter_.len_mult, 1));
    // SDL measures the conversion in int bytes; a buffer beyond that cannot be converted.
    if (count > INT_MAX / kBytesPerFloat / multiplier - kCarryFloats) {
        return -1;
    }
    const std::size_t needed = input_floats * multiplier;
    if (work_.size() < needed) {
        work_.resize(needed);
    }
    float* work = work_.data();

    std::copy(carry_, carry_ + kCarryFloats, work);
    const float scale = static_cast<float>(main_volume_()) / 100.0f;
    convert_guest_frames(samples, count, scale, work + kCarryFloats);
    std::copy(work + count, work + count + kCarryFloats, carry_);

    converter_.buf = reinterpret_cast<Uint8*>(work);
    converter_.len = static_cast<int>(input_floats * kBytesPerFloat);
    if (SDL_ConvertAudio(&converter_) < 0) {
        if (!use_error_reported_) {
            std::printf("Error using SDL audio converter: %s\n", SDL_GetError());
            std::fflush(stdout);
            use_error_reported_ = true;
        }
        return -1;
    }

    const std::uint32_t tenths = queued_tenths(sink_->queued_bytes(), guest_rate_);
    // The converted carry is trimmed: K floats at the front and K at the end.
    const std::uint32_t converted = static_cast<std::uint32_t>(std::max(converter_.len_cvt, 0));
    const std::uint32_t trimmed = discard_ * 2 * kBytesPerFloat;
    if (converted <= trimmed) {
        return 0;
    }
    float* start = work + discard_;
    const std::uint32_t length = drop_queued_frames(start, converted - trimmed, tenths);
    if (length == 0) {
        return 0;
    }
    return sink_->queue(start, length);
}

std::uint32_t AudioOutput::frames_remaining() const {
    if (!sink_) {
        return 0;
    }
    return glue::frames_remaining(sink_->queued_bytes(), guest_rate_, output_rate_);
}

namespace {

class SdlAudioSink final : public AudioSink {
public:
    explicit SdlAudioSink(SDL_AudioDeviceID device) : device_(device) {}
    std::uint32_t queued_bytes() const override { return SDL_GetQueuedAudioSize(device_); }
    int queue(const void* data, std::uint32_t bytes) override { return SDL_QueueAudio(device_, data, bytes); }

private:
    SDL_AudioDeviceID device_;
};

[[noreturn]] void default_exit_error(const char* format, const char* text) {
    std::fprintf(stderr, format, text);
    thalvix::fatal_exit("src/main/main", 67, "exit_error", 1);
}

AudioExitError installed_exit_error = &default_exit_error;
SDL_AudioDeviceID opened_device = 0;

// Restarts SDL's audio on `driver` and opens its device; 0 on failure, with SDL's error set.
// The hint overrides the environment's SDL_AUDIODRIVER, which may have named the driver that
// just failed.
SDL_AudioDeviceID open_on_fallback_driver(const char* driver, const SDL_AudioSpec& desired, SDL_AudioSpec& obtained) {
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    SDL_SetHintWithPriority(SDL_HINT_AUDIODRIVER, driver, SDL_HINT_OVERRIDE);
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        return 0;
    }
    return SDL_OpenAudioDevice(nullptr, 0, &desired, &obtained, 0);
}

} // namespace

void set_audio_exit_error(AudioExitError exit_error) {
    installed_exit_error = exit_error ? exit_error : &default_exit_error;
}

AudioOutput& audio_output() {
    // Never destroyed: a console thread may still queue a buffer while the process ends.
    static auto* output = new AudioOutput([] { return plixo::settings_hooks().get_main_volume(); });
    return *output;
}

bool open_sdl_audio_device(std::uint32_t rate, const char* fallback_driver) {
    SDL_AudioSpec desired{};
    desired.freq = static_cast<int>(rate);
    desired.format = AUDIO_F32SYS;
    desired.channels = 2;
    desired.samples = 256;
    desired.callback = nullptr;
    SDL_AudioSpec obtained{};
    SDL_AudioDeviceID device = SDL_OpenAudioDevice(nullptr, 0, &desired, &obtained, 0);
    if (device == 0) {
        std::fprintf(stderr, "[WARN] Could not open the audio device (%s); the game runs without sound\n",
                     SDL_GetError());
        device = open_on_fallback_driver(fallback_driver, desired, obtained);
    }
    if (device == 0) {
        installed_exit_error("SDL error opening audio device: %s\n", SDL_GetError());
        return false;
    }
    SDL_PauseAudioDevice(device, 0);
    opened_device = device;
    // SDL fills in its default for a zero rate; the rate it runs at is the one that counts.
    audio_output().attach(std::make_unique<SdlAudioSink>(device), static_cast<std::uint32_t>(obtained.freq));
    return true;
}

SDL_AudioDeviceID audio_device() {
    return opened_device;
}

int queue_audio_samples(const std::int16_t* samples, std::size_t count) {
    return audio_output().queue_samples(samples, count);
}

std::uint32_t get_audio_frames_remaining() {
    return audio_output().frames_remaining();
}

void set_audio_frequency(std::uint32_t hz) {
    audio_output().set_guest_rate(hz);
}

void update_audio_converter() {
    audio_output().update_converter();
}

thalvix::AudioCallbacks audio_callbacks() {
    thalvix::AudioCallbacks callbacks;
    // The table's slot has no use for SDL's queueing result.
    callbacks.submit_samples = [](const std::int16_t* samples, std::size_t count) {
        queue_audio_samples(samples, count);
    };
    callbacks.queued_frames = &get_audio_frames_remaining;
    callbacks.set_sample_rate = &set_audio_frequency;
    return callbacks;
}

} // namespace glue
