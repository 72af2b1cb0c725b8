#pragma once

// The graphics settings that the menus edit, the settings file stores and the renderer
// context applies. They travel as one record so that a change reaches the Gfx Thread whole.

#include <cstdint>
#include <string>

#include "thalvix/renderer_context.h"

namespace thalvix::renderer {

enum class Resolution : std::uint32_t {
    Original = 0,
    Original2x = 1,
    Auto = 2,
    R720p = 3,
    R1080p = 4,
    R1440p = 5,
    R2160p = 6,
};

enum class WindowMode : std::uint32_t {
    Windowed = 0,
    Fullscreen = 1,
};

enum class HUDRatioMode : std::uint32_t {
    Original = 0,
    Clamp16x9 = 1,
    Full = 2,
};

enum class AspectRatio : std::uint32_t {
    Original = 0,
    Expand = 1,
    Manual = 2,
    Stretch = 3,
};

enum class Antialiasing : std::uint32_t {
    None = 0,
    MSAA2X = 1,
    MSAA4X = 2,
    MSAA8X = 3,
};

enum class RefreshRate : std::uint32_t {
    Original = 0,
    Display = 1,
    Manual = 2,
};

enum class HighPrecisionFramebuffer : std::uint32_t {
    Auto = 0,
    On = 1,
    Off = 2,
};

enum class ShaderOption : std::uint32_t {
    Off = 0,
    CrtRoyale = 1,
    CrtRoyaleFast = 2,
    CrtLottes = 3,
};

// Every field is zero until a configuration is first stored; the settings code builds the
// user-facing defaults. The twelve settings are copied together, never one by one.
class GraphicsConfig {
public:
    GraphicsConfig() = default;
    GraphicsConfig(const GraphicsConfig&) = default;
    GraphicsConfig& operator=(const GraphicsConfig&) = default;
    virtual ~GraphicsConfig() = default;

    bool developer_mode = false;
    Resolution res_option = Resolution::Original;
    WindowMode wm_option = WindowMode::Windowed;
    HUDRatioMode hr_option = HUDRatioMode::Original;
    GraphicsApi api_option = GraphicsApi::Auto;
    AspectRatio ar_option = AspectRatio::Original;
    Antialiasing msaa_option = Antialiasing::None;
    RefreshRate rr_option = RefreshRate::Original;
    HighPrecisionFramebuffer hpfb_option = HighPrecisionFramebuffer::Auto;
    // Refresh rate in Hz used with RefreshRate::Manual.
    std::uint32_t rr_manual_value = 0;
    // Downsampling multiplier of the rendered image.
    std::uint32_t ds_option = 0;
    ShaderOption shader_option = ShaderOption::Off;

    // Compares the twelve settings.
    friend bool operator==(const GraphicsConfig& a, const GraphicsConfig& b) {
        return a.developer_mode == b.developer_mode && a.res_option == b.res_option && a.wm_option == b.wm_option &&
               a.hr_option == b.hr_option && a.api_option == b.api_option && a.ar_option == b.ar_option &&
               a.msaa_option == b.msaa_option && a.rr_option == b.rr_option && a.hpfb_option == b.hpfb_option &&
               a.rr_manual_value == b.rr_manual_value && a.ds_option == b.ds_option &&
               a.shader_option == b.shader_option;
    }
};

// The developer-mode switch occupies a 32-bit slot like the eleven settings after it.
static_assert(sizeof(GraphicsConfig) == sizeof(void*) + 12 * sizeof(std::uint32_t));

// Makes `config` the current configuration and tells the Gfx Thread, which offers the
// change to the renderer. Called by the settings code, the menus and the Gfx Thread itself
// after a graphics API fallback.
void store_graphics_config(const GraphicsConfig& config);
// A copy of the current configuration, taken under the lock that store_graphics_config
// writes it under.
GraphicsConfig current_graphics_config();

// The display name of a graphics API: the application's names when it installed them,
// else "Auto", "D3D12", "Vulkan", "Metal" or "[Unknown graphics API]".
std::string graphics_api_name(GraphicsApi api);

} // namespace thalvix::renderer
