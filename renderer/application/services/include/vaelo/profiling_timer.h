#pragma once

// An interval timer with a ring of its recent samples, for the statistics and plots of the
// developer tools. One thread ticks a timer; any thread may read its ring at the same time
// (the samples are atomic, and the readings are for display only).

#include <atomic>
#include <cstdint>
#include <vector>

#include "vaelo/time_source.h"

namespace Vaelo {

class ProfilingTimer {
public:
    // A ring of `sampleCount` zero samples, nothing accumulated, not running.
    explicit ProfilingTimer(std::uint32_t sampleCount, TimeSource& clock = TimeSource::system());

    // Forgets the accumulated time.
    void reset();
    void start();
    // Ends the running interval and adds its whole microseconds to the accumulated time.
    // Returns those microseconds; without a start the interval runs from the clock's zero.
    std::int64_t end();
    // Stores the accumulated time in the next slot of the ring, overwriting the oldest.
    void log();
    // Called once per event, records the time since the previous call (about zero the first
    // time, since a timer that is not running is started first).
    void logAndRestart();
    // Zero samples, slot 0 next, nothing accumulated.
    void clear();

    // The slot the next sample goes to.
    std::uint32_t index() const { return historyIndex.load(std::memory_order_relaxed); }
    std::uint32_t size() const { return static_cast<std::uint32_t>(history.size()); }
    const std::atomic<double>* data() const { return history.data(); }
    // The mean over the whole ring, slots not yet written included.
    double average() const;

    // Samples in milliseconds.
    std::vector<std::atomic<double>> history;
    std::atomic<std::uint32_t> historyIndex{0};
    double accumulatedMs = 0.0;
    // Nanoseconds on the clock when the running interval began; 0 when not running.
    std::int64_t startTime = 0;

private:
    TimeSource* clock_;
};

} // namespace Vaelo
