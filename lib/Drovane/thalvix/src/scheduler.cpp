#include "thalvix/scheduler.h"

#include "console_thread_state.h"
#include "thalvix/error.h"
#include "thalvix/thread_queue.h"

#include <stdexcept>

namespace thalvix {
namespace {

constexpr const char* kSchedulerSourcePath = "lib/Drovane/thalvix/src/scheduler";

void signal_thread(std::uint8_t* rdram, std::uint32_t thread) {
    host_context(detail::thread_at(rdram, thread))->running.signal();
}

// The boot code gives up the processor for good: on the console it never runs again once a
// console thread took over. If it still held the turn, the first runnable thread gets it.
[[noreturn]] void hand_over_and_park_boot_context(std::uint8_t* rdram) {
    detail::HostThreadState& self = detail::this_host_thread();
    if (!self.turn_handed_away) {
        self.turn_handed_away = true;
        if (const std::uint32_t next = thread_queue_pop(rdram, kRunQueue)) {
            signal_thread(rdram, next);
        }
    }
    detail::park_boot_context();
}

} // namespace

std::uint32_t get_current_thread() {
    return detail::this_host_thread().console_thread;
}

void mark_game_thread() {
    detail::this_host_thread().game_thread = true;
}

bool is_game_thread() {
    return detail::this_host_thread().game_thread;
}

void make_runnable(std::uint8_t* rdram, std::uint32_t thread) {
    thread_queue_insert(rdram, kRunQueue, thread);
    detail::thread_at(rdram, thread).state = kThreadStarted;
}

void preempt_if_needed(std::uint8_t* rdram) {
    detail::park_if_exiting();
    const detail::HostThreadState& self = detail::this_host_thread();
    if (self.console_thread == 0) {
        // Once the boot code has handed the turn to a console thread it no longer holds it
        // (on the console it never runs again), so any scheduling point parks it. Before
        // that nothing can be runnable: its first start runs the thread directly.
        if (self.turn_handed_away || !thread_queue_empty(rdram, kRunQueue)) {
            hand_over_and_park_boot_context(rdram);
        }
        return;
    }
    const std::uint32_t first = thread_queue_peek(rdram, kRunQueue);
    if (first != 0 &&
        detail::thread_at(rdram, first).priority > detail::thread_at(rdram, self.console_thread).priority) {
        thread_queue_pop(rdram, kRunQueue);
        yield_to(rdram, first);
    }
}

void yield_to(std::uint8_t* rdram, std::uint32_t thread) {
    make_runnable(rdram, detail::this_host_thread().console_thread);
    switch_to_thread(rdram, thread);
}

void switch_to_thread(std::uint8_t* rdram, std::uint32_t thread) {
    signal_thread(rdram, thread);
    wait_until_resumed(rdram, *detail::this_host_thread().context);
}

void block_current_thread(std::uint8_t* rdram) {
    detail::park_if_exiting();
    if (detail::is_boot_context()) {
        hand_over_and_park_boot_context(rdram);
    }
    resume_next_thread(rdram);
    wait_until_resumed(rdram, *detail::this_host_thread().context);
}

void resume_next_thread(std::uint8_t* rdram) {
    const std::uint32_t next = thread_queue_pop(rdram, kRunQueue);
    if (next == 0) {
        // Every console thread waits for something only a console thread could send: the
        // game is dead-locked, and there is nobody left to report to but the player.
        report_error("No threads left to run!");
        fatal_exit(kSchedulerSourcePath, __LINE__, "resume_next_thread", 1);
    }
    signal_thread(rdram, next);
}

void wait_until_resumed(std::uint8_t* /*rdram*/, UltraThreadContext& context) {
    detail::release_turn();
    detail::await_turn(context);
}

void check_thread_priority(unsigned level) {
    if (level > 4) {
        throw std::runtime_error("Invalid thread priority!");
    }
}

} // namespace thalvix
