// The mini-game booted by the runtime with a code mod that builds a menu of its own through the
// UI API, the UI running frames on the recording back end as the renderer would: a click on
// the mod's button queues its callback, the game's next frame runs it on the game thread (the
// graphics task submission, where the game glue drains mods' UI callbacks), the callback counts
// the click and changes the label's text, and the frame after that shows the new text. The
// runtime runs once per process, so the boot is a child process.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "glue/boot_code.h"
#include "glue/game_hooks.h"
#include "glue/tlb.h"
#include "glue/translation_driver.h"
#include "glue/ui_bridge.h"
#include "minigame/minigame_builder.h"
#include "mod_builder.h"
#include "plixo/config_path.h"
#include "plixo/game_registry.h"
#include "plixo/native_table.h"
#include "plixo/rdram.h"
#include "plixo/runtime.h"
#include "plixo/runtime_services.h"
#include "plixo/stored_rom.h"
#include "plixoui/error_message.h"
#include "plixoui/mod_callback_queue.h"
#include "plixoui/ui_api.h"
#include "plixoui/ui_context.h"
#include "plixoui/ui_state.h"
#include "recording_ui_target.h"
#include "test_support/build_path.h"
#include "test_support/child_checks.h"
#include "thalvix/renderer_context.h"
#include "thalvix/testing/null_renderer.h"
#include "thalvix/ultra_types.h"
#include "ui_toolkit/testing/shown_text.h"

#include <SDL.h>

