#pragma once

// Enumerated settings as the menu documents show them: one constant table of (value, text)
// pairs per enumeration, the pair for value v at position v, the first pair standing for
// everything outside the table in both directions.

#include "input/option_enums.h"
#include "thalvix/graphics_config.h"
#include "ui_toolkit/data_model.h"

#include <cstdint>
#include <span>
#include <string_view>

namespace plixo::menus {

struct OptionText {
    std::uint32_t value;
    std::string_view text;
};

template <typename E> struct OptionTexts;

#define PLIXO_OPTION_TEXTS(Enum, ...)                                                                                  \
    template <> struct OptionTexts<Enum> { static constexpr OptionText table[] = {__VA_ARGS__}; };

PLIXO_OPTION_TEXTS(brumel64::TargetingMode, {0, "Switch"}, {1, "Hold"})
PLIXO_OPTION_TEXTS(plixo::BackgroundInputMode, {0, "On"}, {1, "Off"})
PLIXO_OPTION_TEXTS(brumel64::AutosaveMode, {0, "On"}, {1, "Off"})
PLIXO_OPTION_TEXTS(brumel64::CameraInvertMode, {0, "InvertNone"}, {1, "InvertX"}, {2, "InvertY"}, {3, "InvertBoth"})
PLIXO_OPTION_TEXTS(brumel64::AnalogCamMode, {0, "On"}, {1, "Off"})
PLIXO_OPTION_TEXTS(thalvix::renderer::Resolution, {0, "Original"}, {1, "Original2x"}, {2, "Auto"}, {3, "720p"},
                   {4, "1080p"}, {5, "1440p"}, {6, "2160p"})
PLIXO_OPTION_TEXTS(thalvix::renderer::WindowMode, {0, "Windowed"}, {1, "Fullscreen"})
PLIXO_OPTION_TEXTS(thalvix::renderer::AspectRatio, {0, "Original"}, {1, "Expand"}, {2, "Manual"}, {3, "Stretch"})
PLIXO_OPTION_TEXTS(thalvix::renderer::HUDRatioMode, {0, "Original"}, {1, "Clamp16x9"}, {2, "Full"})
PLIXO_OPTION_TEXTS(thalvix::renderer::Antialiasing, {0, "None"}, {1, "MSAA2X"}, {2, "MSAA4X"}, {3, "MSAA8X"})
PLIXO_OPTION_TEXTS(thalvix::renderer::RefreshRate, {0, "Original"}, {1, "Display"}, {2, "Manual"})
PLIXO_OPTION_TEXTS(thalvix::renderer::GraphicsApi, {0, "Auto"}, {1, "D3D12"}, {2, "Vulkan"}, {3, "Metal"})
PLIXO_OPTION_TEXTS(thalvix::renderer::ShaderOption, {0, "Off"}, {1, "CrtRoyale"}, {2, "CrtRoyaleFast"},
                   {3, "CrtLottes"})

#undef PLIXO_OPTION_TEXTS

// The text of `value`; the first text for a value outside the table.
std::string_view option_text(std::span<const OptionText> table, std::uint32_t value);
// The value of the first pair whose text equals `text` byte for byte; the first value when none does.
std::uint32_t option_value(std::span<const OptionText> table, std::string_view text);

template <typename E> std::string_view option_text(E value) {
    return option_text(OptionTexts<E>::table, static_cast<std::uint32_t>(value));
}
template <typename E> E option_value(std::string_view text) {
    return static_cast<E>(option_value(OptionTexts<E>::table, text));
}

// Every change of an enumerated option may change what the graphics page reports.
void mark_option_changed();

// Binds `name` to the option at `value` as its text. The setter stores only the value: it
// neither calls the settings' own setters nor marks the variable itself.
template <typename E> void bind_option(Rml::DataModelConstructor& constructor, const Rml::String& name, E* value) {
    constructor.BindFunc(
        name, [value](Rml::Variant& variant) { variant = Rml::String(option_text(*value)); },
        [value](const Rml::Variant& variant) {
            *value = option_value<E>(variant.Get<Rml::String>());
            mark_option_changed();
        });
}

} // namespace plixo::menus
