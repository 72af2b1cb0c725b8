#include "app_main.h"

#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "data_folder.h"
#include "glue/aspect_correction.h"
#include "glue/asset_paths.h"
#include "glue/audio_output.h"
#include "glue/autostart.h"
#include "glue/boot_code.h"
#include "glue/crash_filter.h"
#include "glue/crash_report.h"
#include "glue/display_list_dump.h"
#include "glue/display_list_scan.h"
#include "glue/executable_preload.h"
#include "glue/game_entry.h"
#include "glue/game_hooks.h"
#include "glue/main_thread_tasks.h"
#include "glue/modal_box.h"
#include "glue/profiling.h"
#include "glue/termination.h"
#include "glue/texture_pack_actions.h"
#include "glue/tlb.h"
#include "glue/tlb_natives.h"
#include "glue/ui_bridge.h"
#include "glue/window_callbacks.h"
#include "input/input_hooks.h"
#include "input/rumble.h"
#include "input/sdl_events.h"
#include "input/settings_files.h"
#include "input/settings_hooks.h"
#include "input/settings_storage.h"
#include "platform/exclusive_lock_file.h"
#include "platform/paths.h"
#include "platform/standard_streams.h"
#include "platform/timer_resolution.h"
#include "plixo/config_path.h"
#include "plixo/runtime.h"
#include "plixo/runtime_services.h"
#include "plixo/version.h"
#include "program_setup.h"
#include "rsp/memories.h"
#include "rsp_microcode.h"
#include "startup_switches.h"
#include "thalvix/error.h"
#include "thalvix/exit_flag.h"
#include "thalvix/graphics_config.h"
#include "vaelo/present_hook.h"
#include "vaelo/viewport_scale.h"

