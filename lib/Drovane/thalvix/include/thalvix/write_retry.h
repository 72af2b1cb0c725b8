#pragma once

// A writer of a file the player must not lose (a save, the settings, the mod list, a mod's
// configuration) keeps a change it could not write and writes it again later: a full disk, a
// read-only folder or a file another program holds may all pass. The player is told once when
// writing starts to fail, not at every try, and hears again only after a write has succeeded
// and a new run of failures begins. Each writer keeps one WriteRetry for its files and calls it
// from the one thread that writes them.

#include <chrono>

namespace thalvix {

class WriteRetry {
public:
    // How long a failing writer waits before its next try: `first` after the first failure,
    // twice as long after each further one, never longer than `longest`.
    struct Backoff {
        std::chrono::milliseconds first{1000};
        std::chrono::milliseconds longest{30000};
    };

    WriteRetry() = default;
    explicit WriteRetry(Backoff backoff) : backoff_(backoff) {}

    // Records the outcome of one write (or of one round of writes). True when this failure
    // starts a run of failures: the caller then tells the player, through report_error and
    // with no lock held (the error box may wait for the player).
    bool record(bool written);
    // Records the outcome of the last write, after which nothing tries again (the program's
    // end): true when it failed, whether or not the player heard of this run of failures, since
    // what they heard then promised another try.
    bool record_last(bool written);

    // Whether the last write failed, so that a change is still waiting for its file.
    bool failing() const { return failures_ != 0; }
    // While failing, how long to wait before the next try (zero while not failing).
    std::chrono::milliseconds retry_delay() const;

private:
    Backoff backoff_;
    int failures_ = 0;
};

} // namespace thalvix
