/*
 * Checks the binding table, the shipped defaults and the text shown for bindings. An input is an
 * index from 0 to 20, and a binding is an InputField of type and id, stored per input, device and
 * slot. The sign of an axis id is its direction and its size is the axis number plus one, so -3 is
 * axis 2 in the negative direction and 0 is no axis. Tests that store bindings use the Bindings
 * fixture, because the table is shared by the whole process.
 */
#include "input/bindings.h"
#include "input/input_glyphs.h"
#include "input_state.h"

#include <gtest/gtest.h>

#include <climits>
#include <stdexcept>
#include <string>

using namespace plixo;

namespace {

class Bindings : public ::testing::Test {
protected:
    // Runs after each test of the fixture, so that bindings stored by one test do not reach the
    // next, which may expect an empty table.
    void TearDown() override { detail::reset_input_state(); }
};

TEST(InputNames, EnumAndDisplayNamesFollowGameInputOrder) {
    EXPECT_EQ(get_num_inputs(), 21);
    EXPECT_EQ(get_input_enum_name(0), "A");
    EXPECT_EQ(get_input_name(3), "Start (Pause)");
    EXPECT_EQ(get_input_enum_name(14), "Y_AXIS_POS");
    EXPECT_EQ(get_input_name(15), "Stick Down");
    EXPECT_EQ(get_input_name(20), "Apply (Menu)");
    for (int i = 0; i < get_num_inputs(); ++i) {
        // Going from index to name and back also proves the names distinct: if two inputs shared a
        // name, the lookup would return the wrong index for at least one of them.
        EXPECT_EQ(get_input_from_enum_name(get_input_enum_name(i)), i);
    }
}

TEST(InputNames, LookupIsExactAndCaseSensitive) {
    // 21 is the number of inputs, one past the last index, and stands for "not found". Passing it
    // on unchecked to the name or binding functions makes them throw.
    EXPECT_EQ(get_input_from_enum_name("a"), 21);
    EXPECT_EQ(get_input_from_enum_name("APPLY_MENU"), 20);
    EXPECT_EQ(get_input_from_enum_name(""), 21);
    EXPECT_EQ(get_input_from_enum_name("APPLY_MENU "), 21);
}

TEST(InputNames, IndicesOutsideTheTableThrowOnBothSides) {
    // -1 and 21 are the nearest indices outside the table on either side; the two extremes would
    // expose a check that does arithmetic on the index before comparing it.
    for (int bad : {-1, 21, INT_MIN, INT_MAX}) {
        EXPECT_THROW(get_input_name(bad), std::out_of_range) << bad;
        EXPECT_THROW(get_input_enum_name(bad), std::out_of_range) << bad;
        EXPECT_THROW(get_input_binding(bad, 0, InputDevice::Keyboard), std::out_of_range) << bad;
        EXPECT_THROW(set_input_binding(bad, 0, InputDevice::Controller, {}), std::out_of_range) << bad;
    }
}

TEST_F(Bindings, TableStartsEmptyAndKeepsDevicesAndSlotsApart) {
    EXPECT_TRUE(get_input_binding(5, 0, InputDevice::Keyboard).is_empty());
    set_input_binding(5, 0, InputDevice::Keyboard, {InputType::Keyboard, 21});
    // Uses the same input as the line above but differs in both device and slot, so the two empty
    // reads below would fail if either part of the key were ignored.
    set_input_binding(5, 1, InputDevice::Controller, {InputType::ControllerAxis, -3});
    EXPECT_EQ(get_input_binding(5, 0, InputDevice::Keyboard), (InputField{InputType::Keyboard, 21}));
    EXPECT_TRUE(get_input_binding(5, 1, InputDevice::Keyboard).is_empty());
    EXPECT_TRUE(get_input_binding(5, 0, InputDevice::Controller).is_empty());
    EXPECT_EQ(get_input_binding(5, 1, InputDevice::Controller), (InputField{InputType::ControllerAxis, -3}));
    // Any device value other than Controller selects the keyboard set.
    EXPECT_EQ(get_input_binding(5, 0, static_cast<InputDevice>(7)), (InputField{InputType::Keyboard, 21}));
}

TEST_F(Bindings, SlotsPastTheSecondAreAnInertSpare) {
    set_input_binding(5, 0, InputDevice::Keyboard, {InputType::Keyboard, 21});
    // Slot 2 is past the two real slots. The write is dropped without an error, and the checks
    // below show that it neither reads back nor spills into slot 0 or 1.
    set_input_binding(5, 2, InputDevice::Keyboard, {InputType::Keyboard, 4});
    EXPECT_TRUE(get_input_binding(5, 2, InputDevice::Keyboard).is_empty());
    EXPECT_EQ(get_input_binding(5, 0, InputDevice::Keyboard), (InputField{InputType::Keyboard, 21}));
    EXPECT_TRUE(get_input_binding(5, 1, InputDevice::Keyboard).is_empty());
}

struct DefaultCase {
    GameInput input;
    InputDevice device;
    // Defaults in slot order; an input may have one or two of them.
    std::vector<InputField> expected;
};

TEST(DefaultBindings, MatchTheShippedTable) {
    const InputField none{};
    (void)none;
    auto key = [](int scancode) { return InputField{InputType::Keyboard, scancode}; };
    auto button = [](int b) { return InputField{InputType::ControllerButton, b}; };
    auto axis = [](int id) { return InputField{InputType::ControllerAxis, id}; };
    // The lambdas build the fields, so axis(-4) is axis 3 in the negative direction. The
    // controller's C inputs pair a stick direction with a button, while most other rows have a
    // single entry.
    const DefaultCase cases[] = {
        {GameInput::A, InputDevice::Keyboard, {key(44)}},
        {GameInput::B, InputDevice::Keyboard, {key(225)}},
        {GameInput::START, InputDevice::Keyboard, {key(40)}},
        {GameInput::C_RIGHT, InputDevice::Keyboard, {key(79)}},
        {GameInput::Y_AXIS_POS, InputDevice::Keyboard, {key(26)}},
        {GameInput::X_AXIS_NEG, InputDevice::Keyboard, {key(4)}},
        {GameInput::TOGGLE_MENU, InputDevice::Keyboard, {key(41)}},
        {GameInput::APPLY_MENU, InputDevice::Keyboard, {key(9)}},
        {GameInput::A, InputDevice::Controller, {button(0)}},
        {GameInput::B, InputDevice::Controller, {button(2)}},
        {GameInput::Z, InputDevice::Controller, {axis(5)}},
        {GameInput::R, InputDevice::Controller, {axis(6)}},
        {GameInput::C_UP, InputDevice::Controller, {axis(-4), button(8)}},
        {GameInput::C_LEFT, InputDevice::Controller, {axis(-3), button(3)}},
        {GameInput::C_DOWN, InputDevice::Controller, {axis(4), button(10)}},
        {GameInput::C_RIGHT, InputDevice::Controller, {axis(3), button(1)}},
        {GameInput::DPAD_RIGHT, InputDevice::Controller, {button(14)}},
        {GameInput::DPAD_LEFT, InputDevice::Controller, {button(13)}},
        {GameInput::Y_AXIS_POS, InputDevice::Controller, {axis(-2)}},
        {GameInput::Y_AXIS_NEG, InputDevice::Controller, {axis(2)}},
        {GameInput::X_AXIS_NEG, InputDevice::Controller, {axis(-1)}},
        {GameInput::TOGGLE_MENU, InputDevice::Controller, {button(4)}},
        {GameInput::APPLY_MENU, InputDevice::Controller, {button(2), button(6)}},
    };
    for (const DefaultCase& c : cases) {
        const auto defaults = get_default_bindings(c.input, c.device);
        // Copying into a vector gives both sides the same type. The comparison covers order as
        // well as content, so C_UP must list axis(-4) before button(8).
        EXPECT_EQ(std::vector<InputField>(defaults.begin(), defaults.end()), c.expected)
            << get_input_enum_name(static_cast<int>(c.input)) << " device " << static_cast<int>(c.device);
    }
    // Every keyboard default is a single key.
    for (int i = 0; i < kNumInputs; ++i) {
        EXPECT_EQ(get_default_bindings(static_cast<GameInput>(i), InputDevice::Keyboard).size(), 1u) << i;
    }
}

TEST(InputGlyphs, KeysButtonsAndAxes) {
    // Covers the ends of the key runs: 4 to 29 give the full-width letters A to Z, 30 to 39 the
    // digits with 0 last, and 58 to 69 the circled numbers 1 to 12. Ids without a glyph fall back
    // to text: the plain number for keys, "Button n" for buttons, and for axes the size minus one
    // followed by the sign, so 8 gives "Axis 7+". INT_MIN must give 2147483647, which negating it
    // as a 32-bit int first would not, since that overflows.
    const struct {
        std::string actual;
        std::string expected;
    } cases[] = {
        {keyboard_key_to_string(4), "\uFF21"},
        {keyboard_key_to_string(29), "\uFF3A"},
        {keyboard_key_to_string(30), "\uFF11"},
        {keyboard_key_to_string(39), "\uFF10"},
        {keyboard_key_to_string(58), "\u2460"},
        {keyboard_key_to_string(69), "\u246B"},
        {keyboard_key_to_string(44), "\u243A"},
        {keyboard_key_to_string(83), "\u2433"},
        {keyboard_key_to_string(82), "\u23F6"},
        {keyboard_key_to_string(225), "L\u2429"},
        {keyboard_key_to_string(229), "R\u2429"},
        {keyboard_key_to_string(52), "52"},
        {keyboard_key_to_string(-1), "-1"},
        {controller_button_to_string(0), "\u21A7"},
        {controller_button_to_string(14), "\u21A0"},
        {controller_button_to_string(20), "\u21E7"},
        {controller_button_to_string(15), "Button 15"},
        {controller_button_to_string(-2), "Button -2"},
        {controller_button_to_string(21), "Button 21"},
        {controller_axis_to_string(-2), "\u21BE"},
        {controller_axis_to_string(1), "\u21C0"},
        {controller_axis_to_string(6), "\u2197"},
        {controller_axis_to_string(-6), "\u21DD"},
        {controller_axis_to_string(0), "Axis -1-"},
        {controller_axis_to_string(8), "Axis 7+"},
        {controller_axis_to_string(-8), "Axis 7-"},
        {controller_axis_to_string(INT_MIN), "Axis 2147483647-"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.actual, c.expected);
    }
}

TEST(InputGlyphs, KeyMapHoldsSeventyKeys) {
    int glyphs = 0;
    for (int scancode = 0; scancode < kScancodeCount; ++scancode) {
        // A key without a glyph comes back as its own number, so a differing text means the map
        // has an entry. The total catches keys lost or added that the samples above do not name.
        if (keyboard_key_to_string(scancode) != std::to_string(scancode)) {
            ++glyphs;
        }
    }
    EXPECT_EQ(glyphs, 70);
}

TEST(InputFieldText, EachTypeUsesItsOwnTable) {
    EXPECT_EQ((InputField{InputType::None, 0}).to_string(), "");
    EXPECT_EQ((InputField{InputType::Keyboard, 4}).to_string(), "\uFF21");
    EXPECT_EQ((InputField{InputType::ControllerButton, 15}).to_string(), "Button 15");
    EXPECT_EQ((InputField{InputType::ControllerAxis, -3}).to_string(), "\u21BD");
    // Types 2 and 7 have no table, so the text is the raw type and id joined by a comma.
    EXPECT_EQ((InputField{static_cast<InputType>(2), 5}).to_string(), "2,5");
    EXPECT_EQ((InputField{static_cast<InputType>(7), -1}).to_string(), "7,-1");
}

TEST(InputFieldValidity, ImpossibleIdsFromFilesAreInvalid) {
    // Pins the limits of each type: keys run from 0 to 511, buttons from 0 to 20, and axes from 1
    // to 6 in either direction, with 0 refused because it has no direction. None is valid only
    // with id 0. INT_MIN has no positive counterpart in 32 bits, so a range check that negates the
    // id first would go wrong on it.
    const struct {
        InputField field;
        bool valid;
    } cases[] = {
        {{InputType::None, 0}, true},
        {{InputType::None, 3}, false},
        {{InputType::Keyboard, 0}, true},
        {{InputType::Keyboard, 511}, true},
        {{InputType::Keyboard, 512}, false},
        {{InputType::Keyboard, -1}, false},
        {{InputType::ControllerButton, 20}, true},
        {{InputType::ControllerButton, 21}, false},
        {{InputType::ControllerButton, -1}, false},
        {{InputType::ControllerAxis, -6}, true},
        {{InputType::ControllerAxis, 6}, true},
        {{InputType::ControllerAxis, 0}, false},
        {{InputType::ControllerAxis, 7}, false},
        {{InputType::ControllerAxis, INT_MIN}, false},
        {{static_cast<InputType>(2), 5}, false},
        {{static_cast<InputType>(7), 1}, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.field.is_valid(), c.valid)
            << static_cast<std::uint32_t>(c.field.input_type) << "," << c.field.input_id;
    }
}

TEST(InputFieldBits, RoundTripThroughTheStoredWord) {
    // INT_MIN has just the sign bit set, so a packing that sign-extended the id could overwrite
    // the type beside it.
    const InputField field{InputType::ControllerAxis, INT_MIN};
    EXPECT_EQ(InputField::from_bits(field.to_bits()), field);
    // An empty field packs to 0, so a zeroed word and an unbound slot are the same thing.
    EXPECT_EQ(InputField{}.to_bits(), 0u);
}

} // namespace
