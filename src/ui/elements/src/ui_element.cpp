/*
 * Pairs each Element with a toolkit element and keeps the two trees, event delivery, the disabled
 * state and the layered styles in step. A toolkit event enters through handle_toolkit_event, which
 * opens the context of the event's target, translates the event and passes it to handle_event;
 * that queues the mod callbacks and then runs the kind's own process_event. Creating elements,
 * destroying children and queueing text or updates all work on the current context, so one must be
 * open. Ownership of the toolkit element is either in owned_element or with the toolkit tree, and
 * the destructor depends on that distinction.
 */
#include "plixoui/ui_element.h"

#include "plixoui/error_message.h"
#include "plixoui/mod_callback_queue.h"
#include "plixoui/ui_context.h"
#include "thalvix/error.h"
#include "ui_toolkit/element_document.h"
#include "ui_toolkit/event.h"
#include "ui_toolkit/input.h"

#include <algorithm>
#include <limits>
#include <optional>

namespace plixoui {

namespace {

// A text holder's content is replaced by its next text and removed with it, which would free a
// child's toolkit element while the child lives on.
[[noreturn]] void refuse_child_of_text_element() {
    show_error_message(
        "Fatal error in mod - Attempted to create a UI element as a child of an element that holds text.");
    thalvix::fatal_exit("src/ui/elements/ui_element", __LINE__, "Element::Element", 1);
}

// The markup that shows the text as it is: the characters markup gives a meaning are escaped and
// line feeds become line breaks; every other byte is kept (UTF-8 passes through unchanged).
std::string escape_text(const std::string& text) {
    // Working byte by byte cannot split a UTF-8 character, because all bytes of a multi-byte
    // sequence are above the ASCII range tested here. The reserve is a lower bound; escapes make
    // the string grow.
    std::string markup;
    markup.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '"':
            markup += "&quot;";
            break;
        case '&':
            markup += "&amp;";
            break;
        case '<':
            markup += "&lt;";
            break;
        case '>':
            markup += "&gt;";
            break;
        case '\n':
            markup += "<br/>";
            break;
        default:
            markup += c;
        }
    }
    return markup;
}

float mouse_x(const Rml::Event& event) {
    return event.GetParameter<float>("mouse_x", 0.0f);
}

float mouse_y(const Rml::Event& event) {
    return event.GetParameter<float>("mouse_y", 0.0f);
}

std::optional<Event> mouse_button_event(const Rml::Event& toolkit_event, bool pressed) {
    // Only left, right and middle have a meaning for the kinds and for mods.
    const int button = toolkit_event.GetParameter<int>("button", 3);
    // An event without a button parameter reads as 3 and is dropped here along with any extra
    // buttons.
    if (button < 0 || button > 2) {
        return std::nullopt;
    }
    return Event{EventType::MouseButton, EventMouseButton{mouse_x(toolkit_event), mouse_y(toolkit_event),
                                                          static_cast<std::uint32_t>(button), pressed}};
}

std::optional<Event> navigate_event(const Rml::Event& toolkit_event) {
    switch (toolkit_event.GetParameter<int>("key_identifier", 0)) {
    case Rml::Input::KI_LEFT:
        return Event{EventType::Navigate, EventNavigate{NavDirection::Left}};
    case Rml::Input::KI_UP:
        return Event{EventType::Navigate, EventNavigate{NavDirection::Up}};
    case Rml::Input::KI_RIGHT:
        return Event{EventType::Navigate, EventNavigate{NavDirection::Right}};
    case Rml::Input::KI_DOWN:
        return Event{EventType::Navigate, EventNavigate{NavDirection::Down}};
    default:
        return std::nullopt;
    }
}

// A double as a float: out of the float's range it is infinite, as the hardware rounds it.
float to_float(double value) {
    // The range is tested first because converting a double beyond it to float is undefined in
    // C++. For example 1e39 gives infinity and -1e39 minus infinity; NaN fails both comparisons
    // and goes through the cast as NaN.
    constexpr double kMax = std::numeric_limits<float>::max();
    if (value > kMax || value < -kMax) {
        return value > 0.0 ? std::numeric_limits<float>::infinity() : -std::numeric_limits<float>::infinity();
    }
    return static_cast<float>(value);
}

