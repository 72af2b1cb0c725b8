/*
 * FixtureState holds the values, MakeFixtureModel binds them under the name "settings", and
 * kFixtureDocument shows and edits them through texts, loops, controls and event handlers. The
 * model reaches the state by address or through lambdas that refer to it, so the state and the
 * container have to stay in place while the model is in use. The bindings are read step by step:
 * for inputs.array[3][1] the container hands over to the array, the array to one input and that
 * input to one slot. Each step passes on a definition and the pointer which that definition knows
 * how to cast.
 */
#pragma once

// A settings-like data model and a document bound to it: scalars by address, a vector of texts,
// an option shown as text through functions, and a binding table reached through definitions of
// its own (a struct whose members are an array of inputs or one input by name, each input an
// array of two slots), as the menus' models have them.

#include "ui_toolkit/core.h"

#include <stdexcept>

namespace ui_toolkit_test {

inline constexpr int kFixtureInputs = 5;
inline const char* const kFixtureInputNames[kFixtureInputs] = {"A", "B", "Z", "START", "L"};

struct FixtureBindings {
    Rml::String slots[kFixtureInputs][2];
};

// The starting values reappear in the texts the tests expect, such as "Volume 50%", so changing
// one here breaks those.
struct FixtureState {
    int volume = 50;
    bool show = true;
    Rml::String name = "Ada";
    std::vector<Rml::String> areas = {"North", "South", "East"};
    int mode = 0; // shown as "Off", "On", "Auto"
    FixtureBindings bindings;
    // Makes the getter of "risky" throw, for as long as it is set.
    bool getter_throws = false;
    std::vector<Rml::VariantList> calls; // arguments of "f", one entry per call
    Rml::StringList call_elements;       // "target>current" of each call of "f"
    Rml::VariantList change_values;      // ev.value of "changed"

