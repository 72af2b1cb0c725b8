#include <cstdio>
#include <thread>

#include "event_threads_internal.h"
#include "thalvix/callbacks.h"
#include "thalvix/error.h"
#include "thalvix/event_threads.h"
#include "thalvix/scheduler.h"
#include "thalvix/threads.h"

namespace thalvix {
namespace {

constexpr unsigned kSpTaskThreadLevel = 1;

// Where the fatal report says the process gave up.
constexpr const char* kSpTaskSourcePath = "lib/Drovane/thalvix/src/events";
constexpr int kSpTaskSourceLine = 291;

// Never destroyed, like the other service threads' handles.
std::thread& sp_task_thread() {
    static auto* thread = new std::thread;
    return *thread;
}

void task_thread_func(std::uint8_t* rdram, LightweightSemaphore* ready) {
    name_host_thread("SP Task Thread");
    check_thread_priority(kSpTaskThreadLevel);
    ready->signal();

    BlockingQueue<OSTask*>& queue = detail::sp_task_queue();
    for (;;) {
        OSTask* task = nullptr;
        if (!queue.wait_dequeue(task)) {
            continue;
        }
        if (task == nullptr) {
            return;
        }
        if (!installed_callbacks().rsp.run_rsp_task(rdram, task)) {
            std::fprintf(stderr, "Failed to execute task type: %u\n", task->type);
            fatal_exit(kSpTaskSourcePath, kSpTaskSourceLine, "task_thread_func", 1);
        }
        send_sp_event();
    }
}

} // namespace

namespace detail {

BlockingQueue<OSTask*>& sp_task_queue() {
    // Never destroyed: console threads may still submit tasks while static objects are torn
    // down.
    static auto* queue = new BlockingQueue<OSTask*>;
    return *queue;
}

void start_sp_task_thread(std::uint8_t* rdram, LightweightSemaphore& ready) {
    sp_task_thread() = std::thread(task_thread_func, rdram, &ready);
}

void stop_sp_task_thread() {
    std::thread& thread = sp_task_thread();
    if (!thread.joinable()) {
        return;
    }
    sp_task_queue().enqueue(nullptr);
    thread.join();
}

bool sp_task_thread_running() {
    return sp_task_thread().joinable();
}

} // namespace detail

} // namespace thalvix
