#pragma once

// The renderer context of this program: the console OS services draw through it on the Gfx
// Thread. It owns the renderer application, translates the graphics settings into the
// renderer's configuration, forwards graphics tasks and screen updates, and records at start
// which multisampling levels the device supports, for the graphics menu.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_set>

#include "thalvix/callbacks.h"
#include "thalvix/graphics_config.h"
#include "thalvix/renderer_context.h"
#include "vaelo/application.h"

namespace glue {

class TexturePackModRegistry;

// Makes the renderer application; the program makes a Vaelo::Application, tests a fake.
using ApplicationFactory = std::function<std::unique_ptr<Vaelo::Application>(
    const Vaelo::ApplicationCore& core, const Vaelo::ApplicationConfiguration& configuration)>;

struct VaeloContextServices {
    // Empty: a Vaelo::Application.
    ApplicationFactory make_application;
    // Null: the registry installed for the texture-pack drain.
    TexturePackModRegistry* texture_pack_mods = nullptr;
};

class VaeloContext final : public thalvix::renderer::RendererContext {
public:
    // Builds and sets up the renderer from the current graphics settings. A context whose
    // set-up failed keeps no application and reports why through setup_status().
    VaeloContext(std::uint8_t* rdram, thalvix::WindowHandle window, bool developer_mode,
                 VaeloContextServices services = {});
    ~VaeloContext() override;

    VaeloContext(const VaeloContext&) = delete;
    VaeloContext& operator=(const VaeloContext&) = delete;

    bool is_ready() override;
    bool apply_config(const thalvix::renderer::GraphicsConfig& old_config,
                      const thalvix::renderer::GraphicsConfig& new_config) override;
    void on_game_started(bool started) override;
    void process_task(const OSTask& task) override;
    void present_frame() override;
    void stop() override;
    std::uint32_t refresh_rate() override;
    float resolution_scale() override;

    // Null when set-up failed.
    Vaelo::Application* application() { return app_.get(); }
    TexturePackModRegistry& texture_pack_mods() { return *texture_pack_mods_; }
    // Mods whose texture pack is enabled, and those whose pack its own option switched off.
    // Touched on the Gfx Thread only.
    std::unordered_set<std::string>& enabled_texture_packs() { return enabled_texture_packs_; }
    std::unordered_set<std::string>& secondary_disabled_texture_packs() { return secondary_disabled_texture_packs_; }

private:
    // The words the renderer application points into: the ROM header place, the RSP
    // memories (the renderer does not run the RSP) and the MI interrupt word followed by the
    // eight DP command registers. They outlive the application.
    struct MachineWords {
        std::array<std::uint8_t, 64> header{};
        std::array<std::uint8_t, 4096> dmem{};
        std::array<std::uint8_t, 4096> imem{};
        std::array<std::uint32_t, 9> mi_and_dp{};
    };

    MachineWords machine_words_;
    TexturePackModRegistry* texture_pack_mods_;
    std::unique_ptr<Vaelo::Application> app_;
    std::unordered_set<std::string> enabled_texture_packs_;
    std::unordered_set<std::string> secondary_disabled_texture_packs_;
};

// The renderer callback create_render_context.
std::unique_ptr<thalvix::renderer::RendererContext>
create_vaelo_context(std::uint8_t* rdram, thalvix::WindowHandle window, bool developer_mode);

// Writes the renderer's configuration from the graphics settings, with the process-wide
// post-processing preset and aspect stretch that go with them.
void map_graphics_config(Vaelo::UserConfiguration& user_config, const thalvix::renderer::GraphicsConfig& config);

// The support values the graphics menu offers, recorded by the last context that was set up:
// MSAA level 0 none, 1 up to 2x, 2 up to 4x, 3 up to 8x; programmable sample positions.
int get_msaa_support_level();
bool get_sample_positions_supported();

// The MSAA level a device supports: sample counts need programmable sample positions, and
// a level needs its sample count for both the colour and the depth format.
int msaa_support_level(bool sample_positions_supported, Vaelo::RenderSampleCounts color_counts,
                       Vaelo::RenderSampleCounts depth_counts);

// A set-up result the context knows (0-4) is returned; any other value is reported and ends
// the process with status 1.
std::uint32_t check_setup_result(std::uint32_t result);

// The renderer's API as the OS services number it; an API without a counterpart is
// reported and ends the process with status 1.
thalvix::renderer::GraphicsApi map_graphics_api(Vaelo::UserConfiguration::GraphicsAPI api);

} // namespace glue
