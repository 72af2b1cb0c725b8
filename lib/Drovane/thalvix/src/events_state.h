#pragma once

// Resets of the event and VI state to what static initialisation leaves, for hosts that
// run more than one game in a process (the tests). Call while no service thread runs.

namespace thalvix::detail {

void reset_event_targets();
// Both VI records, the current index, the tick count and the registers both threads keep.
void reset_vi_state();

} // namespace thalvix::detail
