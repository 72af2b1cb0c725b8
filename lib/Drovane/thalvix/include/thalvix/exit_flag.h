#pragma once

#include <atomic>

namespace thalvix {

// Set once when the player quits (the runtime core's exit request sets it, sequentially
// consistent). From then on console threads park at their next scheduling point and the
// service threads and the cleanup worker wind down. One per process.
std::atomic<bool>& exit_flag();

} // namespace thalvix
