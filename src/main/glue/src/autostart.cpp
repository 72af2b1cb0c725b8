/*
 * Launches a game without the menus after a delay. The thread procedure fills in each service the
 * caller left empty, waits, checks that a valid ROM is stored, launches the game and then hides
 * the menus. An exit request during the wait ends it quietly, and a missing ROM shows an error
 * instead of launching.
 */
#include "glue/autostart.h"

#include <thread>
#include <utility>

#include "glue/main_thread_tasks.h"
#include "glue/ui_bridge.h"
#include "plixo/runtime_services.h"
#include "plixo/stored_rom.h"
#include "thalvix/exit_flag.h"

namespace glue {
namespace {

using namespace std::chrono_literals;

// How often the wait looks at the exit flag, so that a player who quits at once is not kept
// waiting for the delay at shutdown.
constexpr auto kExitPollInterval = 20ms;

bool wait_unless_exiting() {
    const auto deadline = std::chrono::steady_clock::now() + kAutostartDelay;
    while (std::chrono::steady_clock::now() < deadline) {
        if (thalvix::exit_flag().load()) {
            return false;
        }
        std::this_thread::sleep_for(kExitPollInterval);
    }
    // The flag may have been set during the last sleep, after the loop's own check, so it is read
    // once more before the launch can go ahead.
    return !thalvix::exit_flag().load();
}

AutostartServices autostart_with_defaults(AutostartServices services) {
    if (!services.wait) {
        services.wait = &wait_unless_exiting;
    }
    if (!services.has_valid_rom) {
        services.has_valid_rom = [](std::string_view game_id) { return plixo::has_valid_rom(game_id); };
    }
    if (!services.launch_game) {
        services.launch_game = [](std::string_view game_id) { plixo::launch_game(game_id); };
    }
    if (!services.hide_menus) {
        services.hide_menus = [] { run_on_main_thread([] { ui_bridge().hide_all_contexts(); }); };
    }
    if (!services.show_error) {
        services.show_error = [](const char* text) { ui_bridge().show_error_message(text); };
    }
    return services;
}

} // namespace

bool autostart_requested(const char* value) {
    // Just the first character counts: "1" and "10" turn autostart on, while "0", an empty string
    // and null leave it off.
    return value != nullptr && value[0] == '1';
}

void autostart_thread_proc(const std::string& game_id, AutostartServices services) {
    services = autostart_with_defaults(std::move(services));
    if (!services.wait()) {
        return;
    }
    if (!services.has_valid_rom(game_id)) {
        services.show_error(kAutostartNoRomMessage);
        return;
    }
    services.launch_game(game_id);
    services.hide_menus();
}

} // namespace glue
