#pragma once

// Receivers of events, and the instancer that makes them from the values of "on..." attributes.

#include "ui_toolkit/types.h"

namespace Rml {

class Element;
class Event;

// Elements observe their listeners, they do not own them: a listener stays alive while it is
// attached, and is told when an element lets it go.
class EventListener {
public:
    virtual ~EventListener() = default;
    virtual void ProcessEvent(Event& event) = 0;
    virtual void OnAttach(Element* /*element*/) {}
    virtual void OnDetach(Element* /*element*/) {}
};

class EventListenerInstancer {
public:
    virtual ~EventListenerInstancer() = default;
    // A listener for the attribute value (for instance "start_game" of onclick="start_game"),
    // or null for none. The instancer keeps ownership.
    virtual EventListener* InstanceEventListener(const String& value, Element* element) = 0;
};

} // namespace Rml
