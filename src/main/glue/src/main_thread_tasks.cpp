/*
 * Lets any thread hand work to the main thread: a task runs at once when its caller is that
 * thread, and otherwise waits in a locked queue until run_main_thread_tasks drains it.
 */
#include "glue/main_thread_tasks.h"

#include <atomic>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace glue {
namespace {

std::atomic<std::thread::id> main_thread_id{};

// Guards the queue; tasks run after the lock is released, so a task may post again.
std::mutex tasks_mutex;
std::vector<std::function<void()>> pending_tasks;

} // namespace

void set_main_thread() {
    main_thread_id.store(std::this_thread::get_id());
}

bool is_main_thread() {
    return main_thread_id.load() == std::this_thread::get_id();
}

void run_on_main_thread(std::function<void()> task) {
    if (is_main_thread()) {
        task();
        return;
    }
    const std::lock_guard lock(tasks_mutex);
    pending_tasks.push_back(std::move(task));
}

void run_main_thread_tasks() {
    // Tasks posted while a batch runs land in the emptied queue, so the loop goes round until a
    // swap brings nothing.
    for (;;) {
        std::vector<std::function<void()>> batch;
        {
            const std::lock_guard lock(tasks_mutex);
            batch.swap(pending_tasks);
        }
        if (batch.empty()) {
            return;
        }
        for (auto& task : batch) {
            task();
        }
    }
}

} // namespace glue
