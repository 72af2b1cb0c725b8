#include "thalvix/thread_cleanup.h"

#include "thalvix/blocking_queue.h"
#include "thalvix/exit_flag.h"
#include "thalvix/threads.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace thalvix {
namespace {

// How long the worker waits for a context before it looks at the exit flag again.
constexpr std::chrono::milliseconds kCleanupPollInterval{10};
// How long stop_cleanup_thread waits for destroyed threads to end. Their host threads only
// unwind, which takes microseconds; the bound keeps shutdown going should one never end.
constexpr std::chrono::seconds kEndingWait{5};

struct CleanupWorker {
    BlockingQueue<UltraThreadContext*> queue;
    std::thread thread;
    // Console threads destroyed by another whose host thread has not queued itself yet.
    std::atomic<int> unqueued_endings{0};
};

// Never destroyed: ending console threads may still queue themselves during static
// destruction.
CleanupWorker& worker() {
    static auto* w = new CleanupWorker;
    return *w;
}

void join_and_free(UltraThreadContext* context) {
    context->host_thread.join();
    delete context;
}

// Joins and frees every context queued so far.
void drain(BlockingQueue<UltraThreadContext*>& queue) {
    UltraThreadContext* context = nullptr;
    while (queue.try_dequeue(context)) {
        join_and_free(context);
    }
}

void cleanup_loop() {
    BlockingQueue<UltraThreadContext*>& queue = worker().queue;
    while (!exit_flag().load()) {
        UltraThreadContext* context = nullptr;
        if (queue.wait_dequeue_for(context, kCleanupPollInterval)) {
            join_and_free(context);
        }
    }
    // Threads that ended just before the exit are joined as well: none is left unjoined.
    drain(queue);
}

} // namespace

void start_cleanup_thread() {
    worker().thread = std::thread(cleanup_loop);
}

void announce_ending() {
    worker().unqueued_endings.fetch_add(1);
}

void queue_for_cleanup(UltraThreadContext* context) {
    // Read before the context is handed over: the worker may free it at once.
    const bool announced = context->destroyed.load(std::memory_order_acquire);
    worker().queue.enqueue(context);
    if (announced) {
        worker().unqueued_endings.fetch_sub(1);
    }
}

void stop_cleanup_thread() {
    CleanupWorker& w = worker();
    // Not started when the services never came up (the renderer failed).
    if (w.thread.joinable()) {
        w.thread.join();
    }
    const auto deadline = std::chrono::steady_clock::now() + kEndingWait;
    while (w.unqueued_endings.load() > 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Contexts queued after the worker saw the exit flag.
    drain(w.queue);
}

std::int64_t threads_awaiting_cleanup() {
    return worker().queue.size_approx();
}

} // namespace thalvix
