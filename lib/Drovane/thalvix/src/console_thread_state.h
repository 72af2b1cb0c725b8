#pragma once

// Scheduler state shared by the thread, scheduler and message-queue code: what each host
// thread is, the run queue head, and the bookkeeping that lets shutdown know when no
// console thread can touch guest memory any more.

#include <cstdint>

#include "thalvix/ultra_types.h"

namespace thalvix::detail {

struct HostThreadState {
    // Guest address of the console thread this host thread runs; 0 on all others.
    std::uint32_t console_thread = 0;
    UltraThreadContext* context = nullptr;
    // Console threads and the game start thread may touch guest queues directly.
    bool game_thread = false;
    // The game start thread gave the turn to the first console thread it started (or gave
    // it up by blocking). On the console the boot code never runs again after that.
    bool turn_handed_away = false;
};

HostThreadState& this_host_thread();

// The console thread record at guest address <thread>.
inline OSThread& thread_at(std::uint8_t* rdram, std::uint32_t thread) {
    return guest_struct<OSThread>(rdram, thread);
}

// The game start thread running the boot code: a game thread without a console thread.
inline bool is_boot_context() {
    const HostThreadState& self = this_host_thread();
    return self.game_thread && self.console_thread == 0;
}

std::uint32_t& run_queue_head();

// Counts console host threads that may touch guest memory: from the moment one is given
// the turn until it waits again, parks or ends. Shutdown waits for this to reach zero.
void take_turn();
void release_turn();
int turn_holders();

// Waits on the thread's own semaphore until it is given the turn. Throws thread_terminated
// when the thread was destroyed meanwhile, and parks for good when the game is exiting.
void await_turn(UltraThreadContext& context);

// A console thread that finds the exit flag set stops here for good, holding nothing.
[[noreturn]] void park_for_good();
// The boot context stops here until shutdown releases it, then unwinds with
// thread_terminated (the game start thread's caller catches it).
[[noreturn]] void park_boot_context();
void release_boot_contexts();
// How many boot contexts wait in park_boot_context now.
int parked_boot_contexts();
// At every scheduling point: parks the caller when the game is exiting.
void park_if_exiting();

} // namespace thalvix::detail
