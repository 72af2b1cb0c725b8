#pragma once

#include <atomic>
#include <cstdint>

namespace platform {

// std::atomic's wait and notify, for the words a thread sleeps on until another changes them.
// Use these rather than the members: the C++ library of the Windows build has no wait of the
// system's own there, and its stand-in can miss a wake that comes between its check of the
// word and its sleep (the waiter then sleeps for ever).

// Returns once the word no longer holds `value` (at once when it already does not).
void wait_while_equal(const std::atomic<std::int32_t>& word, std::int32_t value);

// Wakes every thread waiting on the word; call after changing it.
void wake_all_waiters(std::atomic<std::int32_t>& word);

} // namespace platform
