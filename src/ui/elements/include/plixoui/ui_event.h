#pragma once

// The events an Element reports to its own handling and to the callbacks mods registered on it.

#include "plixoui/ui_handles.h"

#include <cstdint>
#include <string>
#include <variant>

namespace plixoui {

enum class EventType : std::uint32_t {
    None = 0,
    Click = 1,
    Focus = 2,
    Hover = 3,
    Enable = 4,
    Drag = 5,
    Text = 6,
    Update = 7, // sent once per frame to elements that asked for it; no payload
    Navigate = 8,
    MouseButton = 9,
};

// Which events an element reports: bit n for EventType n.
using Events = std::uint32_t;
constexpr Events event_bit(EventType type) {
    return Events{1} << static_cast<std::uint32_t>(type);
}

enum class DragPhase : std::uint32_t { None = 0, Start = 1, Move = 2, End = 3 };
enum class NavDirection : std::uint32_t { Up = 0, Right = 1, Down = 2, Left = 3 };

struct EventClick {
    float x = 0.0f;
    float y = 0.0f;
};
struct EventFocus {
    bool active = false;
};
struct EventHover {
    bool active = false;
};
struct EventEnable {
    bool active = false;
};
struct EventDrag {
    float x = 0.0f;
    float y = 0.0f;
    DragPhase phase = DragPhase::None;
};
struct EventText {
    std::string text;
};
struct EventNavigate {
    NavDirection direction = NavDirection::Up;
};
struct EventMouseButton {
    float x = 0.0f;
    float y = 0.0f;
    std::uint32_t button = 0; // 0 left, 1 right, 2 middle
    bool pressed = false;
};

// The payload alternative follows the type; update events carry none.
struct Event {
    EventType type = EventType::None;
    std::variant<std::monostate, EventClick, EventFocus, EventHover, EventEnable, EventDrag, EventText, EventNavigate,
                 EventMouseButton>
        payload;
};

// The input value an element reports to mods and takes from them.
using ElementValue = std::variant<std::uint32_t, float, double, std::monostate>;

// A guest callback a mod registered on an element: the context that was open when it was
// registered, the guest function's address and the mod's user data.
struct ModCallback {
    ContextId context = kNoContext;
    std::uint32_t function = 0;
    std::uint32_t user_data = 0;
};

} // namespace plixoui
