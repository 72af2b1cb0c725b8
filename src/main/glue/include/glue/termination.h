#pragma once

// Ending the program when asked from outside (SIGTERM, SIGINT): the program ends within a few
// seconds whatever it shows, with pending saves written. The first signal asks for the orderly
// end that the player's own quit takes; when that has not finished after a grace period (a
// thread that does not come back), or at a second signal, the pending saves are written and the
// process ends at once with status 128 + the signal number. While a box waits for the player the
// orderly end cannot finish (the thread that shows it is held), so the end is forced at once;
// the box goes with the program (modal_box.h). A box shown in the background (a write that is
// tried again) holds no thread the end waits for and leaves the grace period as it is.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "glue/modal_box.h"

namespace glue {

struct TerminationServices {
    // Starts the orderly end (the runtime's exit request).
    void (*request_exit)() = nullptr;
    // Writes the pending saves and ends the process with `status`. Does not return in the
    // program; a test's stand-in may.
    void (*force_exit)(int status) = nullptr;
    std::chrono::milliseconds grace{1000};
    // True while the orderly end cannot finish (a box waits for the player); may be null.
    bool (*orderly_end_blocked)() = nullptr;
};

class TerminationWatch {
public:
    explicit TerminationWatch(TerminationServices services);
    ~TerminationWatch();
    TerminationWatch(const TerminationWatch&) = delete;
    TerminationWatch& operator=(const TerminationWatch&) = delete;

    // A signal arrived (on the signal-watching thread).
    void on_signal(int signal);
    // The program has reached its normal end: no forced end starts after this. When one has
    // already started, this waits for it to end the process.
    void finish();

private:
    void wait_then_force();

    TerminationServices services_;
    std::mutex mutex_;
    std::condition_variable changed_;
    int signals_ = 0;
    int first_signal_ = 0;
    bool finished_ = false;
    bool forcing_ = false;
    std::thread deadline_;
};

// The program's watch on SIGTERM and SIGINT, with the runtime's exit request and the fatal
// path's save flush. Called on the main thread at start-up, before SDL starts (SDL would
// otherwise turn the signals into quit events, which a blocked main loop never reads).
void install_termination_handling();
// Called when app_main is about to return.
void finish_termination_handling();

} // namespace glue
