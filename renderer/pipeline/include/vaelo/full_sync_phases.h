#pragma once

// The phases of a full sync and their timer. Every phase passed is stored as the pipeline's
// last finished step (what the freeze report names); with profiling on, each phase is also
// timed, the totals over five-second windows are reported, and a full sync slower than 200 ms
// reports its own phases. Reports go to the error stream.

#include <cstdint>

namespace Vaelo {

class TimeSource;

// The labels, each naming the phase that has just ended, in the order full sync passes them.
// They are compared by address, so every user refers to these arrays.
namespace FullSyncPhase {
inline constexpr char start[] = "fullSync start";
inline constexpr char flush[] = "flush";
inline constexpr char submitPair[] = "submit pair";
inline constexpr char framebufferOps[] = "framebuffer ops";
inline constexpr char snapshot[] = "snapshot";
inline constexpr char tileChecks[] = "tile checks";
inline constexpr char pairLoop[] = "fb pair loop";
inline constexpr char uploads[] = "uploads";
inline constexpr char prePipeline[] = "pre-pipeline";
inline constexpr char pipelineWait[] = "pipeline wait";
inline constexpr char renderToRDRAM[] = "render to rdram";
inline constexpr char evictScript[] = "evict/script";
inline constexpr char pairLoop2[] = "fb pair loop 2";
inline constexpr char advanceWorkload[] = "advance workload";
inline constexpr char advanceQueue[] = "advance queue";
inline constexpr char end[] = "end";
} // namespace FullSyncPhase

// Phase totals of the process, over the current report window. Touched by the display-list
// thread only.
struct PhaseTotals {
    static constexpr std::uint32_t capacity = 32;
    static constexpr std::int64_t windowNanoseconds = 5'000'000'000;

    const char* labels[capacity] = {};
    double milliseconds[capacity] = {};
    std::uint32_t count = 0;
    // Clock time the window began; negative before the first full sync.
    std::int64_t windowStart = -1;
    std::uint32_t fullSyncs = 0;

    // The process's totals.
    static PhaseTotals& process();
};

// One per full sync, on the stack.
class PhaseTimer {
public:
    static constexpr std::uint32_t capacity = 24;
    // A full sync slower than this reports its phases.
    static constexpr double slowFullSyncMilliseconds = 200.0;

    // `profile`: time and report (QX_PROF); otherwise only the last finished step is kept.
    PhaseTimer(bool profile, TimeSource& clock, PhaseTotals& totals);

    void mark(const char* label);

    const char* labels[capacity] = {};
    double milliseconds[capacity] = {};
    std::uint32_t count = 0;

private:
    bool profile;
    TimeSource& clock;
    PhaseTotals& totals;
    std::int64_t startTime = 0;
    std::int64_t previousMark = 0;
};

} // namespace Vaelo
