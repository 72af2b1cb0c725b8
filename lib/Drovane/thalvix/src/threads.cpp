#include "thalvix/threads.h"

#include "console_thread_state.h"
#include "thalvix/callbacks.h"
#include "thalvix/error.h"
#include "thalvix/scheduler.h"
#include "thalvix/thread_cleanup.h"
#include "thalvix/thread_queue.h"

#include <atomic>
#include <memory>

#include "platform/thread_name.h"

namespace thalvix {
namespace {

constexpr const char* kThreadsSourcePath = "lib/Drovane/thalvix/src/threads";

// The host level every console thread's host thread asks for.
constexpr unsigned kConsoleThreadLevel = 2;

std::atomic<ThreadEntryRunner> entry_runner{nullptr};

// The caller's own console thread for a thread argument of 0.
std::uint32_t resolve(std::uint32_t thread) {
    return thread == 0 ? get_current_thread() : thread;
}

void run_entry(std::uint8_t* rdram, std::uint32_t entry, std::uint64_t stack_pointer, std::uint64_t arg) {
    const ThreadEntryRunner runner = entry_runner.load();
    if (runner == nullptr) {
        report_error("No runner for console thread entry points was installed");
        fatal_exit(kThreadsSourcePath, __LINE__, "game_thread_proc", 1);
    }
    runner(rdram, entry, stack_pointer, arg);
}

} // namespace

void set_thread_entry_runner(ThreadEntryRunner runner) {
    entry_runner.store(runner);
}

void create_thread(std::uint8_t* rdram, std::uint32_t thread, std::int32_t id, std::uint32_t entry, std::uint64_t arg,
                   std::uint64_t stack_pointer, std::int32_t priority) {
    OSThread& t = detail::thread_at(rdram, thread);
    t.next = 0;
    t.queue = 0;
    t.priority = priority;
    t.id = id;
    t.state = kThreadCreated;
    t.initial_stack = static_cast<std::uint32_t>(stack_pointer) - 16;

    auto context = std::make_unique<UltraThreadContext>();
    set_host_context(t, context.get());
    try {
        context->host_thread = std::thread(game_thread_proc, rdram, thread, entry, arg, context.get());
    } catch (...) {
        set_host_context(t, nullptr);
        throw;
    }
    context->initialized.wait();
    // From here on the host thread owns its context; the cleanup worker frees it.
    context.release();
}

void start_thread(std::uint8_t* rdram, std::uint32_t thread) {
    OSThread& t = detail::thread_at(rdram, thread);
    UltraThreadContext* const context = host_context(t);
    if (context == nullptr) {
        // The thread ended or was destroyed: it has no host thread left to run on.
        return;
    }
    // The console starts only a thread that was never started or that is stopped (started,
    // in no queue, not the one running). A runnable thread is in the run queue already and a
    // waiting one in a message queue's list: inserting either again would corrupt the list.
    const bool never_started = t.state == kThreadCreated;
    const bool stopped = t.queue == 0 && thread != get_current_thread();
    if (!never_started && !stopped) {
        return;
    }
    detail::HostThreadState& self = detail::this_host_thread();
    if (self.console_thread == 0 && !self.turn_handed_away) {
        // The boot code starts the first thread directly, as the console dispatches it
        // straight away when no thread is running yet.
        self.turn_handed_away = true;
        t.state = kThreadStarted;
        context->running.signal();
        return;
    }
    make_runnable(rdram, thread);
    preempt_if_needed(rdram);
}

void stop_thread(std::uint8_t* rdram, std::uint32_t thread) {
    if (thread == 0 || thread == get_current_thread()) {
        block_current_thread(rdram);
    }
}

void destroy_thread(std::uint8_t* rdram, std::uint32_t thread) {
    if (thread == 0 || thread == get_current_thread()) {
        throw thread_terminated();
    }
    OSThread& t = detail::thread_at(rdram, thread);
    if (t.state != kThreadCreated) {
        thread_queue_remove(rdram, t.queue, thread);
        // It is in no queue now. A stale queue name would let a later priority change put
        // the dead thread back into that queue, and the scheduler would then hand the turn
        // to a thread that has no host thread.
        t.queue = 0;
    }
    if (UltraThreadContext* const context = host_context(t)) {
        set_host_context(t, nullptr);
        announce_ending();
        context->destroyed.store(true, std::memory_order_release);
        context->running.signal();
    }
}

void set_thread_priority(std::uint8_t* rdram, std::uint32_t thread, std::int32_t priority) {
    thread = resolve(thread);
    if (thread == 0) {
        // The boot code has no console thread whose priority could change.
        return;
    }
    OSThread& t = detail::thread_at(rdram, thread);
    if (t.priority == priority) {
        return;
    }
    t.priority = priority;
    if (thread != get_current_thread() && t.state != kThreadCreated && t.queue != 0) {
        thread_queue_remove(rdram, t.queue, thread);
        thread_queue_insert(rdram, t.queue, thread);
    }
    preempt_if_needed(rdram);
}

std::int32_t get_thread_priority(std::uint8_t* rdram, std::uint32_t thread) {
    thread = resolve(thread);
    return thread == 0 ? 0 : detail::thread_at(rdram, thread).priority;
}

std::int32_t get_thread_id(std::uint8_t* rdram, std::uint32_t thread) {
    thread = resolve(thread);
    return thread == 0 ? 0 : detail::thread_at(rdram, thread).id;
}

void game_thread_proc(std::uint8_t* rdram, std::uint32_t thread, std::uint32_t entry, std::uint64_t arg,
                      UltraThreadContext* context) {
    detail::HostThreadState& self = detail::this_host_thread();
    self.console_thread = thread;
    self.context = context;
    self.game_thread = true;
    name_host_thread(game_thread_name(&detail::thread_at(rdram, thread)));
    check_thread_priority(kConsoleThreadLevel);
    context->initialized.signal();

    try {
        detail::await_turn(*context);
        run_entry(rdram, entry, plixo::sign_extend_32(detail::thread_at(rdram, thread).initial_stack), arg);
    } catch (const thread_terminated&) {
        // Destroyed, by itself or by another thread; the host thread ends below.
    }

    if (context->destroyed.load(std::memory_order_acquire)) {
        queue_for_cleanup(context);
        return;
    }
    // The thread returned from its entry or destroyed itself: it still holds the turn.
    detail::park_if_exiting();
    set_host_context(detail::thread_at(rdram, thread), nullptr);
    // Queued while this thread still holds the turn: once shutdown sees no console thread
    // holding it, every thread that ended is in the cleanup queue. The context is not
    // touched again; the worker frees it only after joining this host thread.
    queue_for_cleanup(context);
    resume_next_thread(rdram);
    detail::release_turn();
}

std::string game_thread_name(const OSThread* thread) {
    if (const auto name = installed_callbacks().threads.name_game_thread) {
        std::string out;
        name(out, thread);
        return out;
    }
    return "Game Thread " + std::to_string(thread->id);
}

void name_host_thread(std::string_view name) {
    platform::set_current_thread_name(name);
}

} // namespace thalvix
