#pragma once

// A settings test runs in a fresh temporary folder that is also the current folder, with the
// local application-data folder pointed into it, fake owners for every settings value (which
// record the order in which they were called), and an empty binding table. Windows has no
// variable that moves the local application-data folder: there the tests use the user's own, and
// only while it holds no data folder of the program (a fresh Wine prefix has none), which they
// remove again when they end; elsewhere they are skipped, so that no player's settings are touched.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "input/bindings.h"
#include "input/option_enums.h"
#include "input/settings_hooks.h"
#include "platform/paths.h"
#include "test_support/scoped_environment.h"
#include "thalvix/graphics_config.h"

namespace settings_test {

namespace fs = std::filesystem;

using ScopedEnv = test_support::ScopedEnvironment;

// The values the menus and the console OS services would own.
struct FakeOwners {
    brumel64::TargetingMode targeting = brumel64::TargetingMode::Switch;
    plixo::BackgroundInputMode background = plixo::BackgroundInputMode::On;
    int rumble = 25;
    int gyro = 50;
    int mouse = 0;
    int deadzone = 5;
    brumel64::AutosaveMode autosave = brumel64::AutosaveMode::On;
    brumel64::CameraInvertMode camera_invert = brumel64::CameraInvertMode::InvertY;
    brumel64::AnalogCamMode analog_cam = brumel64::AnalogCamMode::Off;
    brumel64::CameraInvertMode analog_camera_invert = brumel64::CameraInvertMode::InvertNone;
    bool debug = false;

    int main_volume = 100;
    int bgm_volume = 100;
    bool beeps = true;

    thalvix::renderer::GraphicsConfig graphics;
    int graphics_stores = 0;

    // What the player was shown, in order.
    std::vector<std::string> messages;

    // Names of the calls in order ("set_rumble_strength", "store_graphics_config", ...).
    std::vector<std::string> calls;
    // Runs on every call, after it was recorded.
    std::function<void(const std::string&)> on_call;

