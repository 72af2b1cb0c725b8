#include "platform/semaphore.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

#include <windows.h>

namespace platform {
namespace {

HANDLE native(const unsigned char* storage) {
    HANDLE handle;
    std::memcpy(&handle, storage, sizeof(handle));
    return handle;
}

} // namespace

static_assert(sizeof(HANDLE) <= 32, "Semaphore storage too small for a handle");

Semaphore::Semaphore(unsigned initial) {
    HANDLE handle =
        CreateSemaphoreW(nullptr, static_cast<LONG>(std::min<unsigned>(initial, LONG_MAX)), LONG_MAX, nullptr);
    if (handle == nullptr) {
        std::abort();
    }
    std::memcpy(storage_, &handle, sizeof(handle));
}

Semaphore::~Semaphore() {
    CloseHandle(native(storage_));
}

void Semaphore::signal(unsigned count) {
    if (count > 0) {
        ReleaseSemaphore(native(storage_), static_cast<LONG>(std::min<unsigned>(count, LONG_MAX)), nullptr);
    }
}

void Semaphore::wait() {
    WaitForSingleObject(native(storage_), INFINITE);
}

bool Semaphore::try_wait() {
    return WaitForSingleObject(native(storage_), 0) == WAIT_OBJECT_0;
}

bool Semaphore::wait_until(Clock::time_point deadline) {
    // Windows waits take a relative time in milliseconds. The remaining time is rounded up, and
    // the wait repeats until the deadline has passed on the steady clock: a wait may end early.
    for (;;) {
        const auto now = Clock::now();
        DWORD milliseconds = 0;
        if (deadline > now) {
            const auto remaining = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
            milliseconds = static_cast<DWORD>(std::min<long long>(remaining, INFINITE - 1));
        }
        const DWORD result = WaitForSingleObject(native(storage_), milliseconds);
        if (result == WAIT_OBJECT_0) {
            return true;
        }
        if (result != WAIT_TIMEOUT || milliseconds == 0) {
            return false;
        }
    }
}

} // namespace platform
