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

// A console timer: sends `msg` to `mq` when the count reaches `value`, and again every
// `interval` ticks when that is not 0. The two 64-bit fields are kept as host 64-bit values
// (only the runtime reads them), so the guest would see their halves exchanged.
struct OSTimer {
    std::uint32_t next; // the console's own timer list; not used here
    std::uint32_t prev;
    std::uint64_t interval; // ticks between repeated expiries; 0 = one-shot
    std::uint64_t value;    // the count at which the timer expires
    std::uint32_t mq;       // guest address of the OSMesgQueue to notify
    std::uint32_t msg;
};

static_assert(offsetof(OSTimer, interval) == 0x08);
static_assert(offsetof(OSTimer, value) == 0x10);
static_assert(offsetof(OSTimer, mq) == 0x18);
static_assert(offsetof(OSTimer, msg) == 0x1C);

// The video-interface register values of one field of a VI mode.
struct OSViFieldRegs {
    std::uint32_t origin;
    std::uint32_t yScale;
    std::uint32_t vStart;
    std::uint32_t vBurst;
    std::uint32_t vIntr;
};

struct OSViCommonRegs {
    std::uint32_t ctrl;
    std::uint32_t width;
    std::uint32_t burst;
    std::uint32_t vSync;
    std::uint32_t hSync;
    std::uint32_t leap;
    std::uint32_t hStart;
    std::uint32_t xScale;
    std::uint32_t vCurrent;
};

// A video mode as the console library describes it.
struct OSViMode {
    std::uint8_t pad[3];
    std::uint8_t type; // guest offset 0 (byte rule: host offset 3)
    OSViCommonRegs comRegs;
    OSViFieldRegs fldRegs[2];
};

static_assert((offsetof(OSViMode, type) ^ 3) == 0x00);
static_assert(offsetof(OSViMode, comRegs) == 0x04);
static_assert(offsetof(OSViMode, comRegs) + offsetof(OSViCommonRegs, vCurrent) == 0x24);
static_assert(offsetof(OSViMode, fldRegs) == 0x28);
static_assert(sizeof(OSViMode) == 0x50);

// A PI device handle. The byte fields sit where the byte rule puts them (guest offset N at
// host offset N ^ 3 within its word).
struct OSPiHandle {
    std::uint32_t next;        // the console's own handle list; not used here
    std::uint8_t relDuration;  // guest offset 0x07
    std::uint8_t pageSize;     // guest offset 0x06
    std::uint8_t latency;      // guest offset 0x05
    std::uint8_t type;         // guest offset 0x04
    std::uint8_t pad[2];       // guest offsets 0x0A and 0x0B
    std::uint8_t domain;       // guest offset 0x09
    std::uint8_t pulse;        // guest offset 0x08
    std::uint32_t baseAddress; // ORed into device addresses given relative to the handle
};

static_assert((offsetof(OSPiHandle, type) ^ 3) == 0x04);
static_assert((offsetof(OSPiHandle, domain) ^ 3) == 0x09);
static_assert(offsetof(OSPiHandle, baseAddress) == 0x0C);

// A PI transfer request.
struct OSIoMesg {
    std::uint32_t hdr;      // type, priority and status bytes; not used here
    std::uint32_t retQueue; // guest address of the OSMesgQueue told when the transfer is done
    std::uint32_t dramAddr; // guest virtual address of the RDRAM buffer
    std::uint32_t devAddr;  // device address, relative to the handle's base
    std::uint32_t size;     // bytes
};

static_assert(offsetof(OSIoMesg, retQueue) == 0x04);
static_assert(offsetof(OSIoMesg, dramAddr) == 0x08);
static_assert(offsetof(OSIoMesg, devAddr) == 0x0C);
static_assert(offsetof(OSIoMesg, size) == 0x10);

// A task for the signal processor, as the game hands it to osSpTaskStartGo: sixteen words.
struct OSTask {
    std::uint32_t type; // kTaskTypeGraphics, kTaskTypeAudio, ...
    std::uint32_t flags;
    std::uint32_t ucode_boot;
    std::uint32_t ucode_boot_size;
    std::uint32_t ucode; // guest address of the microcode text
    std::uint32_t ucode_size;
    std::uint32_t ucode_data; // guest address of the microcode's data segment
    std::uint32_t ucode_data_size;
    std::uint32_t dram_stack;
    std::uint32_t dram_stack_size;
    std::uint32_t output_buff;
    std::uint32_t output_buff_size;
    std::uint32_t data_ptr; // the display list or audio command list
    std::uint32_t data_size;
    std::uint32_t yield_data_ptr;
    std::uint32_t yield_data_size;
};

static_assert(sizeof(OSTask) == 64);
static_assert(offsetof(OSTask, ucode) == 0x10);
static_assert(offsetof(OSTask, ucode_data) == 0x18);
static_assert(offsetof(OSTask, data_ptr) == 0x30);

// One controller's answer to osContGetReadData, as the host fills it before it is copied
// into the game's array (six bytes per controller there, so not word aligned: the copy
// goes field by field through the byte rule).
struct OSContPad {
    std::uint16_t button = 0;
    std::int8_t stick_x = 0;
    std::int8_t stick_y = 0;
    std::uint8_t errnum = 0; // the console's errno: 0 answered, kContNoResponse none
};

namespace thalvix {

// The name of the run queue among thread queues, which are otherwise named by the guest
// address of their head word.
inline constexpr std::uint32_t kRunQueue = 0xFFFFFFFFu;

// OSThread state values.
inline constexpr std::uint16_t kThreadCreated = 0;
inline constexpr std::uint16_t kThreadStarted = 1;

// OSTask types.
inline constexpr std::uint32_t kTaskTypeGraphics = 1;
inline constexpr std::uint32_t kTaskTypeAudio = 2;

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
