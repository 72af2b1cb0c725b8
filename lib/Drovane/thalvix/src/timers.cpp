#include "thalvix/timers.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "armed_timers.h"
#include "thalvix/blocking_queue.h"
#include "thalvix/count.h"
#include "thalvix/message_queue.h"
#include "thalvix/scheduler.h"
#include "thalvix/threads.h"
#include "timer_fields.h"

namespace thalvix {
namespace {

constexpr unsigned kTimerThreadLevel = 3;
// Waits for a far expiry are cut into pieces of this length, which keeps the semaphore's
// deadline arithmetic far from overflowing; the thread still sleeps, it does not poll.
constexpr std::chrono::microseconds kLongestWait = std::chrono::hours(1);

BlockingQueue<TimerAction>& timer_actions() {
    // Never destroyed: console threads may still arm timers while static objects are torn
    // down.
    static auto* queue = new BlockingQueue<TimerAction>;
    return *queue;
}

// Never destroyed: a Timer Thread that was never stopped runs until the process ends, and
// destroying its handle then would end the process at once.
std::thread& timer_thread() {
    static auto* thread = new std::thread;
    return *thread;
}
std::atomic<bool> timer_stop_requested{false};

// Held by stop_timer while it posts a removal, and by the Timer Thread from its last look at
// the actions until a due timer's message is posted: once osStopTimer returned, the timer
// sends nothing more. Never destroyed, like the queue.
std::mutex& fire_mutex() {
    static auto* mutex = new std::mutex;
    return *mutex;
}

// -1 not looked up yet, else whether QX_LOG_TIMERS is set.
std::atomic<int> log_timers{-1};

bool timer_log_enabled() {
    int enabled = log_timers.load(std::memory_order_acquire);
    if (enabled < 0) {
        const int found = std::getenv("QX_LOG_TIMERS") != nullptr ? 1 : 0;
        // The first thread to look decides; every caller then sees the same answer.
        log_timers.compare_exchange_strong(enabled, found, std::memory_order_acq_rel);
        enabled = log_timers.load(std::memory_order_acquire);
    }
    return enabled == 1;
}

double ticks_to_ms(std::uint64_t ticks) {
    return static_cast<double>(ticks_to_us(ticks)) / 1000.0;
}

void take_action(detail::ArmedTimers& armed, const TimerAction& action) {
    if (const auto* add = std::get_if<AddTimerAction>(&action)) {
        armed.arm(add->timer);
    } else {
        armed.disarm(std::get<RemoveTimerAction>(action).timer);
    }
}

void fire(std::uint8_t* rdram, detail::ArmedTimers& armed, const detail::ArmedTimers::Entry& due) {
    std::atomic_ref<std::uint64_t> value = detail::timer_value(rdram, due.timer);
    if (value.load(std::memory_order_relaxed) != due.value) {
        // The game armed the timer again after it was taken out of the order; its new
        // arming is on the queue and will fire it at the new time, once.
        return;
    }
    // Not a game thread: this posts an external message, lost if the queue is full then.
    send_mesg(rdram, detail::timer_mq(rdram, due.timer).load(std::memory_order_relaxed),
              detail::timer_msg(rdram, due.timer).load(std::memory_order_relaxed), kMesgNoBlock);
    const std::uint64_t interval = detail::timer_interval(rdram, due.timer).load(std::memory_order_relaxed);
    if (interval == 0) {
        return;
    }
    std::uint64_t expected = due.value;
    // Unless the game armed it again meanwhile (its own arming then wins).
    if (value.compare_exchange_strong(expected, count_now() + interval, std::memory_order_relaxed)) {
        armed.arm(due.timer);
    }
}

// Fires `due`, the first armed timer, whose time has come, unless an action that arrived
// while the thread waited (or just after it woke) changed the order: a removal wins over
// the expiry, and a new arming is looked at again by the caller.
void fire_if_still_first(std::uint8_t* rdram, detail::ArmedTimers& armed, BlockingQueue<TimerAction>& actions,
                         const detail::ArmedTimers::Entry& due) {
    std::lock_guard lock(fire_mutex());
    TimerAction action;
    while (actions.try_dequeue(action)) {
        take_action(armed, action);
    }
    if (timer_stop_requested.load() || armed.empty()) {
        return;
    }
    const detail::ArmedTimers::Entry first = armed.first();
    if (first.timer != due.timer || first.value != due.value) {
        return;
    }
    fire(rdram, armed, armed.take_first());
}

void timer_thread_body(std::uint8_t* rdram) {
    name_host_thread("Timer Thread");
    check_thread_priority(kTimerThreadLevel);
    detail::ArmedTimers armed(rdram);
    BlockingQueue<TimerAction>& actions = timer_actions();
    TimerAction action;
    // A dequeue that returns false without a time-out was woken by stop_timer_thread.
    while (!timer_stop_requested.load()) {
        if (actions.try_dequeue(action)) {
            take_action(armed, action);
            continue;
        }
        if (timer_stop_requested.load()) {
            break;
        }
        if (armed.empty()) {
            if (actions.wait_dequeue(action)) {
                take_action(armed, action);
            }
            continue;
        }
        const detail::ArmedTimers::Entry due = armed.first();
        const SteadyTime expiry = ticks_to_time_point(due.value);
        const SteadyTime now = host_clock().now();
        if (expiry > now) {
            const auto remaining = std::chrono::duration_cast<std::chrono::microseconds>(expiry - now);
            const auto wait = std::min(remaining, kLongestWait);
            if (actions.wait_dequeue_for(action, wait)) {
                take_action(armed, action);
                continue;
            }
            if (timer_stop_requested.load() || wait < remaining) {
                continue;
            }
        }
        fire_if_still_first(rdram, armed, actions, due);
    }
}

} // namespace

namespace detail {

void forget_timer_log_switch() {
    log_timers.store(-1);
}

} // namespace detail

std::int32_t set_timer(std::uint8_t* rdram, std::uint32_t timer, std::uint64_t countdown, std::uint64_t interval,
                       std::uint32_t mq, std::uint32_t msg) {
    detail::timer_interval(rdram, timer).store(interval, std::memory_order_relaxed);
    detail::timer_mq(rdram, timer).store(mq, std::memory_order_relaxed);
    detail::timer_msg(rdram, timer).store(msg, std::memory_order_relaxed);
    detail::timer_value(rdram, timer)
        .store(count_now() + (countdown != 0 ? countdown : interval), std::memory_order_relaxed);
    if (timer_log_enabled()) {
        std::fprintf(stderr, "[timer] osSetTimer %08X countdown %.1f ms interval %.1f ms mq %08X msg %08X\n", timer,
                     ticks_to_ms(countdown), ticks_to_ms(interval), mq, msg);
    }
    timer_actions().enqueue(AddTimerAction{timer});
    return 0;
}

std::int32_t stop_timer(std::uint32_t timer) {
    std::lock_guard lock(fire_mutex());
    timer_actions().enqueue(RemoveTimerAction{timer});
    return 0;
}

void start_timer_thread(std::uint8_t* rdram) {
    std::thread& thread = timer_thread();
    if (thread.joinable()) {
        return;
    }
    timer_stop_requested.store(false);
    thread = std::thread(timer_thread_body, rdram);
}

void stop_timer_thread() {
    std::thread& thread = timer_thread();
    BlockingQueue<TimerAction>& actions = timer_actions();
    if (thread.joinable()) {
        timer_stop_requested.store(true);
        actions.wake();
        thread.join();
    }
    TimerAction discarded;
    while (actions.size_approx() > 0) {
        actions.try_dequeue(discarded);
    }
}

} // namespace thalvix
