#include "platform/atomic_wait.h"

#include <windows.h>

namespace platform {

// WaitOnAddress compares the word and sleeps as one step against WakeByAddressAll; it may also
// return without a wake, hence the loop.
void wait_while_equal(const std::atomic<std::int32_t>& word, std::int32_t value) {
    static_assert(sizeof(std::atomic<std::int32_t>) == sizeof(std::int32_t));
    while (word.load() == value) {
        WaitOnAddress(const_cast<std::atomic<std::int32_t>*>(&word), &value, sizeof(value), INFINITE);
    }
}

void wake_all_waiters(std::atomic<std::int32_t>& word) {
    WakeByAddressAll(&word);
}

} // namespace platform
