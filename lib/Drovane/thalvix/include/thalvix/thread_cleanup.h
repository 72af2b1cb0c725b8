#pragma once

// The worker that frees the host side of console threads that have ended: it joins each
// one's host thread and deletes its context. It runs until the exit flag is set.

#include <cstdint>

namespace thalvix {

struct UltraThreadContext;

// Throws std::system_error (resource unavailable) when the worker cannot be started.
void start_cleanup_thread();
// A console thread destroyed by another ends on its own host thread a moment later; its
// destroyer announces it here (before waking it) so that stop_cleanup_thread waits for it.
void announce_ending();
// Called by a console thread's host body once it will run no more guest code; takes
// ownership (the worker joins the host thread before freeing the context).
void queue_for_cleanup(UltraThreadContext* context);
// Joins the worker (after the exit flag was set), then joins and frees the host threads of
// console threads that ended meanwhile, waiting briefly for announced ones.
void stop_cleanup_thread();
// Ended console threads not joined yet.
std::int64_t threads_awaiting_cleanup();

} // namespace thalvix