// The toolkit events each event type listens to, in the order they are subscribed.
struct Subscription {
    EventType type;
    // Unused places are zero-initialised to Invalid, which the constructor skips. Enable and
    // Update have no row because no toolkit event stands for them.
    Rml::EventId toolkit_events[3];
};
constexpr Subscription kSubscriptions[] = {
    {EventType::Click, {Rml::EventId::Click}},
    {EventType::MouseButton, {Rml::EventId::Mousedown, Rml::EventId::Mouseup}},
    {EventType::Focus, {Rml::EventId::Focus, Rml::EventId::Blur}},
    {EventType::Hover, {Rml::EventId::Mouseover, Rml::EventId::Mouseout}},
    {EventType::Drag, {Rml::EventId::Drag, Rml::EventId::Dragstart, Rml::EventId::Dragend}},
    {EventType::Text, {Rml::EventId::Change}},
    {EventType::Navigate, {Rml::EventId::Keydown}},
};

} // namespace

std::uint32_t saturate_to_u32(double value) {
    // Written as a negated comparison so that NaN gives 0 as well as zero and negative values. The
    // upper test is 2 to the power 32, so the cast below sees only values it can hold: 2.9 becomes
    // 2, 4294967295.5 becomes 4294967295 and 5e9 saturates.
    if (!(value > 0.0)) {
        return 0;
    }
    if (value >= 4294967296.0) {
        return std::numeric_limits<std::uint32_t>::max();
    }
    return static_cast<std::uint32_t>(value);
}

Element::Element(Element* parent, Events event_mask, const std::string& tag, bool holds_text)
    : events(event_mask), can_set_text(holds_text) {
    if (parent && parent->can_set_text) {
        refuse_child_of_text_element();
    }
    Rml::ElementDocument* document = get_context_document(get_current_context());
    owned_element = document->CreateElement(tag);
    // With a parent, ownership moves into the toolkit tree and owned_element is left empty.
    // Without one, this object keeps the toolkit element alive itself.
    if (parent) {
        element = parent->element->AppendChild(std::move(owned_element));
        parent->add_child(this);
    } else {
        element = owned_element.get();
    }
    // These setters write through to the toolkit element, so element has to be set by now. With
    // the border box, a width or height includes padding and border.
    set_display(Display::Block);
    constexpr int kBorderBox = 1;
    set_property(Rml::PropertyId::BoxSizing, Rml::Property(kBorderBox, Rml::Unit::KEYWORD));

    for (const Subscription& subscription : kSubscriptions) {
        // The mask is read once, here; setting a bit in events afterwards adds no listener.
        if ((events & event_bit(subscription.type)) != 0) {
            for (Rml::EventId toolkit_event : subscription.toolkit_events) {
                if (toolkit_event != Rml::EventId::Invalid) {
                    element->AddEventListener(toolkit_event, this);
                }
            }
        }
    }
}

// Wraps a toolkit element that belongs to someone else: no styles or listeners are added, and the
// destructor leaves it in place.
Element::Element(Rml::Element* existing) : element(existing), wraps_external(true) {}

Element::~Element() {
    if (wraps_external) {
        // The children live on (tracked by their context, or destroyed before this wrapper).
        for (Element* child : children) {
            // Otherwise the child's own destructor would reach back into this wrapper's list after
            // it is gone.
            child->parent_element = nullptr;
        }
        detach_from_parent();
        return;
    }
    // Children go first, while the toolkit element that contains theirs still exists.
    clear_children();
    detach_from_parent();
    // A set owned_element frees the toolkit element by itself. Otherwise the toolkit tree owns it:
    // RemoveChild returns ownership, and dropping that result destroys it. A document without a
    // parent node is closed instead.
    if (!owned_element && element) {
        if (Rml::Element* parent = element->GetParentNode()) {
            parent->RemoveChild(element);
        } else if (Rml::ElementDocument* document = element->GetOwnerDocument(); document == element) {
            document->Close();
        }
    }
}

void Element::set_property(Rml::PropertyId property_id, const Rml::Property& value) {
    // The toolkit gets the value at once, and the recorded copy is what apply_styles writes back
    // when a state style stops applying.
    element->SetProperty(property_id, value);
    Style::set_property(property_id, value);
}

void Element::process_event(const Event&) {}

