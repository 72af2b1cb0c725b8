#pragma once

// The microcode function the application registers for the game's audio tasks.

#include <cstdint>
#include <cstdio>
#include <functional>

// Runs one audio task on the interpreter (see run_rsp_interpreter) and returns its result
// code unchanged: 1 finished, 0 instruction limit, 4 unsupported instruction. With
// QX_AUDIO_STATS in the environment every task is timed and every 300th prints a summary.
// Called on the SP task thread only, one task at a time.
std::int32_t run_audio_ucode(std::uint8_t* rdram, std::uint32_t ucode_address);

namespace rsp {

// Running timing of audio tasks: the count grows for the whole process, the sum and maximum
// cover the tasks since the last summary, so each summary describes the last 300 tasks.
class AudioTaskStats {
public:
    static constexpr std::uint64_t kTasksPerReport = 300;

    // `now_ns` reads a steady clock in nanoseconds; summaries go to `out`.
    AudioTaskStats(std::function<std::uint64_t()> now_ns, std::FILE* out);

    // Times `task`, counts it (whatever its result) and returns its result.
    std::uint32_t run_timed(const std::function<std::uint32_t()>& task);

    std::uint64_t task_count() const { return audio_task_count_; }

private:
    std::function<std::uint64_t()> now_ns_;
    std::FILE* out_;
    std::uint64_t audio_task_count_ = 0;
    double audio_time_sum_ms_ = 0.0;
    double audio_time_max_ms_ = 0.0;
};

// The audio entry's body: `task` runs timed through `stats`, or untouched (no clock read,
// nothing printed) when `stats` is null.
std::uint32_t run_audio_task(AudioTaskStats* stats, const std::function<std::uint32_t()>& task);

} // namespace rsp
