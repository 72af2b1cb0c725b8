/*
 * Holds the shared input state and the packed keyboard that lives inside it. KeyboardBits keeps
 * one bit per scancode in atomic 64-bit words, so it can be stored, copied and queried without a
 * lock; poll_inputs copies the published instance into the snapshot that key queries use. The
 * state is a single object created on first use, and reset_input_state returns it to a starting
 * condition without replacing it.
 */
#include "input_state.h"

#include "input/bindings.h"

#include <algorithm>

namespace plixo::detail {

void KeyboardBits::store(const std::uint8_t* state, int count, std::uint32_t mods) {
    // Limits how far state is read as well as which scancodes is_down accepts later. A negative
    // count becomes 0, which leaves no key down.
    count = std::clamp(count, 0, kScancodeCount);
    for (std::size_t word = 0; word < keys.size(); ++word) {
        std::uint64_t bits = 0;
        for (int bit = 0; bit < 64; ++bit) {
            const int scancode = static_cast<int>(word) * 64 + bit;
            // Word 1, bit 5 stands for scancode 69. Testing the count first avoids reading past
            // the caller's array, and positions beyond it are written as 0, which clears bits from
            // an earlier store.
            if (scancode < count && state[scancode] != 0) {
                bits |= std::uint64_t{1} << bit;
            }
        }
        keys[word].store(bits, std::memory_order_relaxed);
    }
    modifiers.store(mods, std::memory_order_relaxed);
    // Written last with release order, so a reader that acquires this count also sees the words
    // and modifiers stored before it.
    num_keys.store(count, std::memory_order_release);
}

void KeyboardBits::copy_from(const KeyboardBits& other) {
    // Loaded first with acquire order, to pair with the release in store; the copy then publishes
    // its own count last in the same way.
    const int count = other.num_keys.load(std::memory_order_acquire);
    for (std::size_t word = 0; word < keys.size(); ++word) {
        keys[word].store(other.keys[word].load(std::memory_order_relaxed), std::memory_order_relaxed);
    }
    modifiers.store(other.modifiers.load(std::memory_order_relaxed), std::memory_order_relaxed);
    num_keys.store(count, std::memory_order_release);
}

bool KeyboardBits::is_down(int scancode) const {
    // A count of 0 rejects each scancode, so a cleared or not yet filled keyboard reads as having
    // no key down.
    if (scancode < 0 || scancode >= num_keys.load(std::memory_order_acquire)) {
        return false;
    }
    const auto index = static_cast<std::size_t>(scancode);
    return (keys[index / 64].load(std::memory_order_relaxed) >> (index % 64)) & 1;
}

void KeyboardBits::clear() {
    for (auto& word : keys) {
        word.store(0, std::memory_order_relaxed);
    }
    modifiers.store(0, std::memory_order_relaxed);
    num_keys.store(0, std::memory_order_release);
}

InputState& state() {
    // Never destroyed: the rumble worker and late SDL callbacks may still reach it while
    // static destructors run.
    static InputState* const instance = new InputState;
    return *instance;
}

void reset_input_state() {
    reset_rumble();
    InputState& s = state();
    {
        std::lock_guard lock(s.controllers.lock);
        for (auto& [id, controller] : s.controllers.states) {
            // Handles are closed through states alone, because open merely repeats the same
            // pointers. Both containers are emptied under the same lock, so a query that takes it
            // next finds no closed handle.
            if (controller.controller != nullptr) {
                SDL_GameControllerClose(controller.controller);
            }
        }
        s.controllers.states.clear();
        s.controllers.open.clear();
    }
    {
        std::lock_guard lock(s.motion.lock);
        s.motion.gyro_x = s.motion.gyro_y = s.motion.mouse_x = s.motion.mouse_y = 0;
    }
    s.published_keyboard.clear();
    s.keyboard_snapshot.clear();
    s.keyboard_taken = false;
    s.gyro_snapshot_x = s.gyro_snapshot_y = s.mouse_snapshot_x = s.mouse_snapshot_y = 0;
    s.right_stick_suppressed = false;
    s.scan_state = kScanNone;
    s.scanned_input = 0;
    s.cursor_allowed = true;
    for (std::atomic<std::uint64_t>& word : s.keys_held_by_scan) {
        word = 0;
    }
    s.wheel_sum = 0;
    s.dropped_files.clear();
    s.installing_drop = false;
    s.drop_target_started = false;
    s.drop_target.reset();
    s.drop_files_timeout = platform::DropTarget::kFilesTimeout;
    s.exit_requested = false;
    s.mod_menu_refreshed = false;
    for (int input = 0; input < kNumInputs; ++input) {
        for (std::size_t slot = 0; slot < kBindingSlots; ++slot) {
            // Bindings end up empty, not at their defaults. Code that needs the defaults has to
            // call reset_all_bindings_to_defaults afterwards.
            set_input_binding(input, slot, InputDevice::Controller, {});
            set_input_binding(input, slot, InputDevice::Keyboard, {});
        }
    }
    reset_input_script();
}

} // namespace plixo::detail
