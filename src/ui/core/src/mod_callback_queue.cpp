#include "plixoui/mod_callback_queue.h"

#include <concurrentqueue/concurrentqueue.h>

#include <new>

namespace plixoui {
namespace {

using CallbackQueue = moodycamel::ConcurrentQueue<QueuedCallback>;

CallbackQueue& mod_callback_queue() {
    // Room for 1024 calls at first; it grows as calls arrive.
    static CallbackQueue queue(1024);
    return queue;
}

} // namespace

void queue_mod_callback(ResourceId resource_id, const Event& event, const ModCallback& callback) {
    // The queue is made before this thread's token, so it outlives every token at exit.
    CallbackQueue& queue = mod_callback_queue();
    thread_local moodycamel::ProducerToken producer(queue);
    if (!producer.valid()) {
        return;
    }
    try {
        (void)queue.enqueue(producer, QueuedCallback{resource_id, event, callback});
    } catch (const std::bad_alloc&) {
        // Dropped: the element's own handling goes on without it.
    }
}

bool take_queued_mod_callback(QueuedCallback& out) {
    return mod_callback_queue().try_dequeue(out);
}

} // namespace plixoui
