// Cost of handing the turn between console threads: two threads of equal priority pass a
// message back and forth, so every message is one blocking receive and one switch.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <thread>

#include "platform/virtual_memory.h"
#include "thalvix/console_shutdown.h"
#include "thalvix/external_messages.h"
#include "thalvix/lightweight_semaphore.h"
#include "thalvix/message_queue.h"
#include "thalvix/scheduler.h"
#include "thalvix/thread_cleanup.h"
#include "thalvix/threads.h"

namespace {

constexpr std::uint32_t kThreads = 0x80010000u;
constexpr std::uint32_t kQueues = 0x80020000u;
constexpr std::uint32_t kRings = 0x80030000u;
constexpr std::uint32_t kSlot = 0x80040000u;

// Control blocks lie 0x200 bytes apart, so thread(2) is at 0x80010400.
constexpr std::uint32_t thread(int i) {
    return kThreads + 0x200u * i;
}
constexpr std::uint32_t queue(int i) {
    return kQueues + 0x20u * i;
}

// Entry values are only labels for the switch in run(); no guest code is placed at these
// addresses.
enum Entry : std::uint32_t { kIdle = 0x80100000u, kPing, kPong };
enum Queue { kStart, kToPing, kToPong };

// Points at a local of the benchmark function and is set before any console thread starts.
thalvix::LightweightSemaphore* batch_done;

void run(std::uint8_t* rdram, std::uint32_t entry, std::uint64_t, std::uint64_t) {
    switch (entry) {
    case kIdle:
        // The queues must exist before the two threads that block on them are started below.
        for (int q : {kStart, kToPing, kToPong}) {
            thalvix::create_mesg_queue(rdram, queue(q), kRings + 0x100u * q, 8);
        }
        thalvix::create_thread(rdram, thread(1), 1, kPing, 0, 0x80200000u, 10);
        thalvix::create_thread(rdram, thread(2), 2, kPong, 0, 0x801F0000u, 10);
        thalvix::start_thread(rdram, thread(1));
        thalvix::start_thread(rdram, thread(2));
        pause_self(rdram);
    case kPing:
        for (;;) {
            thalvix::recv_mesg(rdram, queue(kStart), kSlot, thalvix::kMesgBlock);
            // The start message carries the round count, which the receive stored in kSlot.
            const std::uint32_t rounds = plixo::mem_u32(rdram, kSlot);
            for (std::uint32_t i = 0; i < rounds; i++) {
                thalvix::send_mesg(rdram, queue(kToPong), i, thalvix::kMesgBlock);
                // Waiting for the answer keeps one message in flight, so neither thread can run
                // ahead and each round forces both switches.
                thalvix::recv_mesg(rdram, queue(kToPing), 0, thalvix::kMesgBlock);
            }
            // Signalled once per batch, after the last answer, so the host is woken once rather
            // than in every round.
            batch_done->signal();
        }
    case kPong:
        for (;;) {
            thalvix::recv_mesg(rdram, queue(kToPong), 0, thalvix::kMesgBlock);
            thalvix::send_mesg(rdram, queue(kToPing), 0, thalvix::kMesgBlock);
        }
    default:
        std::abort();
    }
}

void BM_ConsoleThreadHandOver(benchmark::State& state) {
    auto rdram = platform::RdramReservation::create();
    thalvix::LightweightSemaphore done;
    batch_done = &done;
    // Installed before the boot thread starts the first console thread, whose entry it has to run.
    thalvix::set_thread_entry_runner(run);
    thalvix::start_cleanup_thread();
    // A separate host thread takes the game thread mark, leaving the benchmark's own thread an
    // outside one that posts messages.
    std::thread boot([&] {
        thalvix::mark_game_thread();
        thalvix::create_thread(rdram.rdram(), thread(0), 0, kIdle, 0, 0x80210000u, 0);
        thalvix::start_thread(rdram.rdram(), thread(0));
    });
    boot.join();

    const auto rounds = static_cast<std::uint32_t>(state.range(0));
    for (auto _ : state) {
        // With the argument 1000, one iteration posts a single message and waits for 1000 rounds,
        // so the cost of posting and waking is spread over 2000 counted messages.
        thalvix::post_external_message(queue(kStart), rounds, false);
        done.wait();
    }
    // Each round is two messages and two hand-overs.
    state.SetItemsProcessed(state.iterations() * rounds * 2);

    // Console threads use both rdram and done, so they are shut down before these locals are
    // destroyed.
    thalvix::shutdown_console_threads(std::chrono::seconds(10));
    thalvix::stop_cleanup_thread();
    thalvix::forget_console_threads();
}
// Wall time is measured because the work happens on other threads while this one sleeps; its own
// CPU time would miss it.
BENCHMARK(BM_ConsoleThreadHandOver)->Arg(1000)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
