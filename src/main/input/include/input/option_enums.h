#pragma once

// The options the settings files store as words, and the JSON names of their values.
//
// Each table's first pair answers for everything outside the table in both directions: a
// value without a name is written as the first word, and a word that is not in the table (a
// misspelling, another case, or a JSON value that is not a string at all) reads as the first
// value. Words are compared byte for byte, and the same word means different values in
// different tables ("Off" is 2 for HighPrecisionFramebuffer but 1 for BackgroundInputMode).

#include <cstdint>

#include <nlohmann/json.hpp>

#include "thalvix/graphics_config.h"

namespace brumel64 {

enum class TargetingMode : std::uint32_t {
    Switch = 0,
    Hold = 1,
};

enum class AutosaveMode : std::uint32_t {
    On = 0,
    Off = 1,
};

enum class CameraInvertMode : std::uint32_t {
    InvertNone = 0,
    InvertX = 1,
    InvertY = 2,
    InvertBoth = 3,
};

enum class AnalogCamMode : std::uint32_t {
    On = 0,
    Off = 1,
};

NLOHMANN_JSON_SERIALIZE_ENUM(TargetingMode, {{TargetingMode::Switch, "Switch"}, {TargetingMode::Hold, "Hold"}})
NLOHMANN_JSON_SERIALIZE_ENUM(AutosaveMode, {{AutosaveMode::On, "On"}, {AutosaveMode::Off, "Off"}})
NLOHMANN_JSON_SERIALIZE_ENUM(CameraInvertMode, {{CameraInvertMode::InvertNone, "InvertNone"},
                                                {CameraInvertMode::InvertX, "InvertX"},
                                                {CameraInvertMode::InvertY, "InvertY"},
                                                {CameraInvertMode::InvertBoth, "InvertBoth"}})
NLOHMANN_JSON_SERIALIZE_ENUM(AnalogCamMode, {{AnalogCamMode::On, "On"}, {AnalogCamMode::Off, "Off"}})

} // namespace brumel64

namespace plixo {

// Whether controllers keep reporting while the window is in the background.
enum class BackgroundInputMode : std::uint32_t {
    On = 0,
    Off = 1,
};

NLOHMANN_JSON_SERIALIZE_ENUM(BackgroundInputMode, {{BackgroundInputMode::On, "On"}, {BackgroundInputMode::Off, "Off"}})

} // namespace plixo

// The graphics options are the field types of thalvix::renderer::GraphicsConfig; their
// conversions live in that namespace so that the JSON library finds them.
namespace thalvix::renderer {

NLOHMANN_JSON_SERIALIZE_ENUM(Resolution, {{Resolution::Original, "Original"},
                                          {Resolution::Original2x, "Original2x"},
                                          {Resolution::Auto, "Auto"},
                                          {Resolution::R720p, "720p"},
                                          {Resolution::R1080p, "1080p"},
                                          {Resolution::R1440p, "1440p"},
                                          {Resolution::R2160p, "2160p"}})
NLOHMANN_JSON_SERIALIZE_ENUM(WindowMode, {{WindowMode::Windowed, "Windowed"}, {WindowMode::Fullscreen, "Fullscreen"}})
NLOHMANN_JSON_SERIALIZE_ENUM(HUDRatioMode, {{HUDRatioMode::Original, "Original"},
                                            {HUDRatioMode::Clamp16x9, "Clamp16x9"},
                                            {HUDRatioMode::Full, "Full"}})
NLOHMANN_JSON_SERIALIZE_ENUM(GraphicsApi, {{GraphicsApi::Auto, "Auto"},
                                           {GraphicsApi::D3D12, "D3D12"},
                                           {GraphicsApi::Vulkan, "Vulkan"},
                                           {GraphicsApi::Metal, "Metal"}})
NLOHMANN_JSON_SERIALIZE_ENUM(AspectRatio, {{AspectRatio::Original, "Original"},
                                           {AspectRatio::Expand, "Expand"},
                                           {AspectRatio::Manual, "Manual"},
                                           {AspectRatio::Stretch, "Stretch"}})
NLOHMANN_JSON_SERIALIZE_ENUM(Antialiasing, {{Antialiasing::None, "None"},
                                            {Antialiasing::MSAA2X, "MSAA2X"},
                                            {Antialiasing::MSAA4X, "MSAA4X"},
                                            {Antialiasing::MSAA8X, "MSAA8X"}})
NLOHMANN_JSON_SERIALIZE_ENUM(RefreshRate, {{RefreshRate::Original, "Original"},
                                           {RefreshRate::Display, "Display"},
                                           {RefreshRate::Manual, "Manual"}})
NLOHMANN_JSON_SERIALIZE_ENUM(HighPrecisionFramebuffer, {{HighPrecisionFramebuffer::Auto, "Auto"},
                                                        {HighPrecisionFramebuffer::On, "On"},
                                                        {HighPrecisionFramebuffer::Off, "Off"}})
NLOHMANN_JSON_SERIALIZE_ENUM(ShaderOption, {{ShaderOption::Off, "Off"},
                                            {ShaderOption::CrtRoyale, "CrtRoyale"},
                                            {ShaderOption::CrtRoyaleFast, "CrtRoyaleFast"},
                                            {ShaderOption::CrtLottes, "CrtLottes"}})

} // namespace thalvix::renderer
