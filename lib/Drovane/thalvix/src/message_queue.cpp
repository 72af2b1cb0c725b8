/*
 * Bounded rings of 32-bit messages in guest memory, on which console threads block when a queue is
 * full or empty. Sending, jamming and receiving first drain the messages posted from outside the
 * game threads, then insert or remove one word. A success moves at most one waiter from the
 * opposite blocked list to the run queue, and preempt_if_needed afterwards decides whether it runs
 * at once. The ring fields have no lock of their own: they rely on one console thread at a time
 * holding the turn.
 */
#include "thalvix/message_queue.h"

#include "console_thread_state.h"
#include "thalvix/external_messages.h"
#include "thalvix/scheduler.h"
#include "thalvix/thread_queue.h"

#include <cstddef>

namespace thalvix {
namespace {

// The thread queues of a message queue are named by the guest addresses of their heads.
std::uint32_t receive_blocked_list(std::uint32_t queue) {
    return queue + offsetof(OSMesgQueue, receive_blocked);
}
std::uint32_t send_blocked_list(std::uint32_t queue) {
    return queue + offsetof(OSMesgQueue, send_blocked);
}

std::uint32_t& ring_slot(std::uint8_t* rdram, const OSMesgQueue& q, std::int32_t index) {
    return plixo::mem_u32(rdram, q.msg + 4u * static_cast<std::uint32_t>(index));
}

void wake_first(std::uint8_t* rdram, std::uint32_t list) {
    if (const std::uint32_t thread = thread_queue_pop(rdram, list)) {
        make_runnable(rdram, thread);
    }
}

std::int32_t send_or_jam(std::uint8_t* rdram, std::uint32_t queue, std::uint32_t message, std::int32_t flags,
                         bool jam) {
    // A host thread that is not a game thread takes no turns, so it leaves the ring alone and only
    // posts the message. It gets 0 at once whatever the flags are, even if the queue is full.
    if (!is_game_thread()) {
        post_external_message(queue, message, jam);
        return 0;
    }
    drain_external_messages(rdram);
    const bool sent = mesg_queue_insert(rdram, queue, message, jam, flags == kMesgBlock);
    preempt_if_needed(rdram);
    return sent ? 0 : -1;
}

} // namespace

// The buffer must have room for count 4-byte words and is not cleared, since first and validCount
// alone tell which slots are live.
void create_mesg_queue(std::uint8_t* rdram, std::uint32_t queue, std::uint32_t messages, std::int32_t count) {
    OSMesgQueue& q = guest_struct<OSMesgQueue>(rdram, queue);
    q.receive_blocked = 0;
    q.send_blocked = 0;
    q.validCount = 0;
    q.first = 0;
    q.msgCount = count;
    q.msg = messages;
}

std::int32_t send_mesg(std::uint8_t* rdram, std::uint32_t queue, std::uint32_t message, std::int32_t flags) {
    return send_or_jam(rdram, queue, message, flags, false);
}

std::int32_t jam_mesg(std::uint8_t* rdram, std::uint32_t queue, std::uint32_t message, std::int32_t flags) {
    return send_or_jam(rdram, queue, message, flags, true);
}

std::int32_t recv_mesg(std::uint8_t* rdram, std::uint32_t queue, std::uint32_t message_address, std::int32_t flags) {
    drain_external_messages(rdram);
    const bool received = mesg_queue_remove(rdram, queue, message_address, flags == kMesgBlock);
    preempt_if_needed(rdram);
    return received ? 0 : -1;
}

bool mesg_queue_insert(std::uint8_t* rdram, std::uint32_t queue, std::uint32_t message, bool jam, bool blocking) {
    OSMesgQueue& q = guest_struct<OSMesgQueue>(rdram, queue);
    if (q.validCount >= q.msgCount) {
        if (!blocking) {
            return false;
        }
        if (detail::is_boot_context()) {
            // The boot code has no console thread to put on the send-blocked list.
            block_current_thread(rdram);
        }
        const std::uint32_t self = get_current_thread();
        // Waking only makes this thread runnable. Another sender may take the free slot before it
        // gets the turn, so it checks again and rejoins the list if the ring is full.
        do {
            thread_queue_insert(rdram, send_blocked_list(queue), self);
            block_current_thread(rdram);
        } while (q.validCount >= q.msgCount);
    }
    std::int32_t index;
    // A jam steps first back so that its message is received next: with msgCount 4 and first 0, (0
    // + 4 - 1) % 4 picks slot 3. A plain send with first 3 and validCount 2 writes slot (3 + 2) %
    // 4 = 1.
    if (jam) {
        q.first = (q.first + q.msgCount - 1) % q.msgCount;
        index = q.first;
    } else {
        index = (q.first + q.validCount) % q.msgCount;
    }
    ring_slot(rdram, q, index) = message;
    q.validCount++;
    wake_first(rdram, receive_blocked_list(queue));
    return true;
}

bool mesg_queue_remove(std::uint8_t* rdram, std::uint32_t queue, std::uint32_t message_address, bool blocking) {
    OSMesgQueue& q = guest_struct<OSMesgQueue>(rdram, queue);
    if (blocking) {
        if (detail::is_boot_context()) {
            if (q.validCount == 0) {
                // No console thread to put on the receive-blocked list.
                block_current_thread(rdram);
            }
        } else {
            const std::uint32_t self = get_current_thread();
            OSThread& caller = guest_struct<OSThread>(rdram, self);
            caller.receive_queue = queue;
            while (q.validCount == 0) {
                thread_queue_insert(rdram, receive_blocked_list(queue), self);
                block_current_thread(rdram);
            }
            caller.receive_queue = 0;
        }
    } else if (q.validCount == 0) {
        return false;
    }
    // An address of 0 discards the message, but its slot is still freed and a blocked sender
    // woken.
    if (message_address != 0) {
        plixo::mem_u32(rdram, message_address) = ring_slot(rdram, q, q.first);
    }
    q.first = (q.first + 1) % q.msgCount;
    q.validCount--;
    wake_first(rdram, send_blocked_list(queue));
    return true;
}

} // namespace thalvix
