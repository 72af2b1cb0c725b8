#pragma once

// Rumble: the game's on/off motor requests become a smoothly ramped strength, scaled by the
// user's rumble_strength, written to every open controller by a worker thread so that the VI
// thread and game threads never wait on SDL.

#include <cstdint>
#include <optional>

namespace plixo {

// Game thread: the console's motor request. Only controller 0 is stored.
void set_rumble(int controller, bool on);

// VI thread, at the end of every VI tick: advances the ramp and posts changed strengths to
// the worker (starting it on the first call).
void update_rumble();

// Starts the rumble worker once; later calls do nothing. After stop_rumble_thread it stays down.
void start_rumble_thread();
// Turns the motors off, wakes the worker and joins it; a stop that comes while another is
// under way returns once that one is done. Call before SDL shuts down, after the VI thread
// has stopped ticking.
void stop_rumble_thread();

// The smoothstep the ramp level goes through: 3l^2 - 2l^3.
float rumble_curve(float level);
// The motor value for a ramp level and a strength percentage (clamped to 0..100). Any
// non-zero result is at least 0x7FF so that a weak setting still turns the motor.
std::uint16_t rumble_motor_value(float level, int strength_percent);

// The VI-thread side of rumble: the ramp and the once-a-second repost of an unchanged value.
class RumbleRamp {
public:
    // One VI tick; the motor value to post to the worker, if any.
    std::optional<std::uint16_t> tick(bool on, int strength_percent);

    float level() const { return level_; }

private:
    float level_ = 0;
    std::uint16_t last_posted_ = 0;
    int repeat_count_ = 0;
};

} // namespace plixo
