/*
 * Feeds synthetic gyro and accelerometer samples through MotionFusion and checks its bias
 * estimate, calibrated rate and orientation. Rates are in degrees per second, and a resting
 * controller reads an acceleration of length one. The bias is only learned after a stretch of
 * stillness, so the turning test first calls feed_still and then relies on the correction held in
 * the same fusion object. GravityTracker, SampleWindow and player_space_rate are also tested on
 * their own, with inputs small enough to work out by hand.
 */
#include "input/motion_fusion.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

using namespace plixo;

namespace {

constexpr float kStep = 0.005f; // 200 Hz

float norm(Quat q) {
    return std::sqrt(q.w * q.w + q.x * q.x + q.y * q.y + q.z * q.z);
}

// Feeds a controller lying still, gravity along -y, with a constant gyro bias.
void feed_still(MotionFusion& fusion, Vec3 bias, float seconds) {
    // Rounds instead of truncating, because 0.005 has no exact float form and a quotient just
    // under a whole number would lose a sample. 1.9 s gives 380 samples and 0.6 s gives 120.
    const int samples = static_cast<int>(std::lround(seconds / kStep));
    for (int i = 0; i < samples; ++i) {
        fusion.process_motion(bias.x, bias.y, bias.z, 0, -1, 0, kStep);
    }
}

TEST(MotionFusion, AllZeroSampleChangesNothing) {
    MotionFusion fusion;
    EXPECT_FALSE(fusion.process_motion(0, 0, 0, 0, 0, 0, kStep));
    EXPECT_EQ(fusion.estimator.window.count, 0);
    EXPECT_EQ(fusion.estimator.window.time, 0.0f);
    EXPECT_EQ(fusion.tracker.orientation.w, 1.0f);
}

TEST(MotionFusion, UnusableTimeStepsAreSkipped) {
    // Covers zero, negative, NaN and too long steps. 0.3 must be refused while kMaxMotionStep
    // itself is accepted below, so that limit is inclusive and lies under 0.3.
    const float steps[] = {0.0f, -0.005f, std::numeric_limits<float>::quiet_NaN(), 0.3f, 1.0f, 4.29e6f};
    for (float dt : steps) {
        // A fresh object for each step keeps state left by one step from hiding or causing a
        // failure in the next.
        MotionFusion fusion;
        EXPECT_FALSE(fusion.process_motion(10, 20, 30, 0, -1, 0, dt)) << dt;
        EXPECT_EQ(fusion.estimator.window.count, 0) << dt;
        EXPECT_EQ(fusion.tracker.orientation.w, 1.0f) << dt;
        EXPECT_EQ(fusion.calibrated_gyro.x, 0.0f) << dt;
    }
    MotionFusion fusion;
    EXPECT_TRUE(fusion.process_motion(10, 20, 30, 0, -1, 0, kMaxMotionStep));
}

TEST(MotionFusion, StillStreamWithKnownBiasConverges) {
    MotionFusion fusion;
    const Vec3 bias{1.5f, -0.7f, 0.4f};
    feed_still(fusion, bias, 1.9f);
    EXPECT_EQ(fusion.bias.count, 0) << "no correction before 2 s of stillness";
    // Continues the same stream to 2.5 s in total, which is long enough for exactly one
    // correction.
    feed_still(fusion, bias, 0.6f);
    ASSERT_EQ(fusion.bias.count, 1);
    // With a count of one, the sums hold that single estimate, so they compare directly with the
    // bias that was fed in.
    EXPECT_NEAR(fusion.bias.sums.x, 1.5f, 1e-3);
    EXPECT_NEAR(fusion.bias.sums.y, -0.7f, 1e-3);
    EXPECT_NEAR(fusion.bias.sums.z, 0.4f, 1e-3);
    EXPECT_NEAR(fusion.bias.gravity_length(), 1.0f, 1e-4);
    EXPECT_NEAR(fusion.calibrated_gyro.x, 0.0f, 1e-3);
    EXPECT_NEAR(fusion.calibrated_gyro.y, 0.0f, 1e-3);
    EXPECT_NEAR(fusion.calibrated_gyro.z, 0.0f, 1e-3);
    EXPECT_TRUE(fusion.estimator.steady);
    // Gravity has been found and points along the measured -y.
    EXPECT_NEAR(fusion.tracker.gravity.y, 1.0f, 0.05f);
}

TEST(MotionFusion, RotatingStreamGivesTheKnownRate) {
    MotionFusion fusion;
    const Vec3 bias{1.5f, -0.7f, 0.4f};
    // The bias has to be learned before the turn starts: only then does the fed x rate of 46.5
    // come out as 45.
    feed_still(fusion, bias, 2.5f);
    // Turn about x at 45 deg/s: the accelerometer sees gravity swing through the y-z plane,
    // so the turn is motion, not bias.
    const float rate = 45.0f;
    float angle = 0;
    for (int i = 0; i < 400; ++i) {
        // The angle is in radians and advances before the sample is sent, so each reading matches
        // the end of its step. One step is 45 * 0.005 = 0.225 degrees, and 400 of them make a
        // quarter turn.
        angle += rate * kStep * std::numbers::pi_v<float> / 180.0f;
        fusion.process_motion(rate + bias.x, bias.y, bias.z, 0, -std::cos(angle), -std::sin(angle), kStep);
        ASSERT_NEAR(fusion.calibrated_gyro.x, rate, 0.01f) << "sample " << i;
        ASSERT_NEAR(fusion.calibrated_gyro.y, 0.0f, 0.01f) << "sample " << i;
        ASSERT_NEAR(fusion.calibrated_gyro.z, 0.0f, 0.01f) << "sample " << i;
    }
}

TEST(MotionFusion, OrientationStaysNormalised) {
    MotionFusion fusion;
    // Runs 20 s of changing rates on three axes with accelerations that are not of unit length, so
    // rounding errors that build up in the quaternion would show.
    for (int i = 0; i < 4000; ++i) {
        const float t = static_cast<float>(i) * kStep;
        fusion.process_motion(300 * std::sin(t * 3), 200 * std::cos(t * 5), 90, std::sin(t), -std::cos(t * 2),
                              0.3f * std::sin(t * 7), kStep);
        ASSERT_NEAR(norm(fusion.tracker.orientation), 1.0f, 1e-5) << "sample " << i;
    }
}

TEST(GravityTracker, WithoutAccelGravityOnlyRotates) {
    MotionTuning tuning;
    GravityTracker tracker(tuning);
    tracker.gravity = {0, 1, 0};
    // 90 degrees per second for one second carries gravity from the y axis onto the z axis. The
    // check on z takes the absolute value, so the direction of the turn is left open.
    tracker.update({90, 0, 0}, {0, 0, 0}, 1, 1.0f);
    EXPECT_NEAR(tracker.gravity.y, 0.0f, 1e-5);
    EXPECT_NEAR(std::fabs(tracker.gravity.z), 1.0f, 1e-5);
    // The result is the acceleration plus the tracked gravity, so a zero acceleration leaves
    // exactly the gravity vector.
    EXPECT_EQ(tracker.accel_without_gravity.x, tracker.gravity.x);
    EXPECT_EQ(tracker.accel_without_gravity.y, tracker.gravity.y);
    EXPECT_EQ(tracker.accel_without_gravity.z, tracker.gravity.z);
}

TEST(GravityTracker, SmallGapSnapsToMeasuredGravity) {
    MotionTuning tuning;
    GravityTracker tracker(tuning);
    tracker.gravity = {0, 0.99999f, 0};
    // The reading of -2 along y asks for gravity (0, 1, 0): opposite in sign and of length one,
    // not two. The gap is only 0.00001, and the exact comparisons below need the tracker to land
    // on the target, not just approach it. What remains of the acceleration is -2 + 1 = -1.
    tracker.update({0, 0, 0}, {0, -2, 0}, 1, 0.01f);
    EXPECT_EQ(tracker.gravity.x, 0.0f);
    EXPECT_EQ(tracker.gravity.y, 1.0f);
    EXPECT_EQ(tracker.gravity.z, 0.0f);
    EXPECT_NEAR(tracker.accel_without_gravity.y, -1.0f, 1e-6);
}

TEST(SampleWindow, TracksExtremesAndRunningMeans) {
    SampleWindow window;
    window.add_sample({1, 2, 3}, {0, -1, 0}, 0.1f);
    window.add_sample({3, 0, 3}, {0, -3, 0}, 0.1f);
    EXPECT_EQ(window.count, 2);
    EXPECT_FLOAT_EQ(window.time, 0.2f);
    EXPECT_EQ(window.min_gyro.x, 1.0f);
    EXPECT_EQ(window.max_gyro.x, 3.0f);
    EXPECT_EQ(window.mean_gyro.y, 1.0f);
    EXPECT_EQ(window.mean_accel.y, -2.0f);
    EXPECT_EQ(window.start_accel.y, -1.0f);
}

TEST(PlayerSpaceRate, YawFollowsTheRateAboutGravity) {
    // Yaw has the opposite sign to the rate about gravity. In the last row that rate is 10 * 0.5 =
    // 5, and 5 * 1.41 = 7.05 is below the full 10, so 7.05 is used. In the second row 20 * 1.41 =
    // 28.2 exceeds 20, so 20 stands.
    const struct {
        Vec3 gyro, gravity;
        float pitch, yaw;
    } cases[] = {
        {{10, 0, 0}, {0, 1, 0}, 10, 0},  {{0, 20, 0}, {0, 1, 0}, 0, -20},       {{0, -20, 0}, {0, 1, 0}, 0, 20},
        {{0, 0, 30}, {0, 0, 1}, 0, -30}, {{0, 10, 0}, {0, 0.5f, 0}, 0, -7.05f}, // limited by |o| * 1.41
    };
    for (const auto& c : cases) {
        float pitch = 0, yaw = 0;
        player_space_rate(c.gyro, c.gravity, &pitch, &yaw);
        EXPECT_NEAR(pitch, c.pitch, 1e-4);
        EXPECT_NEAR(yaw, c.yaw, 1e-4);
    }
}

} // namespace
