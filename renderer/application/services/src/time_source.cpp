/*
 * Implements the clock interface with steady_clock, whose readings do not jump when the wall clock
 * is set, and with sleep_for, which may sleep longer than asked.
 */
#include "vaelo/time_source.h"

#include <chrono>
#include <thread>

namespace Vaelo {
namespace {

class SystemTimeSource final : public TimeSource {
public:
    std::int64_t nowNanoseconds() override {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
    void sleepForNanoseconds(std::int64_t nanoseconds) override {
        std::this_thread::sleep_for(std::chrono::nanoseconds(nanoseconds));
    }
};

} // namespace

TimeSource& TimeSource::system() {
    static SystemTimeSource source;
    return source;
}

} // namespace Vaelo
