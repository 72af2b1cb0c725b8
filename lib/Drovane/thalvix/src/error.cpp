#include "thalvix/error.h"

#include "platform/process_exit.h"
#include "platform/semaphore.h"
#include "thalvix/callbacks.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace thalvix {
namespace {

struct FlushRegistry {
    std::mutex mutex;
    std::map<PreExitFlushId, std::function<void()>> flushes;
    PreExitFlushId next_id = 1;
    std::chrono::milliseconds timeout = kDefaultPreExitFlushTimeout;
};

// Never destroyed: fatal_exit may run while static objects are being torn down.
FlushRegistry& registry() {
    static auto* r = new FlushRegistry;
    return *r;
}

std::atomic<bool> exiting{false};

struct ErrorsAtEnd {
    std::mutex mutex;
    std::vector<std::string> kept;
};

// Never destroyed: the forced end's flushes report while static objects may be torn down.
ErrorsAtEnd& errors_at_end() {
    static auto* const errors = new ErrorsAtEnd;
    return *errors;
}

// The texts of report_error_in_background and the thread that shows them. Never destroyed: the
// thread may still wait for the player while the process ends.
struct BackgroundError {
    std::string text;
    // The error callback installed when it was told, read on the telling thread as report_error
    // reads it.
    void (*show)(const char* text);
};

struct BackgroundErrors {
    std::mutex mutex;
    std::condition_variable queued;
    std::deque<BackgroundError> texts; // the front one is being shown while `showing`
    bool showing = false;
    bool thread_started = false;
};

BackgroundErrors& background_errors() {
    static auto* const errors = new BackgroundErrors;
    return *errors;
}

thread_local bool showing_background_errors = false;

void show_background_errors() {
    showing_background_errors = true;
    BackgroundErrors& errors = background_errors();
    std::unique_lock lock(errors.mutex);
    for (;;) {
        errors.queued.wait(lock, [&] { return !errors.texts.empty(); });
        errors.showing = true;
        const BackgroundError error = errors.texts.front();
        lock.unlock();
        if (error.show != nullptr) {
            error.show(error.text.c_str());
        }
        lock.lock();
        errors.texts.pop_front();
        errors.showing = false;
    }
}

void run_flushes_bounded() {
    std::vector<std::function<void()>> flushes;
    std::chrono::milliseconds timeout;
    {
        std::lock_guard lock(registry().mutex);
        for (auto& [id, f] : registry().flushes) {
            flushes.push_back(f);
        }
        timeout = registry().timeout;
    }
    if (flushes.empty()) {
        return;
    }
    // Each flush runs on a thread of its own, all of them against one deadline: one that is stuck
    // (behind a lock the failing thread holds, or waiting for a writer that does not come back)
    // keeps neither the others from their files nor the process alive. Shared with the threads,
    // which may outlive this call.
    auto done = std::make_shared<platform::Semaphore>();
    unsigned started = 0;
    for (std::function<void()>& flush : flushes) {
        try {
            std::thread([flush = std::move(flush), done] {
                flush();
                done->signal();
            }).detach();
            ++started;
        } catch (const std::system_error&) {
        }
    }
    const auto deadline = platform::Semaphore::Clock::now() + timeout;
    for (unsigned finished = 0; finished < started; ++finished) {
        if (!done->wait_until(deadline)) {
            return;
        }
    }
}

} // namespace

void report_error(const char* text) {
    std::fprintf(stderr, "%s\n", text);
    if (auto show = installed_callbacks().error.show_error) {
        show(text);
    }
}

void report_error_in_background(const char* text) {
    std::fprintf(stderr, "%s\n", text);
    BackgroundErrors& errors = background_errors();
    std::lock_guard lock(errors.mutex);
    // A text that waits already is not shown twice; the one being shown was told of a failure
    // before this one, which is told again after it.
    const auto waiting = errors.texts.begin() + (errors.showing ? 1 : 0);
    if (std::any_of(waiting, errors.texts.end(), [&](const BackgroundError& error) { return error.text == text; })) {
        return;
    }
    if (!errors.thread_started) {
        try {
            std::thread(&show_background_errors).detach();
        } catch (const std::system_error&) {
            return; // the line above is all the player gets
        }
        errors.thread_started = true;
    }
    errors.texts.push_back({text, installed_callbacks().error.show_error});
    errors.queued.notify_one();
}

bool background_error_pending() {
    BackgroundErrors& errors = background_errors();
    std::lock_guard lock(errors.mutex);
    return !errors.texts.empty();
}

bool on_background_error_thread() {
    return showing_background_errors;
}

void report_error_at_end(const char* text) {
    ErrorsAtEnd& errors = errors_at_end();
    std::lock_guard lock(errors.mutex);
    // The end may try a file more than once (the writer's last cycle, then its owner's stop);
    // each failure is told once.
    if (std::find(errors.kept.begin(), errors.kept.end(), text) != errors.kept.end()) {
        return;
    }
    std::fprintf(stderr, "%s\n", text);
    errors.kept.emplace_back(text);
}

std::string take_errors_at_end() {
    ErrorsAtEnd& errors = errors_at_end();
    std::lock_guard lock(errors.mutex);
    std::string texts;
    for (const std::string& text : errors.kept) {
        texts += (texts.empty() ? "" : "\n\n") + text;
    }
    errors.kept.clear();
    return texts;
}

namespace {

// Ends the process after the flushes; `print_last_words` runs just before. A second caller
// (another thread, or a flush that fails itself) prints its words and parks, so the first
// caller's status stands.
template <class Print> [[noreturn]] void end_process(Print print_last_words, int status) {
    const bool first = !exiting.exchange(true);
    if (first) {
        run_flushes_bounded();
    }
    print_last_words();
    if (!first) {
        for (;;) {
            std::this_thread::sleep_for(std::chrono::hours(1));
        }
    }
    std::cout.flush();
    std::fflush(nullptr);
    platform::quick_exit(status);
}

} // namespace

void fatal_exit(const char* source_path, int line, const char* function, int status) {
    end_process(
        [&] {
            std::fprintf(stderr, "Exiting with exit status '%i'. Function %s, at file %s:%i\n", status, function,
                         source_path, line);
        },
        status);
}

void exit_after_flushes(int status) {
    end_process([] {}, status);
}

PreExitFlushId register_pre_exit_flush(std::function<void()> flush) {
    std::lock_guard lock(registry().mutex);
    const PreExitFlushId id = registry().next_id++;
    registry().flushes.emplace(id, std::move(flush));
    return id;
}

void unregister_pre_exit_flush(PreExitFlushId id) {
    std::lock_guard lock(registry().mutex);
    registry().flushes.erase(id);
}

void set_pre_exit_flush_timeout(std::chrono::milliseconds timeout) {
    std::lock_guard lock(registry().mutex);
    registry().timeout = timeout;
}

} // namespace thalvix
