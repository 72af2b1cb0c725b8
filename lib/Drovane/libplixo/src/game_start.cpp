#include "plixo/game_start.h"

#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "current_game.h"
#include "platform/atomic_wait.h"
#include "plixo/function_lookup.h"
#include "plixo/game_registry.h"
#include "plixo/guest_heap.h"
#include "plixo/overlays.h"
#include "plixo/pi.h"
#include "plixo/rdram.h"
#include "plixo/runtime_services.h"
#include "plixo/save.h"
#include "plixo/save_type.h"
#include "plixo/stored_rom.h"
#include "thalvix/error.h"
#include "thalvix/exit_flag.h"
#include "thalvix/services.h"
#include "thalvix/threads.h"

namespace plixo {
namespace {

std::atomic<PreStartHook> pre_start_hook{nullptr};

std::string mod_load_report(const std::vector<mods::ModLoadFailure>& failures) {
    std::string text = "Error loading mods:\n\n";
    for (const mods::ModLoadFailure& failure : failures) {
        text += failure.mod_id;
        text += ": ";
        text += describe_mod_load_status(failure.status);
        if (!failure.details.empty()) {
            text += " (" + failure.details + ")";
        }
        text += "\n";
    }
    return text;
}

// The launch could not boot: back to waiting for the next one.
bool abandon_launch() {
    detail::game_status_word().exchange(detail::kStatusIdle);
    return false;
}

// Loads the enabled code mods after the boot set-up; returns where the guest heap starts,
// or nothing when a mod could not be loaded (already reported).
std::optional<std::uint32_t> load_code_mods(const GameEntry& entry, std::uint8_t* rdram) {
    if (entry.mod_game_id.empty()) {
        return kModLoadAddress;
    }
    std::uint32_t used = 0;
    const std::vector<mods::ModLoadFailure> failures = mods::with_mod_context(
        [&](mods::ModContext& context) { return context.load_mods(entry, rdram, kModLoadAddress, used); });
    if (!failures.empty()) {
        thalvix::report_error(mod_load_report(failures).c_str());
        return std::nullopt;
    }
    return kModLoadAddress + used;
}

} // namespace

void set_pre_start_hook(PreStartHook hook) {
    pre_start_hook.store(hook);
}

void game_start_thread_proc(std::unique_ptr<GameStartRecord> record) {
    thalvix::name_host_thread("Game Start Thread");
    bool services_running = false;
    try {
        services_running = thalvix::start_services(record->rdram, record->window);
    } catch (const std::exception& error) {
        // A service thread could not be created: without the services no game can run.
        thalvix::report_error(error.what());
        request_exit();
    }
    // When the renderer could not start the player was told why and the exit was requested.
    if (!services_running) {
        return;
    }
    if (record->services_started != nullptr) {
        record->services_started->store(true);
    }
    plixo_context ctx;
    plixo_context_init(&ctx);
    while (!run_requested_game(record->rdram, &ctx)) {
    }
}

bool run_requested_game(std::uint8_t* rdram, plixo_context* ctx) {
    std::atomic<std::int32_t>& status = detail::game_status_word();
    // A launch that failed put the status back to Idle; when the program is quitting by now,
    // no launch will come and nobody would wake this wait.
    if (thalvix::exit_flag().load()) {
        return true;
    }
    platform::wait_while_equal(status, detail::kStatusIdle);
    if (status.load() != detail::kStatusRunning) {
        return true;
    }

    // The exit request clears the id; a launch that races with it ends the thread.
    const std::optional<std::string> game_id = detail::current_game_id_copy();
    if (!game_id.has_value()) {
        return true;
    }
    const std::optional<GameEntry> entry = find_game_entry(*game_id);
    if (!entry.has_value() || !load_stored_rom(*game_id)) {
        thalvix::report_error(kStoredRomErrorMessage);
        return abandon_launch();
    }
    detail::set_launched_entry(*entry);

    if (const PreStartHook hook = pre_start_hook.load()) {
        hook();
    }
    prepare_boot(rdram, ctx, entry->entrypoint_vram);
    if (entry->on_init != nullptr) {
        entry->on_init(rdram, ctx);
    }
    const std::optional<std::uint32_t> heap_start = load_code_mods(*entry, rdram);
    if (!heap_start.has_value()) {
        return abandon_launch();
    }
    setup_guest_heap(rdram, *heap_start);
    set_save_type(entry->save_type);
    init_saves(*game_id);

    // Translation takes a while; a player who quit meanwhile does not get the game started.
    if (thalvix::exit_flag().load()) {
        return true;
    }
    try {
        entry->entrypoint(rdram, ctx);
    } catch (const thalvix::thread_terminated&) {
        // The boot code parked and was released at shutdown.
    }
    return true;
}

void prepare_boot(std::uint8_t* rdram, plixo_context* ctx, std::uint64_t entrypoint) {
    const auto entry_address = static_cast<std::uint32_t>(entrypoint);
    overlays::init_overlays();
    overlays::map_sections(kBootCodeRomOffset, entry_address, kBootCodeSize);
    rom_to_rdram(rdram, entry_address, kPiRomBase + kBootCodeRomOffset, kBootCodeSize);
    overlays::copy_patch_data(rdram, kPatchDataAddress);

    ctx->fr_mode = 0;
    plixo_context_bind_f_odd(ctx);

    mem_u32(rdram, kOsTvTypeAddress) = kTvTypeNtsc;
    // osRomBase and osResetType as the one doubleword store the boot code makes: the low
    // host word lands on osRomBase, the high one (0) on osResetType.
    const std::uint64_t rom_base_and_reset_type = kCartridgeRomBase;
    std::memcpy(host_address(rdram, kOsRomBaseAddress), &rom_base_and_reset_type, sizeof(rom_base_and_reset_type));
    mem_u32(rdram, kOsMemSizeAddress) = kBootMemSize;
}

void run_thread_entry(std::uint8_t* rdram, std::uint32_t entry, std::uint64_t stack_pointer, std::uint64_t arg) {
    const std::optional<GameEntry> game = detail::launched_entry();
    plixo_context ctx;
    plixo_context_init(&ctx);
    ctx.r29 = stack_pointer;
    ctx.r4 = arg;
    if (game.has_value() && game->thread_create_callback != nullptr) {
        game->thread_create_callback(rdram, &ctx);
    }
    get_function(entry)(rdram, &ctx);
}

} // namespace plixo
