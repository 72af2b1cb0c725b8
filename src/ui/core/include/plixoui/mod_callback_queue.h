#pragma once

// Events of elements that mods registered callbacks on. Elements receive events on the thread
// that drives the UI, but guest code may only run on a game thread, so each event is copied,
// once per callback, onto one process-wide queue that a game thread drains.

#include "plixo/plixo_context.h"
#include "plixoui/ui_event.h"

#include <cstddef>
#include <cstdint>

namespace plixoui {

// One queued call: the element, a copy of the event and the callback record.
struct QueuedCallback {
    ResourceId resource_id = kNoResource;
    Event event;
    ModCallback callback;
};

// Calls waiting beyond this many are dropped: nothing in the game drains the queue, and it would
// otherwise grow for as long as elements with mod callbacks receive events.
inline constexpr std::size_t kMaxQueuedModCallbacks = 65536;

// Enqueues through the calling thread's own producer; the call is dropped when the queue cannot
// take it (no producer slot, no memory, or kMaxQueuedModCallbacks calls waiting; the first drop
// after a drain emptied the queue is logged).
void queue_mod_callback(ResourceId resource_id, const Event& event, const ModCallback& callback);
// Takes one queued call, from any producer; false when the queue is empty. Calls of one
// producer come out in the order they went in.
bool take_queued_mod_callback(QueuedCallback& out);

// The 16-byte event record a mod callback receives a pointer to, written as host-order words at
// `guest_bytes` (the guest's view of them through the RDRAM rule): the type at 0; the click or
// drag position at 4 and 8, or the focus, hover or enable flag at 4; the drag phase at 12. Words
// 0 to 8 are cleared first; bytes 12 to 15 are written for a drag only. Returns whether the
// event is one mods receive (click, focus, hover, enable, drag, update).
bool write_guest_event(const Event& event, std::uint8_t* guest_bytes);

// A translated function, called by a game thread with its register context: runs every queued
// call and returns when the queue is empty. Each callback is the guest function
// (element ResourceId, pointer to the event record, user data) and runs with the callback's
// context open; the event record lies at the caller's stack pointer S (its home area), and the
// callbacks run with sp = S - 16. Calls whose event mods do not receive, and calls whose context
// or element is gone, are dropped without running. a0 to a2 are left as the last call set them;
// sp is S again on return.
void drain_mod_callbacks(std::uint8_t* rdram, plixo_context* ctx);

} // namespace plixoui
