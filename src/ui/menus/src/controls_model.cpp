// "controls_model": the binding table of the shown device, read in place, and the events that
// capture, clear and reset bindings.

#include "menus/config_menu.h"
#include "menus/config_menu_state.h"
#include "model_support.h"

#include "input/controls_settings.h"
#include "input/sdl_events.h"

#include <array>
#include <memory>

namespace plixo::menus {

namespace {

// The input code throws for an input outside the table; indexes from the document are
// checked here so that nothing it sends can raise out of the toolkit's update.
bool valid_input(int input) {
    // The check is half-open: 0 passes, while -1 and get_num_inputs() itself fail. The index
    // tables below are sized by kNumInputs, so that constant and get_num_inputs() have to agree
    // for a checked index to lie inside them.
    return input >= 0 && input < get_num_inputs();
}

// The sign is tested before the cast, so only a non-negative number is compared with the unsigned
// kBindingSlots.
bool valid_slot(int slot) {
    return slot >= 0 && static_cast<std::size_t>(slot) < kBindingSlots;
}

// Text form for state that may hold no input at all: a focused row of -1 reaches the document as
// "NONE" instead of raising in the name lookup.
Rml::String input_enum_name_or_none(std::int32_t input) {
    return valid_input(input) ? get_input_enum_name(input) : Rml::String("NONE");
}

// The object every definition below stands on; the definitions find the bindings themselves.
struct InputContainer {};
// Only the address matters: it is bound as the object of "inputs", and the struct definition
// ignores the pointer it gets back.
InputContainer input_container;

// What a pointer to a single field stands for. The device is left out on purpose: it is read from
// controls_input_device when the text is fetched, so the same objects serve both devices.
struct BindingSlot {
    int input;
    std::size_t slot;
};

// One object per input and per slot, so that a variable can point at what it stands for.
constexpr auto kInputIndexes = [] {
    // Entry i holds the value i, so a pointer to entry 5 can be passed along as an opaque object
    // and read back as input 5. Static storage keeps such pointers valid for the whole run.
    std::array<int, kNumInputs> indexes{};
    for (int i = 0; i < kNumInputs; ++i)
        indexes[static_cast<std::size_t>(i)] = i;
    return indexes;
}();
constexpr auto kSlotObjects = [] {
    // Entry [3][1] holds {3, 1}, which is all the field definition needs to look up the second
    // slot of input 3.
    std::array<std::array<BindingSlot, kBindingSlots>, kNumInputs> slots{};
    for (int i = 0; i < kNumInputs; ++i)
        for (std::size_t s = 0; s < kBindingSlots; ++s)
            slots[static_cast<std::size_t>(i)][s] = BindingSlot{i, s};
    return slots;
}();

// The toolkit's variables carry a plain void pointer, while the tables are constant. Dropping
// const is allowed only because the definitions cast back to pointers to const and never write
// through them.
void* object_of(const void* value) {
    return const_cast<void*>(value);
}

// One binding of the shown device: its display text.
class InputFieldVariableDefinition final : public Rml::VariableDefinition {
public:
    InputFieldVariableDefinition() : VariableDefinition(Rml::DataVariableType::Scalar) {}
    bool Get(void* ptr, Rml::Variant& variant) override {
        const auto* binding = static_cast<const BindingSlot*>(ptr);
        // The text is built on each read from the live binding and the device shown at that
        // moment; nothing is cached. After a change it is therefore enough to mark "inputs" dirty.
        // There is no Set here, so the document cannot assign to a binding and has to go through
        // the events.
        variant = get_input_binding(binding->input, binding->slot, controls_input_device).to_string();
        return true;
    }
};

// The two slots of one input.
class BindingContainerVariableDefinition final : public Rml::VariableDefinition {
public:
    BindingContainerVariableDefinition() : VariableDefinition(Rml::DataVariableType::Array) {}
    int Size(void*) override { return static_cast<int>(kBindingSlots); }
    // The pointer is an entry of kInputIndexes and the address is the slot. For inputs.array[3][1]
    // it reads 3, takes index 1 and returns a variable on kSlotObjects[3][1]. An index outside the
    // table gives an empty variable, which the toolkit treats as not found.
    Rml::DataVariable Child(void* ptr, const Rml::DataAddressEntry& address) override {
        const int input = *static_cast<const int*>(ptr);
        if (!valid_input(input) || !valid_slot(address.index))
            return {};
        return Rml::DataVariable(
            &field_,
            object_of(&kSlotObjects[static_cast<std::size_t>(input)][static_cast<std::size_t>(address.index)]));
    }

private:
    // Handed out by address, so this definition has to outlive the variables made from it; the
    // instance at namespace scope does.
    InputFieldVariableDefinition field_;
};

// Every input in order.
class BindingArrayContainerVariableDefinition final : public Rml::VariableDefinition {
public:
    explicit BindingArrayContainerVariableDefinition(BindingContainerVariableDefinition* binding)
        : VariableDefinition(Rml::DataVariableType::Array), binding_(binding) {}
    int Size(void*) override { return get_num_inputs(); }
    // The object pointer is unused, since the parent passes null: the index alone picks the input,
    // and the pointer to its kInputIndexes entry carries it to the next level.
    Rml::DataVariable Child(void*, const Rml::DataAddressEntry& address) override {
        if (!valid_input(address.index))
            return {};
        return Rml::DataVariable(binding_, object_of(&kInputIndexes[static_cast<std::size_t>(address.index)]));
    }

private:
    // Not owned; it points at the shared definition at namespace scope.
    BindingContainerVariableDefinition* binding_;
};

// "inputs": the member "array", or one input by its stored name.
class InputContainerVariableDefinition final : public Rml::VariableDefinition {
public:
    InputContainerVariableDefinition(BindingArrayContainerVariableDefinition* array,
                                     BindingContainerVariableDefinition* binding)
        : VariableDefinition(Rml::DataVariableType::Struct), array_(array), binding_(binding) {}
    // A struct has no value of its own, so the variant is left untouched.
    bool Get(void*, Rml::Variant&) override { return true; }
    int Size(void*) override { return get_num_inputs(); }
    // Two routes lead to the same slots: inputs.array[3] passes through the array definition, a
    // stored name goes straight to the input. "array" is compared first and so is reserved as a
    // member name.
    Rml::DataVariable Child(void*, const Rml::DataAddressEntry& address) override {
        if (address.name == "array")
            return Rml::DataVariable(array_, nullptr);
        // The lookup result is checked like any index, so a name that maps outside the table
        // yields an empty variable.
        const int input = get_input_from_enum_name(address.name);
        if (!valid_input(input))
            return {};
        return Rml::DataVariable(binding_, object_of(&kInputIndexes[static_cast<std::size_t>(input)]));
    }

private:
    BindingArrayContainerVariableDefinition* array_;
    BindingContainerVariableDefinition* binding_;
};

// One instance serves both routes into "inputs". It lives at namespace scope because variables and
// the other definitions keep its address.
BindingContainerVariableDefinition binding_definition;
BindingArrayContainerVariableDefinition array_definition(&binding_definition);

// A binding changed: the help texts that show the menu inputs' glyphs may change with it.
void mark_nav_help() {
    // These variables belong to another model, so dirtying the controls model's own handle would
    // not refresh them.
    mark(nav_help_model_handle, {"nav_help__accept", "nav_help__exit"});
}

// The apply text on the graphics page is built from the controller's APPLY_MENU bindings, so a
// change made here has to be announced to that model.
void mark_apply_help() {
    mark(graphics_model_handle, {"gfx_help__apply"});
}

} // namespace

// Getters and transform functions supply the table's texts, the events change bindings or state,
// and each event marks what it changed, because the toolkit rereads a variable only once it is
// dirty.
void ConfigMenu::make_controls_bindings(Rml::Context* context) {
    Rml::DataModelConstructor constructor =
        create_model(context, "controls_model", "Failed to make RmlUi data model for the controls config menu");
    constructor.BindFunc("input_count", [](Rml::Variant& variant) { variant = get_num_inputs(); });
    constructor.BindFunc("input_device_is_keyboard",
                         [](Rml::Variant& variant) { variant = controls_input_device == InputDevice::Keyboard; });
    constructor.RegisterTransformFunc("get_input_name", [](const Rml::VariantList& arguments) {
        // Transform functions run inside document expressions, so a bad index gives an empty
        // string here, not the "NONE" used for the state variables.
        const int input = argument_int(arguments, 0);
        return Rml::Variant(valid_input(input) ? get_input_name(input) : Rml::String());
    });
    constructor.RegisterTransformFunc("get_input_enum_name", [](const Rml::VariantList& arguments) {
        const int input = argument_int(arguments, 0);
        return Rml::Variant(valid_input(input) ? get_input_enum_name(input) : Rml::String());
    });
    constructor.BindEventCallback("set_input_binding",
                                  [](Rml::DataModelHandle handle, Rml::Event&, const Rml::VariantList& arguments) {
                                      const int input = argument_int(arguments, 0);
                                      const int slot = argument_int(arguments, 1);
                                      if (!valid_input(input) || !valid_slot(slot))
                                          return;
                                      // The target is stored before the scan starts, so input and
                                      // slot are already known whenever a scan result arrives.
                                      active_binding_input = input;
                                      active_binding_slot = slot;
                                      start_binding_scan(controls_input_device);
                                      handle.DirtyVariable("active_binding_input");
                                      handle.DirtyVariable("active_binding_slot");
                                  });
    constructor.BindEventCallback("reset_input_bindings_to_defaults",
                                  [](Rml::DataModelHandle handle, Rml::Event&, const Rml::VariantList&) {
                                      // The shown device alone is reset; anything other than
                                      // Controller counts as the keyboard. Every variable is
                                      // dirtied, as the whole table may differ afterwards.
                                      if (controls_input_device != InputDevice::Controller)
                                          reset_keyboard_bindings_to_defaults();
                                      else
                                          reset_controller_bindings_to_defaults();
                                      handle.DirtyAllVariables();
                                      mark_nav_help();
                                      mark_apply_help();
                                  });
    constructor.BindEventCallback("clear_input_bindings",
                                  [](Rml::DataModelHandle handle, Rml::Event&, const Rml::VariantList& arguments) {
                                      const int input = argument_int(arguments, 0);
                                      if (!valid_input(input))
                                          return;
                                      // Clearing writes a default-constructed field into each slot
                                      // of the shown device; the other device keeps its bindings.
                                      for (std::size_t slot = 0; slot < kBindingSlots; ++slot)
                                          set_input_binding(input, slot, controls_input_device, InputField{});
                                      handle.DirtyVariable("inputs");
                                      mark_apply_help();
                                  });
    constructor.BindEventCallback("reset_single_input_binding_to_default", [](Rml::DataModelHandle handle, Rml::Event&,
                                                                              const Rml::VariantList& arguments) {
        const int input = argument_int(arguments, 0);
        if (!valid_input(input))
            return;
        // The range check above has to come before this cast, which would otherwise turn any
        // number into a GameInput.
        reset_input_binding_to_default(controls_input_device, static_cast<GameInput>(input));
        handle.DirtyVariable("inputs");
        mark_nav_help();
    });
    constructor.BindEventCallback(
        "set_input_row_focus", [](Rml::DataModelHandle handle, Rml::Event& event, const Rml::VariantList& arguments) {
            const int row = argument_int(arguments, 0);
            // -1 means that no row has the focus. It needs its own test because valid_input
            // rejects it, while other bad rows are dropped. An event that is_mouseout_within
            // accepts also leaves the focus as it is.
            if ((row != -1 && !valid_input(row)) || is_mouseout_within(event, row))
                return;
            cur_input_row = row;
            handle.DirtyVariable("cur_input_row");
        });

    // The type register takes ownership of the struct definition and returns a plain pointer to
    // it. The two definitions passed in stay outside that ownership, so they must not be destroyed
    // before the model.
    Rml::VariableDefinition* inputs = constructor.GetDataTypeRegister()->RegisterDefinition<InputContainer>(
        std::make_unique<InputContainerVariableDefinition>(&array_definition, &binding_definition));
    constructor.Bind("inputs", Rml::DataVariable(inputs, &input_container));
    constructor.BindFunc("cur_input_row",
                         [](Rml::Variant& variant) { variant = input_enum_name_or_none(cur_input_row); });
    constructor.BindFunc("active_binding_input",
                         [](Rml::Variant& variant) { variant = input_enum_name_or_none(active_binding_input); });
    // Bound by address, unlike the two getters above it, so the variable has to outlive the model.
    constructor.Bind("active_binding_slot", &active_binding_slot);
    // Kept so that code outside these callbacks, which is given no handle, can mark this model's
    // variables dirty.
    controls_model_handle = constructor.GetModelHandle();
}

} // namespace plixo::menus
