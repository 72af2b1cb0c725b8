/*
 * Runs native callbacks as the bodies of console threads. entry() files a callback under a made-up
 * guest address, create() gives that address to a thread, and run_entry() finds the callback again
 * through the active harness. boot() supplies the host thread that starts the first console
 * thread, and finish() wakes the test waiting in wait_finished(). shutdown() then parks the
 * console threads and joins the boot thread, which has to happen before the callbacks and the
 * RDRAM go away.
 */
#include "console_harness.h"

#include <gtest/gtest.h>

#include "platform/thread_exit.h"
#include "thalvix/console_shutdown.h"
#include "thalvix/external_messages.h"
#include "thalvix/message_queue.h"
#include "thalvix/scheduler.h"
#include "thalvix/thread_cleanup.h"
#include "thalvix/thread_queue.h"
#include "thalvix/threads.h"

namespace thalvix_test {
namespace {

// The entry runner is a plain function without a context argument, so it reaches its harness
// through this pointer. Only one harness can therefore exist at a time.
ConsoleHarness* active = nullptr;

constexpr std::uint32_t kFirstEntry = 0x80100000u;
constexpr std::uint64_t kStackTop = 0x80200000u;

} // namespace

ConsoleHarness::ConsoleHarness() : rdram_(platform::RdramReservation::create()) {
    // Throwing before anything global is installed leaves nothing to undo, since the destructor
    // does not run for a half-built object.
    if (!rdram_.valid()) {
        throw std::runtime_error("no RDRAM");
    }
    active = this;
    thalvix::set_thread_entry_runner(&ConsoleHarness::run_entry);
    thalvix::start_cleanup_thread();
}

// The order matters: console threads are shut down first, and the runner and `active` are cleared
// last, because run_entry() dereferences `active`.
ConsoleHarness::~ConsoleHarness() {
    if (!shut_down_) {
        EXPECT_TRUE(shutdown());
    }
    thalvix::stop_cleanup_thread();
    thalvix::forget_console_threads();
    thalvix::set_thread_entry_runner(nullptr);
    active = nullptr;
}

bool ConsoleHarness::shutdown(std::chrono::milliseconds timeout) {
    // Set even if the wait below times out, so the destructor does not shut down a second time.
    shut_down_ = true;
    const bool parked = thalvix::shutdown_console_threads(timeout);
    // Not joinable when boot() was never called or an earlier shutdown already joined it. After
    // the join, boot_unwound_ has its final value.
    if (boot_thread_.joinable()) {
        boot_thread_.join();
    }
    return parked;
}

OSThread& ConsoleHarness::os_thread(int i) const {
    return thalvix::guest_struct<OSThread>(rdram(), thread(i));
}

OSMesgQueue& ConsoleHarness::mesg_queue(int i) const {
    return thalvix::guest_struct<OSMesgQueue>(rdram(), queue(i));
}

std::uint32_t& ConsoleHarness::guest_word(int i) const {
    return plixo::mem_u32(rdram(), word(i));
}

std::uint32_t ConsoleHarness::entry(std::function<void(std::uint64_t)> body) {
    // Entries are never removed, so each address is unique: the third registration gets
    // 0x80100008.
    const auto address = kFirstEntry + 4u * static_cast<std::uint32_t>(entries_.size());
    entries_.emplace(address, std::move(body));
    return address;
}

void ConsoleHarness::run_entry(std::uint8_t* /*rdram*/, std::uint32_t entry, std::uint64_t /*stack_pointer*/,
                               std::uint64_t arg) {
    active->entries_.at(entry)(arg);
}

void ConsoleHarness::create(int i, std::int32_t id, std::uint32_t entry, std::int32_t priority, std::uint64_t arg) {
    // Stack tops lie 0x1000 bytes apart going down, so thread 2 starts at 0x801FE000.
    thalvix::create_thread(rdram(), thread(i), id, entry, arg, kStackTop - 0x1000u * static_cast<std::uint32_t>(i),
                           priority);
}

void ConsoleHarness::create_queue(int i, std::int32_t capacity) {
    thalvix::create_mesg_queue(rdram(), queue(i), ring(i), capacity);
}

int ConsoleHarness::index_of(std::uint32_t address) const {
    // For example, 0x80010400 gives 2; address 0, the end of a list, gives -1.
    return address == 0 ? -1 : static_cast<int>((address - thread(0)) / 0x200u);
}

std::vector<int> ConsoleHarness::walk(std::uint32_t queue_name) const {
    std::vector<int> order;
    std::uint32_t at = thalvix::thread_queue_peek(rdram(), queue_name);
    for (int steps = 0; at != 0 && steps < 64; steps++) {
        order.push_back(index_of(at));
        at = thalvix::guest_struct<OSThread>(rdram(), at).next;
    }
    return order;
}

void ConsoleHarness::boot(std::function<void()> body) {
    boot_thread_ = std::thread([this, body = std::move(body)] {
        thalvix::name_host_thread("Game Start Thread");
        thalvix::mark_game_thread();
        // A parked boot context is released by throwing thread_terminated. Caught here, it does
        // not leave the std::thread function, which would end the process; the flag stays false if
        // the body returns normally.
        try {
            body();
        } catch (const thalvix::thread_terminated&) {
            boot_unwound_.store(true);
        }
    });
}

bool ConsoleHarness::run_under_idle(std::uint32_t main, std::int32_t priority) {
    const auto idle = entry([this, main, priority](std::uint64_t) {
        create(1, 1, main, priority);
        thalvix::start_thread(rdram(), thread(1));
        finish();
    });
    boot([this, idle] {
        create(0, 0, idle, 0);
        thalvix::start_thread(rdram(), thread(0));
    });
    return wait_finished();
}

void ConsoleHarness::log(std::string event) {
    std::lock_guard lock(log_mutex_);
    events_.push_back(std::move(event));
}

std::vector<std::string> ConsoleHarness::events() {
    std::lock_guard lock(log_mutex_);
    return events_;
}

void ConsoleHarness::finish() {
    // Signal first, because pause_self() does not return.
    finished_.signal();
    pause_self(rdram());
}

bool ConsoleHarness::wait_finished() {
    return finished_.wait_for(kGenerous);
}

void signal_at_host_thread_exit(thalvix::LightweightSemaphore& gone) {
    // Only the raw address of `gone` is kept, so the semaphore must outlive the host thread that
    // armed it.
    platform::at_thread_exit([](void* semaphore) { static_cast<thalvix::LightweightSemaphore*>(semaphore)->signal(); },
                             &gone);
}

} // namespace thalvix_test
