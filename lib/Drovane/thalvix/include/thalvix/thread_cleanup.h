#pragma once

// The worker that frees the host side of console threads that have ended: it joins each
// one's host thread and deletes its context. It runs until the exit flag is set.

namespace thalvix {

struct UltraThreadContext;

// Throws std::system_error (resource unavailable) when the worker cannot be started.
void start_cleanup_thread();
// Called by a console thread's host body as its last step; takes ownership.
void queue_for_cleanup(UltraThreadContext* context);
// Joins the worker (after the exit flag was set).
void stop_cleanup_thread();

} // namespace thalvix
