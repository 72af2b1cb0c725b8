#pragma once

// Console threads on host threads. Every console thread (an OSThread in RDRAM) gets a host
// thread of its own; exactly one of them runs guest code at a time and the others wait on
// their own semaphore until the running one hands them the turn.

#include <atomic>
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>
#include <thread>

#include "thalvix/lightweight_semaphore.h"
#include "thalvix/ultra_types.h"

namespace thalvix {

// Unwinds the host thread of a console thread that was destroyed (or destroyed itself)
// back to the thread's host body. The only exception that crosses generated code.
class thread_terminated : public std::exception {};

// The host side of one console thread, owned by that thread until the cleanup worker
// frees it.
struct UltraThreadContext {
    std::thread host_thread;
    // The host thread waits here whenever its console thread is not the running one.
    LightweightSemaphore running;
    // Signalled once when the new host thread has set itself up.
    LightweightSemaphore initialized;
    // Set by the console thread that destroyed this one, before it wakes it: the woken host
    // thread unwinds without reading guest memory, whose OSThread may already be reused.
    std::atomic<bool> destroyed{false};
};

// Runs the entry function of a console thread on its host thread with a fresh register
// context (stack pointer and argument as given); returns when the entry returns. The
// runtime core installs its translated-function lookup here before any console thread
// starts; tests install native stand-ins.
using ThreadEntryRunner = void (*)(std::uint8_t* rdram, std::uint32_t entry, std::uint64_t stack_pointer,
                                   std::uint64_t arg);
void set_thread_entry_runner(ThreadEntryRunner runner);

// Thread arguments are 32-bit KSEG0 guest addresses of OSThreads; 0 means the caller's own
// console thread where noted.

// Writes the OSThread and starts its host thread, which waits until the thread is started
// and scheduled. Throws std::system_error (resource unavailable) when no host thread can be
// started.
void create_thread(std::uint8_t* rdram, std::uint32_t thread, std::int32_t id, std::uint32_t entry, std::uint64_t arg,
                   std::uint64_t stack_pointer, std::int32_t priority);
// Makes a thread that was never started, or that is stopped, runnable; a thread of higher
// priority than the caller runs at once. A thread that is runnable, waiting in a message
// queue or running is left as it is. The boot code (which runs no console thread) starts its
// first thread directly.
void start_thread(std::uint8_t* rdram, std::uint32_t thread);
// 0 or the caller: the caller stops until another thread starts it. Others: no effect.
void stop_thread(std::uint8_t* rdram, std::uint32_t thread);
// 0 or the caller: throws thread_terminated. Another thread: it leaves its queue and its
// host thread ends without running guest code again; the caller goes on.
void destroy_thread(std::uint8_t* rdram, std::uint32_t thread);
void set_thread_priority(std::uint8_t* rdram, std::uint32_t thread, std::int32_t priority);
std::int32_t get_thread_priority(std::uint8_t* rdram, std::uint32_t thread);
std::int32_t get_thread_id(std::uint8_t* rdram, std::uint32_t thread);

// The host body of a console thread.
void game_thread_proc(std::uint8_t* rdram, std::uint32_t thread, std::uint32_t entry, std::uint64_t arg,
                      UltraThreadContext* context);

// The host name of a console thread: the application's name_game_thread callback when
// set, else "Game Thread " and the id.
std::string game_thread_name(const OSThread* thread);
void name_host_thread(std::string_view name);

} // namespace thalvix
