#include "scripted_session.h"

#include <SDL.h>
#ifndef _WIN32
#include <dlfcn.h>
#endif

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "glue/ui_bridge.h"
#include "glue/vaelo_context.h"
#include "glue/window_callbacks.h"
#include "minigame_result.h"
#include "platform/file_chooser.h"
#include "plixoui/error_message.h"
#include "plixoui/ui_state.h"
#include "program_ui.h"
#include "script_driver.h"
#include "thalvix/renderer_context.h"
#include "thalvix/ultra_types.h"
#include "vaelo/present_hook.h"

namespace program_test {

namespace {

// Small, so that lavapipe draws a frame quickly; QX_TEST_WINDOW=<w>x<h> changes it, and
// QX_TEST_WINDOW=program keeps the window where and as large as the program made it.
constexpr int kWindowWidth = 640;
constexpr int kWindowHeight = 360;

ScriptDriver* driver = nullptr;
thalvix::GfxCallbacks program_gfx;

// The program's renderer context, except that the mini-game's first graphics task carries its
// result block, not a display list: the block is checked here and that task goes no further.
// Everything else (the game's frames, screen updates with the UI drawn over them, configuration
// changes) reaches the renderer as in the program.
class SessionRendererContext final : public thalvix::renderer::RendererContext {
public:
    SessionRendererContext(std::uint8_t* rdram, std::unique_ptr<thalvix::renderer::RendererContext> program)
        : rdram_(rdram), program_(std::move(program)) {
        setup_result_ = program_->setup_status();
        chosen_api_ = program_->active_api();
    }

