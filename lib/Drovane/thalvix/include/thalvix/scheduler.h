#pragma once

// The console's priority scheduler. There is no time slicing: the running console thread
// keeps the turn until it blocks, stops, ends, or makes a thread of strictly higher
// priority runnable. The turn passes through the threads' `running` semaphores: the giver
// signals first and waits second, so two console threads never run at once.
//
// Only the host thread that holds the turn (and the boot code before it started the first
// console thread) may call these; other host threads reach console threads only through
// external messages.

#include <cstdint>

#include "thalvix/threads.h"

namespace thalvix {

// Guest address of the caller's console thread; 0 on host threads that run none.
std::uint32_t get_current_thread();
// Marks the calling host thread (the game start thread) as one that may touch guest
// queues directly although it runs no console thread.
void mark_game_thread();
bool is_game_thread();

// Inserts the thread into the run queue by priority and marks it started.
void make_runnable(std::uint8_t* rdram, std::uint32_t thread);
// Hands the turn to the run queue's first thread when it outranks the caller.
void preempt_if_needed(std::uint8_t* rdram);
// Puts the caller into the run queue (ahead of its equals) and hands the turn to `thread`.
void yield_to(std::uint8_t* rdram, std::uint32_t thread);
void switch_to_thread(std::uint8_t* rdram, std::uint32_t thread);
// Hands the turn to the next runnable thread and waits. Whoever blocks the caller has put
// it into the queue it waits in (or into none, for a stop).
void block_current_thread(std::uint8_t* rdram);
// Wakes the run queue's first thread. With no thread left to run the game cannot go on:
// that ends the process.
void resume_next_thread(std::uint8_t* rdram);
// Waits until the caller is given the turn again; throws thread_terminated when its
// console thread was destroyed meanwhile.
void wait_until_resumed(std::uint8_t* rdram, UltraThreadContext& context);

// A request for a host scheduling level 0-4 (higher runs sooner); sets no host priority.
// Levels above 4 throw std::runtime_error.
void check_thread_priority(unsigned level);

} // namespace thalvix