void Element::set_input_value(const ElementValue&) {}

void Element::handle_toolkit_event(Rml::Event& toolkit_event) {
    // The toolkit can raise an event while another context is open, for instance when code moves
    // the focus. That context is put aside here and reopened at the end, so the caller finds it as
    // it left it.
    const ContextId previous = close_current_context();
    Rml::Element* target = toolkit_event.GetTargetElement();
    const ContextId context = target ? get_context_of_document(target->GetOwnerDocument()) : kNoContext;
    // Stays false when the target has no known context or its context was already open; in both
    // cases the end of this method must not close it.
    const bool opened = context != kNoContext && open_context_if_needed(context);

    // Hover, focus, drag start and end and changes describe the element itself, so they count
    // only at the target; presses, keys, clicks and drag moves reach the ancestors too.
    const bool at_target = toolkit_event.GetPhase() == Rml::EventPhase::Target;
    // Left empty when the event has no meaning here, such as a key other than the arrows; nothing
    // is then delivered, but the contexts are still restored.
    std::optional<Event> event;
    using Rml::EventId;
    switch (toolkit_event.GetId()) {
    case EventId::Mousedown:
        event = mouse_button_event(toolkit_event, true);
        break;
    case EventId::Mouseup:
        event = mouse_button_event(toolkit_event, false);
        break;
    case EventId::Keydown:
        event = navigate_event(toolkit_event);
        break;
    case EventId::Click:
        event = Event{EventType::Click, EventClick{mouse_x(toolkit_event), mouse_y(toolkit_event)}};
        break;
    case EventId::Drag:
        event = Event{EventType::Drag, EventDrag{mouse_x(toolkit_event), mouse_y(toolkit_event), DragPhase::Move}};
        break;
    case EventId::Mouseover:
    case EventId::Mouseout:
        if (at_target) {
            event = Event{EventType::Hover, EventHover{toolkit_event.GetId() == EventId::Mouseover}};
        }
        break;
    case EventId::Focus:
    case EventId::Blur:
        if (at_target) {
            event = Event{EventType::Focus, EventFocus{toolkit_event.GetId() == EventId::Focus}};
        }
        break;
    case EventId::Dragstart:
    case EventId::Dragend:
        if (at_target) {
            const DragPhase phase = toolkit_event.GetId() == EventId::Dragstart ? DragPhase::Start : DragPhase::End;
            event = Event{EventType::Drag, EventDrag{mouse_x(toolkit_event), mouse_y(toolkit_event), phase}};
        }
        break;
    case EventId::Change:
        // An element without a "value" attribute reports no text. The event carries the whole
        // current value, not the part that changed.
        if (at_target && (events & event_bit(EventType::Text)) != 0 && element->HasAttribute("value")) {
            event = Event{EventType::Text, EventText{element->GetAttribute<Rml::String>("value", Rml::String())}};
        }
        break;
    default:
        break;
    }
    // The element may be gone after this: only locals are used below.
    if (event) {
        handle_event(*event);
    }

    if (opened) {
        close_context(context);
    }
    if (previous != kNoContext) {
        open_context(previous);
    }
}

void Element::add_child(Element* child) {
    if (can_set_text) {
        return;
    }
    children.push_back(child);
    child->parent_element = this;
    // A wrapper does not destroy its children, so the context has to keep track of them.
    if (wraps_external) {
        add_tracked_element(get_current_context(), child);
    }
}

void Element::clear_children() {
    if (children.empty()) {
        return;
    }
    const ContextId context = get_current_context();
    // Destroying a child takes it out of the list; one at a time, since a child's destruction
    // may take others with it.
    while (!children.empty()) {
        destroy_resource(context, children.front()->resource_id);
    }
}

Element* Element::find_child(ResourceId child_id) const {
    auto found = std::find_if(children.begin(), children.end(),
                              [&](const Element* child) { return child->resource_id == child_id; });
    return found == children.end() ? nullptr : *found;
}

bool Element::remove_child(ResourceId child_id) {
    const ContextId context = get_current_context();
    // Looks at direct children only: the id of a grandchild gives false and destroys nothing.
    if (find_child(child_id) == nullptr) {
        return false;
    }
    destroy_resource(context, child_id);
    return true;
}

