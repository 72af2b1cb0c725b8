#pragma once

// Console structures that live in RDRAM in the console's own layout. RDRAM keeps every
// aligned 32-bit word in host byte order, so word fields map onto host words directly;
// a halfword at guest offset N lives at host offset N ^ 2 within its word, which is why
// the halfword pairs below are swapped. Only the fields the runtime reads or writes are
// named; everything else in the guest's structures is left alone.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "plixo/rdram.h"

namespace thalvix {
struct UltraThreadContext;
} // namespace thalvix

// A console thread. Its first 0x2C bytes; the rest belongs to the guest.
struct OSThread {
    std::uint32_t next;          // next thread in the same thread queue; 0 ends the queue
    std::int32_t priority;       // higher runs first
    std::uint32_t queue;         // thread queue the thread is in (head address, run queue, or 0)
    std::uint32_t receive_queue; // message queue the thread waits to receive from, else 0
    std::uint16_t flags;         // guest offset 0x12, the console's own flags
    std::uint16_t state;         // guest offset 0x10: 0 never started, 1 started
    std::int32_t id;
    std::uint32_t fp;
    std::uint32_t thprof;
    // Host pointer to the thread's UltraThreadContext, kept where the console saves the
    // thread's registers (which this runtime never uses); null once the thread ended.
    std::uint32_t host_context[2];
    std::uint32_t initial_stack; // the stack pointer given at creation, minus 16
};

static_assert(offsetof(OSThread, next) == 0x00);
static_assert(offsetof(OSThread, priority) == 0x04);
static_assert(offsetof(OSThread, queue) == 0x08);
static_assert(offsetof(OSThread, receive_queue) == 0x0C);
static_assert((offsetof(OSThread, state) ^ 2) == 0x10);
static_assert(offsetof(OSThread, id) == 0x14);
static_assert(offsetof(OSThread, host_context) == 0x20);
static_assert(offsetof(OSThread, initial_stack) == 0x28);

// A console message queue: a ring of 32-bit messages and two thread queues.
struct OSMesgQueue {
    std::uint32_t receive_blocked; // head of the threads waiting to receive
    std::uint32_t send_blocked;    // head of the threads waiting to send to a full queue
    std::int32_t validCount;       // messages in the ring
    std::int32_t first;            // index of the oldest message
    std::int32_t msgCount;         // capacity of the ring
    std::uint32_t msg;             // guest address of msgCount consecutive u32 messages
};

static_assert(offsetof(OSMesgQueue, receive_blocked) == 0x00);
static_assert(offsetof(OSMesgQueue, send_blocked) == 0x04);
static_assert(offsetof(OSMesgQueue, validCount) == 0x08);
static_assert(offsetof(OSMesgQueue, first) == 0x0C);
static_assert(offsetof(OSMesgQueue, msgCount) == 0x10);
static_assert(offsetof(OSMesgQueue, msg) == 0x14);

namespace thalvix {

// The name of the run queue among thread queues, which are otherwise named by the guest
// address of their head word.
inline constexpr std::uint32_t kRunQueue = 0xFFFFFFFFu;

// OSThread state values.
inline constexpr std::uint16_t kThreadCreated = 0;
inline constexpr std::uint16_t kThreadStarted = 1;

// A console structure at a 32-bit (or sign-extended) KSEG0 guest address.
template <class T> T& guest_struct(std::uint8_t* rdram, std::uint64_t guest_address) {
    return *reinterpret_cast<T*>(plixo::host_address(rdram, guest_address));
}

inline UltraThreadContext* host_context(const OSThread& thread) {
    UltraThreadContext* context;
    std::memcpy(&context, thread.host_context, sizeof(context));
    return context;
}
inline void set_host_context(OSThread& thread, UltraThreadContext* context) {
    std::memcpy(thread.host_context, &context, sizeof(context));
}

} // namespace thalvix
