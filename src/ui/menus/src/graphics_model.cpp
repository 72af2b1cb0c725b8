// "graphics_model": the graphics page edits a copy of the renderer settings.

#include "menus/config_menu.h"
#include "menus/config_menu_state.h"
#include "menus/option_texts.h"
#include "model_support.h"

#include "input/bindings.h"
#include "thalvix/count.h"
#include "thalvix/event_threads.h"

#include <bit>

namespace plixo::menus {

namespace {

using thalvix::renderer::Resolution;

std::uint32_t resolution_value() {
    return static_cast<std::uint32_t>(edited_graphics_config.res_option);
}

// Downsampling applies only to the resolutions derived from the console's.
bool downsampling_possible() {
    return resolution_value() <= static_cast<std::uint32_t>(Resolution::Original2x);
}

// The two numbers are stored unsigned by the renderer settings; the page reads and writes their
// bits as signed values and bounds nothing (the renderer and the settings file do).
std::int32_t as_signed(std::uint32_t value) {
    return std::bit_cast<std::int32_t>(value);
}

std::uint32_t as_stored(const Rml::Variant& variant) {
    return std::bit_cast<std::uint32_t>(variant.Get<int>(0));
}

// What downsampling at the console's resolutions renders and shows.
struct DownsamplingText {
    Resolution resolution;
    std::int32_t factor;
    const char* text;
};
constexpr DownsamplingText kDownsamplingTexts[] = {
    {Resolution::Original, 2, "Rendered in 480p and scaled to 240p"},
    {Resolution::Original, 4, "Rendered in 960p and scaled to 240p"},
    {Resolution::Original2x, 2, "Rendered in 960p and scaled to 480p"},
    {Resolution::Original2x, 4, "Rendered in 4K and scaled to 480p"},
};

// Empty for a factor without a text of its own.
Rml::Variant ds_info() {
    const std::uint32_t res = resolution_value();
    if (res >= static_cast<std::uint32_t>(Resolution::R720p) && res <= static_cast<std::uint32_t>(Resolution::R2160p))
        return Rml::String("Downsampling is not available at fixed resolutions");
    if (!downsampling_possible())
        return Rml::String("Downsampling is not available at auto resolution");
    const std::int32_t factor = as_signed(edited_graphics_config.ds_option);
    for (const DownsamplingText& entry : kDownsamplingTexts)
        if (entry.resolution == edited_graphics_config.res_option && entry.factor == factor)
            return Rml::String(entry.text);
    return {};
}

// The apply action's glyphs: " Ｆ" on the keyboard, else a space before each bound slot of the
// controller's APPLY_MENU.
Rml::String apply_help_text() {
    if (!controller_active)
        return "\u0020\uFF26";
    Rml::String text;
    for (std::size_t slot = 0; slot < kBindingSlots; ++slot) {
        const std::string binding =
            get_input_binding(static_cast<int>(GameInput::APPLY_MENU), slot, InputDevice::Controller).to_string();
        if (!binding.empty())
            text += " " + binding;
    }
    return text;
}

} // namespace

void ConfigMenu::make_graphics_bindings(Rml::Context* context) {
    Rml::DataModelConstructor constructor =
        create_model(context, "graphics_model", "Failed to make RmlUi data model for the graphics config menu");
    // Gives a configuration stored while the settings loaded time to become the current one.
    thalvix::sleep_ms(50);
    edited_graphics_config = thalvix::renderer::current_graphics_config();

    bind_config_list_events(constructor);
    thalvix::renderer::GraphicsConfig& config = edited_graphics_config;
    constructor.BindFunc(
        "res_option",
        [](Rml::Variant& variant) { variant = Rml::String(option_text(edited_graphics_config.res_option)); },
        [](const Rml::Variant& variant) {
            edited_graphics_config.res_option = option_value<Resolution>(variant.Get<Rml::String>());
            mark(graphics_model_handle, {"options_changed", "ds_info", "ds_option", "res_fixed"});
        });
    bind_option(constructor, "wm_option", &config.wm_option);
    bind_option(constructor, "ar_option", &config.ar_option);
    bind_option(constructor, "hr_option", &config.hr_option);
    bind_option(constructor, "msaa_option", &config.msaa_option);
    bind_option(constructor, "rr_option", &config.rr_option);
    bind_option(constructor, "api_option", &config.api_option);
    bind_option(constructor, "shader_option", &config.shader_option);
    constructor.BindFunc(
        "rr_manual_value", [](Rml::Variant& variant) { variant = as_signed(edited_graphics_config.rr_manual_value); },
        [](const Rml::Variant& variant) {
            edited_graphics_config.rr_manual_value = as_stored(variant);
            mark(graphics_model_handle, {"options_changed"});
        });
    constructor.BindFunc(
        "ds_option",
        [](Rml::Variant& variant) {
            variant = downsampling_possible() ? as_signed(edited_graphics_config.ds_option) : 1;
        },
        [](const Rml::Variant& variant) {
            edited_graphics_config.ds_option = as_stored(variant);
            mark(graphics_model_handle, {"options_changed", "ds_info"});
        });
    constructor.BindFunc("res_fixed", [](Rml::Variant& variant) { variant = !downsampling_possible(); });
    constructor.BindFunc("display_refresh_rate",
                         [](Rml::Variant& variant) { variant = static_cast<int>(thalvix::display_refresh_hz()); });
    constructor.BindFunc("options_changed", [](Rml::Variant& variant) {
        variant = !(thalvix::renderer::current_graphics_config() == edited_graphics_config);
    });
    constructor.BindFunc("ds_info", [](Rml::Variant& variant) { variant = ds_info(); });
    constructor.BindFunc("gfx_help__apply", [](Rml::Variant& variant) { variant = apply_help_text(); });
    constructor.Bind("msaa2x_supported", &msaa2x_supported);
    constructor.Bind("msaa4x_supported", &msaa4x_supported);
    constructor.Bind("msaa8x_supported", &msaa8x_supported);
    constructor.Bind("sample_positions_supported", &sample_positions_supported);
    graphics_model_handle = constructor.GetModelHandle();
}

} // namespace plixo::menus