// Unlinks the Element tree on both sides and leaves the toolkit tree alone. Does nothing for an
// element without a parent.
void Element::detach_from_parent() {
    if (parent_element) {
        std::erase(parent_element->children, this);
        parent_element = nullptr;
    }
}

// Takes ownership back from the toolkit parent, so the element disappears from the page while this
// object lives on. The destructor then finds owned_element set and skips the removal. The parent
// and child links between Elements stay as they are.
void Element::take_out_of_tree() {
    if (owned_element || !element) {
        return;
    }
    if (Rml::Element* parent = element->GetParentNode()) {
        owned_element = parent->RemoveChild(element);
    }
}

void Element::handle_event(const Event& event) {
    // What the handlers destroy (this element too) is deleted once they have all returned.
    const ElementEventScope scope;
    // Mod callbacks are queued before process_event, so they come ahead of whatever the kind's own
    // handling queues.
    for (const ModCallback& callback : mod_callbacks) {
        queue_mod_callback(resource_id, event, callback);
    }
    process_event(event);
}

void Element::register_callback(ContextId context, std::uint32_t function, std::uint32_t user_data) {
    // Duplicates are kept: a function registered twice is queued twice for each event.
    mod_callbacks.push_back(ModCallback{context, function, user_data});
}

void Element::set_id(const std::string& new_id) {
    id = new_id;
    element->SetId(new_id);
}

void Element::set_enabled(bool value) {
    // The enable events of the whole subtree count as one handling: a handler that destroys an
    // element the walk has yet to reach only marks it for deletion.
    const ElementEventScope scope;
    enabled = value;
    update_disabled(parent_disabled);
}

// Here enabled is the element's own setting and disabled the effective state, which also counts
// the ancestors. A child with enabled true under a disabled parent is disabled; when the parent is
// enabled again, a child with enabled false stays disabled.
void Element::update_disabled(bool parent_is_disabled) {
    // Stored before the early return, because it matters even when the effective state does not
    // change. If a child that is itself switched off gets a disabled parent, a later
    // set_enabled(true) must still leave it disabled.
    parent_disabled = parent_is_disabled;
    const bool now_disabled = parent_is_disabled || !enabled;
    // The descendants were last told this same effective state, so the walk can stop here and no
    // repeated enable event is sent.
    if (now_disabled == disabled) {
        return;
    }
    disabled = now_disabled;
    // Kept present with false when enabled, which the toolkit reads as absent.
    element->SetAttribute("disabled", now_disabled);
    if ((events & event_bit(EventType::Enable)) != 0) {
        handle_event(Event{EventType::Enable, EventEnable{!now_disabled}});
    }
    // Walks a copy because a child's handler may change the list. The scope opened in set_enabled
    // keeps destroyed children from being deleted during the walk.
    for (Element* child : std::vector<Element*>(children)) {
        child->update_disabled(now_disabled);
    }
}

void Element::add_style(Style* style, std::string_view state) {
    add_style(style, {state});
}

void Element::add_style(Style* style, std::initializer_list<std::string_view> states) {
    // The index links three containers: styles and unmet_states are parallel, and style_states
    // maps each state name to the styles that need it. Only the pointer is kept, so the Style must
    // live as long as it is registered.
    const std::size_t index = styles.size();
    // Counts the required states that are off; the style applies at 0. With "hover" on, a style
    // for "hover" and "disabled" starts at 1. An empty list starts at 0, so it applies at each
    // restyle. Adding a style does not restyle the element; that waits for the next state change.
    std::uint32_t unmet = 0;
    for (std::string_view state : states) {
        style_states.emplace(state, index);
        if (!enabled_states.contains(state)) {
            ++unmet;
        }
    }
    styles.push_back(style);
    unmet_states.push_back(unmet);
}

void Element::set_style_enabled(std::string_view state, bool on) {
    // Besides saving work, this keeps the counts right: switching on a state twice would lower the
    // unsigned counts twice and could wrap them below 0.
    if (enabled_states.contains(state) == on) {
        return;
    }
    if (on) {
        enabled_states.insert(state);
    } else {
        enabled_states.erase(state);
    }
    // Only styles that name this state have their count moved. Turning on "disabled" while "hover"
    // is on takes the combined style from 1 to 0.
    const auto [first, last] = style_states.equal_range(state);
    for (auto entry = first; entry != last; ++entry) {
        if (on) {
            --unmet_states[entry->second];
        } else {
            ++unmet_states[entry->second];
        }
    }
    apply_styles();
}

