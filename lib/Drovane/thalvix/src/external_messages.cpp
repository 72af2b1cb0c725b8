#include "thalvix/external_messages.h"

#include "console_thread_state.h"
#include "external_message_queue.h"
#include "thalvix/blocking_queue.h"
#include "thalvix/message_queue.h"
#include "thalvix/scheduler.h"

#include <vector>

namespace thalvix {
namespace {

// Delivers one record without blocking; true when the record is done with (delivered, or
// dropped because its target was full), false when it must be posted again.
bool deliver(std::uint8_t* rdram, const QueuedMessage& record) {
    return mesg_queue_insert(rdram, record.queue, record.message, record.jam, false) || !record.requeue_if_blocked;
}

void wait_and_deliver(std::uint8_t* rdram, bool timed, std::uint32_t milliseconds) {
    detail::park_if_exiting();
    BlockingQueue<QueuedMessage>& queue = detail::external_queue();
    QueuedMessage record{};
    const bool taken =
        timed ? queue.wait_dequeue_for(record, std::chrono::milliseconds(milliseconds)) : queue.wait_dequeue(record);
    if (!taken) {
        // Timed out, or woken by shutdown.
        detail::park_if_exiting();
        return;
    }
    if (!deliver(rdram, record)) {
        queue.enqueue(record);
    }
}

} // namespace

namespace detail {

BlockingQueue<QueuedMessage>& external_queue() {
    // Never destroyed: host threads that are never joined (the timer thread) may still post
    // while static objects are torn down.
    static auto* queue = new BlockingQueue<QueuedMessage>;
    return *queue;
}

} // namespace detail

void post_external_message(std::uint32_t queue, std::uint32_t message, bool jam) {
    detail::external_queue().enqueue(QueuedMessage{queue, message, jam, false});
}

void post_event_message(std::uint32_t queue, std::uint32_t message) {
    detail::external_queue().enqueue(QueuedMessage{queue, message, false, true});
}

void drain_external_messages(std::uint8_t* rdram) {
    detail::park_if_exiting();
    BlockingQueue<QueuedMessage>& queue = detail::external_queue();
    // Records whose target is full are all kept and posted again after the drain: an SP or
    // DP completion that is lost hangs the game. Posting them after the loop keeps the
    // drain bounded by what was there.
    std::vector<QueuedMessage> kept;
    QueuedMessage record{};
    while (queue.try_dequeue(record)) {
        if (!deliver(rdram, record)) {
            kept.push_back(record);
        }
    }
    for (const QueuedMessage& again : kept) {
        queue.enqueue(again);
    }
    detail::park_if_exiting();
}

void wait_external_message(std::uint8_t* rdram) {
    wait_and_deliver(rdram, false, 0);
}

void wait_external_message_for(std::uint8_t* rdram, std::uint32_t milliseconds) {
    wait_and_deliver(rdram, true, milliseconds);
}

void pause_once(std::uint8_t* rdram) {
    if (detail::is_boot_context()) {
        block_current_thread(rdram);
    }
    wait_external_message(rdram);
    preempt_if_needed(rdram);
}

void yield_briefly(std::uint8_t* rdram) {
    wait_external_message_for(rdram, 1);
    preempt_if_needed(rdram);
}

} // namespace thalvix

void pause_self(std::uint8_t* rdram) {
    for (;;) {
        thalvix::pause_once(rdram);
    }
}
