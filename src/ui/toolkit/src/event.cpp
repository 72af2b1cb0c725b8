#include "ui_toolkit/event.h"

#include "event_dispatch.h"

#include "ui_toolkit/element.h"
#include "ui_toolkit/event_listener.h"

#include <algorithm>
#include <deque>
#include <memory>

namespace Rml {
namespace {

struct EventNames {
    std::deque<String> names; // by id; a deque keeps references stable as names are added
    std::map<String, EventId, std::less<>> ids;

    EventNames() {
        for (const char* name :
             {"",        "click",     "mousedown", "mouseup", "mouseover", "mouseout", "mousemove", "mousescroll",
              "focus",   "blur",      "keydown",   "keyup",   "textinput", "change",   "drag",      "dragstart",
              "dragend", "tabchange", "show",      "hide"}) {
            ids.emplace(name, static_cast<EventId>(names.size()));
            names.emplace_back(name);
        }
    }
};

EventNames& Names() {
    static EventNames names;
    return names;
}

// Event names other than the known ones are rare (documents name a handful); the bound keeps a
// stream of made-up names from growing the table without end.
constexpr std::size_t kMaxEventNames = 4096;

} // namespace

EventId GetEventId(const String& type) {
    EventNames& names = Names();
    if (type.empty())
        return EventId::Invalid;
    if (auto found = names.ids.find(type); found != names.ids.end())
        return found->second;
    if (names.names.size() >= kMaxEventNames)
        return EventId::Invalid;
    auto id = static_cast<EventId>(names.names.size());
    names.names.push_back(type);
    names.ids.emplace(type, id);
    return id;
}

const String& GetEventType(EventId id) {
    EventNames& names = Names();
    auto index = static_cast<std::size_t>(id);
    return index < names.names.size() ? names.names[index] : names.names[0];
}

Event::Event(Element* target, EventId id, const String& type, const Dictionary& parameters, bool interruptible)
    : target_(target), id_(id), type_(type), parameters_(parameters), interruptible_(interruptible) {}

void Event::StopPropagation() {
    if (interruptible_)
        propagating_ = false;
}

// Sends an event along the target's ancestor chain. Elements and listeners are observed, not
// owned: an element destroyed by a handler is skipped (its alive flag is down), and a listener
// removed or destroyed by a handler is not called afterwards.
class EventDispatcher {
public:
    static Detail::DispatchResult Dispatch(Element& target, EventId id, const Dictionary& parameters) {
        using Detail::DispatchResult;
        if (id == EventId::Invalid)
            return DispatchResult::Stopped;
        struct Stop {
            Element* element;
            std::shared_ptr<bool> alive;
        };
        std::vector<Stop> chain; // target first
        for (Element* element = &target; element; element = element->parent_)
            chain.push_back({element, element->alive_});

        Event event(&target, id, GetEventType(id), parameters, true);
        for (std::size_t i = chain.size(); i-- > 1;)
            if (!Deliver(chain[i].element, chain[i].alive, event, EventPhase::Capture))
                return DispatchResult::Stopped;
        if (!Deliver(chain[0].element, chain[0].alive, event, EventPhase::Target))
            return DispatchResult::Stopped;
        for (std::size_t i = 1; i < chain.size(); ++i)
            if (!Deliver(chain[i].element, chain[i].alive, event, EventPhase::Bubble))
                return DispatchResult::Stopped;

        // Default actions, from the target up; the nearest element that acts ends the search.
        // They act on the target, so once it is gone there is nothing left to act on.
        for (std::size_t i = 0; i < chain.size() && *chain[0].alive; ++i) {
            if (!*chain[i].alive)
                continue;
            event.SetPhase(i == 0 ? EventPhase::Target : EventPhase::Bubble);
            event.SetCurrentElement(chain[i].element);
            if (chain[i].element->ProcessDefaultAction(event))
                return DispatchResult::Handled;
        }
        return DispatchResult::Unhandled;
    }

private:
    // False when the event should travel no further.
    static bool Deliver(Element* element, const std::shared_ptr<bool>& alive, Event& event, EventPhase phase) {
        if (!*alive)
            return event.IsPropagating();
        std::vector<Element::ListenerEntry> listeners;
        for (const Element::ListenerEntry& entry : element->listeners_)
            if (entry.id == event.GetId() && entry.Alive() &&
                (phase == EventPhase::Target || entry.in_capture_phase == (phase == EventPhase::Capture)))
                listeners.push_back(entry);
        event.SetPhase(phase);
        event.SetCurrentElement(element);
        for (const Element::ListenerEntry& entry : listeners) {
            if (!*alive)
                break;
            if (!entry.Alive())
                continue;
            const auto& current = element->listeners_;
            bool still_attached = std::any_of(current.begin(), current.end(), [&](const Element::ListenerEntry& e) {
                return e.id == entry.id && e.listener == entry.listener &&
                       e.in_capture_phase == entry.in_capture_phase && e.listener_alive == entry.listener_alive;
            });
            if (still_attached)
                entry.listener->ProcessEvent(event);
        }
        return event.IsPropagating();
    }
};

bool Element::DispatchEvent(EventId id, const Dictionary& parameters) {
    return EventDispatcher::Dispatch(*this, id, parameters) != Detail::DispatchResult::Stopped;
}

namespace Detail {
DispatchResult Dispatch(Element& target, EventId id, const Dictionary& parameters) {
    return EventDispatcher::Dispatch(target, id, parameters);
}
} // namespace Detail

} // namespace Rml
