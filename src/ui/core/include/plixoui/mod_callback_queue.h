#pragma once

// Events of elements that mods registered callbacks on. Elements receive events on the thread
// that drives the UI, but guest code may only run on a game thread, so each event is copied,
// once per callback, onto one process-wide queue that a game thread drains.

#include "plixoui/ui_event.h"

namespace plixoui {

// One queued call: the element, a copy of the event and the callback record.
struct QueuedCallback {
    ResourceId resource_id = kNoResource;
    Event event;
    ModCallback callback;
};

// Enqueues through the calling thread's own producer; the call is dropped when the queue cannot
// take it (no producer slot or no memory).
void queue_mod_callback(ResourceId resource_id, const Event& event, const ModCallback& callback);
// Takes one queued call, from any producer; false when the queue is empty. Calls of one
// producer come out in the order they went in.
bool take_queued_mod_callback(QueuedCallback& out);

} // namespace plixoui