    bool is_ready() override { return program_->is_ready(); }
    bool apply_config(const thalvix::renderer::GraphicsConfig& old_config,
                      const thalvix::renderer::GraphicsConfig& new_config) override {
        return program_->apply_config(old_config, new_config);
    }
    void on_game_started(bool started) override { program_->on_game_started(started); }
    void process_task(const OSTask& task) override {
        if (task.type == thalvix::kTaskTypeGraphics && !checked_.exchange(true)) {
            std::printf("[test] graphics task delivered: type %u, data 0x%08X (%u bytes)\n", task.type, task.data_ptr,
                        task.data_size);
            check_result_block(rdram_, task);
            return;
        }
        if (!first_frame_.exchange(true)) {
            std::printf("[test] first frame task: type %u, display list 0x%08X (%u bytes), microcode 0x%08X/0x%08X\n",
                        task.type, task.data_ptr, task.data_size, task.ucode, task.ucode_data);
            std::fflush(stdout);
        }
        frame_tasks_++;
        program_->process_task(task);
    }
    void present_frame() override { program_->present_frame(); }
    void stop() override {
        program_->stop();
        std::fprintf(stderr, "[test] renderer stopped after %u frame tasks\n", frame_tasks_.load());
    }
    std::uint32_t refresh_rate() override { return program_->refresh_rate(); }
    float resolution_scale() override { return program_->resolution_scale(); }

private:
    std::uint8_t* rdram_;
    std::unique_ptr<thalvix::renderer::RendererContext> program_;
    std::atomic<bool> checked_{false};
    std::atomic<bool> first_frame_{false};
    std::atomic<unsigned> frame_tasks_{0};
};

std::unique_ptr<thalvix::renderer::RendererContext>
create_session_context(std::uint8_t* rdram, thalvix::WindowHandle window, bool developer_mode) {
    return std::make_unique<SessionRendererContext>(rdram, glue::create_vaelo_context(rdram, window, developer_mode));
}

// The UI's frame, then the count the script's frame waits read.
void present_hook(Vaelo::RenderCommandList* list, Vaelo::RenderFramebuffer* framebuffer) {
    plixoui::ui_frame_hook(list, framebuffer);
    driver->on_frame_presented();
}

// The UI's own answer whether it has anything new to draw.
Vaelo::PresentChangeHook ui_change_hook = nullptr;

void register_session_ui_hooks() {
    plixoui::register_ui_hooks();
    Vaelo::setPresentHook(&present_hook);
    // The script's steps count presented frames: every screen update is drawn, also when the
    // picture and the UI are at rest, unless the script asks for the program's own choice.
    ui_change_hook = Vaelo::getPresentChangeHook();
    Vaelo::setPresentChangeHook(
        [] { return driver->presents_every_update() || ui_change_hook == nullptr || ui_change_hook(); });
}

void log_error_box(const char* text) {
    std::printf("[test] error box: %s\n", text);
    std::fflush(stdout);
}

// With QX_TEST_ERROR_BOX=real: the real modal box, which waits for a player that never comes;
// the line first, so that the run script knows the box is up.
void real_error_box(const char* text) {
    std::printf("[test] error box open: %s\n", text);
    std::fflush(stdout);
    plixoui::show_system_error_box("session", text);
}

bool program_window() {
    const char* size = std::getenv("QX_TEST_WINDOW");
    return size != nullptr && std::strcmp(size, "program") == 0;
}

void window_size(int& width, int& height) {
    width = kWindowWidth;
    height = kWindowHeight;
    const char* size = std::getenv("QX_TEST_WINDOW");
    if (size != nullptr && std::sscanf(size, "%dx%d", &width, &height) != 2) {
        std::fprintf(stderr, "[test] QX_TEST_WINDOW is neither <width>x<height> nor program: %s\n", size);
        std::exit(1);
    }
}

// The program's window, made small and put in the corner of the screen, where the X server
// can read all of it back. Before the renderer makes its swap chain, which runs after this.
void open_session_window(thalvix::WindowHandle& out, void* gfx_data) {
    const bool keep = program_window();
    int width = 0;
    int height = 0;
    if (!keep) {
        window_size(width, height);
    }
    // Xvfb starts the pointer in the middle of the screen, where the program's first, centred
    // window opens: SDL would take the position at which the pointer entered it, keep it when
    // the window moves below a pointer that stays still, and the menus would light whatever
    // lies there. Before any window exists the pointer goes to the left edge, which the centred
    // first window leaves free: at the session window's bottom left pixel, which no menu
    // element covers, so the pointer enters that window once, when it is moved there, at its
    // true place and far enough from the corner to count as the mouse in use; with the
    // program's own window, to the screen's bottom left corner, outside it.
    SDL_Rect screen;
    if (SDL_GetDisplayBounds(0, &screen) == 0) {
        SDL_WarpMouseGlobal(screen.x, screen.y + (keep ? screen.h : std::min(height, screen.h)) - 1);
    }
    program_gfx.open_window(out, gfx_data);
    if (keep) {
        return;
    }
    // The handle's window is the native one on Windows: the SDL window is the glue's.
    SDL_Window* window = glue::game_window();
    SDL_SetWindowSize(window, width, height);
    SDL_SetWindowPosition(window, 0, 0);
}

void pump_session(void* gfx_data) {
    program_gfx.pump_gfx(gfx_data);
    driver->tick(glue::game_window());
}

void adjust_gfx_callbacks(thalvix::GfxCallbacks& gfx) {
    program_gfx = gfx;
    gfx.open_window = &open_session_window;
    gfx.pump_gfx = &pump_session;
}

std::filesystem::path environment_path(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::filesystem::path(value) : std::filesystem::path();
}

} // namespace

void install_scripted_session(app::ProgramSetup& setup, const char* script_path) {
    std::ifstream file(script_path, std::ios::binary);
    std::stringstream source;
    source << file.rdbuf();
    std::vector<ScriptStep> steps;
    std::string error;
    if (!file || !parse_script(source.str(), steps, error)) {
        std::fprintf(stderr, "[test] cannot use the script %s: %s\n", script_path,
                     file ? error.c_str() : "it does not open");
        std::exit(1);
    }
    ScriptDriverConfig config;
    config.golden_folder = environment_path("QX_TEST_GOLDENS");
    config.artifact_folder = environment_path("QX_TEST_ARTIFACTS");
    config.log_file = environment_path("QX_LOG");
    if (const std::filesystem::path work = environment_path("WORK"); !work.empty()) {
        config.remembered_folder = work / "remembered";
    }
    // Lives until the process ends: the present thread may count a frame up to the renderer's end.
    driver = new ScriptDriver(std::move(steps), std::move(config));
    // The window has closed by then, and told the other programs that stay what became of their
    // drops: their lines reach the log before the program ends.
    std::atexit([] { driver->join_staying_sources(); });

#ifndef _WIN32
    // The Vulkan loader unloads the driver (lavapipe here) when the renderer ends; what the
    // driver keeps for the life of the process would then be reported as leaks of an unknown
    // module. Kept loaded, it stays reachable from the driver's own data. (No leak checker
    // looks at the Windows build.)
    dlopen("libvulkan_lvp.so", RTLD_LAZY | RTLD_NODELETE);
#endif

    app::install_program_ui(setup);
    glue::UiBridge ui = glue::ui_bridge();
    ui.register_ui_hooks = &register_session_ui_hooks;
    glue::set_ui_bridge(ui);
    const char* box = std::getenv("QX_TEST_ERROR_BOX");
    plixoui::set_error_box(box != nullptr && std::strcmp(box, "real") == 0 ? &real_error_box : &log_error_box);
    platform::set_file_chooser(&driver->file_chooser());
    setup.renderer.create_render_context = &create_session_context;
    setup.adjust_gfx_callbacks = &adjust_gfx_callbacks;
}

} // namespace program_test
