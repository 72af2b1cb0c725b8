#pragma once

// Dispatching with the outcome the context's input handling needs.

#include "ui_toolkit/event.h"

namespace Rml::Detail {

enum class DispatchResult {
    Stopped,   // a listener stopped the event
    Handled,   // it travelled through, and an element's default action took it
    Unhandled, // it travelled through and nothing acted on it
};

// Element::DispatchEvent, telling the three outcomes apart.
DispatchResult Dispatch(Element& target, EventId id, const Dictionary& parameters);

} // namespace Rml::Detail
