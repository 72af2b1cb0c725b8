#include "plixoui/ui_element.h"

#include "plixoui/mod_callback_queue.h"
#include "plixoui/ui_context.h"
#include "ui_toolkit/element_document.h"

#include <algorithm>

namespace plixoui {

Element::Element(Element* parent, std::uint32_t event_mask, const std::string& tag, bool holds_text)
    : events(event_mask), can_set_text(holds_text) {
    Rml::ElementDocument* document = get_context_document(get_current_context());
    owned_element = document->CreateElement(tag);
    if (parent) {
        element = parent->element->AppendChild(std::move(owned_element));
        parent->add_child(this);
    } else {
        element = owned_element.get();
    }
    set_display(Display::Block);
    constexpr int kBorderBox = 1;
    set_property(Rml::PropertyId::BoxSizing, Rml::Property(kBorderBox, Rml::Unit::KEYWORD));
}

Element::Element(Rml::Element* existing) : element(existing), wraps_external(true) {}

Element::~Element() {
    if (wraps_external) {
        return;
    }
    clear_children();
    if (!owned_element && element) {
        if (Rml::Element* parent = element->GetParentNode()) {
            parent->RemoveChild(element);
        } else if (Rml::ElementDocument* document = element->GetOwnerDocument(); document == element) {
            document->Close();
        }
    }
}

void Element::set_property(Rml::PropertyId property_id, const Rml::Property& value) {
    element->SetProperty(property_id, value);
    Style::set_property(property_id, value);
}

void Element::process_event(const Event&) {}

void Element::add_child(Element* child) {
    if (can_set_text) {
        return;
    }
    children.push_back(child);
    if (wraps_external) {
        add_tracked_element(get_current_context(), child);
    }
}

void Element::clear_children() {
    if (children.empty()) {
        return;
    }
    const ContextId context = get_current_context();
    // Taken out first: a child's destruction must not see the list it is being removed from.
    std::vector<Element*> doomed = std::move(children);
    children.clear();
    for (Element* child : doomed) {
        destroy_resource(context, child->resource_id);
    }
}

bool Element::remove_child(ResourceId child_id) {
    const ContextId context = get_current_context();
    auto found = std::find_if(children.begin(), children.end(),
                              [&](const Element* child) { return child->resource_id == child_id; });
    if (found == children.end()) {
        return false;
    }
    children.erase(found);
    destroy_resource(context, child_id);
    return true;
}

void Element::handle_event(const Event& event) {
    for (const ModCallback& callback : mod_callbacks) {
        queue_mod_callback(resource_id, event, callback);
    }
    process_event(event);
}

void Element::register_callback(ContextId context, std::uint32_t function, std::uint32_t user_data) {
    mod_callbacks.push_back(ModCallback{context, function, user_data});
}

void Element::set_id(const std::string& new_id) {
    id = new_id;
    element->SetId(new_id);
}

} // namespace plixoui
