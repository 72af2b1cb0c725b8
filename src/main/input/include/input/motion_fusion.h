#pragma once

// Sensor fusion for controllers with a gyroscope and an accelerometer: removes the gyro's
// bias while the controller lies still, tracks gravity and orientation, and leaves a
// calibrated angular rate. Rates in degrees per second, accelerations in g, times in seconds.

#include <cstdint>

namespace plixo {

struct Vec3 {
    float x = 0, y = 0, z = 0;
};

struct Quat {
    float w = 1, x = 0, y = 0, z = 0;
};

struct MotionTuning {
    std::int32_t still_min_samples = 10;
    float still_min_window_time = 0.5f;
    float still_min_correction_time = 2.0f;
    float still_max_threshold = 2.0f;
    float still_delta_growth_rate = 0.2f;
    float still_threshold_climb_rate = 0.1f;
    float still_threshold_drop = 0.1f;
    float still_ease_in_time = 3.0f;
    float still_half_time = 0.1f;
    float still_confidence_rate = 1.0f;
    float still_fixed_gyro_delta = -1.0f;
    float still_fixed_accel_delta = -1.0f;
    float grav_shaky_max = 0.4f;
    float grav_shaky_min = 0.01f;
    float grav_still_speed = 1.0f;
    float grav_shaky_speed = 0.1f;
    float grav_gyro_factor = 0.1f;
    float grav_gyro_min = 0.05f;
    float grav_gyro_max = 0.25f;
    float grav_min_speed = 0.01f;
};

// Longest sensor step that is integrated. A longer gap (a controller's first sample, a stalled
// report, a clock that went backwards and wrapped) says nothing about the motion in between.
inline constexpr float kMaxMotionStep = 0.25f;

// The bias learned so far: the offset is sums / count, the gravity length the accel-magnitude
// sum / count; with no sample the offset is 0 and the gravity length 1.
struct GyroBiasAccumulator {
    Vec3 sums;
    float accel_magnitude_sum = 0;
    std::int32_t count = 0;

    Vec3 offset() const;
    float gravity_length() const;
};

// Statistics of the current run of samples that may be still.
struct SampleWindow {
    Vec3 min_gyro, max_gyro, mean_gyro;
    Vec3 min_accel, max_accel, mean_accel;
    Vec3 start_accel;
    std::int32_t count = 0;
    float time = 0;

    void add_sample(Vec3 gyro, Vec3 accel, float dt);
    void reset() {
        count = 0;
        time = 0;
    }
};

class BiasEstimator {
public:
    BiasEstimator(GyroBiasAccumulator& bias, const MotionTuning& tuning) : bias_(&bias), tuning_(&tuning) {}

    // True when this sample corrected the bias.
    bool add_still_sample(Vec3 gyro, Vec3 accel, float dt);

    SampleWindow window;
    float confidence = 0;
    Vec3 min_gyro_delta{1, 1, 1};
    Vec3 min_accel_delta{0.25f, 0.25f, 0.25f};
    float threshold = 1;
    float still_time = 0;
    bool steady = false;

private:
    void climb_threshold(float dt);

    GyroBiasAccumulator* bias_;
    const MotionTuning* tuning_;
};

class GravityTracker {
public:
    explicit GravityTracker(const MotionTuning& tuning) : tuning_(&tuning) {}

    void update(Vec3 gyro, Vec3 accel, float gravity_length, float dt);

    Quat orientation;
    Vec3 accel_without_gravity;
    Vec3 gravity;
    Vec3 smoothed_accel;
    float shakiness = 0;
    float smoothing_half_time = 0.25f;

private:
    const MotionTuning* tuning_;
};

class MotionFusion {
public:
    MotionFusion() = default;
    // The estimator and tracker point at this record's own tuning and accumulator.
    MotionFusion(const MotionFusion&) = delete;
    MotionFusion& operator=(const MotionFusion&) = delete;

    // Runs one sample through the estimator and the tracker. A sample of all zeros, or with a
    // time step that is not in (0, kMaxMotionStep], is skipped; returns whether it was used.
    bool process_motion(float gx, float gy, float gz, float ax, float ay, float az, float dt);

    MotionTuning tuning;
    Vec3 calibrated_gyro;
    Vec3 accel;
    GyroBiasAccumulator bias;
    GravityTracker tracker{tuning};
    BiasEstimator estimator{bias, tuning};
};

// The two-axis player-space rate (pitch, yaw relative to gravity) of a calibrated gyro rate.
void player_space_rate(Vec3 calibrated_gyro, Vec3 gravity, float* pitch, float* yaw);

} // namespace plixo
