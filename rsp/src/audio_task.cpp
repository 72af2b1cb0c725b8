/*
 * Runs an audio task on the interpreter, optionally timing it on the way. The entry point wraps
 * the interpreter call in a closure and passes it on with a statistics pointer that is null unless
 * the environment asks for timing. The result code comes back the same on either path.
 */
#include "rsp/audio_task.h"

#include <chrono>
#include <cstdlib>

#include "rsp/interpreter.h"

namespace rsp {

AudioTaskStats::AudioTaskStats(std::function<std::uint64_t()> now_ns, std::FILE* out)
    : now_ns_(std::move(now_ns)), out_(out) {}

std::uint32_t AudioTaskStats::run_timed(const std::function<std::uint32_t()>& task) {
    const std::uint64_t start = now_ns_();
    const std::uint32_t result = task();
    const std::uint64_t end = now_ns_();
    // Subtracting as integers first keeps nanosecond differences exact before the conversion to
    // milliseconds.
    const double duration_ms = static_cast<double>(end - start) / 1'000'000.0;

    audio_task_count_++;
    audio_time_sum_ms_ += duration_ms;
    if (duration_ms > audio_time_max_ms_) {
        audio_time_max_ms_ = duration_ms;
    }
    if (audio_task_count_ % kTasksPerReport == 0) {
        // The printed count is the running total, but the average divides by 300 because the sum
        // restarts after each report: the second one shows 600 tasks and averages tasks 301 to
        // 600.
        std::fprintf(out_, "[qx] audio interpreter: %llu tasks, avg %.2f ms, max %.2f ms\n",
                     static_cast<unsigned long long>(audio_task_count_),
                     audio_time_sum_ms_ / static_cast<double>(kTasksPerReport), audio_time_max_ms_);
        audio_time_sum_ms_ = 0.0;
        audio_time_max_ms_ = 0.0;
    }
    return result;
}

std::uint32_t run_audio_task(AudioTaskStats* stats, const std::function<std::uint32_t()>& task) {
    return stats != nullptr ? stats->run_timed(task) : task();
}

namespace {

std::uint64_t steady_now_ns() {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

// Decided once, on the first task: only the variable's presence counts.
AudioTaskStats* process_audio_stats() {
    // The object is never deleted, so the pointer stays valid until the process ends.
    static AudioTaskStats* const stats =
        std::getenv("QX_AUDIO_STATS") != nullptr ? new AudioTaskStats(steady_now_ns, stderr) : nullptr;
    return stats;
}

} // namespace
} // namespace rsp

std::int32_t run_audio_ucode(std::uint8_t* rdram, std::uint32_t ucode_address) {
    const std::uint32_t result =
        rsp::run_audio_task(rsp::process_audio_stats(), [&] { return run_rsp_interpreter(rdram, ucode_address); });
    return static_cast<std::int32_t>(result);
}
