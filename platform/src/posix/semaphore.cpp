/*
 * Wraps a sem_t that is private to the process and lives inside the object's own storage_. The
 * waiting methods start again after EINTR, so a signal handler does not end a wait early.
 */
#include "platform/semaphore.h"

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <new>

#include <semaphore.h>

namespace platform {
namespace {

// The storage is declared as bytes; launder gives a valid pointer to the sem_t that the
// constructor placed there.
sem_t* native(unsigned char* storage) {
    return std::launder(reinterpret_cast<sem_t*>(storage));
}

} // namespace

static_assert(sizeof(sem_t) <= 32 && alignof(sem_t) <= 8, "Semaphore storage too small for sem_t");

Semaphore::Semaphore(unsigned initial) {
    if (sem_init(new (storage_) sem_t, 0, initial) != 0) {
        std::abort();
    }
}

Semaphore::~Semaphore() {
    sem_destroy(native(storage_));
}

void Semaphore::signal(unsigned count) {
    for (unsigned i = 0; i < count; i++) {
        sem_post(native(storage_));
    }
}

void Semaphore::wait() {
    while (sem_wait(native(storage_)) != 0 && errno == EINTR) {
    }
}

bool Semaphore::try_wait() {
    int rc;
    while ((rc = sem_trywait(native(storage_))) != 0 && errno == EINTR) {
    }
    return rc == 0;
}

// A count that is already available is taken even if the deadline has passed.
bool Semaphore::wait_until(Clock::time_point deadline) {
    // libstdc++'s steady_clock is CLOCK_MONOTONIC, so its epoch is the one sem_clockwait expects.
    const auto since_epoch = deadline.time_since_epoch();
    // Whole seconds and the rest are split: 2.5 s gives tv_sec 2 and tv_nsec 500000000.
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(since_epoch);
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(secs.count());
    ts.tv_nsec = static_cast<long>(std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch - secs).count());
    if (ts.tv_sec < 0) {
        ts.tv_sec = 0;
        ts.tv_nsec = 0;
    }
    int rc;
    while ((rc = sem_clockwait(native(storage_), CLOCK_MONOTONIC, &ts)) != 0 && errno == EINTR) {
    }
    return rc == 0;
}

} // namespace platform
