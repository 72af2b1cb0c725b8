#pragma once

// The two VI records and the tick count, shared by the game's VI calls and the VI Thread.

#include <atomic>
#include <cstdint>

#include "thalvix/vi.h"

namespace thalvix::detail {

// Both with the events mutex held.
ViState& vi_next();
ViState& vi_current();
// The next record becomes the current one, and the new next one starts as a copy of it.
// With the events mutex held.
void vi_swap_records();

std::atomic<std::uint64_t>& vi_ticks();

} // namespace thalvix::detail
