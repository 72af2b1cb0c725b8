#include "glue/modal_box.h"

#include <SDL_timer.h>

#include <atomic>
#include <cstdint>
#include <thread>

#include "glue/main_thread_tasks.h"
#include "input/sdl_events.h"
#include "thalvix/error.h"

namespace glue {
namespace {

std::atomic<int> open_boxes{0};
// Those of them on a thread the program's end waits for.
std::atomic<int> boxes_holding_end{0};
std::atomic<std::uint64_t> closed_boxes{0};
// SDL's clock (milliseconds, the clock SDL stamps events with) when a box last closed, or when the
// main thread last took in what had reached the window by then. Input SDL stamped up to this
// arrived while a box was open.
std::atomic<Uint64> input_cutoff{0};
// Main thread only: how many boxes had closed when it last took events in.
std::uint64_t closes_taken_in = 0;

// Everything SDL stamped so far arrived while a box was open; the clock then moves on before
// anything else is stamped, so that input that comes later is never taken for it.
void cut_input_off_now() {
    const Uint64 now = SDL_GetTicks64();
    input_cutoff.store(now);
    while (SDL_GetTicks64() == now) {
        std::this_thread::yield();
    }
}

// On the main thread: what reached the window since it last took events in, taken in now: SDL's
// events, and the drops its drop target hears of.
void take_in_pending_input() {
    SDL_PumpEvents();
    plixo::take_in_drops();
    cut_input_off_now();
}

} // namespace

ModalBoxScope::ModalBoxScope() : holds_end_(!thalvix::on_background_error_thread()) {
    open_boxes.fetch_add(1);
    if (holds_end_) {
        boxes_holding_end.fetch_add(1);
    }
}

ModalBoxScope::~ModalBoxScope() {
    if (is_main_thread()) {
        // What the player did while this thread showed the box is still with the system.
        take_in_pending_input();
        closes_taken_in = closed_boxes.load() + 1;
    } else {
        cut_input_off_now();
    }
    closed_boxes.fetch_add(1);
    if (holds_end_) {
        boxes_holding_end.fetch_sub(1);
    }
    open_boxes.fetch_sub(1);
}

bool modal_box_open() {
    return open_boxes.load() > 0;
}

bool modal_box_holds_end() {
    return boxes_holding_end.load() > 0;
}

bool arrived_during_modal_box(const SDL_Event& event) {
    // On the main thread, what reached the window while a box held it counts as such even when
    // SDL takes it in only now.
    take_in_input_after_modal_boxes();
    if (modal_box_open()) {
        return true;
    }
    // SDL stamps every event it takes in with its clock, which reads 0 only in its first
    // millisecond, before any box can have closed.
    if (closed_boxes.load() == 0 || event.common.timestamp == 0) {
        return false;
    }
    const Uint64 cutoff = input_cutoff.load();
    const Uint64 now = SDL_GetTicks64();
    // A cutoff ahead of the clock is from before SDL last started again.
    if (cutoff > now) {
        return false;
    }
    // The stamp holds the low 32 bits of the clock; the event is moments old.
    const Uint64 stamped = now - static_cast<Uint32>(static_cast<Uint32>(now) - event.common.timestamp);
    return stamped <= cutoff;
}

void take_in_input_after_modal_boxes() {
    if (!is_main_thread()) {
        return;
    }
    const std::uint64_t closed = closed_boxes.load();
    if (closed == closes_taken_in) {
        return;
    }
    closes_taken_in = closed;
    take_in_pending_input();
}

} // namespace glue