namespace {

constexpr const char* kVersionText = "0.1.0";
constexpr std::uint32_t kAudioDeviceRate = 48000;

// Every relative path of the program ("portable.txt", the assets, the controller mappings)
// resolves against the program's own folder. When the folder cannot be made current the
// program runs on from where it was started.
void enter_program_folder() {
    const std::filesystem::path executable = platform::executable_path();
    if (executable.empty()) {
        return;
    }
    std::error_code ignored;
    std::filesystem::current_path(executable.parent_path(), ignored);
}

void load_controller_mappings() {
    const std::string path = (glue::get_program_base_path() / "plixocontrollerdb.txt").string();
    if (SDL_GameControllerAddMappingsFromRW(SDL_RWFromFile(path.c_str(), "rb"), 1) < 0) {
        std::fprintf(stderr, "Failed to load controller mappings: %s\n", SDL_GetError());
    }
}

void open_audio_output() {
    // The driver is left to SDL (tests choose "dummy" through SDL_AUDIODRIVER). When it cannot
    // start or has no device, opening the device falls back to a silent driver.
    SDL_InitSubSystem(SDL_INIT_AUDIO);
    glue::set_audio_exit_error(&glue::exit_error);
    glue::open_sdl_audio_device(kAudioDeviceRate);
}

// The services the input layer, the settings files and the game glue reach above themselves.
void connect_services(const app::ProgramSetup& setup) {
    plixo::InputHooks input;
    input.game_has_started = [] { return plixo::game_has_started(); };
    input.request_exit = [] { plixo::request_exit(); };
    input.prof_report_slow = [](const char* label, double elapsed_ms, double threshold_ms) {
        glue::prof_report_slow(label, elapsed_ms, threshold_ms);
    };
    // The UI's share, as the program installed it in the UI bridge.
    const glue::UiBridge& ui = glue::ui_bridge();
    input.queue_ui_event = ui.queue_ui_event;
    input.switch_to_mouse_mode = ui.switch_to_mouse_mode;
    input.is_any_context_capturing_input = ui.is_any_context_capturing_input;
    input.drop_files = ui.drop_files;
    input.tell_drop_during_box = ui.tell_drop_during_box;
    input.tell_drop_behind_unanswered_drop = ui.tell_drop_behind_unanswered_drop;
    input.arrived_during_box = &glue::arrived_during_modal_box;
    input.game_window = &glue::game_window;

    plixo::SettingsHooks settings;
    settings.store_graphics_config = [](const thalvix::renderer::GraphicsConfig& config) {
        thalvix::renderer::store_graphics_config(config);
    };
    settings.current_graphics_config = [] { return thalvix::renderer::current_graphics_config(); };
    settings.show_error_message = [](const char* text) { glue::ui_bridge().show_error_message(text); };
    if (setup.connect_menu_hooks != nullptr) {
        setup.connect_menu_hooks(input, settings);
    }
    plixo::set_input_hooks(std::move(input));
    plixo::set_settings_hooks(std::move(settings));
    // The renderer's debug keys leave alone a key that the controls menu captures.
    Vaelo::setKeyCaptureHook(&plixo::is_key_taken_by_scan);

    glue::set_game_call_stack_dumper(&glue::dump_game_call_stack);
    glue::register_tlb_natives();

    glue::GameHookHandlers hooks;
    hooks.on_load_begin = &glue::on_load_begin;
    hooks.on_segment_loaded = &glue::on_segment_loaded;
    hooks.scan_display_list = &glue::scan_display_list;
    hooks.dump_display_list = &glue::dump_display_list;
    hooks.get_aspect_scale = &glue::get_aspect_scale;
    hooks.idle_wait_timed = &glue::idle_wait_timed;
    glue::set_game_hook_handlers(hooks);

    glue::DisplayListScanServices scan;
    scan.prof_frame_check = &glue::prof_frame_check;
    scan.set_vertical_crop = &Vaelo::setVerticalCrop;
    glue::set_display_list_scan_services(scan);

    glue::AspectCorrectionSources aspect;
    aspect.aspect_ratio_option = [] { return thalvix::renderer::current_graphics_config().ar_option; };
    aspect.window_size_in_pixels = &glue::get_window_size_in_pixels;
    glue::set_aspect_correction_sources(aspect);

    plixo::set_rsp_dmem(std::span<std::uint32_t, plixo::kRspDmemWords>(rsp_dmem));
}

void on_renderer_ready() {
    glue::ui_bridge().update_graphics_support_flags();
}

void show_error(const char* text) {
    glue::ui_bridge().show_error_message(text);
}

// Undoes what start-up set up around the runtime, last first; the program ends with `status`.
int finish_process(bool preloaded, glue::ExecutablePreload& preload, int status) {
    // The VI Thread that drives the rumble ramp has stopped; the motors go off before the
    // process ends.
    plixo::stop_rumble_thread();
    // The window closes: a drop that still waits (behind a question the player never answered)
    // is told to its source as not taken.
    plixo::stop_taking_drops();
    // A failure told while the program ran (a save that was tried again) may still have its box
    // open on the thread that shows it; the end does not wait for the player to close it. SDL
    // must not stop under that box, so the process ends here, with everything written.
    if (thalvix::background_error_pending()) {
        std::fflush(nullptr);
        thalvix::exit_after_flushes(status);
    }
    SDL_Quit();
    if (preloaded) {
        glue::release_preloaded_executable(preload);
    }
    glue::finish_termination_handling();
    return status;
}

} // namespace

