/*
 * Measures where time goes between graphics tasks and looks for damage in the guest heap,
 * reporting to stderr when profiling is on. Loads, waits and events add to counters and a buffer,
 * which frame_check prints after a slow gap and then resets. The heap check walks the block chains
 * in guest memory after each load and in frame_check, through the pointer that
 * register_game_thread stores and forget_rdram clears. The free functions at the end forward to
 * one process-wide profiler.
 */
#include "glue/profiling.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "glue/freeze_watchdog.h"
#include "thalvix/external_messages.h"
#include "thalvix/scheduler.h"

namespace glue {
namespace {

// The game's heap table in its main code: 16 descriptors of 24 bytes, each holding at offset
// 8 the first block of a circular chain that leads back to the descriptor. A block is
// {size, used, next}.
constexpr std::uint32_t kHeapTable = 0x8005DC20u;
constexpr std::uint32_t kHeapCount = 16;
constexpr std::uint32_t kHeapDescriptorSize = 24;
constexpr std::uint32_t kFirstBlockOffset = 8;
constexpr std::uint32_t kBlockUsedOffset = 4;
constexpr std::uint32_t kBlockNextOffset = 8;
// A chain longer than this is taken for a loop that misses its descriptor.
constexpr std::uint32_t kMaxChainBlocks = 20000;
constexpr std::uint32_t kMaxListedBlocks = 400;

// Accepts word-aligned addresses in an 8 MiB range: 0x80000010 passes, 0x80800000 and 0x80000002
// do not. The chain walk follows only links that pass, so a damaged link ends it.
bool valid_block_pointer(std::uint32_t address) {
    return address >= 0x80000000u && address <= 0x807FFFFFu && (address & 3) == 0;
}

// The start time of the calling thread's current segment load.
thread_local double load_start_ms = 0;

} // namespace

// The mask drops the top three address bits and the lowest two, so 0x8005DC20 reads the word at
// offset 0x5DC20. The relaxed atomic load reads the word in one piece while game threads may be
// writing, but orders nothing between words.
std::uint32_t read_guest_word(const std::uint8_t* rdram, std::uint32_t address) {
    return __atomic_load_n(reinterpret_cast<const std::uint32_t*>(rdram + (address & 0x1FFFFFFCu)), __ATOMIC_RELAXED);
}

Profiler::Profiler(ProfilerOptions options)
    : enabled_(options.enabled), now_ms_(std::move(options.now_ms)),
      yield_(options.yield != nullptr ? options.yield : thalvix::yield_briefly) {
    // Without a clock from the caller, times count in milliseconds from this point, on a clock
    // that never goes back.
    if (!now_ms_) {
        now_ms_ = [start = std::chrono::steady_clock::now()] {
            const auto elapsed = std::chrono::steady_clock::now() - start;
            return static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count()) / 1e6;
        };
    }
    // log_event stops at kMaxEvents, so with this room set aside it does not reallocate while
    // holding the lock.
    if (enabled_) {
        events_.reserve(kMaxEvents);
    }
}

double Profiler::now_ms() const {
    return now_ms_();
}

// Keeps the pointer, not the text, so the string must live until the next flush, as a literal
// does. Once the buffer is full, newer events are dropped until a flush empties it.
void Profiler::log_event(const char* text, std::uint32_t value) {
    if (!enabled_) {
        return;
    }
    const double ms = now_ms();
    std::lock_guard<std::mutex> lock(events_mutex_);
    if (events_.size() < kMaxEvents) {
        events_.push_back({ms, text, value});
    }
}

// The lock is held from the first line printed to the clear, so an event logged meanwhile waits
// for the empty buffer instead of being cleared unprinted.
void Profiler::flush_events(bool print) {
    std::lock_guard<std::mutex> lock(events_mutex_);
    if (print) {
        for (const Event& event : events_) {
            std::fprintf(stderr, "[prof]      %9.1f  %s 0x%X\n", event.ms, event.text, event.value);
        }
    }
    events_.clear();
}

std::size_t Profiler::event_count() const {
    std::lock_guard<std::mutex> lock(events_mutex_);
    return events_.size();
}

// The start time is kept per thread: loads on different threads may overlap, but each must end on
// the thread that began it.
void Profiler::load_begin() {
    if (!enabled_) {
        return;
    }
    load_start_ms = now_ms();
    log_event("load begin", 0);
}

void Profiler::load_end(std::uint32_t rom, std::uint32_t vram, std::uint32_t size, bool is_code) {
    if (!enabled_) {
        return;
    }
    // Runs before the end time is read, so the heap walk counts towards the load's elapsed time.
    check_guest_heap(is_code ? "code load" : "data load", rom, vram, size);
    const double elapsed = now_ms() - load_start_ms;
    load_ms_.fetch_add(elapsed, std::memory_order_relaxed);
    load_count_.fetch_add(1, std::memory_order_relaxed);
    log_event(is_code ? "code load end rom" : "data load end rom", rom);
    if (elapsed > kSlowLoadMs) {
        std::fprintf(stderr, "[prof] %9.1f ms: %s load rom 0x%08X -> 0x%08X (0x%X bytes) took %.2f ms\n", load_start_ms,
                     is_code ? "code" : "data", rom, vram, size, elapsed);
    }
}

