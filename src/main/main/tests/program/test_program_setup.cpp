// The test build of the program: the same start-up with the mini-game in place of Pellona.
// Its code is translated at launch from the tables the fixture generates from its ELF, its
// boot runs through the game glue, and its one graphics task, whose data is the game's result
// block, reaches a recording renderer context. That renderer checks the block and quits the
// program. Errors shown to the player also quit it, so a test never waits on a window nobody
// looks at.

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>

#include "glue/game_entry.h"
#include "glue/translation_driver.h"
#include "glue/ui_bridge.h"
#include "minigame/minigame_builder.h"
#include "plixo/rdram.h"
#include "plixo/runtime_services.h"
#include "program_setup.h"
#include "thalvix/renderer_context.h"
#include "thalvix/ultra_types.h"

namespace {

using glue::minigame::MiniGame;

// Built once, before the runtime starts; the translation driver keeps pointers into its
// tables for the rest of the process.
const MiniGame* minigame = nullptr;

// Compares the block the game wrote with what every step of its run must have produced and
// prints one line with the outcome; the test reads that line from the log.
void check_result_block(std::uint8_t* rdram, const OSTask& task) {
    const auto expected = glue::minigame::expected_results(*minigame);
    int mismatches = 0;
    for (std::size_t i = 0; i < expected.size(); i++) {
        const std::uint32_t found = plixo::mem_u32(rdram, task.data_ptr + 4 * static_cast<std::uint32_t>(i));
        if (found != expected[i]) {
            std::printf("[test] result word %zu is 0x%08X, expected 0x%08X\n", i, found, expected[i]);
            mismatches++;
        }
    }
    const std::size_t translated = glue::game_code_summary().translated_functions;
    const std::size_t expected_translated = minigame->function_rows.size() - glue::minigame::kUntranslatedFunctions;
    if (translated != expected_translated) {
        std::printf("[test] %zu functions translated, expected %zu\n", translated, expected_translated);
        mismatches++;
    }
    if (mismatches == 0) {
        std::printf("[test] mini-game result block checked: %zu words as expected\n", expected.size());
    } else {
        std::printf("[test] mini-game result block wrong\n");
    }
    std::fflush(stdout);
}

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
            check_result_block(rdram_, task);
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

plixo::GameEntry test_game_entry() {
    plixo::GameEntry entry = glue::minigame::game_entry(*minigame);
    entry.thread_create_callback = &glue::on_game_thread_create;
    return entry;
}

} // namespace

namespace app {

ProgramSetup program_setup() {
    glue::UiBridge ui;
    ui.show_error_message = &show_error_and_quit;
    glue::set_ui_bridge(ui);

    try {
        minigame = new MiniGame(glue::minigame::build_minigame(glue::minigame::built_elf_path()));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "[test] could not build the mini-game: %s\n", e.what());
        std::exit(1);
    }

    ProgramSetup setup;
    setup.games = {test_game_entry()};
    setup.renderer.create_render_context = &create_recording_context;
    setup.register_prepare_game_code = [] { glue::register_prepare_game_code(minigame->tables); };
    return setup;
}

} // namespace app
