#include "console_thread_state.h"

#include "thalvix/exit_flag.h"
#include "thalvix/threads.h"

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "platform/semaphore.h"

namespace thalvix::detail {
namespace {

// Touched only by the console thread that holds the turn.
std::uint32_t run_queue = 0;

std::atomic<int> turns{0};

struct BootPark {
    std::mutex mutex;
    std::condition_variable released;
    std::uint64_t generation = 0;
    int parked = 0;
};

// Never destroyed: parked threads outlive static destruction.
BootPark& boot_park() {
    static auto* park = new BootPark;
    return *park;
}

} // namespace

HostThreadState& this_host_thread() {
    thread_local HostThreadState state;
    return state;
}

std::uint32_t& run_queue_head() {
    return run_queue;
}

void take_turn() {
    turns.fetch_add(1);
}

void release_turn() {
    turns.fetch_sub(1);
}

int turn_holders() {
    return turns.load();
}

void await_turn(UltraThreadContext& context) {
    context.running.wait();
    if (context.destroyed.load(std::memory_order_acquire)) {
        throw thread_terminated();
    }
    // Counted before the exit test: shutdown sets the flag before it reads the count, so
    // either it sees this thread or this thread sees the flag.
    take_turn();
    park_if_exiting();
}

void park_for_good() {
    release_turn();
    static auto* never = new platform::Semaphore;
    for (;;) {
        never->wait();
    }
}

void park_boot_context() {
    BootPark& park = boot_park();
    {
        std::unique_lock lock(park.mutex);
        // Shutdown sets the exit flag before it releases under this lock, so a park that
        // comes after the release sees the flag and does not wait.
        if (!exit_flag().load()) {
            const std::uint64_t parked_at = park.generation;
            park.parked++;
            park.released.wait(lock, [&] { return park.generation != parked_at; });
            park.parked--;
        }
    }
    throw thread_terminated();
}

void release_boot_contexts() {
    BootPark& park = boot_park();
    {
        std::lock_guard lock(park.mutex);
        park.generation++;
    }
    park.released.notify_all();
}

int parked_boot_contexts() {
    BootPark& park = boot_park();
    std::lock_guard lock(park.mutex);
    return park.parked;
}

void park_if_exiting() {
    if (!exit_flag().load()) {
        return;
    }
    if (this_host_thread().console_thread == 0) {
        park_boot_context();
    }
    park_for_good();
}

} // namespace thalvix::detail
