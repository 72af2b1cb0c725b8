#pragma once

// A clock for the timing tests: time moves only when the code under test reads it or sleeps.

#include <algorithm>
#include <cstdint>
#include <vector>

#include "vaelo/time_source.h"

namespace Vaelo::testing {

class ScriptedClock final : public TimeSource {
public:
    // Far from zero, which the timers read as "not running".
    std::int64_t now = 1'000'000'000;
    // Added after every read, so a loop that spins on the clock ends.
    std::int64_t readStep = 0;
    // How long each sleep takes, in order; the last entry repeats.
    std::vector<std::int64_t> sleepSteps{100'000};
    int reads = 0;
    int sleeps = 0;

    std::int64_t nowNanoseconds() override {
        ++reads;
        const std::int64_t time = now;
        now += readStep;
        return time;
    }
    void sleepForNanoseconds(std::int64_t) override {
        now += sleepSteps[std::min<std::size_t>(static_cast<std::size_t>(sleeps), sleepSteps.size() - 1)];
        ++sleeps;
    }
};

} // namespace Vaelo::testing
