#pragma once

// A small console for scheduler scenarios: RDRAM, native stand-ins for the translated
// entry functions of console threads, a boot context (the game start thread), an event
// log that records the exact interleaving, and an orderly shutdown.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/virtual_memory.h"
#include "thalvix/lightweight_semaphore.h"
#include "thalvix/ultra_types.h"

namespace thalvix_test {

using namespace std::chrono_literals;

// Long enough for a loaded, sanitised build; scenarios normally finish in microseconds.
inline constexpr auto kGenerous = 10s;

class ConsoleHarness {
public:
    ConsoleHarness();
    ~ConsoleHarness();
    ConsoleHarness(const ConsoleHarness&) = delete;
    ConsoleHarness& operator=(const ConsoleHarness&) = delete;

    std::uint8_t* rdram() const { return rdram_.rdram(); }

    // Guest addresses of the scenario's structures.
    static constexpr std::uint32_t thread(int i) { return 0x80010000u + 0x200u * static_cast<std::uint32_t>(i); }
    static constexpr std::uint32_t queue(int i) { return 0x80020000u + 0x20u * static_cast<std::uint32_t>(i); }
    static constexpr std::uint32_t ring(int i) { return 0x80030000u + 0x100u * static_cast<std::uint32_t>(i); }
    static constexpr std::uint32_t word(int i) { return 0x80040000u + 4u * static_cast<std::uint32_t>(i); }

    OSThread& os_thread(int i) const;
    OSMesgQueue& mesg_queue(int i) const;
    std::uint32_t& guest_word(int i) const;

    // Registers a native stand-in for a translated entry function; returns its address.
    std::uint32_t entry(std::function<void(std::uint64_t arg)> body);
    // osCreateThread for thread(i).
    void create(int i, std::int32_t id, std::uint32_t entry, std::int32_t priority, std::uint64_t arg = 0);
    // osCreateMesgQueue for queue(i) over ring(i).
    void create_queue(int i, std::int32_t capacity);
    // The threads of a thread queue in order, by index; stops after 64 steps so a broken
    // list shows up as a failure rather than a hang.
    std::vector<int> walk(std::uint32_t queue_name) const;
    int index_of(std::uint32_t thread) const;

    // Runs `body` as the boot code on a host thread marked as the game start thread. The
    // boot context may park; shutdown releases it and it unwinds.
    void boot(std::function<void()> body);
    bool boot_unwound() const { return boot_unwound_.load(); }

    void log(std::string event);
    std::vector<std::string> events();

    // The common scenario: the boot code starts an idle thread (thread 0, priority 0), which
    // starts `main` as thread 1 (id 1) at `priority` and finishes once it gets the turn
    // back. True when the scenario finished.
    bool run_under_idle(std::uint32_t main, std::int32_t priority);

    // The scenario is over: tells the test and idles for good (console threads only).
    [[noreturn]] void finish();
    bool wait_finished();

    // Shuts the console threads down now (the destructor does it otherwise).
    bool shutdown(std::chrono::milliseconds timeout = kGenerous);
    // Gives guest memory back, as the runtime does after shutdown.
    void release_rdram() { rdram_.release(); }

private:
    static void run_entry(std::uint8_t* rdram, std::uint32_t entry, std::uint64_t stack_pointer, std::uint64_t arg);

    platform::RdramReservation rdram_;
    std::map<std::uint32_t, std::function<void(std::uint64_t)>> entries_;
    std::mutex log_mutex_;
    std::vector<std::string> events_;
    thalvix::LightweightSemaphore finished_;
    std::thread boot_thread_;
    std::atomic<bool> boot_unwound_{false};
    bool shut_down_ = false;
};

// Signals a semaphore when the host thread that armed it ends, so a test can see that a
// console thread's host thread is gone.
void signal_at_host_thread_exit(thalvix::LightweightSemaphore& gone);

} // namespace thalvix_test