void Element::apply_styles() {
    // The element's own values go first and so replace those of a style that no longer applies;
    // among active styles, the one added later wins. A property that only a state style sets has
    // no own value to return to and keeps the last one written.
    apply_style(*this);
    for (std::size_t i = 0; i < styles.size(); ++i) {
        if (unmet_states[i] == 0) {
            apply_style(*styles[i]);
        }
    }
}

// Only values that differ are written: re-applying every style at each state change must not
// make the toolkit restyle the element for properties that stayed the same.
void Element::apply_style(const Style& style) {
    for (const auto& [property_id, value] : style.properties) {
        // Reads only what is set on the element itself, so an inherited value does not count as
        // already present and is written.
        const Rml::Property* current = element->GetLocalProperty(property_id);
        if (!current || !(*current == value)) {
            element->SetProperty(property_id, value);
        }
    }
}

// The navigation setters are virtual, so a composite kind can pass them on to its parts. Called
// from a constructor, they run the version of the class under construction, not of a class derived
// from it.
void Element::enable_focus() {
    set_tab_index_auto();
    set_focusable(true);
    for (NavDirection direction : {NavDirection::Up, NavDirection::Down, NavDirection::Left, NavDirection::Right}) {
        set_nav_auto(direction);
    }
}

bool Element::focus() {
    return element->Focus();
}

void Element::blur() {
    element->Blur();
}

void Element::set_text(const std::string& text) {
    if (!can_set_text) {
        return;
    }
    // The text is escaped now but handed over through the queue of the current context, so the
    // toolkit element does not change within this call.
    queue_element_text(get_current_context(), this, escape_text(text));
}

void Element::set_src(const std::string& src) {
    element->SetAttribute("src", src);
}

void Element::set_attribute(const std::string& name, const std::string& value) {
    element->SetAttribute(name, value);
}

std::string Element::get_input_text() const {
    return element->GetAttribute<Rml::String>("value", Rml::String());
}

void Element::set_input_text(const std::string& text) {
    // This is the attribute a change event reads its text from.
    element->SetAttribute("value", text);
}

void Element::queue_update() {
    // The queue is given the id rather than the pointer, so the element must already have its id
    // from add_resource.
    queue_element_update(get_current_context(), resource_id);
}

float Element::get_absolute_left() const {
    return element->GetAbsoluteLeft();
}
float Element::get_absolute_top() const {
    return element->GetAbsoluteTop();
}
float Element::get_client_left() const {
    return element->GetClientLeft();
}
float Element::get_client_top() const {
    return element->GetClientTop();
}
float Element::get_client_width() const {
    return element->GetClientWidth();
}
float Element::get_client_height() const {
    return element->GetClientHeight();
}

std::uint32_t Element::get_input_value_u32() const {
    const ElementValue value = get_input_value();
    // The cases follow the order of alternatives in ElementValue: unsigned, float, double,
    // nothing. Changing that order means changing the three getters here. A slider at 50.7 reads
    // as 50 and one at -3 as 0.
    switch (value.index()) {
    case 0:
        return std::get<0>(value);
    case 1:
        return saturate_to_u32(std::get<1>(value));
    case 2:
        return saturate_to_u32(std::get<2>(value));
    default:
        return 0;
    }
}

float Element::get_input_value_float() const {
    const ElementValue value = get_input_value();
    switch (value.index()) {
    case 0:
        // Above 2 to the power 24 a float cannot hold each whole number, so 16777217 reads as
        // 16777216.
        return static_cast<float>(std::get<0>(value));
    case 1:
        return std::get<1>(value);
    case 2:
        return to_float(std::get<2>(value));
    default:
        return 0.0f;
    }
}

double Element::get_input_value_double() const {
    const ElementValue value = get_input_value();
    switch (value.index()) {
    case 0:
        // A double holds any 32-bit unsigned number or float exactly, so this getter loses
        // nothing.
        return std::get<0>(value);
    case 1:
        return std::get<1>(value);
    case 2:
        return std::get<2>(value);
    default:
        return 0.0;
    }
}

} // namespace plixoui
