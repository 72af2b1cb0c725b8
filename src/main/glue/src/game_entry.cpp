/*
 * Describes the game to the runtime and supplies the callbacks it uses for input, rumble and
 * threads. The table holds one entry with the ROM's identity, save type, entry point and start-up
 * functions. The input wrappers forward to the plixo functions and hand the time taken to the
 * profiler, so slow controller calls made on game threads show up in its output.
 */
#include "glue/game_entry.h"

#include <chrono>

#include "glue/boot_code.h"
#include "glue/crash_filter.h"
#include "glue/profiling.h"
#include "glue/translation_driver.h"
#include "input/game_input.h"
#include "input/rumble.h"
#include "plixo/rdram.h"
#include "plixo/save_type.h"
#include "thalvix/ultra_types.h"

namespace glue {
namespace {

plixo::GameEntry pellona_entry() {
    plixo::GameEntry entry;
    entry.rom_hash = kPellonaRomHash;
    entry.internal_name = kPellonaInternalName;
    entry.game_id = kPellonaGameId;
    entry.save_type = plixo::SaveType::Eep16k;
    // Guest addresses are kept as sign-extended 64-bit values, as MIPS registers hold them:
    // 0x80000400 becomes 0xFFFFFFFF80000400.
    entry.entrypoint_vram = plixo::sign_extend_32(kPellonaEntrypoint);
    entry.entrypoint = &game_entrypoint;
    entry.on_init = &on_game_init;
    entry.thread_create_callback = &on_game_thread_create;
    return entry;
}

double elapsed_ms(std::chrono::steady_clock::time_point start) {
    // The steady clock never goes backwards, so a change of the system time cannot distort a
    // measurement.
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// A controller read that takes longer than this on a game thread is worth a profiler line.
constexpr double kSlowInputMs = 1.0;

} // namespace

const std::vector<plixo::GameEntry>& game_table() {
    // Built on the first call and kept until exit, so the returned reference stays valid for
    // callers that hold it.
    static const std::vector<plixo::GameEntry> table{pellona_entry()};
    return table;
}

void get_game_thread_name(std::string& out, const OSThread* thread) {
    out = "[Game] " + std::to_string(thread->id) + " (pri " + std::to_string(thread->priority) + ")";
}

void on_game_thread_create(std::uint8_t* rdram, plixo_context* /*ctx*/) {
    register_game_thread(rdram);
    // This callback runs for each game thread created, so crash handling is set up per thread
    // rather than once for the process.
    prepare_thread_for_crash_reports();
}

void poll_inputs_timed() {
    const auto start = std::chrono::steady_clock::now();
    plixo::poll_inputs();
    prof_report_slow("poll_inputs (game thread)", elapsed_ms(start), kSlowInputMs);
}

bool get_n64_input_timed(int controller, std::uint16_t& buttons, float& x, float& y) {
    const auto start = std::chrono::steady_clock::now();
    const bool present = plixo::get_n64_input(controller, &buttons, &x, &y);
    prof_report_slow("get_n64_input (game thread)", elapsed_ms(start), kSlowInputMs);
    // The presence result is returned unchanged; timing must not alter what the game sees.
    return present;
}

void set_rumble_timed(std::uint32_t channel, bool on) {
    // Logged before the call, so the event is on record even if the rumble call stalls.
    prof_log_event(on ? "rumble on" : "rumble off", channel);
    plixo::set_rumble(static_cast<int>(channel), on);
}

thalvix::InputCallbacks input_callbacks() {
    thalvix::InputCallbacks callbacks;
    callbacks.poll_input = &poll_inputs_timed;
    callbacks.read_pad = &get_n64_input_timed;
    callbacks.apply_rumble = &set_rumble_timed;
    // This one is passed directly, without a timing wrapper.
    callbacks.describe_device = &plixo::get_connected_device_info;
    return callbacks;
}

thalvix::ThreadCallbacks thread_callbacks() {
    thalvix::ThreadCallbacks callbacks;
    callbacks.name_game_thread = &get_game_thread_name;
    return callbacks;
}

} // namespace glue
