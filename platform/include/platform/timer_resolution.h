#pragma once

namespace platform {

// Asks the system for a 1 ms timer resolution for the rest of the process, so that sleeps and
// timed waits of the game's timers end within a millisecond of their deadline. Linux timers
// already have that resolution: there it does nothing.
void raise_timer_resolution();

} // namespace platform
