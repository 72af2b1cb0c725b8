// Conversion cost of the audio output per second of game audio: one second of stereo frames
// at the guest rate, in 60 Hz buffers as the game hands them over, converted, resampled to
// the output rate and handed to a sink that keeps nothing. The counter "time_per_audio_second"
// is the conversion time per second of audio (well under a millisecond is the goal).

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "glue/audio_output.h"

namespace {

class DiscardingSink final : public glue::AudioSink {
public:
    std::uint32_t queued_bytes() const override { return 0; }
    int queue(const void*, std::uint32_t bytes) override {
        benchmark::DoNotOptimize(bytes);
        return 0;
    }
};

void BM_ConvertOneSecond(benchmark::State& state) {
    const auto guest_rate = static_cast<std::uint32_t>(state.range(0));
    const std::size_t frames_per_buffer = guest_rate / 60;
    std::vector<std::int16_t> buffer(frames_per_buffer * 2);
    for (std::size_t i = 0; i < frames_per_buffer; ++i) {
        const auto value = static_cast<std::int16_t>(12000 * std::sin(static_cast<double>(i) * 0.05));
        buffer[2 * i] = value;
        buffer[2 * i + 1] = static_cast<std::int16_t>(-value);
    }

    glue::AudioOutput output([] { return 80; });
    output.attach(std::make_unique<DiscardingSink>(), glue::kAudioOutputRate);
    output.set_guest_rate(guest_rate);

    for (auto _ : state) {
        for (int i = 0; i < 60; ++i) {
            benchmark::DoNotOptimize(output.queue_samples(buffer.data(), buffer.size()));
        }
    }
    state.counters["time_per_audio_second"] = benchmark::Counter(
        static_cast<double>(state.iterations()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ConvertOneSecond)->Arg(32000)->Arg(44100)->Arg(48000)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
