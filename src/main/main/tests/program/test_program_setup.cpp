// The test build of the program: the same start-up with a test game in place of Pellona. The
// game's boot code is native: it submits one graphics task, which reaches a recording
// renderer context, and that renderer quits the program. Errors shown to the player also quit
// it, so a test never waits on a window nobody looks at.

#include <xxhash.h>

#include <cstdio>
#include <memory>

#include "glue/game_entry.h"
#include "glue/ui_bridge.h"
#include "plixo/rdram.h"
#include "plixo/runtime_services.h"
#include "program_setup.h"
#include "test_game_rom.h"
#include "thalvix/event_threads.h"
#include "thalvix/renderer_context.h"
#include "thalvix/ultra_types.h"

namespace {

constexpr std::uint32_t kTestEntrypoint = 0x80100000u;
constexpr std::uint32_t kTaskAddress = 0x80300000u;
constexpr std::uint32_t kDisplayListAddress = 0x80301000u;

class RecordingRendererContext final : public thalvix::renderer::RendererContext {
public:
    bool is_ready() override { return true; }
    bool apply_config(const thalvix::renderer::GraphicsConfig&, const thalvix::renderer::GraphicsConfig&) override {
        return true;
    }
    void on_game_started(bool) override {}
    void process_task(const OSTask& task) override {
        std::printf("[test] graphics task delivered: type %u, display list 0x%08X\n", task.type, task.data_ptr);
        std::fflush(stdout);
        plixo::request_exit();
    }
    void present_frame() override {}
    void stop() override { std::fprintf(stderr, "[test] renderer stopped\n"); }
    std::uint32_t refresh_rate() override { return 60; }
    float resolution_scale() override { return 1.0f; }
};

std::unique_ptr<thalvix::renderer::RendererContext> create_recording_context(std::uint8_t*, thalvix::WindowHandle,
                                                                             bool) {
    return std::make_unique<RecordingRendererContext>();
}

// The test game's boot code: one graphics task, then it returns.
void boot_test_game(std::uint8_t* rdram, plixo_context*) {
    OSTask& task = thalvix::guest_struct<OSTask>(rdram, kTaskAddress);
    task = OSTask{};
    task.type = thalvix::kTaskTypeGraphics;
    task.data_ptr = kDisplayListAddress;
    task.data_size = 8;
    plixo::mem_u32(rdram, kDisplayListAddress) = 0xDF000000u; // end of display list
    thalvix::sp_task_start_go(rdram, kTaskAddress);
}

void show_error_and_quit(const char* text) {
    glue::print_error_message(text);
    plixo::request_exit();
}

plixo::GameEntry test_game_entry() {
    const auto rom = app_test::make_test_game_rom();
    plixo::GameEntry entry;
    entry.rom_hash = XXH3_64bits(rom.data(), rom.size());
    entry.internal_name = app_test::kTestGameName;
    entry.game_id = app_test::kTestGameId;
    entry.entrypoint_vram = plixo::sign_extend_32(kTestEntrypoint);
    entry.entrypoint = &boot_test_game;
    entry.thread_create_callback = &glue::on_game_thread_create;
    return entry;
}

} // namespace

namespace app {

ProgramSetup program_setup() {
    glue::UiBridge ui;
    ui.show_error_message = &show_error_and_quit;
    glue::set_ui_bridge(ui);

    ProgramSetup setup;
    setup.games = {test_game_entry()};
    setup.renderer.create_render_context = &create_recording_context;
    return setup;
}

} // namespace app
