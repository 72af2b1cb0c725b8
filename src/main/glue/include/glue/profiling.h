#pragma once

// A developer aid, off unless QX_PROF is set when the program starts: times the game's
// segment loads, idle waits and the gaps between graphics tasks, keeps a short log of recent
// events, checks the game's own heaps after every load and graphics task, and keeps the list
// of game threads for the freeze watchdog. Everything goes to standard error tagged "[prof]".
//
// The process has one Profiler, reached through the free functions below. Its state is
// created at static initialisation and never destroyed, so a detached thread that still logs
// while the process exits never touches a destroyed object.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

namespace glue {

struct ProfilerOptions {
    bool enabled = false;
    // Milliseconds since the profiler's start; null: the steady clock.
    std::function<double()> now_ms;
    // The idle step of idle_wait_timed; null: thalvix::yield_briefly.
    void (*yield)(std::uint8_t* rdram) = nullptr;
};

class Profiler {
public:
    static constexpr std::size_t kMaxEvents = 4096;
    static constexpr double kSlowGfxGapMs = 40.0;
    static constexpr double kSlowLoadMs = 2.0;

    struct Event {
        double ms;
        const char* text; // a string literal of the caller; stored, not copied
        std::uint32_t value;
    };

    explicit Profiler(ProfilerOptions options);

    bool enabled() const { return enabled_; }
    double now_ms() const;

    void log_event(const char* text, std::uint32_t value);
    // Prints the stored events when `print`, then forgets them.
    void flush_events(bool print);
    std::size_t event_count() const;

    // Around the game's segment loads, on the loading game thread.
    void load_begin();
    void load_end(std::uint32_t rom, std::uint32_t vram, std::uint32_t size, bool is_code);
    // The game's idle loops: one short idle step, timed.
    void idle_wait_timed(std::uint8_t* rdram, std::uint32_t kind);
    // Once per graphics task.
    void frame_check();
    void report_slow(const char* name, double elapsed_ms, double threshold_ms);
    // Walks the game's 16 heap chains; false from the one call that finds a broken chain.
    bool check_guest_heap(const char* what, std::uint32_t rom, std::uint32_t vram, std::uint32_t size);

    // Records the game thread at guest address `thread`. True for the first one, whose
    // registration starts the freeze watchdog.
    bool register_game_thread(std::uint8_t* rdram, std::uint32_t thread);

    // The time of the last graphics task; 0 before the first.
    double last_gfx_task_ms() const { return last_gfx_task_ms_.load(std::memory_order_acquire); }

    // Calls `visit` (rdram, game threads in creation order) under the game-thread mutex, so
    // no thread is registered meanwhile. rdram is null until a game thread registered.
    void with_game_threads(const std::function<void(std::uint8_t*, const std::vector<std::uint32_t>&)>& visit);
    // Forgets the RDRAM base, for when the window is about to be released.
    void forget_rdram();

    // True exactly once per profiler: the caller may write the one guest-memory file.
    bool claim_rdram_dump() { return !rdram_dumped_.exchange(true); }

private:
    std::uint8_t* current_rdram();

    const bool enabled_;
    std::function<double()> now_ms_;
    void (*yield_)(std::uint8_t* rdram);

    mutable std::mutex events_mutex_;
    std::vector<Event> events_;

    // Counters since the last graphics task. Game threads run one at a time, so these need
    // no lock; relaxed atomics keep the rare overlap (boot code and a first thread) defined.
    std::atomic<double> yield_ms_{0};
    std::array<std::atomic<std::uint32_t>, 3> yield_counts_{};
    std::atomic<std::uint32_t> load_count_{0};
    std::atomic<double> load_ms_{0};
    // Written by game threads, read by the watchdog.
    std::atomic<double> last_gfx_task_ms_{0};

    std::mutex game_threads_mutex_;
    std::vector<std::uint32_t> game_threads_;
    std::uint8_t* rdram_ = nullptr;
    bool first_thread_registered_ = false;

    std::atomic<bool> heap_broken_reported_{false};
    char last_good_heap_check_[96] = "(none)";

    std::atomic<bool> rdram_dumped_{false};
};

// The guest word at `address` (KSEG0 or physical): the aligned word at RDRAM offset
// address & 0x1FFFFFFC. Game threads run on while reports read their memory, so each word is
// read whole with a relaxed atomic load.
std::uint32_t read_guest_word(const std::uint8_t* rdram, std::uint32_t address);

// The process's profiler: enabled when QX_PROF exists in the environment at start-up,
// whatever its value.
Profiler& process_profiler();

double prof_now_ms();
void prof_log_event(const char* text, std::uint32_t value);
void flush_prof_events(bool print);
void prof_load_begin();
void prof_load_end(std::uint32_t rom, std::uint32_t vram, std::uint32_t size, bool is_code);
// The handler of the game's two idle-loop hooks (which pass kind 0).
void idle_wait_timed(std::uint8_t* rdram, std::uint32_t kind);
void prof_frame_check();
void prof_report_slow(const char* name, double elapsed_ms, double threshold_ms);
bool check_guest_heap(const char* what, std::uint32_t rom, std::uint32_t vram, std::uint32_t size);
// The game entry's thread-creation callback forwards here, on the new game thread before
// its entry runs. Starts the freeze watchdog with the first game thread.
void register_game_thread(std::uint8_t* rdram);
bool is_profiling_enabled();

// Stops the freeze watchdog and forgets the RDRAM base. Call before the RDRAM window is
// released; also runs at normal process exit. Safe without profiling and more than once.
void stop_profiling();

} // namespace glue