    void record(const std::string& name) {
        calls.push_back(name);
        if (on_call) {
            on_call(name);
        }
    }
};

inline plixo::SettingsHooks hooks_for(FakeOwners& o) {
    plixo::SettingsHooks h;
    auto pair = [&o](auto& getter, auto& setter, auto& field, const char* setter_name) {
        getter = [&field] { return field; };
        setter = [&o, &field, setter_name](auto value) {
            field = value;
            o.record(setter_name);
        };
    };
    pair(h.get_targeting_mode, h.set_targeting_mode, o.targeting, "set_targeting_mode");
    pair(h.get_background_input_mode, h.set_background_input_mode, o.background, "set_background_input_mode");
    pair(h.get_rumble_strength, h.set_rumble_strength, o.rumble, "set_rumble_strength");
    pair(h.get_gyro_sensitivity, h.set_gyro_sensitivity, o.gyro, "set_gyro_sensitivity");
    pair(h.get_mouse_sensitivity, h.set_mouse_sensitivity, o.mouse, "set_mouse_sensitivity");
    pair(h.get_joystick_deadzone, h.set_joystick_deadzone, o.deadzone, "set_joystick_deadzone");
    pair(h.get_autosave_mode, h.set_autosave_mode, o.autosave, "set_autosave_mode");
    pair(h.get_camera_invert_mode, h.set_camera_invert_mode, o.camera_invert, "set_camera_invert_mode");
    pair(h.get_analog_cam_mode, h.set_analog_cam_mode, o.analog_cam, "set_analog_cam_mode");
    pair(h.get_analog_camera_invert_mode, h.set_analog_camera_invert_mode, o.analog_camera_invert,
         "set_analog_camera_invert_mode");
    pair(h.get_debug_mode_enabled, h.set_debug_mode_enabled, o.debug, "set_debug_mode_enabled");
    pair(h.get_main_volume, h.set_main_volume, o.main_volume, "set_main_volume");
    pair(h.get_bgm_volume, h.set_bgm_volume, o.bgm_volume, "set_bgm_volume");
    pair(h.get_low_health_beeps_enabled, h.set_low_health_beeps_enabled, o.beeps, "set_low_health_beeps_enabled");
    h.reset_sound_settings = [&o] {
        o.bgm_volume = 100;
        o.main_volume = 100;
        o.beeps = true;
        o.record("reset_sound_settings");
    };
    h.store_graphics_config = [&o](const thalvix::renderer::GraphicsConfig& config) {
        o.graphics = config;
        ++o.graphics_stores;
        o.record("store_graphics_config");
    };
    h.current_graphics_config = [&o] { return o.graphics; };
    h.show_error_message = [&o](const char* text) { o.messages.emplace_back(text); };
    return h;
}

inline void clear_bindings() {
    for (int input = 0; input < plixo::kNumInputs; ++input) {
        for (auto device : {plixo::InputDevice::Controller, plixo::InputDevice::Keyboard}) {
            for (std::size_t slot = 0; slot < plixo::kBindingSlots; ++slot) {
                plixo::set_input_binding(input, slot, device, {});
            }
        }
    }
}

inline std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write_file(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

class SettingsTest : public ::testing::Test {
protected:
    void SetUp() override {
#ifdef _WIN32
        const auto local = platform::local_app_data_folder();
        ASSERT_TRUE(local.has_value());
        data_folder_ = *local / "PellonaPlixoiled";
        if (fs::exists(data_folder_)) {
            GTEST_SKIP() << data_folder_.string() << " exists: the program's own settings are left alone";
        }
#endif
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir_ = fs::temp_directory_path() / (std::string("settings_") + info->test_suite_name() + "_" + info->name() +
                                            "_" + std::to_string(std::random_device{}()));
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "program");
        old_cwd_ = fs::current_path();
        fs::current_path(dir_ / "program");
#ifndef _WIN32
        xdg_.set((dir_ / "xdg").c_str());
        data_folder_ = dir_ / "xdg" / "PellonaPlixoiled";
#endif
        plixo::set_settings_hooks(hooks_for(owners));
        clear_bindings();
    }
    void TearDown() override {
        if (dir_.empty()) {
            return; // skipped
        }
        plixo::set_settings_hooks({});
        clear_bindings();
        fs::current_path(old_cwd_);
        fs::remove_all(dir_);
#ifdef _WIN32
        fs::remove_all(data_folder_);
#endif
    }

    // The data folder chosen without "portable.txt".
    const fs::path& data_folder() const { return data_folder_; }
    fs::path program_folder() const { return dir_ / "program"; }

    fs::path dir_;
    fs::path old_cwd_;
    fs::path data_folder_;
    ScopedEnv xdg_{"XDG_DATA_HOME", nullptr};
    FakeOwners owners;
};

// The files as a first start writes them, to the byte.
inline constexpr const char* kDefaultGeneralJson = R"({
    "analog_cam_mode": "Off",
    "analog_camera_invert_mode": "InvertNone",
    "autosave_mode": "On",
    "background_input_mode": "On",
    "camera_invert_mode": "InvertY",
    "debug_mode": false,
    "gyro_sensitivity": 50,
    "joystick_deadzone": 5,
    "mouse_sensitivity": 0,
    "rumble_strength": 25,
    "targeting_mode": "Switch"
})";

inline constexpr const char* kDefaultGraphicsJson = R"({
    "api_option": "Auto",
    "ar_option": "Expand",
    "developer_mode": false,
    "ds_option": 1,
    "hpfb_option": "Auto",
    "hr_option": "Clamp16x9",
    "msaa_option": "MSAA2X",
    "res_option": "Auto",
    "rr_manual_value": 60,
    "rr_option": "Original",
    "shader_option": "Off",
    "wm_option": "Windowed"
})";

inline constexpr const char* kDefaultSoundJson = R"({
    "bgm_volume": 100,
    "low_health_beeps": true,
    "main_volume": 100
})";

// Captures what the code under test prints on the error stream.
class StderrCapture {
public:
    StderrCapture() { ::testing::internal::CaptureStderr(); }
    ~StderrCapture() {
        if (!taken_) {
            (void)::testing::internal::GetCapturedStderr();
        }
    }
    std::string take() {
        taken_ = true;
        return ::testing::internal::GetCapturedStderr();
    }

private:
    bool taken_ = false;
};

} // namespace settings_test
