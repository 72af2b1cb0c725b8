#pragma once

// The configuration menu's module state: the values its data models bind and the handles
// through which any code marks their variables. Everything here lives for the whole process;
// the handles stay empty until their model is made, so code that runs before the UI exists
// (the settings loader) tests them first.

#include "input/bindings.h"
#include "input/option_enums.h"
#include "thalvix/graphics_config.h"
#include "ui_toolkit/data_model.h"

#include <atomic>
#include <cstdint>

namespace plixo::menus {

inline Rml::DataModelHandle nav_help_model_handle;
inline Rml::DataModelHandle general_model_handle;
inline Rml::DataModelHandle controls_model_handle;
inline Rml::DataModelHandle graphics_model_handle;
inline Rml::DataModelHandle sound_options_model_handle;

// The row of the shown page under the pointer or the focus; one value for the four pages that
// bind it.
inline std::int32_t cur_config_index = -1;

// The copy of the renderer settings the graphics page edits, applied or discarded as a whole.
inline thalvix::renderer::GraphicsConfig edited_graphics_config;
inline bool msaa2x_supported = false;
inline bool msaa4x_supported = false;
inline bool msaa8x_supported = false;
inline bool sample_positions_supported = false;

// The controls page: the device it shows and edits, the slot being captured and the focused row.
inline plixo::InputDevice controls_input_device = plixo::InputDevice::Controller;
inline std::int32_t active_binding_input = -1;
inline std::int32_t active_binding_slot = -1;
inline std::int32_t cur_input_row = -1;

// Whether the last UI input came from a controller: the help texts show its button glyphs.
inline bool controller_active = true;

// General options. The four numbers are also read by the input code on the VI tick and the game
// threads, so they are atomics; relaxed order suffices, as each is a value read on its own.
inline std::atomic<int> rumble_strength{0};
inline std::atomic<int> gyro_sensitivity{0};
inline std::atomic<int> mouse_sensitivity{0};
inline std::atomic<int> joystick_deadzone{0};
inline brumel64::TargetingMode targeting_mode{};
inline plixo::BackgroundInputMode background_input_mode{};
inline brumel64::AutosaveMode autosave_mode{};
inline brumel64::CameraInvertMode camera_invert_mode{};
inline brumel64::AnalogCamMode analog_cam_mode{};
inline brumel64::CameraInvertMode analog_camera_invert_mode{};

// Sound options; the audio output reads the main volume on its own thread.
inline std::atomic<int> main_volume{100};
inline std::atomic<int> bgm_volume{100};
inline std::atomic<int> low_health_beeps_enabled{1};

} // namespace plixo::menus
