#pragma once

// What the context registry and the resource operations share: the calling thread's open
// context.

#include "plixoui/ui_context.h"

namespace plixoui::detail {

extern thread_local ContextId open_context_id;
extern thread_local ContextData* open_context_data;

// A context whose autofocus element is destroyed focuses nothing when shown, instead of a
// destroyed element.
void forget_autofocus_element(ContextData& data, const Element* element);

// Destroys every resource left in the open context `id` after clear_context: elements that no
// element destroys with itself first (each takes its children along), then the rest.
void destroy_remaining_resources(ContextId id);

} // namespace plixoui::detail
