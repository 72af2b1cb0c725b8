/*
 * Intrusive singly linked lists of guest threads, kept in descending priority and ended by 0, so
 * that peek and pop find the most urgent thread at the head.
 */
#include "thalvix/thread_queue.h"

#include "console_thread_state.h"

namespace thalvix {
namespace {

std::uint32_t& head_word(std::uint8_t* rdram, std::uint32_t queue) {
    return queue == kRunQueue ? detail::run_queue_head() : plixo::mem_u32(rdram, queue);
}

} // namespace

void thread_queue_insert(std::uint8_t* rdram, std::uint32_t queue, std::uint32_t thread) {
    OSThread& inserted = detail::thread_at(rdram, thread);
    std::uint32_t* link = &head_word(rdram, queue);
    // link points at the word holding the next thread's address, either the head or a next field,
    // so inserting at the front needs no special case.
    while (*link != 0 && detail::thread_at(rdram, *link).priority > inserted.priority) {
        link = &detail::thread_at(rdram, *link).next;
    }
    inserted.next = *link;
    *link = thread;
    inserted.queue = queue;
}

std::uint32_t thread_queue_pop(std::uint8_t* rdram, std::uint32_t queue) {
    std::uint32_t& head = head_word(rdram, queue);
    const std::uint32_t first = head;
    if (first != 0) {
        OSThread& popped = detail::thread_at(rdram, first);
        head = popped.next;
        popped.queue = 0;
    }
    return first;
}

// The removed thread keeps its queue field: set_thread_priority reads it again to reinsert the
// thread, while destroy_thread clears it itself.
void thread_queue_remove(std::uint8_t* rdram, std::uint32_t queue, std::uint32_t thread) {
    if (queue == 0) {
        return;
    }
    for (std::uint32_t* link = &head_word(rdram, queue); *link != 0; link = &detail::thread_at(rdram, *link).next) {
        if (*link == thread) {
            *link = detail::thread_at(rdram, thread).next;
            return;
        }
    }
}

bool thread_queue_empty(std::uint8_t* rdram, std::uint32_t queue) {
    return head_word(rdram, queue) == 0;
}

std::uint32_t thread_queue_peek(std::uint8_t* rdram, std::uint32_t queue) {
    return head_word(rdram, queue);
}

} // namespace thalvix
