/*
 * Holds, for each game input, its two names, its default bindings and the live bindings of the
 * keyboard and the controller. The input index ties these together: the name list, both default
 * lists and both live tables are indexed by it, so their order must agree. Name lookups turn a
 * word into an index and back, and the binding calls then use that index to load or store one
 * slot. Defaults are only handed out for a caller to store; the live tables start as zero words
 * and change through set_input_binding alone.
 */
#include "input/bindings.h"

#include <SDL_gamecontroller.h>
#include <SDL_scancode.h>

#include <array>
#include <atomic>
#include <stdexcept>
#include <vector>

namespace plixo {
namespace {

struct InputNames {
    const char* enum_name;
    const char* display_name;
};

// The position of a row is the input's index, so a row inserted or moved here needs the same
// change in both default lists. A row too few would still compile and leave null names, from which
// NameLists cannot build strings.
constexpr std::array<InputNames, kNumInputs> kInputNames{{
    {"A", "A Button"},
    {"B", "B Button"},
    {"Z", "Z Trigger"},
    {"START", "Start (Pause)"},
    {"L", "L Button"},
    {"R", "R Button"},
    {"C_UP", "C Up"},
    {"C_LEFT", "C Left"},
    {"C_DOWN", "C Down"},
    {"C_RIGHT", "C Right"},
    {"DPAD_UP", "D-Pad Up"},
    {"DPAD_RIGHT", "D-Pad Right"},
    {"DPAD_DOWN", "D-Pad Down"},
    {"DPAD_LEFT", "D-Pad Left"},
    {"Y_AXIS_POS", "Stick Up"},
    {"Y_AXIS_NEG", "Stick Down"},
    {"X_AXIS_NEG", "Stick Left"},
    {"X_AXIS_POS", "Stick Right"},
    {"TOGGLE_MENU", "Toggle Menu"},
    {"ACCEPT_MENU", "Accept (Menu)"},
    {"APPLY_MENU", "Apply (Menu)"},
}};

// Built once and read-only afterwards, so references to the strings stay valid for the run.
struct NameLists {
    std::vector<std::string> display;
    std::vector<std::string> enums;
    NameLists() {
        for (const InputNames& names : kInputNames) {
            display.emplace_back(names.display_name);
            enums.emplace_back(names.enum_name);
        }
    }
};

// The function-local static is initialised exactly once, on the first call, even when several
// threads make that call together.
const NameLists& name_lists() {
    static const NameLists lists;
    return lists;
}

// Accepts 0 to kNumInputs - 1. It must run before the casts to std::size_t, which would turn -1
// into a huge array index.
void check_input(int input) {
    if (input < 0 || input >= kNumInputs) {
        throw std::out_of_range("game input index " + std::to_string(input) + " is out of range");
    }
}

constexpr InputField key(SDL_Scancode scancode) {
    return {InputType::Keyboard, static_cast<std::int32_t>(scancode)};
}
constexpr InputField button(SDL_GameControllerButton b) {
    return {InputType::ControllerButton, static_cast<std::int32_t>(b)};
}
// The id is the SDL axis number plus one, negated for the negative direction; without the added
// one, axis 0 could not carry a sign. SDL's left X axis is 0, so right is 1 and left is -1; left Y
// is 1 and grows downward, so up is -2 and down is 2.
constexpr InputField axis(std::int32_t signed_id) {
    return {InputType::ControllerAxis, signed_id};
}

// The array has a fixed size to stay constexpr; only the first `count` fields are meant.
struct DefaultList {
    std::array<InputField, 2> fields;
    std::size_t count;
};
constexpr DefaultList one(InputField f) {
    return {{f, InputField{}}, 1};
}
constexpr DefaultList two(InputField first, InputField second) {
    return {{first, second}, 2};
}

// One field may serve several inputs: Return is both START and ACCEPT_MENU.
constexpr std::array<DefaultList, kNumInputs> kKeyboardDefaults{{
    one(key(SDL_SCANCODE_SPACE)),  one(key(SDL_SCANCODE_LSHIFT)), one(key(SDL_SCANCODE_Q)),
    one(key(SDL_SCANCODE_RETURN)), one(key(SDL_SCANCODE_E)),      one(key(SDL_SCANCODE_R)),
    one(key(SDL_SCANCODE_UP)),     one(key(SDL_SCANCODE_LEFT)),   one(key(SDL_SCANCODE_DOWN)),
    one(key(SDL_SCANCODE_RIGHT)),  one(key(SDL_SCANCODE_I)),      one(key(SDL_SCANCODE_L)),
    one(key(SDL_SCANCODE_K)),      one(key(SDL_SCANCODE_J)),      one(key(SDL_SCANCODE_W)),
    one(key(SDL_SCANCODE_S)),      one(key(SDL_SCANCODE_A)),      one(key(SDL_SCANCODE_D)),
    one(key(SDL_SCANCODE_ESCAPE)), one(key(SDL_SCANCODE_RETURN)), one(key(SDL_SCANCODE_F)),
}};

constexpr std::array<DefaultList, kNumInputs> kControllerDefaults{{
    one(button(SDL_CONTROLLER_BUTTON_A)),
    one(button(SDL_CONTROLLER_BUTTON_X)),
    one(axis(SDL_CONTROLLER_AXIS_TRIGGERLEFT + 1)),
    one(button(SDL_CONTROLLER_BUTTON_START)),
    one(button(SDL_CONTROLLER_BUTTON_LEFTSHOULDER)),
    one(axis(SDL_CONTROLLER_AXIS_TRIGGERRIGHT + 1)),
    two(axis(-(SDL_CONTROLLER_AXIS_RIGHTY + 1)), button(SDL_CONTROLLER_BUTTON_RIGHTSTICK)),
    two(axis(-(SDL_CONTROLLER_AXIS_RIGHTX + 1)), button(SDL_CONTROLLER_BUTTON_Y)),
    two(axis(SDL_CONTROLLER_AXIS_RIGHTY + 1), button(SDL_CONTROLLER_BUTTON_RIGHTSHOULDER)),
    two(axis(SDL_CONTROLLER_AXIS_RIGHTX + 1), button(SDL_CONTROLLER_BUTTON_B)),
    one(button(SDL_CONTROLLER_BUTTON_DPAD_UP)),
    one(button(SDL_CONTROLLER_BUTTON_DPAD_RIGHT)),
    one(button(SDL_CONTROLLER_BUTTON_DPAD_DOWN)),
    one(button(SDL_CONTROLLER_BUTTON_DPAD_LEFT)),
    one(axis(-(SDL_CONTROLLER_AXIS_LEFTY + 1))),
    one(axis(SDL_CONTROLLER_AXIS_LEFTY + 1)),
    one(axis(-(SDL_CONTROLLER_AXIS_LEFTX + 1))),
    one(axis(SDL_CONTROLLER_AXIS_LEFTX + 1)),
    one(button(SDL_CONTROLLER_BUTTON_BACK)),
    one(button(SDL_CONTROLLER_BUTTON_A)),
    two(button(SDL_CONTROLLER_BUTTON_X), button(SDL_CONTROLLER_BUTTON_START)),
}};

// Game threads read bindings while the menus rewrite them on the main thread, so every slot
// is one atomic word holding the field's 64-bit image.
using DeviceTable = std::array<std::array<std::atomic<std::uint64_t>, kBindingSlots>, kNumInputs>;
// A reader gets a slot's old or new field whole, never a mix, but two slots rewritten in turn can
// be seen half changed.
DeviceTable controller_table{};
DeviceTable keyboard_table{};

DeviceTable& table_of(InputDevice device) {
    return device == InputDevice::Controller ? controller_table : keyboard_table;
}

} // namespace

int get_num_inputs() {
    return kNumInputs;
}

const std::string& get_input_name(int input) {
    check_input(input);
    return name_lists().display[static_cast<std::size_t>(input)];
}

const std::string& get_input_enum_name(int input) {
    check_input(input);
    return name_lists().enums[static_cast<std::size_t>(input)];
}

// Compares exactly, case included. An unknown name gives kNumInputs, which callers must test for,
// since check_input throws on it.
int get_input_from_enum_name(std::string_view name) {
    const auto& enums = name_lists().enums;
    for (std::size_t i = 0; i < enums.size(); ++i) {
        if (enums[i] == name) {
            return static_cast<int>(i);
        }
    }
    return kNumInputs;
}

InputField get_input_binding(int input, std::size_t slot, InputDevice device) {
    check_input(input);
    // Unlike a bad input index, which throws, a slot past the end reads as an empty field, and
    // writing to one does nothing.
    if (slot >= kBindingSlots) {
        return {};
    }
    return InputField::from_bits(
        table_of(device)[static_cast<std::size_t>(input)][slot].load(std::memory_order_acquire));
}

void set_input_binding(int input, std::size_t slot, InputDevice device, InputField value) {
    check_input(input);
    if (slot >= kBindingSlots) {
        return;
    }
    table_of(device)[static_cast<std::size_t>(input)][slot].store(value.to_bits(), std::memory_order_release);
}

std::span<const InputField> get_default_bindings(GameInput input, InputDevice device) {
    const int index = static_cast<int>(input);
    check_input(index);
    const auto& lists = device == InputDevice::Controller ? kControllerDefaults : kKeyboardDefaults;
    // Must stay a reference: the span points into the static list and so remains valid for the
    // whole run, while a local copy would leave it dangling.
    const DefaultList& list = lists[static_cast<std::size_t>(index)];
    return {list.fields.data(), list.count};
}

} // namespace plixo
