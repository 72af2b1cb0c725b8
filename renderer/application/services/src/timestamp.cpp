/*
 * Captures a clock reading and measures from it in whole microseconds, from which the coarser
 * units derive: 1999 ns elapsed is 1 microsecond, or 0.001 ms.
 */
#include "vaelo/timestamp.h"

namespace Vaelo {

Timestamp Timestamp::now(TimeSource& clock) {
    return Timestamp{clock.nowNanoseconds()};
}

// The clock must be the one the stamp was taken from, since the two readings are subtracted.
std::int64_t Timestamp::elapsedMicroseconds(TimeSource& clock) const {
    return (clock.nowNanoseconds() - nanoseconds) / 1000;
}

double Timestamp::elapsedMilliseconds(TimeSource& clock) const {
    return static_cast<double>(elapsedMicroseconds(clock)) / 1000.0;
}

double Timestamp::elapsedSeconds(TimeSource& clock) const {
    return static_cast<double>(elapsedMicroseconds(clock)) / 1000000.0;
}

} // namespace Vaelo
