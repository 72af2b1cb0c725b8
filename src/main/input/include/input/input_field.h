#pragma once

// One binding of a game input to a host key, controller button or controller axis. Stored
// by the controls settings file, so its two members are read and written as they are, even
// when their values are unknown here (such a field simply never reads as pressed).

#include <bit>
#include <cstdint>
#include <string>

namespace plixo {

enum class InputType : std::uint32_t {
    None = 0,
    Keyboard = 1,
    // 2 is never produced; a field of that type is inert.
    ControllerButton = 3,
    ControllerAxis = 4,
};

// Number of SDL game-controller buttons (A .. touchpad) and signed axis ids (+-1 .. +-6).
inline constexpr int kControllerButtonCount = 21;
inline constexpr int kControllerAxisIdLimit = 6;
// SDL's scancode space; a keyboard binding outside it can never be pressed.
inline constexpr int kScancodeCount = 512;

struct InputField {
    InputType input_type = InputType::None;
    // Keyboard: the SDL scancode. ControllerButton: the SDL game-controller button 0..20.
    // ControllerAxis: the SDL game-controller axis index plus one, negated for the negative
    // direction (SDL reports stick y positive downwards, so +2 is the left stick pushed down).
    std::int32_t input_id = 0;

    friend constexpr bool operator==(const InputField&, const InputField&) = default;

    // The all-zero field means "no binding".
    constexpr bool is_empty() const { return input_type == InputType::None && input_id == 0; }

    // True for the empty field and for fields whose type is known and whose id lies in that
    // type's range; anything else (type 2, axis id 0 or INT_MIN, a button of 99) is inert.
    constexpr bool is_valid() const {
        switch (input_type) {
        case InputType::None:
            return input_id == 0;
        case InputType::Keyboard:
            return input_id >= 0 && input_id < kScancodeCount;
        case InputType::ControllerButton:
            return input_id >= 0 && input_id < kControllerButtonCount;
        case InputType::ControllerAxis:
            return input_id != 0 && input_id >= -kControllerAxisIdLimit && input_id <= kControllerAxisIdLimit;
        }
        return false;
    }

    // The text the controls menu shows for this binding (key caps and controller glyphs).
    std::string to_string() const;

    // Read from the snapshot the last poll_inputs took; safe on any thread.
    bool is_pressed() const;
    // 0..1: 1 for a pressed key or button, the deflection for an axis.
    float analog_value() const;

    // The 64-bit image used where a field is stored atomically (type low, id high).
    constexpr std::uint64_t to_bits() const { return std::bit_cast<std::uint64_t>(*this); }
    static constexpr InputField from_bits(std::uint64_t bits) { return std::bit_cast<InputField>(bits); }
};
static_assert(sizeof(InputField) == 8, "InputField is stored as one 64-bit word");

} // namespace plixo