void Profiler::idle_wait_timed(std::uint8_t* rdram, std::uint32_t kind) {
    if (!enabled_) {
        // The wait is needed with profiling off too; only its timing is skipped.
        yield_(rdram);
        return;
    }
    const double start = now_ms();
    yield_(rdram);
    yield_ms_.fetch_add(now_ms() - start, std::memory_order_relaxed);
    // A kind beyond the array counts as kind 0 instead of indexing past the end.
    yield_counts_[kind < yield_counts_.size() ? kind : 0].fetch_add(1, std::memory_order_relaxed);
}

void Profiler::frame_check() {
    if (!enabled_) {
        return;
    }
    check_guest_heap("frame", 0, 0, 0);
    const double now = now_ms();
    const double last = last_gfx_task_ms();
    const double gap = now - last;
    // A last time of 0 means no task has been seen yet, so the first call has no gap to report.
    const bool slow = last != 0 && gap > kSlowGfxGapMs;
    // The events since the previous task explain a slow gap; otherwise they are dropped.
    flush_events(slow);
    // Logged after the flush, so it becomes the first event of the next gap.
    log_event("gfx task", 0);
    if (slow) {
        // Both idle hooks of the game count as kind 0: the first count is the game's own idle
        // waiting, the second every other kind.
        std::fprintf(stderr, "[prof] %9.1f ms: gfx task gap %.1f ms (loads %u / %.1f ms, yields %u+%u / %.1f ms)\n",
                     now, gap, load_count_.load(std::memory_order_relaxed), load_ms_.load(std::memory_order_relaxed),
                     yield_counts_[0].load(std::memory_order_relaxed),
                     yield_counts_[1].load(std::memory_order_relaxed) +
                         yield_counts_[2].load(std::memory_order_relaxed),
                     yield_ms_.load(std::memory_order_relaxed));
    }
    last_gfx_task_ms_.store(now, std::memory_order_release);
    // The totals describe a single gap, so they start again whether or not this one was slow.
    load_count_.store(0, std::memory_order_relaxed);
    load_ms_.store(0, std::memory_order_relaxed);
    for (auto& count : yield_counts_) {
        count.store(0, std::memory_order_relaxed);
    }
    yield_ms_.store(0, std::memory_order_relaxed);
}

void Profiler::report_slow(const char* name, double elapsed_ms, double threshold_ms) {
    if (enabled_ && elapsed_ms > threshold_ms) {
        std::fprintf(stderr, "[prof] %9.1f ms: %s took %.1f ms\n", now_ms(), name, elapsed_ms);
    }
}

// Returns false when it finds a broken chain, after printing it. Once one has been reported, or
// while no guest memory is registered, it returns true without looking, so true does not prove the
// heap sound.
bool Profiler::check_guest_heap(const char* what, std::uint32_t rom, std::uint32_t vram, std::uint32_t size) {
    std::uint8_t* rdram = current_rdram();
    if (heap_broken_reported_.load(std::memory_order_relaxed) || rdram == nullptr) {
        return true;
    }
    const auto word = [rdram](std::uint32_t address) { return read_guest_word(rdram, address); };
    for (std::uint32_t heap = 0; heap < kHeapCount; ++heap) {
        // Heap 2, for example, has its descriptor at 0x8005DC20 + 48 = 0x8005DC50 and its first
        // block's address at 0x8005DC58.
        const std::uint32_t descriptor = kHeapTable + kHeapDescriptorSize * heap;
        const std::uint32_t first = word(descriptor + kFirstBlockOffset);
        // A first pointer that is unusable or leads straight back to the descriptor leaves no
        // chain to walk, and is not reported as damage.
        if (!valid_block_pointer(first) || first == descriptor) {
            continue;
        }
        // The walk keeps the current block, its link and the block before it, so that the report
        // can name the block with the bad link and the one that led there.
        std::uint32_t previous = descriptor;
        std::uint32_t block = first;
        std::uint32_t next = word(block + kBlockNextOffset);
        bool broken = !valid_block_pointer(next);
        for (std::uint32_t blocks = 1; !broken && next != descriptor;) {
            previous = block;
            block = next;
            next = word(block + kBlockNextOffset);
            ++blocks;
            broken = blocks == kMaxChainBlocks || !valid_block_pointer(next);
        }
        if (!broken) {
            continue;
        }

        // Makes later checks return early, so the same damage is not printed again after every
        // load.
        heap_broken_reported_.store(true, std::memory_order_relaxed);
        std::fprintf(stderr,
                     "[prof] HEAP BROKEN after %s rom 0x%08X -> 0x%08X (0x%X bytes): heap %u, block %08X (size %08X "
                     "used %08X next %08X), previous block %08X. Last good check: %s\n",
                     what, rom, vram, size, heap, block, word(block), word(block + kBlockUsedOffset), next, previous,
                     last_good_heap_check_);
        // Lists the chain from its start up to the broken block. The limit matters when the chain
        // loops, as it could otherwise fill the log with thousands of lines.
        std::uint32_t listed = first;
        for (std::uint32_t i = 0; i < kMaxListedBlocks && valid_block_pointer(listed) && listed != descriptor; ++i) {
            const std::uint32_t listed_next = word(listed + kBlockNextOffset);
            std::fprintf(stderr, "[prof]     block %08X size %08X used %08X next %08X\n", listed, word(listed),
                         word(listed + kBlockUsedOffset), listed_next);
            if (listed == block) {
                break;
            }
            listed = listed_next;
        }
        std::fflush(stderr);
        return false;
    }
    // Checks after a graphics task (rom 0) say nothing about which load was the last good one.
    if (rom != 0) {
        std::snprintf(last_good_heap_check_, sizeof(last_good_heap_check_), "%s rom 0x%08X -> 0x%08X (0x%X bytes)",
                      what, rom, vram, size);
    }
    return true;
}

