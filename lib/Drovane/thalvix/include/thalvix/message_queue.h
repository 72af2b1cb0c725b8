#pragma once

// Console message queues (OSMesgQueue in RDRAM): a ring of 32-bit messages and two thread
// queues of the threads blocked on it. Sending, jamming (sending to the front) and
// receiving may block the calling console thread, which then hands the turn on. The queues
// take no lock: only the console thread that holds the turn touches them.

#include <cstdint>

#include "thalvix/ultra_types.h"

namespace thalvix {

// Flags of the send and receive calls.
inline constexpr std::int32_t kMesgNoBlock = 0;
inline constexpr std::int32_t kMesgBlock = 1;

// Sets up an empty queue over a ring of `count` messages at guest address `messages`.
void create_mesg_queue(std::uint8_t* rdram, std::uint32_t queue, std::uint32_t messages, std::int32_t count);

// On a game thread: delivers pending external messages, then puts the message in (waiting
// while the queue is full when flags is kMesgBlock) and lets a woken thread of higher
// priority run. 0 when the message went in, -1 when the queue was full and the call did
// not block. On any other host thread the message is posted as an external message and
// the result is always 0.
std::int32_t send_mesg(std::uint8_t* rdram, std::uint32_t queue, std::uint32_t message, std::int32_t flags);
// As send_mesg, but the message goes to the front of the ring.
std::int32_t jam_mesg(std::uint8_t* rdram, std::uint32_t queue, std::uint32_t message, std::int32_t flags);
// Console threads only: takes the oldest message into the u32 at guest address
// `message_address` (0 discards it). 0 when a message was taken, -1 when the queue was
// empty and the call did not block.
std::int32_t recv_mesg(std::uint8_t* rdram, std::uint32_t queue, std::uint32_t message_address, std::int32_t flags);

// The ring cores, without draining or preemption. False when the queue was full (insert)
// or empty (remove) and the call was not blocking.
bool mesg_queue_insert(std::uint8_t* rdram, std::uint32_t queue, std::uint32_t message, bool jam, bool blocking);
bool mesg_queue_remove(std::uint8_t* rdram, std::uint32_t queue, std::uint32_t message_address, bool blocking);

} // namespace thalvix
