#include "platform/atomic_wait.h"

namespace platform {

// The C++ library waits with the kernel's futex here, which checks the word and sleeps as one.
void wait_while_equal(const std::atomic<std::int32_t>& word, std::int32_t value) {
    word.wait(value);
}

void wake_all_waiters(std::atomic<std::int32_t>& word) {
    word.notify_all();
}

} // namespace platform
