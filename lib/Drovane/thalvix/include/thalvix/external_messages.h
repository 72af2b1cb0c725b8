#pragma once

// Messages from host threads that are not game threads (the VI, timer, gfx and SP task
// threads) to console message queues. Those threads must not touch guest queues while a
// console thread may be using them, so they post a record on one process-wide queue, and
// console threads deliver the records at every send, jam and receive and while they idle.

#include <chrono>
#include <cstdint>

namespace thalvix {

struct QueuedMessage {
    std::uint32_t queue; // guest address of the target OSMesgQueue
    std::uint32_t message;
    bool jam;                // deliver to the front of the ring
    bool requeue_if_blocked; // a full target keeps the record for a later delivery
};

// Posts a record that is dropped if its target is full at delivery.
void post_external_message(std::uint32_t queue, std::uint32_t message, bool jam);
// Posts a record that waits while its target is full: the SP and DP completion events,
// whose loss would hang the game.
void post_event_message(std::uint32_t queue, std::uint32_t message);

// Game threads only. Delivers every record posted so far without blocking.
void drain_external_messages(std::uint8_t* rdram);
// Waits until a record is posted and delivers it.
void wait_external_message(std::uint8_t* rdram);
// As wait_external_message, giving up after the time-out.
void wait_external_message_for(std::uint8_t* rdram, std::uint32_t milliseconds);

// One idle step: waits for and delivers one record, then lets a thread it made runnable
// run if it outranks the caller.
void pause_once(std::uint8_t* rdram);
// A short idle step: waits at most 1 ms for a record.
void yield_briefly(std::uint8_t* rdram);

} // namespace thalvix

// The idle loop of translated code (a jump to itself): idles in external-message waits for
// ever. Generated code calls it by this name.
extern "C" [[noreturn]] void pause_self(std::uint8_t* rdram);