namespace plixoui_test {
namespace {

using namespace std::chrono_literals;
using glue::minigame::MiniGame;

constexpr const char* kModGame = "minigame_menus";
// Where the mod writes its clicks counted, the count whose text it queued, and its context.
constexpr std::uint32_t kProbe = 0x80600000;

// The game's graphics tasks go nowhere: the UI frames are the test's own.
using thalvix::testing::NullRenderer;

std::atomic<std::uint8_t*> guest_memory{nullptr};
std::unique_ptr<thalvix::renderer::RendererContext> make_renderer(std::uint8_t* rdram, thalvix::WindowHandle, bool) {
    guest_memory = rdram;
    return std::make_unique<NullRenderer>();
}

// The UI as the renderer runs it, on the recording back end; frames run on the main thread.
RecordingUiTarget* ui = nullptr;

std::uint32_t probe(std::uint32_t word) {
    std::uint8_t* rdram = guest_memory.load();
    return rdram ? plixo::mem_u32(rdram, kProbe + 4 * word) : 0;
}

struct ButtonAndLabel {
    int x = 0;
    int y = 0;
    std::string label;
};
// The middle of the mod's button and the label's text, as the last frame laid them out (the
// mod made the label, then the button, under the context's root).
ButtonAndLabel look_at_menu(plixoui::ContextId menu) {
    ButtonAndLabel seen;
    plixoui::open_context(menu);
    plixoui::Element* root = plixoui::get_context_root_element(menu);
    if (root->children.size() == 2) {
        Rml::Element* label = root->children[0]->element;
        Rml::Element* button = root->children[1]->element;
        seen.x = static_cast<int>(button->GetAbsoluteLeft() + button->GetClientWidth() / 2);
        seen.y = static_cast<int>(button->GetAbsoluteTop() + button->GetClientHeight() / 2);
        seen.label = ui_toolkit_testing::ShownText(label);
    }
    plixoui::close_context(menu);
    return seen;
}

void queue_pointer_move(int x, int y) {
    SDL_Event event{};
    event.type = SDL_MOUSEMOTION;
    event.motion.x = x;
    event.motion.y = y;
    plixoui::queue_ui_event(event);
}

void queue_press(int x, int y) {
    for (Uint32 type : {SDL_MOUSEBUTTONDOWN, SDL_MOUSEBUTTONUP}) {
        SDL_Event event{};
        event.type = type;
        event.button.button = SDL_BUTTON_LEFT;
        event.button.x = x;
        event.button.y = y;
        plixoui::queue_ui_event(event);
    }
}

// What the main thread saw, step by step.
struct Session {
    bool launched = false;
    // The pointer went to the button a frame before the first press, as a player's does: the
    // toolkit finds the element under the pointer once the frame has laid the new menu out.
    bool pointer_on_button = false;
    std::uint32_t clicks_sent = 0;
    std::string label_before_click;
    std::string labels_after_callbacks[2];
    std::uint32_t clicks_counted = 0; // by the mod, when the session ended
    std::string errors;
    std::chrono::steady_clock::time_point give_up_at;
};
Session session;

// The main thread's loop, about once a millisecond: one UI frame a step, and the clicks.
void main_thread_step(void*) {
    if (!session.launched) {
        session.launched = true;
        plixo::launch_game(glue::minigame::kGameId);
        return;
    }
    if (std::chrono::steady_clock::now() > session.give_up_at) {
        session.clicks_counted = probe(0);
        std::fprintf(stderr, "the session did not finish in time (clicks sent %u, counted %u)\n", session.clicks_sent,
                     session.clicks_counted);
        plixo::request_exit();
        return;
    }
    const plixoui::ContextId menu = probe(2);
    const bool shown = menu != 0 && plixoui::is_context_shown(menu);
    // The callback of the last click has run on the game thread and queued the label's text
    // before it wrote the probe: the frame that follows must show the text.
    const bool answered = shown && session.clicks_sent > 0 && probe(1) == session.clicks_sent;
    ui->frame();
    if (!shown || (session.clicks_sent > 0 && !answered)) {
        return;
    }
    const ButtonAndLabel seen = look_at_menu(menu);
    if (session.clicks_sent == 0) {
        session.label_before_click = seen.label;
    } else {
        session.labels_after_callbacks[session.clicks_sent - 1] = seen.label;
        if (session.clicks_sent == 2) {
            session.clicks_counted = probe(0);
            plixo::request_exit();
            return;
        }
    }
    if (!session.pointer_on_button) {
        queue_pointer_move(seen.x, seen.y);
        session.pointer_on_button = true;
        return;
    }
    queue_press(seen.x, seen.y);
    ++session.clicks_sent;
}

// The mod package: the menu's builder replaces patched_constant; the "plixoui_" names are the
// runtime's exports.
void write_mod(const MiniGame& game, const std::filesystem::path& mods) {
    const std::uint32_t vram = game.function_vram("patched_constant");
    std::uint32_t section_rom = 0;
    for (const glue::GameSectionRow& section : game.section_rows) {
        if (vram >= section.vram && vram < section.vram + section.size) {
            section_rom = section.rom;
        }
    }
    mod_builder::SideTable side;
    for (const char* name :
         {"plixoui_create_context", "plixoui_open_context", "plixoui_close_context", "plixoui_context_root",
          "plixoui_show_context", "plixoui_create_label", "plixoui_create_button", "plixoui_register_callback",
          "plixoui_set_width", "plixoui_set_height", "plixoui_set_text"}) {
        side.imports[name] = "*";
    }
    side.replacements = {{"build_menu_constant", {section_rom, vram}, 0}};
    std::filesystem::create_directories(mods);
    mod_builder::write_package(
        mods / "menu_mod.pxm", mod_builder::manifest("menu_mod", kModGame),
        mod_builder::build_mod_files(test_support::build_path(PLIXOUI_MINIGAME_MENU_MOD_ELF), side));
}

[[noreturn]] void boot_with_menu_mod(const std::filesystem::path& data) {
    test_support::ChildChecks checks;
    static const MiniGame game = glue::minigame::build_minigame(glue::minigame::built_elf_path());
    plixo::set_config_path(data);
    const std::filesystem::path rom = data / "minigame.z64";
    std::ofstream(rom, std::ios::binary)
        .write(reinterpret_cast<const char*>(game.rom.data()), static_cast<std::streamsize>(game.rom.size()));
    write_mod(game, data / "mods");

    plixo::GameEntry entry = glue::minigame::game_entry(game);
    entry.mod_game_id = kModGame;
    plixo::register_game_entry(entry);
    checks.expect(plixo::import_rom(rom, glue::minigame::kGameId) == plixo::ImportResult::Success, "the ROM imports");
    glue::register_prepare_game_code(game.tables);
    glue::GameHookHandlers hooks;
    hooks.on_load_begin = &glue::on_load_begin;
    hooks.on_segment_loaded = &glue::on_segment_loaded;
    glue::set_game_hook_handlers(hooks);
    plixo::set_tlb_natives(&glue::osMapTLB, &glue::qx_osVirtualToPhysical);
    // The program's share of the UI: its exports for mods, and the drain at the game's frame.
    plixoui::register_mod_ui_api();
    glue::UiBridge bridge;
    bridge.drain_mod_callbacks = &plixoui::drain_mod_callbacks;
    glue::set_ui_bridge(bridge);
    plixoui::set_error_box([](const char* text) { session.errors += text; });
    RecordingUiTarget started;
    started.start_ui();
    ui = &started;

    session.give_up_at = std::chrono::steady_clock::now() + 90s;
    thalvix::WindowHandle window = thalvix::WindowHandle::empty();
    const thalvix::renderer::RendererCallbacks renderer{&make_renderer, nullptr};
    const thalvix::GfxCallbacks gfx{nullptr, nullptr, &main_thread_step};
    plixo::ModVersion version;
    plixo::ModVersion::parse("1.0.0", version);
    plixo::start_runtime(version, window, {}, renderer, {}, {}, gfx, {}, {}, {});

    checks.expect(session.label_before_click == "Clicks: 0",
                  "the menu shows the mod's label: " + session.label_before_click);
    // Guest memory is gone with the runtime: what the mod counted was read before it stopped.
    checks.expect(session.clicks_counted == 2,
                  "the mod's callback counted both clicks: " + std::to_string(session.clicks_counted));
    checks.expect(session.labels_after_callbacks[0] == "Clicks: 1",
                  "the frame after the first callback shows its text: " + session.labels_after_callbacks[0]);
    checks.expect(session.labels_after_callbacks[1] == "Clicks: 2",
                  "the frame after the second callback shows its text: " + session.labels_after_callbacks[1]);
    checks.expect(session.errors.empty(), "no error was shown: " + session.errors);
    plixoui::ui_shutdown_hook();
    checks.finish();
}

TEST(MiniGameModMenu, AModsButtonCallbackRunsOnTheGameThreadAndItsLabelShowsInTheNextFrame) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::filesystem::path data =
        std::filesystem::temp_directory_path() / ("minigame_mod_menu_" + std::to_string(::getpid()));
    std::filesystem::remove_all(data);
    std::filesystem::create_directories(data);
    EXPECT_EXIT(boot_with_menu_mod(data), testing::ExitedWithCode(0), "");
    std::filesystem::remove_all(data);
}

} // namespace
} // namespace plixoui_test
