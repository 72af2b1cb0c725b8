/*
 * Turns the binding table into JSON and back, and puts the default bindings into it. Saving builds
 * one object per device, keyed by input name, whose values are arrays of slot objects; loading
 * walks the same inputs and writes usable slots straight into the live table. Defaults reach the
 * table by two routes: loading fills just the slots a default exists for, while the resets
 * overwrite the full set. A missing or damaged entry costs one input its saved bindings, whereas a
 * missing device section resets that whole device.
 */
#include "input/controls_settings.h"

#include <array>
#include <cstdint>
#include <string>

#include "input/settings_storage.h"
#include "input/settings_values.h"

namespace plixo {
namespace {

int index_of(GameInput input) {
    return static_cast<int>(input);
}

// Every binding of one input, or nothing when any element is unusable: an input is taken
// from the file whole or not at all, so a damaged entry never leaves half a binding.
std::optional<std::array<std::optional<InputField>, kBindingSlots>> bindings_from_array(const json& array) {
    // Slots start out empty, so an array shorter than kBindingSlots is accepted and its tail stays
    // unset. Elements past kBindingSlots are not looked at, so they cannot cause a rejection.
    std::array<std::optional<InputField>, kBindingSlots> slots;
    for (std::size_t slot = 0; slot < kBindingSlots && slot < array.size(); ++slot) {
        slots[slot] = input_field_from_json(array[slot]);
        if (!slots[slot]) {
            return std::nullopt;
        }
    }
    return slots;
}

} // namespace

void input_field_to_json(json& out, const InputField& field) {
    out = json::object();
    out["input_type"] = static_cast<std::uint32_t>(field.input_type);
    out["input_id"] = field.input_id;
}

std::optional<InputField> input_field_from_json(const json& value) {
    if (!value.is_object()) {
        return std::nullopt;
    }
    const auto type = value.find("input_type");
    const auto id = value.find("input_id");
    if (type == value.end() || id == value.end()) {
        return std::nullopt;
    }
    // Both numbers must convert to their exact integer width. The type is not compared with the
    // enumerators: a number that none of them uses is kept, and such a field reads as not pressed
    // and prints as its two numbers.
    const auto type_value = json_to_integer<std::uint32_t>(*type);
    const auto id_value = json_to_integer<std::int32_t>(*id);
    if (!type_value || !id_value) {
        return std::nullopt;
    }
    return InputField{static_cast<InputType>(*type_value), *id_value};
}

void write_input_bindings_json(json& device_object, GameInput input, InputDevice device) {
    json slots = json::array();
    for (std::size_t slot = 0; slot < kBindingSlots; ++slot) {
        // emplace_back appends a null and returns a reference to it, which the call then turns
        // into an object. Unset slots are written too, so loading the file puts a cleared slot
        // back as cleared.
        input_field_to_json(slots.emplace_back(), get_input_binding(index_of(input), slot, device));
    }
    device_object[get_input_enum_name(index_of(input))] = std::move(slots);
}

// Returns false when root is not an object or has no such member, and the caller answers that with
// a full device reset. A member that exists but is not an object still returns true, after each
// input has been given its defaults here.
bool read_device_bindings_json(const json& root, InputDevice device, const char* name) {
    if (!root.is_object()) {
        return false;
    }
    const auto member = root.find(name);
    if (member == root.end()) {
        return false;
    }
    const json& bindings = *member;
    for (int i = 0; i < get_num_inputs(); ++i) {
        const auto input = static_cast<GameInput>(i);
        const auto defaults = get_default_bindings(input, device);
        const std::string& input_name = get_input_enum_name(i);
        const auto entry = bindings.is_object() ? bindings.find(input_name) : bindings.end();
        // The order of these tests matters: entry is dereferenced only once it is known to come
        // from an object and to point at a real member. This path is silent; the warning below is
        // kept for arrays with an unusable element.
        if (!bindings.is_object() || entry == bindings.end() || !entry->is_array()) {
            apply_default_binding_slots(device, input, defaults);
            continue;
        }
        const auto slots = bindings_from_array(*entry);
        if (!slots) {
            settings_warning("The bindings of \"" + input_name + "\" under \"" + name +
                             "\" are not objects with integer input_type and input_id; using that input's "
                             "defaults");
            apply_default_binding_slots(device, input, defaults);
            continue;
        }
        for (std::size_t slot = 0; slot < kBindingSlots; ++slot) {
            // A slot that the array was too short to cover is skipped, not cleared. A one-element
            // array sets slot 0 and leaves slot 1 as the table had it.
            if ((*slots)[slot]) {
                set_input_binding(i, slot, device, *(*slots)[slot]);
            }
        }
    }
    return true;
}

json controls_config_json() {
    json config = {{"keyboard", json::object()}, {"controller", json::object()}};
    for (int i = 0; i < get_num_inputs(); ++i) {
        write_input_bindings_json(config["keyboard"], static_cast<GameInput>(i), InputDevice::Keyboard);
        write_input_bindings_json(config["controller"], static_cast<GameInput>(i), InputDevice::Controller);
    }
    return config;
}

bool save_controls_config(const std::filesystem::path& path) {
    return save_json_file(path, controls_config_json());
}

// When the file cannot be read the table is left untouched. Otherwise the devices are handled
// independently, so a file with a "keyboard" section alone resets just the controller.
bool load_controls_config(const std::filesystem::path& path) {
    json config;
    if (!read_json_file(path, config)) {
        return false;
    }
    if (!read_device_bindings_json(config, InputDevice::Keyboard, "keyboard")) {
        reset_device_bindings_to_defaults(InputDevice::Keyboard);
    }
    if (!read_device_bindings_json(config, InputDevice::Controller, "controller")) {
        reset_device_bindings_to_defaults(InputDevice::Controller);
    }
    return true;
}

// Writes as many slots as there are defaults, up to kBindingSlots, and leaves the others alone.
// With one default, slot 0 is replaced and slot 1 keeps its binding.
void apply_default_binding_slots(InputDevice device, GameInput input, std::span<const InputField> defaults) {
    for (std::size_t slot = 0; slot < kBindingSlots && slot < defaults.size(); ++slot) {
        set_input_binding(index_of(input), slot, device, defaults[slot]);
    }
}

void set_bindings_from_defaults(InputDevice device, GameInput input, std::span<const InputField> defaults) {
    for (std::size_t slot = 0; slot < kBindingSlots; ++slot) {
        // A slot without a default gets an empty InputField, so no earlier binding survives a
        // reset. This is the difference from apply_default_binding_slots.
        set_input_binding(index_of(input), slot, device, slot < defaults.size() ? defaults[slot] : InputField{});
    }
}

void reset_device_bindings_to_defaults(InputDevice device) {
    for (int i = 0; i < get_num_inputs(); ++i) {
        reset_input_binding_to_default(device, static_cast<GameInput>(i));
    }
}

void reset_all_bindings_to_defaults() {
    reset_keyboard_bindings_to_defaults();
    reset_controller_bindings_to_defaults();
}

void reset_keyboard_bindings_to_defaults() {
    reset_device_bindings_to_defaults(InputDevice::Keyboard);
}

void reset_controller_bindings_to_defaults() {
    reset_device_bindings_to_defaults(InputDevice::Controller);
}

void reset_input_binding_to_default(InputDevice device, GameInput input) {
    set_bindings_from_defaults(device, input, get_default_bindings(input, device));
}

} // namespace plixo
