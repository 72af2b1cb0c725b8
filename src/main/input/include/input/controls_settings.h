#pragma once

// "controls.json": both slots of every game input for both devices.
//
//   { "controller": { "A": [ {"input_id": 1, "input_type": 3}, {"input_id": 0, "input_type": 0} ], ... },
//     "keyboard":   { ... } }
//
// Inputs are named by their stored names; every input is written with both slots, an empty
// slot as both members 0. Reading falls back to the default bindings per device (a device
// member that is missing) and per input (an input that is absent, not an array, or holds a
// binding that is not an object with integer input_type and input_id).

#include <filesystem>
#include <optional>
#include <span>

#include <nlohmann/json.hpp>

#include "input/bindings.h"
#include "input/input_field.h"

namespace plixo {

void input_field_to_json(nlohmann::json& out, const InputField& field);
// The binding a JSON object holds, stored as read even when its type or id is unknown here;
// nullopt when the value is not an object with both members usable as 32-bit integers.
std::optional<InputField> input_field_from_json(const nlohmann::json& value);

// Sets the member of `device_object` named after `input` to its two slots on `device`.
void write_input_bindings_json(nlohmann::json& device_object, GameInput input, InputDevice device);
// Reads the member `name` of `root` into the bindings of `device`; false, touching nothing,
// when `root` is not an object or lacks the member.
bool read_device_bindings_json(const nlohmann::json& root, InputDevice device, const char* name);

// The whole binding table, as the file holds it.
nlohmann::json controls_config_json();
// Writes controls_config_json(). The result of the write.
bool save_controls_config(const std::filesystem::path& path);
// Reads the file (or its backup) into the binding table; false, touching nothing, when
// neither file parses.
bool load_controls_config(const std::filesystem::path& path);

// Slot 0 takes the first default and slot 1 the second; a slot without a default keeps its
// binding.
void apply_default_binding_slots(InputDevice device, GameInput input, std::span<const InputField> defaults);
// The same, but a slot without a default becomes empty.
void set_bindings_from_defaults(InputDevice device, GameInput input, std::span<const InputField> defaults);

void reset_device_bindings_to_defaults(InputDevice device);
// The keyboard first, then the controller.
void reset_all_bindings_to_defaults();
void reset_keyboard_bindings_to_defaults();
void reset_controller_bindings_to_defaults();
void reset_input_binding_to_default(InputDevice device, GameInput input);

} // namespace plixo
