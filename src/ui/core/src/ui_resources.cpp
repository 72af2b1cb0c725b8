// The styles and elements of a context and the updates and texts queued for its next frame.
// Every operation runs on the thread that has the context open and holds its mutex, which
// guards all of this; none takes a lock of its own (the registry's mutex aside, for the
// autofocus element the lookups share).

#include "context_internal.h"
#include "plixoui/ui_context.h"

#include <algorithm>
#include <string>
#include <unordered_set>
#include <utility>

namespace plixoui {

using detail::open_context_data;
using detail::open_context_id;

namespace {

// The open context, which must be `id`: `none_open` when there is none, `other_open` when
// another one is open.
ContextData& open_context_named(ContextId id, std::uint32_t none_open, std::uint32_t other_open) {
    if (!open_context_data) {
        context_error(none_open);
    }
    if (open_context_id != id) {
        context_error(other_open);
    }
    return *open_context_data;
}

Element* as_element(Style* style) {
    return style && style->is_element() ? static_cast<Element*>(style) : nullptr;
}

} // namespace

Style* add_resource(ContextId id, std::unique_ptr<Style> resource) {
    ContextData& data = open_context_named(id, 6, 7);
    Style* style = resource.get();
    const std::uint32_t handle = data.resources.insert(std::move(resource));
    if (Element* element = as_element(style)) {
        element->set_id(std::string(element->get_type_name()) + "-" + std::to_string(handle));
        style->resource_id = (handle & ~kResourceTagMask) | kElementTag;
        // Every new element hears from the frame once, queued or not.
        data.pending_updates.insert(style->resource_id);
    } else {
        style->resource_id = handle & ~kResourceTagMask;
    }
    return style;
}

Style* create_style(ContextId id) {
    return add_resource(id, std::make_unique<Style>());
}

Element* create_element(ContextId id, Element* parent) {
    // Checked first: the element's constructor already needs the open context's document.
    open_context_named(id, 6, 7);
    return add_resource(id, std::make_unique<Element>(parent, 0, "div", false));
}

void require_open_context(ContextId id) {
    open_context_named(id, 6, 7);
}

Style* find_resource(ResourceId resource) {
    if (!open_context_data) {
        context_error(12);
    }
    std::unique_ptr<Style>* slot = open_context_data->resources.find(resource);
    return slot ? slot->get() : nullptr;
}

Style* get_resource(ResourceId resource) {
    Style* style = find_resource(resource);
    if (!style) {
        context_error(13);
    }
    return style;
}

void destroy_resource(ContextId id, ResourceId resource) {
    ContextData& data = open_context_named(id, 14, 15);
    std::unique_ptr<Style>* slot = data.resources.find(resource);
    if (!slot) {
        context_error(16);
    }
    // The slot is free before the object dies, so the destructor may destroy the object's own
    // children through here.
    std::unique_ptr<Style> object = std::move(*slot);
    data.resources.erase(resource);
    if (Element* element = as_element(object.get())) {
        // Whatever destroys an element, neither the context nor its parent may reach it again.
        std::erase(data.tracked_elements, element);
        detail::forget_autofocus_element(data, element);
        element->detach_from_parent();
        if (data.handling_events > 0) {
            // Out of sight at once; deleted when the handlers that may still use it are done.
            element->take_out_of_tree();
            data.deferred_destructions.push_back(std::move(object));
            return;
        }
    }
    object.reset();
}

ElementEventScope::ElementEventScope() : data_(open_context_data) {
    if (data_) {
        ++data_->handling_events;
    }
}

ElementEventScope::~ElementEventScope() {
    if (!data_ || --data_->handling_events != 0) {
        return;
    }
    // Their destructors destroy their children through the open context, which is this one
    // again (handlers restore what they open); otherwise the context's teardown deletes them.
    while (open_context_data == data_ && !data_->deferred_destructions.empty()) {
        std::vector<std::unique_ptr<Style>> doomed = std::move(data_->deferred_destructions);
        data_->deferred_destructions.clear();
        doomed.clear();
    }
}

void destroy_resource(ContextId id, Element* element) {
    destroy_resource(id, element->resource_id);
}

void add_tracked_element(ContextId id, Element* element) {
    open_context_named(id, 6, 7).tracked_elements.push_back(element);
}

void queue_element_update(ContextId id, ResourceId resource) {
    if (!open_context_data) {
        context_error(8);
    }
    if (open_context_id != id || !open_context_data->resources.find(resource)) {
        context_error(9);
    }
    open_context_data->pending_updates.insert(resource);
}

void queue_element_text(ContextId id, Element* element, std::string text) {
    open_context_named(id, 10, 11).pending_texts.push_back(QueuedText{std::move(text), element->resource_id, element});
}

void apply_queued_updates(ContextId id) {
    if (!open_context_data || open_context_id != id) {
        context_error(20);
    }
    ContextData& data = *open_context_data;

    // Ids queued while these are delivered wait for the next frame.
    const std::unordered_set<ResourceId> updates = std::exchange(data.pending_updates, {});
    for (ResourceId resource : updates) {
        if ((resource & kResourceTagMask) != kElementTag) {
            continue;
        }
        std::unique_ptr<Style>* slot = data.resources.find(resource);
        if (Element* element = slot ? as_element(slot->get()) : nullptr) {
            element->handle_event(Event{EventType::Update, {}});
        }
    }

    const std::vector<QueuedText> texts = std::exchange(data.pending_texts, {});
    for (const QueuedText& queued : texts) {
        Element* target = nullptr;
        if (queued.resource_id == kNoResource) {
            // Queued before the element was added (by its constructor): found by its address
            // among the live resources, so a text for an element that was never added, or is
            // gone, is dropped.
            data.resources.for_each([&](std::uint32_t, std::unique_ptr<Style>& resource) {
                if (resource.get() == queued.element) {
                    target = queued.element;
                }
            });
        } else if (std::unique_ptr<Style>* slot = data.resources.find(queued.resource_id)) {
            target = as_element(slot->get());
        }
        if (target) {
            target->element->SetInnerRML(queued.text);
        }
    }
}

bool has_queued_updates(ContextId id) {
    if (!open_context_data || open_context_id != id) {
        context_error(20);
    }
    return !open_context_data->pending_updates.empty() || !open_context_data->pending_texts.empty();
}

void clear_context(ContextId id) {
    ContextData& data = open_context_named(id, 14, 15);
    data.root.clear_children();
    // destroy_resource takes each element off the list (and any tracked descendant with it).
    while (!data.tracked_elements.empty()) {
        destroy_resource(id, data.tracked_elements.front()->resource_id);
    }
}

namespace detail {

void destroy_remaining_resources(ContextId id) {
    ContextData& data = *open_context_data;
    data.deferred_destructions.clear();
    std::unordered_set<const Style*> children;
    data.resources.for_each([&](std::uint32_t, std::unique_ptr<Style>& resource) {
        if (Element* element = as_element(resource.get())) {
            children.insert(element->children.begin(), element->children.end());
        }
    });
    // Elements no element destroys with itself (made without a parent), and plain styles; each
    // element takes its children along, so every resource dies exactly once.
    std::vector<std::uint32_t> first;
    std::vector<std::uint32_t> rest;
    data.resources.for_each([&](std::uint32_t handle, std::unique_ptr<Style>& resource) {
        (children.contains(resource.get()) ? rest : first).push_back(handle);
    });
    for (const std::vector<std::uint32_t>* handles : {&first, &rest}) {
        for (std::uint32_t handle : *handles) {
            if (data.resources.find(handle)) {
                destroy_resource(id, handle);
            }
        }
    }
}

} // namespace detail

} // namespace plixoui
