#include "plixo/runtime.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "plixo/game_start.h"
#include "plixo/guest_heap.h"
#include "plixo/mod_exports.h"
#include "plixo/mod_hooks.h"
#include "plixo/mod_installer.h"
#include "plixo/runtime_services.h"
#include "plixo/save.h"
#include "plixo/stored_rom.h"
#include "thalvix/console_shutdown.h"
#include "thalvix/error.h"
#include "thalvix/event_threads.h"
#include "thalvix/exit_flag.h"
#include "thalvix/game_started.h"
#include "thalvix/runtime_exit.h"
#include "thalvix/thread_cleanup.h"
#include "thalvix/threads.h"
#include "thalvix/timers.h"

namespace plixo {
namespace {

using namespace std::chrono_literals;

// The main loop pumps window events about once per millisecond.
constexpr auto kMainLoopPeriod = 1ms;
// How long shutdown waits for console threads to reach a scheduling point and park (a game
// thread normally reaches one every frame). One that still runs guest code after this keeps
// guest memory mapped to the end.
constexpr auto kConsoleStopTimeout = 1000ms;

std::atomic<RdramReserver> rdram_reserver{nullptr};
std::atomic<void (*)()> before_rdram_release{nullptr};

platform::RdramReservation reserve_rdram() {
    const RdramReserver reserver = rdram_reserver.load();
    return reserver != nullptr ? reserver() : platform::RdramReservation::create();
}

// Guest memory that a console thread may still touch stays mapped until the process ends:
// the list is never destroyed, so neither are the reservations in it.
std::vector<platform::RdramReservation>& kept_reservations() {
    static auto* const kept = new std::vector<platform::RdramReservation>;
    return *kept;
}

void release_rdram(platform::RdramReservation& rdram, bool console_threads_stopped) {
    if (!console_threads_stopped) {
        std::fprintf(stderr, "[WARN] A console thread did not stop; guest memory stays mapped until exit\n");
        kept_reservations().push_back(std::move(rdram));
        return;
    }
    if (!rdram.release()) {
        std::printf("Failed to free rdram\n");
    }
}

void run_main_loop(const thalvix::GfxCallbacks& gfx, void* gfx_data) {
    while (!thalvix::exit_flag().load()) {
        std::this_thread::sleep_for(kMainLoopPeriod);
        if (gfx.pump_gfx != nullptr) {
            gfx.pump_gfx(gfx_data);
        }
    }
}

// Every thread that can touch guest memory is stopped (or parked for good) before guest
// memory is released, and every thread the runtime started is joined.
void shut_down(std::thread& game_start_thread, const std::atomic<bool>& services_started,
               platform::RdramReservation& rdram) {
    // The Gfx Thread stops the renderer only once the main thread no longer pumps into it.
    thalvix::main_loop_done().signal();
    // Releases boot code parked on the game start thread, so it can be joined.
    bool console_threads_stopped = thalvix::shutdown_console_threads(kConsoleStopTimeout);
    game_start_thread.join();
    // Boot code that was still running when the first wait ended may have started threads.
    console_threads_stopped = console_threads_stopped && thalvix::shutdown_console_threads(kConsoleStopTimeout);
    thalvix::stop_event_threads();
    // The Timer Thread posts timer messages into guest memory.
    thalvix::stop_timer_thread();
    if (services_started.load()) {
        thalvix::stop_cleanup_thread();
    }
    stop_save_writer();
    // Mod settings changed in the last second are written before the program ends.
    mods::end_config_thread();
    if (const auto hook = before_rdram_release.load()) {
        hook();
    }
    release_rdram(rdram, console_threads_stopped);
}

} // namespace

void set_rdram_reserver(RdramReserver reserver) {
    rdram_reserver.store(reserver);
}

void set_before_rdram_release(void (*hook)()) {
    before_rdram_release.store(hook);
}

void start_runtime(const ModVersion& version, thalvix::WindowHandle& window, const RspUcodeCallbacks& rsp,
                   const thalvix::renderer::RendererCallbacks& renderer, const thalvix::AudioCallbacks& audio,
                   const thalvix::InputCallbacks& input, const thalvix::GfxCallbacks& gfx,
                   const thalvix::EventCallbacks& events, const thalvix::ErrorCallbacks& error,
                   const thalvix::ThreadCallbacks& threads) {
    set_program_version(version);
    mark_valid_stored_roms();
    set_rsp_callbacks(rsp);
    thalvix::set_callback_tables(runtime_rsp_callbacks(), renderer, audio, input, gfx, events, error, threads);
    thalvix::set_thread_entry_runner(&run_thread_entry);
    thalvix::set_game_started_query(&game_has_started);
    thalvix::set_exit_request_hook(&request_exit);

    void* const gfx_data = gfx.init_gfx != nullptr ? gfx.init_gfx() : nullptr;
    if (gfx.open_window != nullptr && window.is_empty()) {
        thalvix::WindowHandle opened = thalvix::WindowHandle::empty();
        gfx.open_window(opened, gfx_data);
        window = opened;
    }

    prepare_mod_folders();
    // An install cut short by the end of the last session must not block the next one.
    mods::recover_interrupted_installs(get_mods_folder());
    mods::rescan_mod_folder();

    platform::RdramReservation rdram = reserve_rdram();
    if (!rdram.valid()) {
        thalvix::report_error(kRdramAllocationFailedMessage);
        return;
    }

    register_heap_exports();
    mods::register_config_exports();
    mods::register_hook_exports();

    std::atomic<bool> services_started{false};
    auto record = std::make_unique<GameStartRecord>();
    record->rdram = rdram.rdram();
    record->window = window;
    record->services_started = &services_started;
    std::thread game_start_thread(game_start_thread_proc, std::move(record));

    run_main_loop(gfx, gfx_data);
    shut_down(game_start_thread, services_started, rdram);
}

} // namespace plixo
