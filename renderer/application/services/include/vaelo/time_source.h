#pragma once

// The steady clock and the sleep that the renderer's timers and waits read, in nanoseconds.
// The system's own serves the program; tests hand a scripted one to the same code.

#include <cstdint>

namespace Vaelo {

class TimeSource {
public:
    virtual ~TimeSource() = default;
    // Nanoseconds on a clock that never goes back; its zero is arbitrary but never reached.
    virtual std::int64_t nowNanoseconds() = 0;
    virtual void sleepForNanoseconds(std::int64_t nanoseconds) = 0;

    // The steady clock and std::this_thread::sleep_for.
    static TimeSource& system();
};

} // namespace Vaelo
