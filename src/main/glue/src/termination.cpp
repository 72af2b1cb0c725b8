/*
 * Ends the program in order on SIGINT or SIGTERM, and by force if that fails. The first signal
 * requests the exit and starts a deadline thread; a second signal, or a box that blocks the end,
 * cuts its grace period short. finish calls the forced end off unless it has already begun.
 */
#include "glue/termination.h"

#include <SDL_hints.h>

#include <csignal>
#include <cstdio>
#include <utility>

#include "platform/termination_signals.h"
#include "plixo/runtime_services.h"
#include "thalvix/error.h"

namespace glue {
namespace {

const char* signal_name(int signal) {
    return signal == SIGINT ? "SIGINT" : signal == SIGTERM ? "SIGTERM" : "a termination signal";
}

TerminationWatch& program_watch() {
    // Never destroyed: a signal may arrive while static objects are torn down.
    static auto* watch = new TerminationWatch(
        {&plixo::request_exit, &thalvix::exit_after_flushes, std::chrono::milliseconds(1000), &modal_box_holds_end});
    return *watch;
}

void on_program_signal(int signal) {
    program_watch().on_signal(signal);
}

} // namespace

TerminationWatch::TerminationWatch(TerminationServices services) : services_(std::move(services)) {}

TerminationWatch::~TerminationWatch() {
    {
        std::lock_guard lock(mutex_);
        finished_ = true;
    }
    changed_.notify_all();
    // Destroying a std::thread that is still joinable would terminate the program.
    if (deadline_.joinable()) {
        deadline_.join();
    }
}

void TerminationWatch::on_signal(int signal) {
    std::unique_lock lock(mutex_);
    if (++signals_ > 1) {
        changed_.notify_all();
        return;
    }
    first_signal_ = signal;
    if (finished_) {
        return;
    }
    // Printed before the deadline thread exists, so that its own line (at once while a box waits)
    // always comes second.
    std::fprintf(stderr, "[qx] %s received: the program ends\n", signal_name(signal));
    deadline_ = std::thread(&TerminationWatch::wait_then_force, this);
    // Outside code runs without the lock, so it cannot hold up the deadline thread or finish.
    lock.unlock();
    services_.request_exit();
}

void TerminationWatch::wait_then_force() {
    const bool blocked = services_.orderly_end_blocked != nullptr && services_.orderly_end_blocked();
    std::unique_lock lock(mutex_);
    if (!blocked) {
        changed_.wait_for(lock, services_.grace, [this] { return finished_ || signals_ > 1; });
    }
    if (finished_) {
        return;
    }
    // Set under the same lock as the finished_ test, so finish either prevents the forced end or
    // sees it coming and waits.
    forcing_ = true;
    const int signal = first_signal_;
    lock.unlock();
    if (blocked) {
        std::fprintf(stderr, "[qx] A box waits for the player, so the program cannot end by itself; it ends now, "
                             "with its saves written\n");
    } else {
        std::fprintf(stderr, "[qx] The program did not end by itself after %s; it ends now, with its saves written\n",
                     signal_name(signal));
    }
    // Follows the shell convention for death by signal: SIGTERM, 15, gives 143.
    services_.force_exit(128 + signal);
}

void TerminationWatch::finish() {
    std::unique_lock lock(mutex_);
    finished_ = true;
    changed_.notify_all();
    if (forcing_) {
        // The forced end owns the process now; returning would race it through the exit path.
        changed_.wait(lock, [] { return false; });
    }
}

void install_termination_handling() {
    // Must come before SDL is initialised, which is when SDL would install its own handlers for
    // these signals.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    if (!platform::watch_termination_signals(&on_program_signal)) {
        std::fprintf(stderr, "[WARN] SIGTERM and SIGINT could not be watched; they end the program at once\n");
    }
}

void finish_termination_handling() {
    program_watch().finish();
}

} // namespace glue
