#include "input/rumble.h"
#include "input/input_hooks.h"
#include "input_state.h"

#include "platform/thread_name.h"

#include <SDL_gamecontroller.h>
#include <SDL_thread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace plixo {
namespace {

// SDL keeps a rumble going for this long; the worker rewrites it whenever the strength changes.
constexpr Uint32 kRumbleDurationMs = 1'000'000;
constexpr double kSlowRumbleWriteMs = 0.5;

void write_to_controllers(std::uint16_t value) {
    const auto start = std::chrono::steady_clock::now();
    {
        detail::Controllers& controllers = detail::state().controllers;
        std::lock_guard lock(controllers.lock);
        for (SDL_GameController* controller : controllers.open) {
            // A controller without a motor just stays still.
            SDL_GameControllerRumble(controller, 0, value, kRumbleDurationMs);
        }
    }
    const std::chrono::duration<double, std::milli> elapsed = std::chrono::steady_clock::now() - start;
    input_hooks().prof_report_slow("SDL rumble write (worker, holding controller lock)", elapsed.count(),
                                   kSlowRumbleWriteMs);
}

// Writes posted motor values to the controllers, so that a slow SDL write never stalls the VI
// thread. Runs from the first VI tick until halt().
class RumbleWorker {
public:
    void start() {
        std::lock_guard lock(mutex_);
        if (phase_ != Phase::NotStarted) {
            return;
        }
        phase_ = Phase::Running;
        thread_ = std::thread([this] { run(); });
    }

    void post(std::uint16_t value) {
        {
            std::lock_guard lock(mutex_);
            if (phase_ != Phase::Running) {
                return;
            }
            pending_ = value;
        }
        wake_.notify_one();
    }

    // Turns off any motor the worker left running and ends it. A halt that comes while another
    // one waits for the worker waits with it: only the first joins, and the worker's
    // Stopping phase is never overwritten (the worker would sleep again and the join hang).
    void halt() {
        std::unique_lock lock(mutex_);
        if (phase_ == Phase::Stopping) {
            stopped_.wait(lock, [this] { return phase_ != Phase::Stopping; });
            return;
        }
        if (phase_ != Phase::Running) {
            phase_ = Phase::Stopped;
            return;
        }
        phase_ = Phase::Stopping;
        lock.unlock();
        wake_.notify_one();
        thread_.join();
        lock.lock();
        phase_ = Phase::Stopped;
        lock.unlock();
        stopped_.notify_all();
    }

    void reset() {
        halt();
        std::lock_guard lock(mutex_);
        phase_ = Phase::NotStarted;
        pending_ = kNothingPending;
    }

private:
    static constexpr int kNothingPending = -1;
    enum class Phase { NotStarted, Running, Stopping, Stopped };

    void run() {
        platform::set_current_thread_name("Rumble Worker");
        std::uint16_t last_written = 0;
        bool written = false;
        while (true) {
            std::uint16_t value;
            {
                std::unique_lock lock(mutex_);
                wake_.wait(lock, [this] { return pending_ != kNothingPending || phase_ == Phase::Stopping; });
                if (phase_ == Phase::Stopping) {
                    break;
                }
                value = static_cast<std::uint16_t>(pending_);
                pending_ = kNothingPending;
            }
            // The VI thread reposts an unchanged value once a second; SDL needs it only once.
            if (!written || value != last_written) {
                write_to_controllers(value);
                last_written = value;
            }
            written = true;
        }
        if (written && last_written != 0) {
            write_to_controllers(0);
        }
        // SDL keeps per-thread data (its error text) for threads it did not create.
        SDL_TLSCleanup();
    }

    std::mutex mutex_;                // the rumble mutex: guards pending_ and the phase
    std::condition_variable wake_;    // the worker waits here for a value or a halt
    std::condition_variable stopped_; // later halts wait here for the first to finish
    int pending_ = kNothingPending;
    Phase phase_ = Phase::NotStarted;
    std::thread thread_;
};

RumbleWorker& worker() {
    // Never destroyed, like the other process-wide services: the VI thread may still tick
    // (and post) while static objects are torn down at exit.
    static auto* const instance = new RumbleWorker;
    return *instance;
}

// Written by game threads, read by the VI thread.
std::atomic<std::uint8_t> rumble_request{0};
// Owned by the VI thread.
RumbleRamp vi_ramp;

} // namespace

float rumble_curve(float level) {
    return 3 * level * level - 2 * level * level * level;
}

std::uint16_t rumble_motor_value(float level, int strength_percent) {
    // Above 100% the product would no longer fit the 16-bit motor value.
    const std::int32_t strength = std::clamp(strength_percent, 0, 100);
    const std::int32_t k = strength * 65535 / 100;
    const auto m = static_cast<std::int32_t>(static_cast<float>(k) * rumble_curve(std::clamp(level, 0.0f, 1.0f)));
    if ((m & 0xFFFF) == 0) {
        return 0;
    }
    return static_cast<std::uint16_t>(m | 0x7FF);
}

std::optional<std::uint16_t> RumbleRamp::tick(bool on, int strength_percent) {
    level_ = on ? std::min(level_ + 0.17f, 1.0f) : std::max(level_ * 0.92f - 0.01f, 0.0f);
    const std::uint16_t value = rumble_motor_value(level_, strength_percent);
    // An unchanged value is posted again once a second (every 60th tick).
    if (value == last_posted_ && repeat_count_++ < 59) {
        return std::nullopt;
    }
    repeat_count_ = 0;
    last_posted_ = value;
    return value;
}

void set_rumble(int controller, bool on) {
    if (controller == 0) {
        rumble_request.store(on ? 1 : 0, std::memory_order_relaxed);
    }
}

void update_rumble() {
    const auto posted =
        vi_ramp.tick(rumble_request.load(std::memory_order_relaxed) == 1, input_hooks().get_rumble_strength());
    start_rumble_thread();
    if (posted) {
        worker().post(*posted);
    }
}

void start_rumble_thread() {
    worker().start();
}

void stop_rumble_thread() {
    worker().halt();
}

namespace detail {

void reset_rumble() {
    worker().reset();
    rumble_request.store(0);
    vi_ramp = RumbleRamp{};
}

} // namespace detail

} // namespace plixo
