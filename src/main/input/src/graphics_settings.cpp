/*
 * Converts the renderer's configuration to and from JSON and supplies its defaults. Saving takes
 * the current configuration from the settings hooks; loading fills a fresh one from the file,
 * narrows the API choice and hands the whole to the store hook. The defaults are written twice, in
 * default_graphics_config for a reset and as fallbacks in graphics_config_from_json for loading,
 * so a change to one needs the same change in the other.
 */
#include "input/graphics_settings.h"

#include "input/option_enums.h"
#include "input/settings_hooks.h"
#include "input/settings_storage.h"
#include "input/settings_values.h"

namespace plixo {

// Sets the same fields that graphics_config_from_json reads, so a reset leaves none of them to the
// constructor of GraphicsConfig.
thalvix::renderer::GraphicsConfig default_graphics_config() {
    using namespace thalvix::renderer;
    GraphicsConfig config;
    config.developer_mode = false;
    config.res_option = Resolution::Auto;
    config.wm_option = WindowMode::Windowed;
    config.hr_option = HUDRatioMode::Clamp16x9;
    config.api_option = GraphicsApi::Auto;
    config.ar_option = AspectRatio::Expand;
    config.msaa_option = Antialiasing::MSAA2X;
    config.rr_option = RefreshRate::Original;
    config.hpfb_option = HighPrecisionFramebuffer::Auto;
    config.rr_manual_value = 60;
    config.ds_option = 1;
    config.shader_option = ShaderOption::Off;
    return config;
}

void graphics_config_to_json(json& out, const thalvix::renderer::GraphicsConfig& config) {
    using namespace thalvix::renderer;
    // Starting from a new object drops whatever out held before, so no stale keys reach the file.
    out = json::object();
    out["res_option"] = config.res_option;
    out["wm_option"] = config.wm_option;
    out["hr_option"] = config.hr_option;
    out["api_option"] = config.api_option;
    out["ds_option"] = config.ds_option;
    out["ar_option"] = config.ar_option;
    out["msaa_option"] = config.msaa_option;
    out["rr_option"] = config.rr_option;
    out["hpfb_option"] = config.hpfb_option;
    out["rr_manual_value"] = config.rr_manual_value;
    out["developer_mode"] = config.developer_mode;
    out["shader_option"] = config.shader_option;
}

// Assigns each option that graphics_config_to_json writes. Earlier contents of out do not serve as
// fallbacks; those are the values given here.
void graphics_config_from_json(const json& config, thalvix::renderer::GraphicsConfig& out) {
    using namespace thalvix::renderer;
    // The value is read as a signed int and limited before the cast. A -1 in the file therefore
    // meets the clamp as -1, where a direct conversion to unsigned would turn it into 4294967295
    // and land at the wrong end of the range.
    const auto number = [&config](const char* key, int fallback, SettingRange range) {
        // The ranges start above zero, so the result fits the unsigned field.
        return static_cast<std::uint32_t>(clamp_setting(key, json_value_or_default<int>(config, key, fallback), range));
    };
    out.res_option = json_value_or_default(config, "res_option", Resolution::Auto);
    out.wm_option = json_value_or_default(config, "wm_option", WindowMode::Windowed);
    out.hr_option = json_value_or_default(config, "hr_option", HUDRatioMode::Clamp16x9);
    out.api_option = json_value_or_default(config, "api_option", GraphicsApi::Auto);
    out.ds_option = number("ds_option", 1, kDownsampleRange);
    out.ar_option = json_value_or_default(config, "ar_option", AspectRatio::Expand);
    out.msaa_option = json_value_or_default(config, "msaa_option", Antialiasing::MSAA2X);
    out.rr_option = json_value_or_default(config, "rr_option", RefreshRate::Original);
    out.hpfb_option = json_value_or_default(config, "hpfb_option", HighPrecisionFramebuffer::Auto);
    out.rr_manual_value = number("rr_manual_value", 60, kRefreshRateRange);
    out.developer_mode = json_value_or_default(config, "developer_mode", false);
    out.shader_option = json_value_or_default(config, "shader_option", ShaderOption::Off);
}

json graphics_config_json() {
    json config;
    graphics_config_to_json(config, settings_hooks().current_graphics_config());
    return config;
}

bool save_graphics_config(const std::filesystem::path& path) {
    return save_json_file(path, graphics_config_json());
}

bool load_graphics_config(const std::filesystem::path& path) {
    using namespace thalvix::renderer;
    json file;
    if (!read_json_file(path, file)) {
        return false;
    }
    // Filled completely before it is stored, so the hook receives one whole configuration and a
    // failed read above changes nothing.
    GraphicsConfig config;
    graphics_config_from_json(file, config);
    // "Auto" stays Auto: the renderer resolves it to a back end this platform and this build
    // can run, without a word to the player. Only an explicit choice of D3D12 or Vulkan is
    // held to, and falls back with a message where it cannot start. "Metal", which no build
    // has, is read as Auto like any unknown word.
    if (config.api_option != GraphicsApi::D3D12 && config.api_option != GraphicsApi::Vulkan) {
        config.api_option = GraphicsApi::Auto;
    }
    settings_hooks().store_graphics_config(config);
    return true;
}

void reset_graphics_config() {
    using namespace thalvix::renderer;
    // Uses the same hook as a load, so both take effect by the same path. No file is written by
    // this function; saving is a separate call.
    settings_hooks().store_graphics_config(default_graphics_config());
}

} // namespace plixo
