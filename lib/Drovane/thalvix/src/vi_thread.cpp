#include "thalvix/vi_thread.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "events_mutex.h"
#include "thalvix/callbacks.h"
#include "thalvix/count.h"
#include "thalvix/events.h"
#include "thalvix/exit_flag.h"
#include "thalvix/game_started.h"
#include "thalvix/message_queue.h"
#include "thalvix/scheduler.h"
#include "thalvix/threads.h"
#include "vi_records.h"
#include "vi_ticker.h"

namespace thalvix {
namespace {

constexpr std::uint64_t kTicksPerSecond = 60;
constexpr std::uint64_t kNsPerSecond = 1'000'000'000;
// A deadline this far ahead means the clock jumped: start again from now.
constexpr auto kResyncAhead = std::chrono::seconds(2);
constexpr unsigned kViThreadLevel = 4;

std::atomic<ScreenUpdateSink> screen_update_sink{nullptr};

// Never destroyed, like the Timer Thread's: a handle destroyed while its thread runs would
// end the process at exit.
std::thread& vi_thread() {
    static auto* thread = new std::thread;
    return *thread;
}
std::atomic<bool> vi_stop_requested{false};

// The deadline of tick `tick`, computed from the count rather than accumulated so that
// rounding never adds up.
SteadyTime tick_deadline(std::uint64_t tick) {
    return time_base() + std::chrono::microseconds(tick * 1'000'000 / kTicksPerSecond);
}

// The tick a moment `elapsed_ns` after the time base belongs to; a late tick skips the
// ticks it missed instead of running them all.
std::uint64_t tick_at(std::uint64_t elapsed_ns) {
    return elapsed_ns / kNsPerSecond * kTicksPerSecond + elapsed_ns % kNsPerSecond * kTicksPerSecond / kNsPerSecond + 1;
}

} // namespace

namespace detail {

void ViTicker::tick() {
    std::atomic<std::uint64_t>& ticks = vi_ticks();
    SteadyTime deadline = tick_deadline(ticks.load(std::memory_order_relaxed));
    const SteadyTime now = host_clock().now();
    if (deadline <= now || deadline - now >= kResyncAhead) {
        deadline = now;
    }
    sleep_until(deadline);
    ticks.store(tick_at(elapsed_since_start()), std::memory_order_release);

    const bool started = game_has_started();
    if (!started) {
        // Before the game sets up its own video the VI shows two boot framebuffers in turn.
        std::lock_guard lock(events_mutex());
        ViState& next = vi_next();
        next.mode = &default_vi_mode();
        next.framebuffer = kBootFramebuffers[boot_ticks_++ % 2];
    }

    if (const ScreenUpdateSink sink = screen_update_sink.load(std::memory_order_acquire)) {
        sink(built_);
    }

    {
        // Building from the next record and swapping happen under the lock the game's VI
        // calls take, so a call that lands meanwhile is neither lost nor half applied.
        std::lock_guard lock(events_mutex());
        built_ = build_vi_registers(vi_next());
        vi_swap_records();

        if (started) {
            const ViState& current = vi_current();
            if (--retrace_countdown_ == 0) {
                if (current.queue != 0) {
                    send_mesg(rdram_, current.queue, current.message, kMesgNoBlock);
                }
                retrace_countdown_ = current.retrace_count;
            }
            const EventTarget ai = event_target_locked(kEventAi);
            if (ai.queue != 0) {
                send_mesg(rdram_, ai.queue, ai.message, kMesgNoBlock);
            }
        }
    }

    if (const auto on_vi_tick = installed_callbacks().events.on_vi_tick) {
        on_vi_tick();
    }
}

} // namespace detail

void set_screen_update_sink(ScreenUpdateSink sink) {
    screen_update_sink.store(sink, std::memory_order_release);
}

void start_vi_thread(std::uint8_t* rdram) {
    std::thread& thread = vi_thread();
    if (thread.joinable()) {
        return;
    }
    vi_stop_requested.store(false);
    thread = std::thread([rdram] {
        name_host_thread("VI Thread");
        check_thread_priority(kViThreadLevel);
        detail::ViTicker ticker(rdram);
        while (!exit_flag().load() && !vi_stop_requested.load()) {
            ticker.tick();
        }
    });
}

void stop_vi_thread() {
    vi_stop_requested.store(true);
    if (vi_thread().joinable()) {
        vi_thread().join();
    }
}

} // namespace thalvix
