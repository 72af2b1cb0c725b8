#pragma once

// Readers of the motion and mouse deltas that poll_inputs took, scaled by the user's
// sensitivities, and of the right stick.

namespace plixo {

void get_gyro_delta(float* x, float* y);
void get_mouse_delta(float* x, float* y);
void get_right_stick(float* x, float* y);

// While set, game reads see the right stick centred.
void set_right_stick_suppressed(bool suppressed);

} // namespace plixo