int app_main(int argc, char** argv) {
    glue::set_main_thread();
    if (!glue::install_crash_filter()) {
        std::fprintf(stderr, "[qx] The crash filter could not be installed; crashes will not be reported\n");
    }
    enter_program_folder();
    app::redirect_log_streams(std::getenv("QX_LOG"));

    plixo::ModVersion version;
    if (!plixo::ModVersion::parse(kVersionText, version)) {
        thalvix::report_error((std::string("Invalid version string: ") + kVersionText).c_str());
        return 1;
    }

    // Before SDL starts: the program, not SDL's event queue, takes SIGTERM and SIGINT.
    glue::install_termination_handling();

    glue::ExecutablePreload preload;
    const bool preloaded = glue::preload_executable(preload);
    if (!preloaded) {
        std::fprintf(stderr, "Failed to preload executable!\n");
    }
    platform::raise_timer_resolution();

    // Elsewhere than on Windows the log streams already reach the terminal the program was
    // started from, and this changes nothing.
    if (app::show_console_requested(argc, argv)) {
        (void)platform::show_console();
    }
    platform::prepare_console();

    open_audio_output();
    load_controller_mappings();
    plixo::set_config_path(plixo::get_app_folder_path());

    const app::ProgramSetup setup = app::program_setup();
    for (const plixo::GameEntry& entry : setup.games) {
        plixo::register_game_entry(entry);
    }
    glue::ui_bridge().register_mod_ui_api();
    if (setup.register_prepare_game_code != nullptr) {
        setup.register_prepare_game_code();
    }
    connect_services(setup);
    // Without its data folder the program could keep nothing the player sets or saves.
    if (const std::optional<std::string> problem = app::prepare_data_folder()) {
        show_error(problem->c_str());
        return finish_process(preloaded, preload, 1);
    }
    // Before anything in the folder is read: a second program on it ends without a trace there.
    // Held until the process ends; the system lets go of it however the process ends.
    static platform::ExclusiveLockFile data_folder_lock;
    if (const std::optional<std::string> in_use = app::lock_data_folder(data_folder_lock)) {
        show_error(in_use->c_str());
        return finish_process(preloaded, preload, 1);
    }
    plixo::load_config();

    thalvix::WindowHandle window = thalvix::WindowHandle::empty();
    plixo::RspUcodeCallbacks rsp;
    rsp.get_rsp_microcode = &app::get_rsp_microcode;
    const thalvix::AudioCallbacks audio = glue::audio_callbacks();
    const thalvix::InputCallbacks input = glue::input_callbacks();
    thalvix::GfxCallbacks gfx = glue::gfx_callbacks();
    gfx.pump_gfx = &glue::update_gfx;
    if (setup.adjust_gfx_callbacks != nullptr) {
        setup.adjust_gfx_callbacks(gfx);
    }
    thalvix::EventCallbacks events;
    events.on_vi_tick = &plixo::update_rumble;
    events.on_renderer_ready = &on_renderer_ready;
    events.on_graphics_api_changed = &plixo::save_graphics_settings;
    thalvix::ErrorCallbacks error;
    error.show_error = &show_error;
    const thalvix::ThreadCallbacks threads = glue::thread_callbacks();
    // Texture packs are mod content: the mod system reports when such a mod is enabled,
    // disabled or moved, and the renderer context's drain reads the mod order and package
    // paths through the runtime's forwarders.
    glue::register_texture_pack_content();
    glue::set_texture_pack_mod_registry(&glue::runtime_texture_pack_mod_registry());

    std::thread autostart;
    if (glue::autostart_requested(std::getenv("QX_AUTOSTART")) && !setup.games.empty()) {
        autostart = std::thread(glue::autostart_thread_proc, setup.games.front().game_id, glue::AutostartServices{});
    }

    // The freeze watchdog reads guest memory: it stops before the runtime releases it.
    plixo::set_before_rdram_release(&glue::stop_profiling);
    plixo::start_runtime(version, window, rsp, setup.renderer, audio, input, gfx, events, error, threads);

    if (autostart.joinable()) {
        autostart.join();
    }
    // However the program was ended (the menu's Quit, the window's close button, SIGTERM),
    // settings changed since they were last written are kept. Graphics changes that the menu
    // has not applied are not: the file holds the live graphics settings.
    plixo::save_changed_config();
    // What the end's last writes could not write (the saves, the mods' settings, the settings)
    // is shown once nothing is left to write, so that no box held the end up. The box waits for
    // the player; a termination signal meanwhile ends the program at once.
    if (const std::string errors = thalvix::take_errors_at_end(); !errors.empty()) {
        show_error(errors.c_str());
    }
    return finish_process(preloaded, preload, 0);
}