// Returns true only for the first registration while profiling is on, which is how the free
// function of this name starts the freeze watchdog just once. Later calls still replace rdram_.
bool Profiler::register_game_thread(std::uint8_t* rdram, std::uint32_t thread) {
    if (!enabled_) {
        return false;
    }
    std::lock_guard<std::mutex> lock(game_threads_mutex_);
    rdram_ = rdram;
    game_threads_.push_back(thread);
    const bool first = !first_thread_registered_;
    first_thread_registered_ = true;
    return first;
}

// The visitor runs under the lock, so the list cannot change beneath it. It must not call a method
// that takes the same lock, such as check_guest_heap, and must expect a null rdram before
// registration or after forget_rdram.
void Profiler::with_game_threads(const std::function<void(std::uint8_t*, const std::vector<std::uint32_t>&)>& visit) {
    std::lock_guard<std::mutex> lock(game_threads_mutex_);
    visit(rdram_, game_threads_);
}

// Waits for a visit in progress, since that holds the same lock. Heap checks that begin afterwards
// find null and return true, unless a thread registers again.
void Profiler::forget_rdram() {
    std::lock_guard<std::mutex> lock(game_threads_mutex_);
    rdram_ = nullptr;
}

std::uint8_t* Profiler::current_rdram() {
    std::lock_guard<std::mutex> lock(game_threads_mutex_);
    return rdram_;
}

Profiler& process_profiler() {
    // Never destroyed: game threads, the input glue and the detached watchdog may still log
    // while static destructors run at exit.
    static Profiler* const profiler = [] {
        ProfilerOptions options;
        // Only the variable's presence counts, so an empty value switches profiling on too.
        options.enabled = std::getenv("QX_PROF") != nullptr;
        return new Profiler(std::move(options));
    }();
    return *profiler;
}

namespace {
// Profiling is switched on or off once, when the program starts.
[[maybe_unused]] const bool profiling_initialised = (process_profiler(), true);
} // namespace

double prof_now_ms() {
    return process_profiler().now_ms();
}
void prof_log_event(const char* text, std::uint32_t value) {
    process_profiler().log_event(text, value);
}
void flush_prof_events(bool print) {
    process_profiler().flush_events(print);
}
void prof_load_begin() {
    process_profiler().load_begin();
}
void prof_load_end(std::uint32_t rom, std::uint32_t vram, std::uint32_t size, bool is_code) {
    process_profiler().load_end(rom, vram, size, is_code);
}
void idle_wait_timed(std::uint8_t* rdram, std::uint32_t kind) {
    process_profiler().idle_wait_timed(rdram, kind);
}
void prof_frame_check() {
    process_profiler().frame_check();
}
void prof_report_slow(const char* name, double elapsed_ms, double threshold_ms) {
    process_profiler().report_slow(name, elapsed_ms, threshold_ms);
}
bool check_guest_heap(const char* what, std::uint32_t rom, std::uint32_t vram, std::uint32_t size) {
    return process_profiler().check_guest_heap(what, rom, vram, size);
}

void register_game_thread(std::uint8_t* rdram) {
    if (process_profiler().register_game_thread(rdram, thalvix::get_current_thread())) {
        start_freeze_watchdog();
    }
}

bool is_profiling_enabled() {
    return process_profiler().enabled();
}

// Belongs before the guest memory is released, since heap checks read through the stored pointer
// until it is forgotten here.
void stop_profiling() {
    stop_freeze_watchdog();
    process_profiler().forget_rdram();
}

} // namespace glue
