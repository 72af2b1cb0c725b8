#pragma once

// A Style that stands for one toolkit element. Elements are resources of a UI context: made
// while that context is open on the calling thread, added with add_resource, destroyed through
// the context.

#include "plixoui/ui_event.h"
#include "plixoui/ui_style.h"
#include "ui_toolkit/element.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace plixoui {

class Element : public Style {
public:
    // A new toolkit element with the tag, made by the open context's document and attached as
    // the last child of the parent's toolkit element; without a parent the Element owns it.
    Element(Element* parent, std::uint32_t events, const std::string& tag, bool can_set_text);
    // Wraps a toolkit element made elsewhere (a document, a custom tag's host) without owning it.
    explicit Element(Rml::Element* existing);
    // Unless it wraps an external element: destroys its children through the open context, then
    // takes its toolkit element out of the tree (a document is closed in its toolkit context).
    ~Element() override;

    // Sets the property on the toolkit element, then records it.
    void set_property(Rml::PropertyId id, const Rml::Property& value) override;
    bool is_element() const override { return true; }
    virtual void process_event(const Event& event);
    // Names the element in its id, "<type name>-<resource handle>".
    virtual std::string_view get_type_name() const { return "Element"; }

    // Records a child that this element destroys with itself; a child of a wrapping element is
    // also tracked by the open context, which would otherwise never reach it. Nothing happens on
    // an element that holds text.
    void add_child(Element* child);
    // Destroys every child through the open context (error 5 when children exist and none is open).
    void clear_children();
    // Destroys the direct child with that id; false when there is none.
    bool remove_child(ResourceId id);
    // Queues the event for each mod callback in registration order, then processes it.
    void handle_event(const Event& event);
    void register_callback(ContextId context, std::uint32_t function, std::uint32_t user_data);
    void set_id(const std::string& new_id);

    Rml::Element* element = nullptr;             // never owned through this field
    std::unique_ptr<Rml::Element> owned_element; // the toolkit element of an Element made without a parent
    std::uint32_t events = 0;                    // EventType bits this element reports
    std::vector<ModCallback> mod_callbacks;
    std::vector<Element*> children; // destroyed with this element
    std::string id;
    bool wraps_external = false; // the toolkit element was made elsewhere
    bool can_set_text = false;
};

} // namespace plixoui
