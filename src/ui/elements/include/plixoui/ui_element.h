#pragma once

// A Style that stands for one toolkit element and listens to its events. Elements are resources
// of a UI context: made while that context is open on the calling thread, added with
// add_resource, destroyed through the context.
//
// Toolkit events become Events, which go to the mod callbacks registered on the element and to
// the kind's process_event. Pseudo-states ("hover", "focus", "disabled", a kind's own) switch
// sub-styles on and off; disabling an element disables everything under it; text changes and
// update requests wait for the context's next frame.

#include "plixoui/ui_event.h"
#include "plixoui/ui_style.h"
#include "ui_toolkit/element.h"
#include "ui_toolkit/event_listener.h"

#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace plixoui {

// Saturating conversions of an input value to 32 bits: NaN and negatives give 0, values past
// the range UINT32_MAX.
std::uint32_t saturate_to_u32(double value);

class Element : public Style, public Rml::EventListener {
public:
    // A new toolkit element with the tag, made by the open context's document and attached as
    // the last child of the parent's toolkit element; without a parent the Element owns it. A
    // parent that holds text would replace the child's toolkit element with its next text, so
    // such a child is refused: the program ends through the mod error path.
    Element(Element* parent, Events events, const std::string& tag, bool can_set_text);
    // Wraps a toolkit element made elsewhere (a document, a custom tag's host) without owning it.
    explicit Element(Rml::Element* existing);
    // Unless it wraps an external element: destroys its children through the open context, then
    // takes its toolkit element out of the tree (a document is closed in its toolkit context).
    // Either way it leaves its parent's children.
    ~Element() override;

    // Sets the property on the toolkit element, then records it in the base style.
    void set_property(Rml::PropertyId id, const Rml::Property& value) override;
    bool is_element() const override { return true; }
    virtual void process_event(const Event& event);
    virtual ElementValue get_input_value() const { return std::monostate{}; }
    virtual void set_input_value(const ElementValue& value);
    // Names the element in its id, "<type name>-<resource handle>".
    virtual std::string_view get_type_name() const { return "Element"; }

    // The listener: turns the toolkit event into an Event with the event's context open on this
    // thread, and restores whatever context the thread had open before.
    void ProcessEvent(Rml::Event& event) override { handle_toolkit_event(event); }
    void handle_toolkit_event(Rml::Event& event);

    // Records a child that this element destroys with itself; a child of a wrapping element is
    // also tracked by the open context, which would otherwise never reach it. Nothing happens on
    // an element that holds text.
    void add_child(Element* child);
    // Destroys every child through the open context (error 5 when children exist and none is open).
    void clear_children();
    // The direct child with that id; null when there is none.
    Element* find_child(ResourceId id) const;
    // Destroys the direct child with that id; false when there is none.
    bool remove_child(ResourceId id);
    // Takes this element out of its parent's children (nothing when it has no parent).
    void detach_from_parent();
    // Takes the toolkit element out of the document tree and owns it, so that it outlives
    // whatever destroys its old parent; nothing for one that is owned already.
    void take_out_of_tree();
    // Queues the event for each mod callback in registration order, then processes it.
    void handle_event(const Event& event);
    void register_callback(ContextId context, std::uint32_t function, std::uint32_t user_data);
    void set_id(const std::string& new_id);

    // Enabled unless this element or an ancestor was disabled.
    void set_enabled(bool value);
    bool is_enabled() const { return enabled && !parent_disabled; }
    // The names must outlive the element (the kinds pass literals). A sub-style applies while
    // all its states are on, after the base style and the sub-styles added before it.
    void add_style(Style* style, std::string_view state);
    void add_style(Style* style, std::initializer_list<std::string_view> states);
    void set_style_enabled(std::string_view state, bool on);
    bool is_style_enabled(std::string_view state) const { return enabled_states.contains(state); }
    // Writes the base style, then each sub-style that applies, to the toolkit element; values
    // the toolkit element already holds are not written again.
    void apply_styles();

    // Tab index and focus auto, and automatic navigation every way.
    void enable_focus();
    bool focus();
    void blur();
    // Only for an element that holds text: escapes the text and queues it for the next frame.
    void set_text(const std::string& text);
    void set_src(const std::string& src);
    void set_attribute(const std::string& name, const std::string& value);
    std::string get_input_text() const;
    void set_input_text(const std::string& text);
    // Asks for one update event at the next frame; requests before it collapse.
    void queue_update();

    float get_absolute_left() const;
    float get_absolute_top() const;
    float get_client_left() const;
    float get_client_top() const;
    float get_client_width() const;
    float get_client_height() const;

    // The input value converted; 0 when the element has none.
    std::uint32_t get_input_value_u32() const;
    float get_input_value_float() const;
    double get_input_value_double() const;

    Rml::Element* element = nullptr;             // never owned through this field
    std::unique_ptr<Rml::Element> owned_element; // the toolkit element of an Element made without a parent
    Events events = 0;                           // EventType bits this element reports
    std::vector<Style*> styles;                  // sub-styles in the order added; not owned
    std::vector<std::uint32_t> unmet_states;     // per sub-style, how many of its states are off
    std::set<std::string_view> enabled_states;
    std::multimap<std::string_view, std::size_t> style_states; // state -> sub-styles waiting for it
    std::vector<ModCallback> mod_callbacks;
    std::vector<Element*> children;    // destroyed with this element
    Element* parent_element = nullptr; // whose children holds this one
    // Made by a mod through the mod UI API, which may therefore remove it again. The parts an
    // element makes for itself (a Radio's options, a Slider's bar) and the system's own
    // elements are not the mod's to remove.
    bool made_by_mod = false;
    std::string id;
    bool wraps_external = false; // the toolkit element was made elsewhere
    bool enabled = true;
    bool disabled = false;        // the effective state last applied
    bool parent_disabled = false; // the parent's effective state last pushed down
    bool can_set_text = false;

private:
    void update_disabled(bool parent_is_disabled);
    void apply_style(const Style& style);
};

} // namespace plixoui