    // Each slot gets its own name and index as text, for example slots[3][1] becomes "START/1", so
    // a shown value tells which slot was read.
    FixtureState() {
        for (int i = 0; i < kFixtureInputs; ++i)
            for (int s = 0; s < 2; ++s)
                bindings.slots[i][s] = Rml::String(kFixtureInputNames[i]) + "/" + std::to_string(s);
    }
};

// The object "inputs" stands on; its definitions find the bindings through the state.
struct FixtureInputContainer {
    // Has no default, and has to be set before anything below "inputs" is read.
    FixtureState* state;
};

class FixtureSlotDefinition final : public Rml::VariableDefinition {
public:
    FixtureSlotDefinition() : VariableDefinition(Rml::DataVariableType::Scalar) {}
    // ptr is the address of one text, as handed over by FixtureInputDefinition::Child.
    bool Get(void* ptr, Rml::Variant& variant) override {
        variant = *static_cast<Rml::String*>(ptr);
        return true;
    }
};

class FixtureInputDefinition final : public Rml::VariableDefinition {
public:
    // The slot definition is borrowed, not owned, and has to outlive this object.
    explicit FixtureInputDefinition(FixtureSlotDefinition* slot)
        : VariableDefinition(Rml::DataVariableType::Array), slot_(slot) {}
    // Child takes its bound from this number, so it must not exceed the inner dimension of the
    // slots table.
    int Size(void*) override { return 2; }
    // ptr is the address of the input's first slot, and the index steps on by whole texts.
    Rml::DataVariable Child(void* ptr, const Rml::DataAddressEntry& address) override {
        // No check of its own: the toolkit checks indexes against Size before asking.
        return Rml::DataVariable(slot_, &static_cast<Rml::String*>(ptr)[address.index]);
    }

private:
    FixtureSlotDefinition* slot_;
};

class FixtureInputArrayDefinition final : public Rml::VariableDefinition {
public:
    explicit FixtureInputArrayDefinition(FixtureInputDefinition* input)
        : VariableDefinition(Rml::DataVariableType::Array), input_(input) {}
    int Size(void*) override { return kFixtureInputs; }
    Rml::DataVariable Child(void* ptr, const Rml::DataAddressEntry& address) override {
        // A row of the table is an array of two texts. It decays to a pointer to the first, which
        // is what the input definition casts back to.
        return Rml::DataVariable(input_, static_cast<FixtureBindings*>(ptr)->slots[address.index]);
    }

private:
    FixtureInputDefinition* input_;
};

class FixtureInputContainerDefinition final : public Rml::VariableDefinition {
public:
    FixtureInputContainerDefinition()
        : VariableDefinition(Rml::DataVariableType::Struct), input_(&slot_), array_(&input_) {}
    // Reports success without touching the variant: the struct has no value of its own, only
    // children.
    bool Get(void*, Rml::Variant&) override { return true; }
    int Size(void*) override { return kFixtureInputs; }
    // Offers two ways to the same data: "array" gives the whole table, an input's name gives its
    // row. Another name gets an empty variable, which a document shows as no text.
    Rml::DataVariable Child(void* ptr, const Rml::DataAddressEntry& address) override {
        FixtureState& state = *static_cast<FixtureInputContainer*>(ptr)->state;
        if (address.name == "array")
            return Rml::DataVariable(&array_, &state.bindings);
        for (int i = 0; i < kFixtureInputs; ++i)
            if (address.name == kFixtureInputNames[i])
                return Rml::DataVariable(&input_, state.bindings.slots[i]);
        return {};
    }

private:
    // Each definition holds the address of the one before it, within this same object. A copy
    // would still point into the original, so the object has to stay where it was made.
    FixtureSlotDefinition slot_;
    FixtureInputDefinition input_;
    FixtureInputArrayDefinition array_;
};

// Indexed by FixtureState::mode, so the order here has to match the meaning of its numbers.
inline const char* const kModeTexts[] = {"Off", "On", "Auto"};

// Makes "settings" on the context; false when it cannot.
inline bool MakeFixtureModel(Rml::Context& context, FixtureState& state, FixtureInputContainer& container,
                             Rml::DataModelHandle& handle) {
    // Refused when the context already has a model of this name. The handle is then left as the
    // caller passed it.
    Rml::DataModelConstructor constructor = context.CreateDataModel("settings");
    if (!constructor)
        return false;
    constructor.Bind("volume", &state.volume);
    constructor.Bind("show", &state.show);
    constructor.Bind("name", &state.name);
    constructor.RegisterArray<std::vector<Rml::String>>();
    constructor.Bind("areas", &state.areas);
    // The getter indexes the texts unchecked, so mode has to stay within 0 to 2. The setter keeps
    // to that: it starts from 0 and moves on only at a match, so an unknown text selects "Off".
    constructor.BindFunc(
        "mode", [&state](Rml::Variant& variant) { variant = Rml::String(kModeTexts[state.mode]); },
        [&state](const Rml::Variant& variant) {
            Rml::String text = variant.Get<Rml::String>();
            state.mode = 0;
            for (int i = 0; i < 3; ++i)
                if (text == kModeTexts[i])
                    state.mode = i;
        });
    // Bound with a getter only. Otherwise it yields 1, so a test can tell a working read from one
    // that threw.
    constructor.BindFunc("risky", [&state](Rml::Variant& variant) {
        if (state.getter_throws)
            throw std::runtime_error("getter failed");
        variant = 1;
    });
    Rml::DataTypeRegister* types = constructor.GetDataTypeRegister();
    // The register takes ownership of the definition and hands back a plain pointer, which the
    // bind below pairs with the container's address.
    Rml::VariableDefinition* inputs =
        types->RegisterDefinition<FixtureInputContainer>(std::make_unique<FixtureInputContainerDefinition>());
    constructor.Bind("inputs", Rml::DataVariable(inputs, &container));
    constructor.BindEventCallback(
        "f", [&state](Rml::DataModelHandle, Rml::Event& event, const Rml::VariantList& arguments) {
            // The arguments are copied, so later changes to the state do not alter the record. For
            // an event that bubbled, the target and the current element differ, as in "child>row".
            state.calls.push_back(arguments);
            state.call_elements.push_back(event.GetTargetElement()->GetId() + ">" + event.GetCurrentElement()->GetId());
        });
    constructor.BindEventCallback("changed",
                                  [&state](Rml::DataModelHandle, Rml::Event& event, const Rml::VariantList&) {
                                      state.change_values.push_back(event.GetParameter<Rml::String>("value", "<none>"));
                                  });
    constructor.BindEventCallback("boom", [](Rml::DataModelHandle, Rml::Event&, const Rml::VariantList&) {
        throw std::runtime_error("callback failed");
    });
    // Raises ASCII letters only: 'a' is 97 and becomes 65, while other bytes pass unchanged. The
    // piped value arrives as the first argument.
    constructor.RegisterTransformFunc("upper", [](const Rml::VariantList& arguments) {
        Rml::String text = arguments.empty() ? Rml::String() : arguments[0].Get<Rml::String>();
        for (char& c : text)
            c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
        return Rml::Variant(text);
    });
    // The brackets make the number and order of arguments visible: areas[1] | join(volume, 'x')
    // starts out as "[South][50][x]", the piped value first.
    constructor.RegisterTransformFunc("join", [](const Rml::VariantList& arguments) {
        Rml::String text;
        for (const Rml::Variant& argument : arguments)
            text += "[" + argument.Get<Rml::String>() + "]";
        return Rml::Variant(text);
    });
    handle = constructor.GetModelHandle();
    return true;
}

// The fixture document; each bound element has an id the tests look for.
inline const char* const kFixtureDocument = R"rml(<rml><body data-model="settings">
<p id="text">Volume {{ volume }}%</p>
<div id="if" data-if="show">shown</div>
<div id="visible" data-visible="volume > 10">visible</div>
<div id="attrs" data-attr-title="'v' + volume" data-class-loud="volume >= 80" data-style-width="volume + 'px'"></div>
<ul id="list"><li data-for="area, i : areas">{{ i }}:{{ area }}</li><li>|end</li></ul>
<p id="slot">{{ inputs.array[3][1] }}|{{ inputs.START[1] }}|{{ inputs.array[3][2] }}|{{ inputs.nothing[0] }}</p>
<div id="rows"><div data-for="input, n : inputs.array"><span data-for="slot : input">{{ n }}{{ slot }}</span></div></div>
<input id="off" type="radio" name="mode" value="Off" data-checked="mode"/>
<input id="on" type="radio" name="mode" value="On" data-checked="mode"/>
<input id="range" type="range" min="0" max="100" data-value="volume"/>
<input id="name" type="text" data-value="name"/>
<input id="show_box" type="checkbox" data-checked="show"/>
<button id="two" data-event-click="f(1, 2)">a</button>
<button id="one" data-event-click="f(volume); volume = volume + 1">b</button>
<input id="changer" type="text" data-event-change="changed(); name = ev.value + '!'"/>
<p id="pipe">{{ name | upper }} {{ areas[1] | join(volume, 'x') }}</p>
<p id="risky">{{ risky }}</p>
<button id="boom" data-event-click="boom()">c</button>
<div id="row" data-event-mouseout="f(-1)"><span id="child">row</span></div>
</body></rml>)rml";

} // namespace ui_toolkit_test
