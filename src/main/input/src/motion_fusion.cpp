/*
 * Turns raw gyro and accelerometer samples into a bias-corrected turn rate and a gravity vector,
 * both in the controller's own axes. For each sample process_motion lets the estimator refine the
 * bias while the controller lies still, subtracts that bias, and passes the corrected rate to the
 * gravity tracker. player_space_rate then combines rate and gravity into pitch and yaw. Gyro rates
 * are in degrees per second, accelerations in g and time steps in seconds.
 */
#include "input/motion_fusion.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace plixo {
namespace {

constexpr float kDegreesPerRadian = 180.0f / std::numbers::pi_v<float>;

Vec3 operator+(Vec3 a, Vec3 b) {
    return {a.x + b.x, a.y + b.y, a.z + b.z};
}
Vec3 operator-(Vec3 a, Vec3 b) {
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}
Vec3 operator*(Vec3 a, float s) {
    return {a.x * s, a.y * s, a.z * s};
}
Vec3 operator/(Vec3 a, float s) {
    return {a.x / s, a.y / s, a.z / s};
}
float dot(Vec3 a, Vec3 b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}
Vec3 cross(Vec3 a, Vec3 b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
float length(Vec3 v) {
    return std::sqrt(dot(v, v));
}
// A zero vector stays zero.
Vec3 normalised(Vec3 v) {
    const float len = length(v);
    return len > 0 ? v / len : v;
}
Vec3 min_each(Vec3 a, Vec3 b) {
    return {std::min(a.x, b.x), std::min(a.y, b.y), std::min(a.z, b.z)};
}
Vec3 max_each(Vec3 a, Vec3 b) {
    return {std::max(a.x, b.x), std::max(a.y, b.y), std::max(a.z, b.z)};
}
bool all_at_most(Vec3 v, Vec3 limit) {
    return v.x <= limit.x && v.y <= limit.y && v.z <= limit.z;
}
bool is_zero(Vec3 v) {
    return v.x == 0 && v.y == 0 && v.z == 0;
}

// The order matters: rotating by a * b applies b first, then a.
Quat operator*(Quat a, Quat b) {
    return {
        a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z,
        a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y,
        a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x,
        a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w,
    };
}
Quat conjugate(Quat q) {
    return {q.w, -q.x, -q.y, -q.z};
}
// The angle is in radians. A zero axis is fine only with a zero angle, which gives the identity;
// with another angle the result would not be a unit quaternion.
Quat axis_angle(Vec3 unit_axis, float angle) {
    const float s = std::sin(angle / 2);
    return {std::cos(angle / 2), unit_axis.x * s, unit_axis.y * s, unit_axis.z * s};
}
// q * v * q^-1 for a unit quaternion q.
Vec3 rotate(Quat q, Vec3 v) {
    const Quat r = q * Quat{0, v.x, v.y, v.z} * conjugate(q);
    return {r.x, r.y, r.z};
}
Quat normalised(Quat q) {
    const float len = std::sqrt(q.w * q.w + q.x * q.x + q.y * q.y + q.z * q.z);
    return len > 0 ? Quat{q.w / len, q.x / len, q.y / len, q.z / len} : Quat{};
}

} // namespace

Vec3 GyroBiasAccumulator::offset() const {
    return count == 0 ? Vec3{} : sums / static_cast<float>(count);
}

// Until there is a measurement, gravity is taken to be 1 g.
float GyroBiasAccumulator::gravity_length() const {
    return count == 0 ? 1.0f : accel_magnitude_sum / static_cast<float>(count);
}

void SampleWindow::add_sample(Vec3 gyro, Vec3 accel, float dt) {
    // The first sample seeds the extremes; otherwise their old values would count as samples.
    // start_accel stays at this sample, so that the estimator can tell how far the controller has
    // turned since.
    if (count == 0) {
        min_gyro = max_gyro = mean_gyro = gyro;
        min_accel = max_accel = mean_accel = start_accel = accel;
        count = 1;
        time += dt;
        return;
    }
    min_gyro = min_each(min_gyro, gyro);
    max_gyro = max_each(max_gyro, gyro);
    min_accel = min_each(min_accel, accel);
    max_accel = max_each(max_accel, accel);
    count += 1;
    time += dt;
    const float n = static_cast<float>(count);
    // Running mean without a stored sum: with a mean of 2 over two samples, a third sample of 5
    // gives 2 + (5 - 2) / 3 = 3.
    mean_gyro = mean_gyro + (gyro - mean_gyro) / n;
    mean_accel = mean_accel + (accel - mean_accel) / n;
}

// The longer no correction comes, the more spread is tolerated, up to the maximum.
void BiasEstimator::climb_threshold(float dt) {
    threshold = std::min(threshold + tuning_->still_threshold_climb_rate * dt, tuning_->still_max_threshold);
}

// Returns true only when this sample wrote a new bias.
bool BiasEstimator::add_still_sample(Vec3 g, Vec3 a, float dt) {
    if (is_zero(g) && is_zero(a)) {
        return false;
    }
    const MotionTuning& t = *tuning_;
    // With no confidence the half time is 0, so the first correction takes the measured rate
    // outright; later ones blend more slowly as confidence nears 1.
    const float half = t.still_half_time * confidence;
    window.add_sample(g, a, dt);
    const Vec3 gyro_delta = window.max_gyro - window.min_gyro;
    const Vec3 accel_delta = window.max_accel - window.min_accel;

    // Until the estimator trusts its bias, let the stillness bounds widen slowly so that a
    // noisy controller is eventually judged still.
    const float grow = t.still_delta_growth_rate * dt;
    if (t.still_fixed_gyro_delta < 0) {
        if (confidence < 1) {
            min_gyro_delta = min_gyro_delta + Vec3{grow, grow, grow};
        }
    } else {
        min_gyro_delta = {t.still_fixed_gyro_delta, t.still_fixed_gyro_delta, t.still_fixed_gyro_delta};
    }
    if (t.still_fixed_accel_delta < 0) {
        if (confidence < 1) {
            min_accel_delta = min_accel_delta + Vec3{grow, grow, grow};
        }
    } else {
        min_accel_delta = {t.still_fixed_accel_delta, t.still_fixed_accel_delta, t.still_fixed_accel_delta};
    }

    // A short window has a deceptively small spread (one sample has none), which would drag the
    // bounds below down towards zero.
    if (window.count < t.still_min_samples || window.time < t.still_min_window_time) {
        climb_threshold(dt);
        return false;
    }

    // The bounds follow the quietest window seen, and the threshold gives them slack: with a bound
    // of 0.2 and a threshold of 2, a spread of 0.3 still passes.
    min_gyro_delta = min_each(min_gyro_delta, gyro_delta);
    min_accel_delta = min_each(min_accel_delta, accel_delta);
    const bool still =
        all_at_most(gyro_delta, min_gyro_delta * threshold) && all_at_most(accel_delta, min_accel_delta * threshold);

    if (still && window.time >= t.still_min_correction_time) {
        still_time = std::min(still_time + dt, t.still_ease_in_time);
        const float ease = t.still_ease_in_time <= 0 ? 1.0f : still_time / t.still_ease_in_time;
        const Vec3 measured = window.mean_gyro;
        const Vec3 old = bias_->sums / static_cast<float>(std::max(bias_->count, 1));
        // k is the share of the old error kept. At full ease, a step of one half time keeps 0.5:
        // old 4 and measured 2 give 3. A small ease just after movement keeps k near 1, so the
        // correction starts gently.
        const float k = half <= 0 ? 0.0f : std::exp2(-ease * dt / half);
        Vec3 bias = measured + (old - measured) * k;
        confidence = std::min(confidence + dt * t.still_confidence_rate, 1.0f);

        // A slow turn looks still to the gyro's spread but shows in the accelerometer: take
        // the rotation the accel direction made over the window out of the measured rate.
        const Vec3 p = normalised(window.start_accel);
        const Vec3 n = normalised(a);
        // A direction fixed in the world appears to turn against the controller, so the
        // controller's own rotation leads from the current direction back to the starting one.
        Vec3 w = cross(n, p);
        const float w_len = length(w);
        if (w_len > 0) {
            const float angle = std::acos(std::clamp(dot(n, p), -1.0f, 1.0f)) * kDegreesPerRadian;
            // Unit axis times degrees per second: 3 degrees over a 2 second window is 1.5.
            w = w / w_len * (angle / window.time);
        }
        // The same blend as above, towards the rate without the turn. With n = (0, 1, 0), a turn
        // about y leaves the accelerometer unchanged, so y keeps the plain estimate while x and z
        // take this one.
        const Vec3 refined = (measured - w) + (old - (measured - w)) * k;
        // The rotation is only observable about axes that are not near gravity.
        if (std::fabs(n.x) <= 0.7f) {
            bias.x = refined.x;
        }
        if (std::fabs(n.y) <= 0.7f) {
            bias.y = refined.y;
        }
        if (std::fabs(n.z) <= 0.7f) {
            bias.z = refined.z;
        }

        bias_->sums = bias;
        // With a count of 1 the sums are the averages themselves, so offset() returns this bias as
        // it is.
        bias_->count = 1;
        bias_->accel_magnitude_sum = length(window.mean_accel);
        steady = true;
        return true;
    }
    // Still, but not yet for long enough to correct: the window is kept and goes on growing.
    if (still) {
        climb_threshold(dt);
        steady = false;
        return false;
    }
    // Movement right after stillness tightens the threshold, never below 1; continued movement
    // loosens it again.
    if (still_time > 0) {
        threshold = std::max(threshold - t.still_threshold_drop, 1.0f);
        still_time = 0;
    } else {
        climb_threshold(dt);
    }
    // The extremes of a window never shrink, so one that saw movement must be dropped before
    // stillness can be found again.
    window.reset();
    steady = false;
    return false;
}

void GravityTracker::update(Vec3 g, Vec3 a, float gravity_length, float dt) {
    const MotionTuning& t = *tuning_;
    const float g_len = length(g);
    const float speed = g_len / kDegreesPerRadian; // radians per second
    const Vec3 unit = g_len > 0 ? g / g_len : g;
    // The rotation is about the controller's own axes, hence the multiplication on the right.
    // Vectors fixed in the world turn by its inverse when seen from the controller.
    const Quat r = axis_angle(unit, speed * dt);
    const Quat r_inverse = conjugate(r);
    orientation = orientation * r;

    const float a_len = length(a);
    if (a_len > 0) {
        const Vec3 a_unit = a / a_len;

        // Turned along first, so that plain rotation does not count as shaking.
        smoothed_accel = rotate(r_inverse, smoothed_accel);
        const float f = smoothing_half_time <= 0 ? 0.0f : std::exp2(-dt / smoothing_half_time);
        // Rises at once and fades by half each half time: 0.8 with f = 0.5 and a new deviation of
        // 0.3 gives 0.4.
        shakiness = std::max(shakiness * f, length(a - smoothed_accel));
        smoothed_accel = a + (smoothed_accel - a) * f;

        gravity = rotate(r_inverse, gravity);
        // At rest the accelerometer reads upwards, against gravity, hence the minus.
        const Vec3 target = a_unit * -gravity_length;
        const Vec3 gap = target - gravity;
        const float gap_len = length(gap);
        const Vec3 dir = gap_len > 0 ? gap / gap_len : gap;

        float correction;
        // Equal bounds would divide by zero, so they act as a plain switch instead.
        if (t.grav_shaky_min < t.grav_shaky_max) {
            const float shaky =
                std::clamp((shakiness - t.grav_shaky_min) / (t.grav_shaky_max - t.grav_shaky_min), 0.0f, 1.0f);
            correction = t.grav_still_speed + (t.grav_shaky_speed - t.grav_still_speed) * shaky;
        } else {
            correction = shakiness < t.grav_shaky_max ? t.grav_still_speed : t.grav_shaky_speed;
        }

        // While the controller turns, the accelerometer also sees centripetal and tangential
        // acceleration: follow it only as fast as the rotation justifies, unless the gap is big.
        const float limit = std::max(speed * t.grav_gyro_factor, t.grav_min_speed);
        if (correction > limit) {
            float c;
            if (t.grav_gyro_min < t.grav_gyro_max) {
                c = std::clamp((gap_len - t.grav_gyro_min) / (t.grav_gyro_max - t.grav_gyro_min), 0.0f, 1.0f);
            } else {
                c = gap_len < t.grav_gyro_max ? 0.0f : 1.0f;
            }
            // With a limit of 0.2, a correction of 1 and c = 0.5 this gives 0.6.
            correction = limit + (correction - limit) * c;
        }

        const Vec3 step = dir * (correction * dt);
        // A step that would reach or pass the target lands on it, so gravity does not swing around
        // it.
        if (dot(step, step) < gap_len * gap_len) {
            gravity = gravity + step;
        } else {
            gravity = target;
        }

        // Tilt the orientation so that the tracked gravity points at world down (0, -1, 0).
        const Vec3 d = rotate(conjugate(orientation), normalised(gravity));
        // Rounding can push the cosine just past 1, where acos gives NaN.
        const float error = std::acos(std::clamp(-d.y, -1.0f, 1.0f));
        const Vec3 axis = normalised(Vec3{-d.z, 0, d.x});
        orientation = orientation * axis_angle(axis, error);

        accel_without_gravity = a + gravity;
    } else {
        // A zero reading has no direction to follow, so gravity is carried by the gyro alone.
        gravity = rotate(r_inverse, gravity);
        accel_without_gravity = gravity;
    }
    orientation = normalised(orientation);
}

bool MotionFusion::process_motion(float gx, float gy, float gz, float ax, float ay, float az, float dt) {
    const Vec3 g{gx, gy, gz};
    const Vec3 a{ax, ay, az};
    if (is_zero(g) && is_zero(a)) {
        return false;
    }
    // Written so that NaN fails too.
    if (!(dt > 0 && dt <= kMaxMotionStep)) {
        return false;
    }
    // Runs before the bias is read, so a correction from this sample already applies to it. The
    // result is not needed: the latest bias is used either way.
    estimator.add_still_sample(g, a, dt);
    const Vec3 calibrated = g - bias.offset();
    tracker.update(calibrated, a, bias.gravity_length(), dt);
    calibrated_gyro = calibrated;
    accel = a;
    return true;
}

// Yaw comes from the y and z rates, its sign and bound from their share along gravity. With v =
// (0, -1, 0) and g.y = 10, o is -10 and yaw is +10. The factor 1.41 lets the full rate through
// until the turn axis leans about 45 degrees from gravity; at right angles yaw is 0.
void player_space_rate(Vec3 g, Vec3 v, float* pitch, float* yaw) {
    const float o = v.y * g.y + v.z * g.z;
    const float m = std::min(std::sqrt(g.y * g.y + g.z * g.z), std::fabs(o) * 1.41f);
    *pitch = g.x;
    *yaw = o > 0 ? -m : m;
}

} // namespace plixo
