#pragma once

// Events sent through the element tree.

#include "ui_toolkit/variant.h"

#include <cstdint>

namespace Rml {

class Element;

// Events the toolkit knows by id; other names get ids above NumDefinedIds when first used.
enum class EventId : std::uint16_t {
    Invalid = 0,
    Click,
    Mousedown,
    Mouseup,
    Mouseover,
    Mouseout,
    Mousemove,
    Mousescroll,
    Focus,
    Blur,
    Keydown,
    Keyup,
    Textinput,
    Change,
    Drag,
    Dragstart,
    Dragend,
    Tabchange,
    Show,
    Hide,
    NumDefinedIds
};

// The id of an event name ("click" → Click); an unknown name is given a new id of its own.
EventId GetEventId(const String& type);
const String& GetEventType(EventId id);

enum class EventPhase { None = 0, Capture = 1, Target = 2, Bubble = 4 };

class Event {
public:
    Event(Element* target, EventId id, const String& type, const Dictionary& parameters, bool interruptible);

    EventId GetId() const { return id_; }
    const String& GetType() const { return type_; }
    Element* GetTargetElement() const { return target_; }
    Element* GetCurrentElement() const { return current_; }
    EventPhase GetPhase() const { return phase_; }
    const Dictionary& GetParameters() const { return parameters_; }
    template <typename T> T GetParameter(const String& key, const T& default_value) const {
        auto found = parameters_.find(key);
        return found == parameters_.end() ? default_value : found->second.Get<T>(default_value);
    }

    // Ends the event's travel after the current element (when it is interruptible).
    void StopPropagation();
    bool IsPropagating() const { return propagating_; }
    bool IsInterruptible() const { return interruptible_; }

    // Set by the dispatcher as the event travels.
    void SetPhase(EventPhase phase) { phase_ = phase; }
    void SetCurrentElement(Element* element) { current_ = element; }

private:
    Element* target_;
    Element* current_ = nullptr;
    EventId id_;
    String type_;
    Dictionary parameters_;
    EventPhase phase_ = EventPhase::None;
    bool interruptible_;
    bool propagating_ = true;
};

} // namespace Rml
