/*
 * Adds up the time between start and end in milliseconds and, on log, stores the sum in a ring of
 * samples that average reads. The relaxed atomics keep each sample whole but set no order between
 * samples.
 */
#include "vaelo/profiling_timer.h"

namespace Vaelo {

ProfilingTimer::ProfilingTimer(std::uint32_t sampleCount, TimeSource& clock) : history(sampleCount), clock_(&clock) {}

void ProfilingTimer::reset() {
    accumulatedMs = 0.0;
}

void ProfilingTimer::start() {
    startTime = clock_->nowNanoseconds();
}

std::int64_t ProfilingTimer::end() {
    // Whole microseconds are accumulated; the remainder below one is dropped.
    const std::int64_t microseconds = (clock_->nowNanoseconds() - startTime) / 1000;
    accumulatedMs += static_cast<double>(microseconds) / 1000.0;
    startTime = 0;
    return microseconds;
}

void ProfilingTimer::log() {
    if (history.empty()) {
        return;
    }
    const std::uint32_t slot = historyIndex.load(std::memory_order_relaxed);
    history[slot].store(accumulatedMs, std::memory_order_relaxed);
    // The index is read and written in two steps, so only one thread may log at a time.
    historyIndex.store((slot + 1) % size(), std::memory_order_relaxed);
}

void ProfilingTimer::logAndRestart() {
    // end leaves startTime at 0, so 0 means no interval is running; starting one here logs a
    // sample near zero instead of the clock's whole reading.
    if (startTime == 0) {
        reset();
        start();
    }
    end();
    log();
    reset();
    start();
}

void ProfilingTimer::clear() {
    for (std::atomic<double>& sample : history) {
        sample.store(0.0, std::memory_order_relaxed);
    }
    historyIndex.store(0, std::memory_order_relaxed);
    accumulatedMs = 0.0;
}

double ProfilingTimer::average() const {
    if (history.empty()) {
        return 0.0;
    }
    double sum = 0.0;
    for (const std::atomic<double>& sample : history) {
        sum += sample.load(std::memory_order_relaxed);
    }
    // Divides by the full ring, so slots still zero after clear count too: one 8 ms sample in a
    // ring of 4 averages 2 ms.
    return sum / static_cast<double>(history.size());
}

} // namespace Vaelo
