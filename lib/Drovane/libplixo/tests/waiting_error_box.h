#pragma once

// An error box that waits for the player, who closes it only when the test says so (or after a
// long while, so that a box opened where none should be fails the test instead of hanging it).
// Installed as the error callback for as long as it lives.

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "thalvix/callbacks.h"
#include "thalvix/error.h"

namespace plixo_test {

class WaitingErrorBox {
public:
    WaitingErrorBox() : saved_(thalvix::installed_callbacks()) {
        shown_.store(0);
        open_.store(0);
        closed_.store(false);
        install({&wait_for_player});
    }
    ~WaitingErrorBox() {
        close();
        // Texts told in the background that wait still are shown (and closed at once) here, not
        // through the callbacks of whatever comes after.
        while (thalvix::background_error_pending()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        install(saved_.error);
    }
    WaitingErrorBox(const WaitingErrorBox&) = delete;
    WaitingErrorBox& operator=(const WaitingErrorBox&) = delete;

    // How many boxes opened, and how many wait for the player now.
    int shown() const { return shown_.load(); }
    int open() const { return open_.load(); }
    // Waits (a long while at most) until a box is open; false when none opened.
    bool wait_until_open() const {
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (open_.load() == 0 && std::chrono::steady_clock::now() < give_up) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return open_.load() != 0;
    }
    // The player closes every box, now and later; returns once none is open.
    void close() {
        closed_.store(true);
        while (open_.load() != 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

private:
    static void wait_for_player(const char*) {
        shown_++;
        open_++;
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!closed_.load() && std::chrono::steady_clock::now() < give_up) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        open_--;
    }
    void install(const thalvix::ErrorCallbacks& error) {
        thalvix::set_callback_tables(saved_.rsp, saved_.renderer, saved_.audio, saved_.input, {}, saved_.events, error,
                                     saved_.threads);
    }
    static inline std::atomic<int> shown_{0};
    static inline std::atomic<int> open_{0};
    static inline std::atomic<bool> closed_{false};
    const thalvix::InstalledCallbacks saved_;
};

} // namespace plixo_test
