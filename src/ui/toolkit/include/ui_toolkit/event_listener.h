#pragma once

// Receivers of events, and the instancer that makes them from the values of "on..." attributes.

#include "ui_toolkit/types.h"

#include <memory>

namespace Rml {

class Element;
class Event;

// Elements observe their listeners, they do not own them: a listener is told when an element
// lets it go, and one destroyed while still attached is skipped from then on (never called,
// never told) instead of being touched.
class EventListener {
public:
    EventListener() = default;
    // A copy is a listener of its own, attached nowhere.
    EventListener(const EventListener&) {}
    EventListener& operator=(const EventListener&) { return *this; }
    virtual ~EventListener() { *alive_ = false; }

    virtual void ProcessEvent(Event& event) = 0;
    virtual void OnAttach(Element* /*element*/) {}
    virtual void OnDetach(Element* /*element*/) {}

private:
    friend class Element;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

class EventListenerInstancer {
public:
    virtual ~EventListenerInstancer() = default;
    // A listener for the attribute value (for instance "start_game" of onclick="start_game"),
    // or null for none. The instancer keeps ownership.
    virtual EventListener* InstanceEventListener(const String& value, Element* element) = 0;
};

} // namespace Rml
