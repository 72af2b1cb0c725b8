/*
 * Connects the game's graphics tasks, screen updates and settings to one Vaelo renderer. The
 * context's constructor hands the renderer its memory and register words, maps the current
 * settings onto it and runs its set-up. If set-up fails, the renderer is dropped and the context
 * stays usable as an empty shell: its methods then do nothing or answer with a neutral value.
 * Later settings changes go through the same mapping as the first ones. What set-up learns about
 * multisampling is left in two atomics, because the menus ask from another thread.
 */
#include "glue/vaelo_context.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <optional>
#include <utility>

#include "glue/texture_pack_actions.h"
#include "glue/ui_bridge.h"
#include "thalvix/error.h"
#include "thalvix/ultra_types.h"
#include "thalvix/vi.h"
#include "vaelo/game_editor.h"
#include "vaelo/inspector.h"
#include "vaelo/shader_chain.h"
#include "vaelo/viewport_scale.h"

namespace glue {
namespace {

using thalvix::renderer::GraphicsApi;
using thalvix::renderer::GraphicsConfig;
using UserConfiguration = Vaelo::UserConfiguration;

// Task addresses are KSEG0 addresses; the renderer takes physical ones.
constexpr std::uint32_t kPhysicalAddressMask = 0x3FFFFFF;

// The height of the console's picture: the window-integer scale is the smallest whole factor
// that fills the output's height.
constexpr std::uint32_t kConsoleLines = 240;

// Written on the Gfx Thread when a context is set up, read by the menus on the main thread.
std::atomic<int> msaa_level{0};
// Like the level above, this keeps its initial value until a set-up succeeds; a failed one returns
// before either is written.
std::atomic<bool> sample_positions_supported{false};

// Fills the renderer's interrupt callback. The interrupt word itself lives in machine_words_, and
// nothing is passed on to the game from here.
void noop_check_interrupts() {}

// Returns string literals, so the pointer stays valid however long it is kept. The paths are
// relative.
const char* shader_preset_path(thalvix::renderer::ShaderOption option) {
    using thalvix::renderer::ShaderOption;
    switch (option) {
    case ShaderOption::CrtRoyale:
        return "slang-shaders/crt/crt-royale.slangp";
    case ShaderOption::CrtRoyaleFast:
        return "slang-shaders/crt/crt-royale-fake-bloom.slangp";
    case ShaderOption::CrtLottes:
        return "slang-shaders/crt/crt-lottes.slangp";
    default:
        return "";
    }
}

void map_resolution(UserConfiguration& user_config, const GraphicsConfig& config) {
    using thalvix::renderer::Resolution;
    // Values 0 and 1 both mean no downsampling. Otherwise the factor goes into both multipliers:
    // Original2x with a factor of 4 renders at 2 × 4 = 8 and is brought down by 4, which leaves a
    // net scale of 2.
    const std::int32_t downsample = config.ds_option >= 2 ? static_cast<std::int32_t>(config.ds_option) : 1;
    const auto manual = [&](double multiplier, std::int32_t downsample_multiplier) {
        user_config.resolution = UserConfiguration::Resolution::Manual;
        user_config.resolutionMultiplier = multiplier;
        user_config.downsampleMultiplier = downsample_multiplier;
    };
    switch (config.res_option) {
    case Resolution::Original:
        manual(downsample, downsample);
        return;
    case Resolution::Original2x:
        manual(2.0 * downsample, downsample);
        return;
    case Resolution::R720p:
        // The fixed heights ignore ds_option. The floating-point numerator matters: 720 gives 3,
        // but 1080 gives 4.5, which integer division would cut to 4.
        manual(720.0 / kConsoleLines, 1);
        return;
    case Resolution::R1080p:
        manual(1080.0 / kConsoleLines, 1);
        return;
    case Resolution::R1440p:
        manual(1440.0 / kConsoleLines, 1);
        return;
    case Resolution::R2160p:
        manual(2160.0 / kConsoleLines, 1);
        return;
    case Resolution::Auto:
    default:
        // The window decides; the manual multiplier is kept for a later switch back.
        user_config.resolution = UserConfiguration::Resolution::WindowIntegerScale;
        // The same user_config is mapped again on every change, so a factor left by an earlier
        // Original choice has to be cleared.
        user_config.downsampleMultiplier = 1;
        return;
    }
}

// Only the clamped mode writes extAspectTarget; the other modes leave the last target in place and
// choose a mode that is not Manual.
void map_hud_ratio(UserConfiguration& user_config, thalvix::renderer::HUDRatioMode mode) {
    using thalvix::renderer::HUDRatioMode;
    switch (mode) {
    case HUDRatioMode::Clamp16x9:
        user_config.extAspectRatio = UserConfiguration::AspectRatio::Manual;
        user_config.extAspectTarget = 16.0 / 9.0;
        return;
    case HUDRatioMode::Full:
        user_config.extAspectRatio = UserConfiguration::AspectRatio::Expand;
        return;
    default:
        user_config.extAspectRatio = UserConfiguration::AspectRatio::Original;
        return;
    }
}

void map_aspect_ratio(UserConfiguration& user_config, thalvix::renderer::AspectRatio ratio) {
    using thalvix::renderer::AspectRatio;
    switch (ratio) {
    case AspectRatio::Expand:
        user_config.aspectRatio = UserConfiguration::AspectRatio::Expand;
        break;
    case AspectRatio::Manual:
        user_config.aspectRatio = UserConfiguration::AspectRatio::Manual;
        break;
    default:
        // Stretch keeps the original shape in the renderer's terms and widens the picture at
        // present time instead.
        user_config.aspectRatio = UserConfiguration::AspectRatio::Original;
        break;
    }
    // This is a global of the renderer, not part of user_config. It is assigned on every mapping,
    // so that leaving Stretch also switches it off.
    Vaelo::aspectStretch = ratio == AspectRatio::Stretch;
}

UserConfiguration::InternalColorFormat color_format(thalvix::renderer::HighPrecisionFramebuffer option) {
    using thalvix::renderer::HighPrecisionFramebuffer;
    switch (option) {
    case HighPrecisionFramebuffer::On:
        return UserConfiguration::InternalColorFormat::High;
    case HighPrecisionFramebuffer::Off:
        return UserConfiguration::InternalColorFormat::Standard;
    default:
        return UserConfiguration::InternalColorFormat::Automatic;
    }
}

// The settings' API in the renderer's numbering; nothing for a value outside the settings' table.
std::optional<UserConfiguration::GraphicsAPI> renderer_graphics_api(GraphicsApi api) {
    // There is no default case, so a compiler can warn when an enumerator is added. A number
    // outside the enum, such as one cast from stored settings, falls through to nullopt.
    switch (api) {
    case GraphicsApi::Auto:
        return UserConfiguration::GraphicsAPI::Automatic;
    case GraphicsApi::D3D12:
        return UserConfiguration::GraphicsAPI::D3D12;
    case GraphicsApi::Vulkan:
        return UserConfiguration::GraphicsAPI::Vulkan;
    case GraphicsApi::Metal:
        return UserConfiguration::GraphicsAPI::Metal;
    }
    return std::nullopt;
}

// Being noreturn lets map_graphics_api end in this call without returning a value.
[[noreturn]] void exit_unhandled(const char* what) {
    std::fprintf(stderr, "Unhandled `%s` ?\n", what);
    thalvix::exit_after_flushes(1);
}

} // namespace

// Fills in user_config only; a running renderer takes it over when apply_config calls
// updateUserConfig. The preset path and the stretch flag are the exceptions, as they are set
// globally at once. The graphics API is not mapped here, since the constructor chooses it before
// set-up, so a changed API waits for the next context.
void map_graphics_config(UserConfiguration& user_config, const GraphicsConfig& config) {
    Vaelo::ShaderChain::setPresetPath(shader_preset_path(config.shader_option));
    map_resolution(user_config, config);
    map_hud_ratio(user_config, config.hr_option);
    map_aspect_ratio(user_config, config.ar_option);
    // These casts carry the number over unchanged, so both enums must number the same choices
    // alike. Reordering either one would silently select another mode.
    user_config.antialiasing = static_cast<UserConfiguration::Antialiasing>(config.msaa_option);
    user_config.refreshRate = static_cast<UserConfiguration::RefreshRate>(config.rr_option);
    user_config.refreshRateTarget = static_cast<std::int32_t>(config.rr_manual_value);
    user_config.internalColorFormat = color_format(config.hpfb_option);
    user_config.displayBuffering = 1;
}

// Returns a level, not a sample count: 0 for none, 1 for 2x, 2 for 4x and 3 for 8x. A count is
// usable only if colour and depth both support it, hence the AND of the two masks. Colour with 2,
// 4 and 8 and depth with 2 and 4 give level 2. Levels build on each other, so 2 and 8 without 4
// stop at level 1.
int msaa_support_level(bool sample_positions, Vaelo::RenderSampleCounts color_counts,
                       Vaelo::RenderSampleCounts depth_counts) {
    if (!sample_positions) {
        return 0;
    }
    const Vaelo::RenderSampleCounts counts = color_counts & depth_counts;
    if (!(counts & Vaelo::COUNT_2)) {
        return 0;
    }
    if (!(counts & Vaelo::COUNT_4)) {
        return 1;
    }
    return (counts & Vaelo::COUNT_8) ? 3 : 2;
}

int get_msaa_support_level() {
    return msaa_level.load();
}
bool get_sample_positions_supported() {
    return sample_positions_supported.load();
}

// Treats GraphicsDeviceNotFound as the highest known result: a result added after it ends the
// program here until this bound is moved. Known failures pass through unchanged for the
// constructor to handle.
std::uint32_t check_setup_result(std::uint32_t result) {
    if (result > static_cast<std::uint32_t>(Vaelo::Application::SetupResult::GraphicsDeviceNotFound)) {
        exit_unhandled("Vaelo::Application::SetupResult");
    }
    return result;
}

// The reverse of renderer_graphics_api, but strict: the value comes from the renderer itself, so
// an unknown one ends the program instead of being ignored.
GraphicsApi map_graphics_api(UserConfiguration::GraphicsAPI api) {
    switch (api) {
    case UserConfiguration::GraphicsAPI::D3D12:
        return GraphicsApi::D3D12;
    case UserConfiguration::GraphicsAPI::Vulkan:
        return GraphicsApi::Vulkan;
    case UserConfiguration::GraphicsAPI::Metal:
        return GraphicsApi::Metal;
    case UserConfiguration::GraphicsAPI::Automatic:
        return GraphicsApi::Auto;
    }
    exit_unhandled("Vaelo::UserConfiguration::GraphicsAPI");
}

VaeloContext::VaeloContext(std::uint8_t* rdram, thalvix::WindowHandle window, bool developer_mode,
                           VaeloContextServices services)
    : texture_pack_mods_(services.texture_pack_mods ? services.texture_pack_mods : &texture_pack_mod_registry()) {
    // The core holds raw pointers into machine_words_ and rdram, so this object must stay at its
    // address, and rdram must stay allocated, for as long as app_ lives.
    Vaelo::ApplicationCore core;
    core.window = window.window;
    core.header = machine_words_.header.data();
    core.rdram = rdram;
    core.dmem = machine_words_.dmem.data();
    core.imem = machine_words_.imem.data();
    core.miInterruptRegister = &machine_words_.mi_and_dp[0];
    // Word 0 is the interrupt register, so the DP registers start at word 1 and the array needs
    // one word more than there are DP registers.
    for (std::size_t i = 0; i < std::size(core.dpcRegisters); ++i) {
        core.dpcRegisters[i] = &machine_words_.mi_and_dp[1 + i];
    }
    thalvix::ViRegisters& vi = *thalvix::current_vi_registers();
    // The renderer finds these by position, so the order must match viRegisters. The assertion
    // below checks only the count; two swapped entries would still compile.
    std::uint32_t* const vi_words[] = {&vi.status,  &vi.origin,  &vi.width,   &vi.intr,   &vi.current,
                                       &vi.burst,   &vi.v_sync,  &vi.h_sync,  &vi.leap,   &vi.h_start,
                                       &vi.v_start, &vi.v_burst, &vi.x_scale, &vi.y_scale};
    static_assert(std::size(vi_words) == std::size(Vaelo::ApplicationCore{}.viRegisters));
    std::copy(std::begin(vi_words), std::end(vi_words), std::begin(core.viRegisters));
    core.checkInterrupts = noop_check_interrupts;

    const Vaelo::ApplicationConfiguration identity{
        .appId = "vaelo", .dataPath = {}, .useLocalAppData = true, .useConfigurationFile = false};
    app_ = services.make_application ? services.make_application(core, identity)
                                     : std::make_unique<Vaelo::Application>(core, identity);

    // A copy: the menus may store a new configuration meanwhile, which then reaches us as
    // an update of its own.
    const GraphicsConfig config = thalvix::renderer::current_graphics_config();
    map_graphics_config(app_->userConfig, config);
    app_->userConfig.developerMode = developer_mode;
    app_->enhancementConfig.f3dexForceBranch = true;
    app_->enhancementConfig.texturesScaleLOD = true;
    // An unknown setting leaves the renderer's own default API in place.
    if (const auto api = renderer_graphics_api(config.api_option)) {
        app_->userConfig.graphicsAPI = *api;
    }

    // The UI draws over every presented image: its hooks must be in place before set-up.
    glue::ui_bridge().register_ui_hooks();
    const std::uint32_t result = check_setup_result(static_cast<std::uint32_t>(app_->setup(window.thread_id)));
    setup_result_ = result;
    // Both results are copied out before app_ may be reset, so they remain available after a
    // failed set-up.
    chosen_api_ = map_graphics_api(app_->chosenGraphicsAPI);
    if (result != 0) {
        app_.reset();
        return;
    }

    app_->setFullScreen(config.wm_option == thalvix::renderer::WindowMode::Fullscreen);
    const Vaelo::RenderDevice& device = *app_->device;
    const bool positions = device.getCapabilities().sampleLocations;
    msaa_level = msaa_support_level(positions, device.getSampleCountsSupported(Vaelo::RenderFormat::R8G8B8A8_UNORM),
                                    device.getSampleCountsSupported(Vaelo::RenderFormat::D32_FLOAT));
    sample_positions_supported = positions;
}

VaeloContext::~VaeloContext() = default;

bool VaeloContext::is_ready() {
    return app_ != nullptr;
}

// Returns true only if something was passed to the renderer; without one, or with equal
// configurations, nothing is touched.
bool VaeloContext::apply_config(const GraphicsConfig& old_config, const GraphicsConfig& new_config) {
    if (!app_ || old_config == new_config) {
        return false;
    }
    if (old_config.wm_option != new_config.wm_option) {
        app_->setFullScreen(new_config.wm_option == thalvix::renderer::WindowMode::Fullscreen);
    }
    map_graphics_config(app_->userConfig, new_config);
    app_->updateUserConfig();
    // Has to follow the mapping above, which puts the new antialiasing value into userConfig. It
    // is skipped for other changes, which do not affect the sample count.
    if (old_config.msaa_option != new_config.msaa_option) {
        app_->updateMultisampling();
    }
    return true;
}

// The constructor leaves the presentation mode alone, so the renderer's default holds until the
// game starts.
void VaeloContext::on_game_started(bool) {
    if (!app_) {
        return;
    }
    app_->enhancementConfig.presentationMode = Vaelo::EnhancementConfiguration::PresentationMode::PresentEarly;
    app_->updateEnhancementConfig();
}

void VaeloContext::process_task(const OSTask& task) {
    if (!app_) {
        return;
    }
    // Pending texture pack actions are handled before this task's display list, on the same
    // thread, so they wait until a task arrives.
    process_texture_pack_actions(*this);
    app_->state->rsp->reset();
    // The mask turns a KSEG0 address such as 0x80123456 into the physical 0x123456.
    app_->interpreter->loadUCodeGBI(task.ucode & kPhysicalAddressMask, task.ucode_data & kPhysicalAddressMask, true);
    app_->processDisplayLists(app_->core.rdram, task.data_ptr & kPhysicalAddressMask, 0, true);
}

void VaeloContext::present_frame() {
    if (app_) {
        app_->updateScreen();
    }
}

// Ends the renderer but keeps app_, so is_ready still answers true afterwards.
void VaeloContext::stop() {
    if (app_) {
        app_->end();
    }
}

// Zero means the rate is not known. The lock is needed because the queue state is shared with the
// renderer's other threads.
std::uint32_t VaeloContext::refresh_rate() {
    if (!app_ || !app_->sharedQueueState) {
        return 0;
    }
    std::lock_guard lock(app_->sharedQueueState->configurationMutex);
    return app_->sharedQueueState->displayRefreshRate;
}

// For Manual this is the rendering scale before downsampling: Original2x with a factor of 4
// answers 8, not 2.
float VaeloContext::resolution_scale() {
    if (!app_) {
        return 1.0f;
    }
    switch (app_->userConfig.resolution) {
    case UserConfiguration::Resolution::Manual:
        return static_cast<float>(app_->userConfig.resolutionMultiplier);
    case UserConfiguration::Resolution::WindowIntegerScale: {
        std::uint32_t height = 0;
        if (app_->sharedQueueState) {
            std::lock_guard lock(app_->sharedQueueState->configurationMutex);
            height = app_->sharedQueueState->swapChainHeight;
        }
        if (height == 0) {
            return 1.0f;
        }
        // Rounds up: a height of 720 gives 3, while 1080 gives (1080 + 239) / 240 = 5, as 4 would
        // leave the height unfilled.
        return static_cast<float>(std::max<std::uint32_t>(1, (height + kConsoleLines - 1) / kConsoleLines));
    }
    default:
        return 1.0f;
    }
}

std::unique_ptr<thalvix::renderer::RendererContext>
create_vaelo_context(std::uint8_t* rdram, thalvix::WindowHandle window, bool developer_mode) {
    // F1 in developer mode opens the inspector through this factory; its "Game editor" window is
    // the State's inspect.
    Vaelo::installInspectorFactory();
    Vaelo::installGameEditor();
    // The context is returned even when set-up failed; is_ready tells the caller.
    return std::make_unique<VaeloContext>(rdram, window, developer_mode);
}

} // namespace glue
