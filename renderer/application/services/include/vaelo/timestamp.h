#pragma once

// A point on the steady clock, for measuring how long work took.

#include <cstdint>

#include "vaelo/time_source.h"

namespace Vaelo {

struct Timestamp {
    std::int64_t nanoseconds = 0;

    static Timestamp now(TimeSource& clock = TimeSource::system());

    // Whole microseconds since this point (truncated toward zero).
    std::int64_t elapsedMicroseconds(TimeSource& clock = TimeSource::system()) const;
    // The whole microseconds above, in milliseconds and in seconds.
    double elapsedMilliseconds(TimeSource& clock = TimeSource::system()) const;
    double elapsedSeconds(TimeSource& clock = TimeSource::system()) const;
};

} // namespace Vaelo
