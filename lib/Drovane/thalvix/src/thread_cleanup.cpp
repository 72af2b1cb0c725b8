#include "thalvix/thread_cleanup.h"

#include "thalvix/blocking_queue.h"
#include "thalvix/exit_flag.h"
#include "thalvix/threads.h"

#include <chrono>
#include <thread>

namespace thalvix {
namespace {

// How long the worker waits for a context before it looks at the exit flag again.
constexpr std::chrono::milliseconds kPollInterval{10};

struct CleanupWorker {
    BlockingQueue<UltraThreadContext*> queue;
    std::thread thread;
};

// Never destroyed: ending console threads may still queue themselves during static
// destruction.
CleanupWorker& worker() {
    static auto* w = new CleanupWorker;
    return *w;
}

void cleanup_loop() {
    BlockingQueue<UltraThreadContext*>& queue = worker().queue;
    while (!exit_flag().load()) {
        UltraThreadContext* context = nullptr;
        if (queue.wait_dequeue_for(context, kPollInterval)) {
            context->host_thread.join();
            delete context;
        }
    }
}

} // namespace

void start_cleanup_thread() {
    worker().thread = std::thread(cleanup_loop);
}

void queue_for_cleanup(UltraThreadContext* context) {
    worker().queue.enqueue(context);
}

void stop_cleanup_thread() {
    // Not started when the services never came up (the renderer failed).
    if (worker().thread.joinable()) {
        worker().thread.join();
    }
}

} // namespace thalvix
