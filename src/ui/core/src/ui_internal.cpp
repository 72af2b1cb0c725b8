/*
 * Counts per thread how deep ui_mutex is held and keeps error boxes back until that count is 0. A
 * report is printed at once and queued in the thread's own list, which leave_ui_lock shows after
 * its last unlock.
 */
#include "ui_internal.h"

#include "platform/thread_exit.h"
#include "plixoui/error_message.h"

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace plixoui::detail {
namespace {

thread_local int ui_lock_depth = 0;

// The boxes this thread owes; each thread shows its own.
struct DeferredBoxes {
    std::vector<std::string> texts;
};

std::vector<std::string>& deferred_boxes() {
    return platform::thread_object<DeferredBoxes>().texts;
}

void show_deferred_boxes() {
    // The list is emptied first, so an error queued while a box is open cannot grow the vector
    // being looped over.
    std::vector<std::string> boxes = std::exchange(deferred_boxes(), {});
    for (const std::string& text : boxes) {
        show_error_box(text.c_str());
    }
}

} // namespace

void enter_ui_lock() {
    ui_mutex.lock();
    ++ui_lock_depth;
}

void leave_ui_lock() {
    --ui_lock_depth;
    note_ui_change();
    ui_mutex.unlock();
    if (ui_lock_depth == 0 && !deferred_boxes().empty()) {
        show_deferred_boxes();
    }
}

void report_error_outside_ui_lock(const char* text) {
    std::printf("[ERROR] %s\n", text);
    std::fflush(stdout);
    deferred_boxes().emplace_back(text);
    if (ui_lock_depth == 0) {
        show_deferred_boxes();
    }
}

} // namespace plixoui::detail
