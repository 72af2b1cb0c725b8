/*
 * Checks how controller and keyboard bindings are saved, loaded and reset. Tests first put the
 * shared binding table in a known state, often by filling it with a marker, then run one operation
 * and see which slots changed. Expected values come from the default table or from text built by
 * hand, so a mistake in the JSON code does not repeat itself in the expectation. The recurring
 * question is what happens to slot 1, which is treated differently when a whole device is missing
 * than when one input is.
 */
#include "input/controls_settings.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "settings_fixture.h"

namespace settings_test {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using json = nlohmann::json;
using plixo::GameInput;
using plixo::InputDevice;
using plixo::InputField;
using plixo::InputType;

using ControlsSettingsTest = SettingsTest;

InputField binding(GameInput input, std::size_t slot, InputDevice device) {
    return plixo::get_input_binding(static_cast<int>(input), slot, device);
}

// Gives what a full reset leaves in a slot. C_RIGHT has one keyboard default, so slot 0 gets that
// key and slot 1, being past the end of the list, an empty field.
InputField default_or_empty(GameInput input, std::size_t slot, InputDevice device) {
    const auto defaults = plixo::get_default_bindings(input, device);
    return slot < defaults.size() ? defaults[slot] : InputField{};
}

// Shows that a slot was left alone. It has to differ from the defaults and from the bindings the
// tests store, or an overwritten slot would look untouched.
constexpr InputField kMarker{InputType::Keyboard, 77};

void fill_with_marker(InputDevice device) {
    for (int i = 0; i < plixo::kNumInputs; ++i) {
        plixo::set_input_binding(i, 0, device, kMarker);
        plixo::set_input_binding(i, 1, device, kMarker);
    }
}

// The file a save writes, built independently of the JSON library's printer: devices and
// inputs in byte order of their names, four spaces per level, no final line break.
std::string expected_controls_file() {
    // Z has to stay last, since the closing bracket without a comma further down is chosen by that
    // name. A new input must be added here by hand in its sorted place.
    const char* order[] = {"A",     "ACCEPT_MENU", "APPLY_MENU", "B",          "C_DOWN",     "C_LEFT",     "C_RIGHT",
                           "C_UP",  "DPAD_DOWN",   "DPAD_LEFT",  "DPAD_RIGHT", "DPAD_UP",    "L",          "R",
                           "START", "TOGGLE_MENU", "X_AXIS_NEG", "X_AXIS_POS", "Y_AXIS_NEG", "Y_AXIS_POS", "Z"};
    std::string out = "{\n";
    const std::pair<const char*, InputDevice> devices[] = {{"controller", InputDevice::Controller},
                                                           {"keyboard", InputDevice::Keyboard}};
    for (const auto& [device_name, device] : devices) {
        out += std::string("    \"") + device_name + "\": {\n";
        for (const char* name : order) {
            const auto input = static_cast<GameInput>(plixo::get_input_from_enum_name(name));
            out += std::string("        \"") + name + "\": [\n";
            for (std::size_t slot = 0; slot < 2; ++slot) {
                // Reads the live table, so the result describes the bindings at the moment of the
                // call, not those at the time of the save.
                const InputField field = binding(input, slot, device);
                out += "            {\n";
                out += "                \"input_id\": " + std::to_string(field.input_id) + ",\n";
                out +=
                    "                \"input_type\": " + std::to_string(static_cast<std::uint32_t>(field.input_type)) +
                    "\n";
                out += slot == 0 ? "            },\n" : "            }\n";
            }
            out += std::string(name) == "Z" ? "        ]\n" : "        ],\n";
        }
        out += device == InputDevice::Controller ? "    },\n" : "    }\n";
    }
    return out + "}";
}

TEST_F(ControlsSettingsTest, WritesBothSlotsOfEveryInputInByteOrder) {
    plixo::reset_all_bindings_to_defaults();
    // B has a single controller default, so without this its second slot would be written as
    // empty. An axis with a negative id also shows that the sign reaches the file.
    plixo::set_input_binding(static_cast<int>(GameInput::B), 1, InputDevice::Controller,
                             {InputType::ControllerAxis, -3});
    const fs::path path = program_folder() / "controls.json";
    ASSERT_TRUE(plixo::save_controls_config(path));
    EXPECT_EQ(read_file(path), expected_controls_file());
    EXPECT_THAT(read_file(path), HasSubstr("\"input_id\": 0,\n                \"input_type\": 0\n"))
        << "empty slots are written as both members 0";
}

TEST_F(ControlsSettingsTest, BindingsSurviveASaveAndALoadAsTheyAre) {
    plixo::reset_all_bindings_to_defaults();
    const int c_up = static_cast<int>(GameInput::C_UP);
    plixo::set_input_binding(c_up, 0, InputDevice::Controller, {InputType::ControllerAxis, -3});
    // Type 7 is one that is_valid refuses, yet saving and loading must carry it through unchanged:
    // the reader checks that the numbers fit, not that they name a real input.
    plixo::set_input_binding(c_up, 1, InputDevice::Keyboard, {InputType{7}, 12345});
    const fs::path path = program_folder() / "controls.json";
    ASSERT_TRUE(plixo::save_controls_config(path));

    // Without this, the values still in the table would satisfy the checks even if loading did
    // nothing.
    clear_bindings();
    ASSERT_TRUE(plixo::load_controls_config(path));
    EXPECT_EQ(binding(GameInput::C_UP, 0, InputDevice::Controller), (InputField{InputType::ControllerAxis, -3}));
    EXPECT_EQ(binding(GameInput::C_UP, 1, InputDevice::Keyboard), (InputField{InputType{7}, 12345}));
    EXPECT_EQ(binding(GameInput::A, 0, InputDevice::Keyboard),
              default_or_empty(GameInput::A, 0, InputDevice::Keyboard));
    // The file was written before the table was cleared and the expected text is built from the
    // table after loading, so equality shows that the bindings of both devices came back.
    EXPECT_EQ(read_file(path), expected_controls_file());
}

// How the reader treats each shape of the "keyboard" member, the controller member being
// valid throughout.
TEST_F(ControlsSettingsTest, MissingOrDamagedEntriesFallBackToTheDefaults) {
    const fs::path path = program_folder() / "controls.json";
    const json good_controller = [] {
        json device = json::object();
        for (int i = 0; i < plixo::kNumInputs; ++i) {
            // Gives each input one button whose id is its own index. As only one element is
            // present, slot 0 is replaced and slot 1 must keep its marker.
            device[plixo::get_input_enum_name(i)] = json::array({json{{"input_type", 3}, {"input_id", i}}});
        }
        return device;
    }();
    // The same two bindings as fields and, below, as JSON; each pair must be kept in step.
    const InputField one{InputType::Keyboard, 4};
    const InputField two{InputType::Keyboard, 5};
    const json j_one = {{"input_type", 1}, {"input_id", 4}};
    const json j_two = {{"input_type", 1}, {"input_id", 5}};

    // Marker means the slot is left alone, One and Two that it comes from the file. Default and
    // DefaultOrEmpty are looked up the same way; the second notes that slot 1 is emptied where no
    // second default exists.
    enum class Slot { Marker, Default, DefaultOrEmpty, One, Two };
    struct Case {
        const char* name;
        std::optional<json> keyboard;   // nullopt: no "keyboard" member
        std::optional<json> a_bindings; // the value under "A"; nullopt: no "A" member
        Slot slot0;
        Slot slot1;
        bool warns;
    };
    // A missing device resets both slots, while a missing or unusable input resets slot 0 and
    // leaves slot 1 alone. An empty array is usable and changes nothing. One bad element among the
    // first two rejects the whole array: with {j_one, 5}, slot 0 ends as the default although its
    // own element was good. Bad elements warn; missing or wrongly shaped containers are silent. In
    // the last case true converts to 1 and 4.9 is cut to 4, which gives the same binding as j_one.
    const std::vector<Case> cases = {
        {"device missing", std::nullopt, std::nullopt, Slot::Default, Slot::DefaultOrEmpty, false},
        {"device not an object", json(5), std::nullopt, Slot::Default, Slot::Marker, false},
        {"input missing", json::object(), std::nullopt, Slot::Default, Slot::Marker, false},
        {"input not an array", json::object(), json(j_one), Slot::Default, Slot::Marker, false},
        {"empty array keeps both slots", json::object(), json::array(), Slot::Marker, Slot::Marker, false},
        {"one element sets slot 0", json::object(), json::array({j_one}), Slot::One, Slot::Marker, false},
        {"a third element is ignored", json::object(), json::array({j_one, j_two, "junk"}), Slot::One, Slot::Two,
         false},
        {"element not an object", json::object(), json::array({j_one, 5}), Slot::Default, Slot::Marker, true},
        {"member missing", json::object(), json::array({json{{"input_type", 1}}}), Slot::Default, Slot::Marker, true},
        {"member a string", json::object(), json::array({json{{"input_type", 1}, {"input_id", "4"}}}), Slot::Default,
         Slot::Marker, true},
        {"id beyond 32 bits", json::object(), json::array({json{{"input_type", 1}, {"input_id", 1e20}}}), Slot::Default,
         Slot::Marker, true},
        {"negative type", json::object(), json::array({json{{"input_type", -1}, {"input_id", 4}}}), Slot::Default,
         Slot::Marker, true},
        {"numbers convert as elsewhere", json::object(), json::array({json{{"input_type", true}, {"input_id", 4.9}}}),
         Slot::One, Slot::Marker, false},
    };
    const auto expected = [&](Slot s, std::size_t slot) {
        switch (s) {
        case Slot::Marker:
            return kMarker;
        case Slot::Default:
        case Slot::DefaultOrEmpty:
            return default_or_empty(GameInput::A, slot, InputDevice::Keyboard);
        case Slot::One:
            return one;
        case Slot::Two:
            return two;
        }
        return InputField{};
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        json root = {{"controller", good_controller}};
        if (c.keyboard) {
            root["keyboard"] = *c.keyboard;
            // Cases that set this use an object for the device; indexing a number such as 5 by "A"
            // would throw.
            if (c.a_bindings) {
                root["keyboard"]["A"] = *c.a_bindings;
            }
        }
        write_file(path, root.dump());
        // Repeated for each case, because the previous one has already changed the table.
        fill_with_marker(InputDevice::Keyboard);
        fill_with_marker(InputDevice::Controller);
        StderrCapture err;
        ASSERT_TRUE(plixo::load_controls_config(path));
        const std::string printed = err.take();

        EXPECT_EQ(binding(GameInput::A, 0, InputDevice::Keyboard), expected(c.slot0, 0));
        EXPECT_EQ(binding(GameInput::A, 1, InputDevice::Keyboard), expected(c.slot1, 1));
        if (c.warns) {
            // The warning must name both the input and the device, since the same input name
            // occurs under each device.
            EXPECT_THAT(printed, AllOf(StartsWith("[WARN] "), HasSubstr("\"A\""), HasSubstr("\"keyboard\"")));
        } else {
            EXPECT_EQ(printed, "");
        }
        // The other device is read from the file whatever happened to this one.
        EXPECT_EQ(binding(GameInput::Z, 0, InputDevice::Controller),
                  (InputField{InputType::ControllerButton, static_cast<int>(GameInput::Z)}));
        EXPECT_EQ(binding(GameInput::Z, 1, InputDevice::Controller), kMarker);
    }
}

TEST_F(ControlsSettingsTest, KeysAreMatchedExactly) {
    const fs::path path = program_folder() / "controls.json";
    // The lower-case key does not count as "A", so A is a missing input here and falls back to its
    // default.
    write_file(path, R"({"keyboard": {"a": [{"input_type": 1, "input_id": 4}]}, "controller": {}})");
    fill_with_marker(InputDevice::Keyboard);
    ASSERT_TRUE(plixo::load_controls_config(path));
    EXPECT_EQ(binding(GameInput::A, 0, InputDevice::Keyboard),
              default_or_empty(GameInput::A, 0, InputDevice::Keyboard));
    ASSERT_TRUE(plixo::save_controls_config(path));
    EXPECT_THAT(read_file(path), Not(HasSubstr("\"a\""))) << "an unknown key is dropped at the next save";
}

TEST_F(ControlsSettingsTest, ResetsGiveDefaultsAndEmptySlots) {
    fill_with_marker(InputDevice::Keyboard);
    fill_with_marker(InputDevice::Controller);
    // C_RIGHT has two controller defaults but one keyboard default, so the pair of resets covers
    // both a filled and an emptied slot 1.
    plixo::reset_input_binding_to_default(InputDevice::Controller, GameInput::C_RIGHT);
    plixo::reset_input_binding_to_default(InputDevice::Keyboard, GameInput::C_RIGHT);
    const auto pad = plixo::get_default_bindings(GameInput::C_RIGHT, InputDevice::Controller);
    // Stops the test here if the size is wrong, because pad[0] and pad[1] are read next.
    ASSERT_EQ(pad.size(), 2u);
    EXPECT_EQ(binding(GameInput::C_RIGHT, 0, InputDevice::Controller), pad[0]);
    EXPECT_EQ(binding(GameInput::C_RIGHT, 1, InputDevice::Controller), pad[1]);
    ASSERT_EQ(plixo::get_default_bindings(GameInput::C_RIGHT, InputDevice::Keyboard).size(), 1u);
    EXPECT_EQ(binding(GameInput::C_RIGHT, 1, InputDevice::Keyboard), InputField{});
    EXPECT_EQ(binding(GameInput::C_LEFT, 0, InputDevice::Keyboard), kMarker) << "other inputs are untouched";

    plixo::reset_keyboard_bindings_to_defaults();
    EXPECT_EQ(binding(GameInput::C_LEFT, 0, InputDevice::Keyboard),
              default_or_empty(GameInput::C_LEFT, 0, InputDevice::Keyboard));
    // Resetting the keyboard must leave the controller's markers in place, which is why the
    // controller is reset only after this check.
    EXPECT_EQ(binding(GameInput::C_LEFT, 0, InputDevice::Controller), kMarker);
    plixo::reset_controller_bindings_to_defaults();
    // Both devices have been reset by now, so no marker may remain in either slot of any input.
    for (int i = 0; i < plixo::kNumInputs; ++i) {
        for (auto device : {InputDevice::Controller, InputDevice::Keyboard}) {
            for (std::size_t slot = 0; slot < 2; ++slot) {
                EXPECT_EQ(binding(GameInput(i), slot, device), default_or_empty(GameInput(i), slot, device));
            }
        }
    }
}

TEST_F(ControlsSettingsTest, AnUnreadableFileTouchesNothing) {
    fill_with_marker(InputDevice::Keyboard);
    // No file has been written, so loading fails before it changes a binding. Compare a readable
    // file without a "keyboard" member, which does reset that device.
    EXPECT_FALSE(plixo::load_controls_config(program_folder() / "controls.json"));
    EXPECT_EQ(binding(GameInput::A, 0, InputDevice::Keyboard), kMarker);
}

} // namespace
} // namespace settings_test
