// The test build of the program: the same start-up with the mini-game in place of Pellona.
// Its code is translated at launch from the tables the fixture generates from its ELF, its
// boot runs through the game glue, and its one graphics task carries the game's result block.
//
// Two ways to run it:
// - by default the task reaches a recording renderer context, which checks the block and quits
//   the program; there is no UI, and errors shown to the player also quit, so a test never
//   waits on a window nobody looks at;
// - with QX_TEST_SCRIPT naming a session script, the program runs with its real UI and
//   renderer and the script drives it (scripted_session.h).

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "glue/translation_driver.h"
#include "glue/ui_bridge.h"
#include "minigame_result.h"
#include "plixo/runtime_services.h"
#include "program_setup.h"
#include "scripted_session.h"
#include "thalvix/renderer_context.h"
#include "thalvix/ultra_types.h"

namespace {

class RecordingRendererContext final : public thalvix::renderer::RendererContext {
public:
    explicit RecordingRendererContext(std::uint8_t* rdram) : rdram_(rdram) {}

    bool is_ready() override { return true; }
    bool apply_config(const thalvix::renderer::GraphicsConfig&, const thalvix::renderer::GraphicsConfig&) override {
        return true;
    }
    void on_game_started(bool) override {}
    void process_task(const OSTask& task) override {
        std::printf("[test] graphics task delivered: type %u, data 0x%08X (%u bytes)\n", task.type, task.data_ptr,
                    task.data_size);
        if (task.type == thalvix::kTaskTypeGraphics && !checked_.exchange(true)) {
            program_test::check_result_block(rdram_, task);
            plixo::request_exit();
        }
        std::fflush(stdout);
    }
    void present_frame() override {}
    void stop() override { std::fprintf(stderr, "[test] renderer stopped\n"); }
    std::uint32_t refresh_rate() override { return 60; }
    float resolution_scale() override { return 1.0f; }

private:
    std::uint8_t* rdram_;
    std::atomic<bool> checked_{false};
};

std::unique_ptr<thalvix::renderer::RendererContext> create_recording_context(std::uint8_t* rdram, thalvix::WindowHandle,
                                                                             bool) {
    return std::make_unique<RecordingRendererContext>(rdram);
}

void show_error_and_quit(const char* text) {
    glue::print_error_message(text);
    plixo::request_exit();
}

} // namespace

namespace app {

ProgramSetup program_setup() {
    ProgramSetup setup;
    setup.games = {program_test::test_game_entry()};
    setup.register_prepare_game_code = [] { glue::register_prepare_game_code(program_test::minigame().tables); };

    const char* script = std::getenv("QX_TEST_SCRIPT");
    if (script != nullptr && *script != '\0') {
        program_test::register_test_microcode();
        program_test::install_scripted_session(setup, script);
        return setup;
    }
    glue::UiBridge ui;
    ui.show_error_message = &show_error_and_quit;
    glue::set_ui_bridge(ui);
    setup.renderer.create_render_context = &create_recording_context;
    return setup;
}

} // namespace app
