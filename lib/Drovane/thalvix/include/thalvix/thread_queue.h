#pragma once

// Thread queues: singly linked lists of OSThreads through `next`, highest priority first.
// A queue is named by the guest address of its head word; the run queue's head is a host
// global named kRunQueue. Only the console thread that holds the turn touches them.

#include <cstdint>

#include "thalvix/ultra_types.h"

namespace thalvix {

// Inserts ahead of every thread of equal or lower priority and records the queue in the
// thread's `queue` field.
void thread_queue_insert(std::uint8_t* rdram, std::uint32_t queue, std::uint32_t thread);
// Removes and returns the first thread (0 when empty) and clears its `queue` field.
std::uint32_t thread_queue_pop(std::uint8_t* rdram, std::uint32_t queue);
// Takes `thread` out of `queue` wherever it stands; its `queue` field is left as it was.
// A queue of 0 (the thread is in none) does nothing.
void thread_queue_remove(std::uint8_t* rdram, std::uint32_t queue, std::uint32_t thread);
bool thread_queue_empty(std::uint8_t* rdram, std::uint32_t queue);
// The first thread, 0 when empty.
std::uint32_t thread_queue_peek(std::uint8_t* rdram, std::uint32_t queue);

} // namespace thalvix
