// Input into a context: hit testing and hover, presses, clicks and drags, the wheel, and keys
// with the focus moves they make.

#include "ui_toolkit/context.h"

#include "event_dispatch.h"
#include "focus_navigation.h"
#include "form_controls.h"
#include "layout_engine.h"
#include "paint_order.h"
#include "toolkit_internal.h"
#include "ui_toolkit/core.h"

#include <algorithm>
#include <cmath>

namespace Rml {
namespace {

using Detail::DispatchResult;
using Detail::ElementAccess;

// How far a pressed pointer moves before it drags, in pixels: less is a shaky click.
constexpr int kDragThreshold = 3;
// The drag property's value at which the search for a drag element passes on to the parent; any
// other value ends the search there.
constexpr int kDragNone = 0;

// An element held across calls that may destroy it.
struct Observed {
    Element* element = nullptr;
    // Shared with the element, so the flag can still be read after the element is gone.
    std::shared_ptr<bool> alive;
    explicit Observed(Element* e) : element(e), alive(e ? ElementAccess::Alive(*e) : nullptr) {}
    // The element is tested first because a null element has a null flag, which must not be
    // dereferenced.
    Element* get() const { return element && *alive ? element : nullptr; }
};

void AddModifiers(Dictionary& parameters, int modifiers) {
    // Listeners find all seven names in every event that carries modifiers, as 1 when set and 0
    // when not.
    static constexpr std::pair<const char*, int> kNames[] = {{"ctrl_key", Input::KM_CTRL},
                                                             {"shift_key", Input::KM_SHIFT},
                                                             {"alt_key", Input::KM_ALT},
                                                             {"meta_key", Input::KM_META},
                                                             {"caps_lock_key", Input::KM_CAPSLOCK},
                                                             {"num_lock_key", Input::KM_NUMLOCK},
                                                             {"scroll_lock_key", Input::KM_SCROLLLOCK}};
    for (const auto& [name, flag] : kNames)
        parameters[name] = Variant((modifiers & flag) != 0 ? 1 : 0);
}

Dictionary MouseParameters(Vector2i position, int modifiers, int button = -1) {
    Dictionary parameters{{"mouse_x", Variant(position.x)}, {"mouse_y", Variant(position.y)}};
    // The default of -1 leaves "button" out, as moves, hover changes and the wheel do.
    if (button >= 0)
        parameters["button"] = Variant(button);
    AddModifiers(parameters, modifiers);
    return parameters;
}

Dictionary KeyParameters(Input::KeyIdentifier key, int modifiers) {
    Dictionary parameters{{"key_identifier", Variant(static_cast<int>(key))}};
    AddModifiers(parameters, modifiers);
    return parameters;
}

bool Contains(const std::vector<Element*>& list, Element* element) {
    return std::find(list.begin(), list.end(), element) != list.end();
}

// The element itself and its ancestors, outermost first.
std::vector<Element*> ChainOf(Element* element) {
    std::vector<Element*> chain;
    for (; element; element = element->GetParentNode())
        chain.push_back(element);
    std::reverse(chain.begin(), chain.end());
    return chain;
}

} // namespace

class ContextInput {
public:
    // The element under a point: the front shown document that has one there wins, and nothing
    // behind a shown modal document can be hit.
    static Element* ElementAt(Context& context, Vector2i point) {
        // Walked backwards because the last document is the front one.
        for (auto document = context.documents_.rbegin(); document != context.documents_.rend(); ++document) {
            if (!(*document)->IsShown())
                continue;
            std::vector<Detail::PaintItem> items = Detail::CollectPaintOrder(**document);
            if (Element* hit = Detail::HitTest(items, {static_cast<float>(point.x), static_cast<float>(point.y)}))
                return hit;
            // Tested after the document's own hit test: a miss on a modal document ends the search
            // with nothing hit, so documents behind it get neither hover nor presses.
            if ((*document)->IsModal())
                return nullptr;
        }
        return nullptr;
    }

    // Hover follows the pointer: ":hover" on the hovered element and its ancestors, "mouseout"
    // to each element the pointer left (innermost first) and "mouseover" to each it entered
    // (outermost first), then the cursor of what is hovered.
    static void UpdateHover(Context& context) {
        // A pointer outside gives no hit and an empty chain, so all hovered elements leave by the
        // same path as in an ordinary move.
        Element* hit = context.mouse_inside_ ? ElementAt(context, context.mouse_position_) : nullptr;
        std::vector<Element*> chain = ChainOf(hit);
        // Going from [body, a, b] to [body, c] leaves b then a and enters c; body is in both
        // chains and gets no event.
        std::vector<Observed> left, entered;
        for (auto element = context.hover_chain_.rbegin(); element != context.hover_chain_.rend(); ++element)
            if (!Contains(chain, *element))
                left.emplace_back(*element);
        for (Element* element : chain)
            if (!Contains(context.hover_chain_, element))
                entered.emplace_back(element);
        // The new state is stored before any event goes out, so handlers see the current hover,
        // and an element detached by one is cut from the new chain.
        context.hover_chain_ = std::move(chain);
        context.hover_ = hit;
        // Classes are settled on both lists before the first event. The event loops below go
        // through get() instead, since an earlier handler may have destroyed a later element.
        for (const Observed& element : left)
            element.element->SetPseudoClass("hover", false);
        for (const Observed& element : entered)
            element.element->SetPseudoClass("hover", true);

        Dictionary parameters = MouseParameters(context.mouse_position_, context.modifiers_);
        for (const Observed& element : left)
            if (Element* e = element.get())
                e->DispatchEvent(EventId::Mouseout, parameters);
        for (const Observed& element : entered)
            if (Element* e = element.get())
                e->DispatchEvent(EventId::Mouseover, parameters);
        UpdateCursor(context);
    }

    static void UpdateCursor(Context& context) {
        // Read after the handlers ran, from whatever is hovered by then. With nothing hovered, the
        // name is empty.
        String cursor = context.hover_ ? context.hover_->GetProperty<String>(PropertyId::Cursor) : String();
        // The system interface is called only on a change. Until cursor_known_ is set nothing has
        // been sent, so the first name goes out even if it equals the stored one.
        if (context.cursor_known_ && cursor == context.cursor_)
            return;
        context.cursor_known_ = true;
        context.cursor_ = cursor;
        GetSystemInterface()->SetMouseCursor(cursor);
    }

    static void ClearActive(Context& context) {
        std::vector<Observed> active;
        for (Element* element : context.active_chain_)
            active.emplace_back(element);
        // Emptied before the classes change, so the loop below walks its own list and not one that
        // a detach could shorten.
        context.active_chain_.clear();
        for (const Observed& element : active)
            if (Element* e = element.get())
                e->SetPseudoClass("active", false);
    }

    // Forgets the press without sending anything. A caller that still needs the pressed or dragged
    // element has to copy it first, as ProcessMouseButtonUp does.
    static void ResetPress(Context& context) {
        ClearActive(context);
        context.pressed_ = nullptr;
        context.drag_element_ = nullptr;
        context.dragging_ = false;
    }

    // Where keys go: the focused element, else the front shown document.
    static Element* KeyTarget(Context& context) {
        if (context.focus_)
            return context.focus_;
        for (auto document = context.documents_.rbegin(); document != context.documents_.rend(); ++document)
            if ((*document)->IsShown())
                return document->get();
        return nullptr;
    }

    // Keyboard focus moves show where the focus went and bring it into view.
    static bool FocusByKeyboard(Element* element) {
        if (!element)
            return false;
        // Focusing runs blur and focus handlers, which may destroy the element before it can be
        // scrolled into view.
        Observed target(element);
        if (!element->Focus(true))
            return false;
        if (Element* e = target.get())
            e->ScrollIntoView(false);
        return true;
    }

    static bool MoveInTabOrder(Context& context, bool forward) {
        // With nothing focused this is the front shown document itself, so Tab has a place to
        // start from.
        Element* from = KeyTarget(context);
        ElementDocument* document = from ? from->GetOwnerDocument() : nullptr;
        return document && FocusByKeyboard(Detail::NextInTabOrder(*document, from, forward));
    }

    static bool Navigate(Context& context, Detail::NavDirection direction) {
        // Unlike Tab, the arrow keys need a focused element to start from.
        return context.focus_ && FocusByKeyboard(Detail::FindNavigationTarget(*context.focus_, direction));
    }
};

bool Context::ProcessMouseMove(int x, int y, int key_modifier_state) {
    modifiers_ = key_modifier_state;
    mouse_position_ = {x, y};
    mouse_inside_ = true;
    // Done first, so that the move is reported to the element now under the pointer and not to the
    // one it left.
    ContextInput::UpdateHover(*this);
    if (hover_)
        hover_->DispatchEvent(EventId::Mousemove, MouseParameters(mouse_position_, modifiers_));

    if (pressed_ && drag_element_ && !dragging_) {
        // Compared as squares, so no root is needed: a move by (3, 0) gives 9, which is not over 9
        // and stays a click, while (3, 1) gives 10 and starts the drag.
        Vector2i moved = mouse_position_ - press_position_;
        if (moved.x * moved.x + moved.y * moved.y > kDragThreshold * kDragThreshold) {
            dragging_ = true;
            drag_element_->DispatchEvent(EventId::Dragstart, MouseParameters(mouse_position_, modifiers_, 0));
        }
    }
    // The move that starts a drag also sends its first drag event. The element is tested again
    // because a dragstart handler may have detached it, which clears drag_element_.
    if (dragging_ && drag_element_)
        drag_element_->DispatchEvent(EventId::Drag, MouseParameters(mouse_position_, modifiers_, 0));
    return hover_ != nullptr;
}

bool Context::ProcessMouseButtonDown(int button_index, int key_modifier_state) {
    modifiers_ = key_modifier_state;
    Dictionary parameters = MouseParameters(mouse_position_, modifiers_, button_index);
    // Only the left button presses, focuses, clicks and drags; the others are reported.
    if (button_index != 0) {
        if (hover_)
            hover_->DispatchEvent(EventId::Mousedown, parameters);
        return hover_ != nullptr;
    }
    // A second press without a release in between starts afresh: the old press ends with neither
    // click nor dragend.
    ContextInput::ResetPress(*this);
    Observed target(hover_);
    if (!target.get())
        return false;
    // The nearest element that can take focus does, without the keyboard's mark, before the
    // press is reported: a listener of the press may then give the focus elsewhere.
    for (Element* element = target.element; element; element = element->GetParentNode())
        if (element->GetProperty<int>(PropertyId::Focus) != 0 && element->IsVisible()) {
            // Handlers run by the focus change may destroy elements, this one or the target
            // included, so the loop stops here and the target is checked again before use.
            element->Focus(false);
            break;
        }
    // The target has to be alive and still hovered, since a focus handler may have detached it.
    if (target.get() && target.element == hover_)
        target.element->DispatchEvent(EventId::Mousedown, parameters);
    if (!target.get() || target.element != hover_)
        return true; // a handler took the element away from under the pointer

    // Copied only after the mousedown handlers ran, so elements they detached are already cut from
    // the hover chain.
    active_chain_ = hover_chain_;
    for (Element* element : active_chain_)
        element->SetPseudoClass("active", true);
    pressed_ = target.element;
    press_position_ = mouse_position_;
    dragging_ = false;
    // The dragged element is the nearest one that allows it and need not be the pressed one:
    // pressing an icon in a draggable row drags the row.
    for (Element* element = target.element; element; element = element->GetParentNode())
        if (element->GetProperty<int>(PropertyId::Drag) != kDragNone) {
            drag_element_ = element;
            break;
        }
    return true;
}

bool Context::ProcessMouseButtonUp(int button_index, int key_modifier_state) {
    modifiers_ = key_modifier_state;
    Dictionary parameters = MouseParameters(mouse_position_, modifiers_, button_index);
    if (button_index != 0) {
        if (hover_)
            hover_->DispatchEvent(EventId::Mouseup, parameters);
        return hover_ != nullptr;
    }
    // Kept for the return value, because the handlers below can change what is hovered.
    bool over_element = hover_ != nullptr;
    if (hover_)
        hover_->DispatchEvent(EventId::Mouseup, parameters);

    // The press ends before anything is sent for it, so that a handler may start another.
    Observed pressed(pressed_), dragged(drag_element_);
    bool dragging = dragging_;
    // Worked out before ResetPress clears pressed_. Pressing a button and releasing over a label
    // inside it clicks the button; pressing the label and releasing on the button outside the
    // label clicks nothing.
    bool released_over_pressed = pressed_ && Detail::IsInside(hover_, pressed_);
    ContextInput::ResetPress(*this);
    // A release that ends a drag never clicks as well, even if the dragged element is gone by now.
    if (dragging) {
        if (Element* element = dragged.get())
            element->DispatchEvent(EventId::Dragend, parameters);
        return true;
    }
    if (Element* element = pressed.get(); element && released_over_pressed)
        element->DispatchEvent(EventId::Click, parameters);
    return over_element;
}

bool Context::ProcessMouseWheel(float wheel_delta, int key_modifier_state) {
    modifiers_ = key_modifier_state;
    // A NaN or infinite delta is dropped before any listener can work with it.
    if (!hover_ || !std::isfinite(wheel_delta))
        return false;
    Dictionary parameters = MouseParameters(mouse_position_, modifiers_);
    parameters["wheel_delta"] = Variant(wheel_delta);
    hover_->DispatchEvent(EventId::Mousescroll, parameters);
    // What lies under the pointer moved.
    ContextInput::UpdateHover(*this);
    return true;
}

bool Context::ProcessMouseLeave() {
    // With this cleared, Update's hover refresh does nothing until the next move. A press or drag
    // is kept, so it can go on when the pointer returns.
    mouse_inside_ = false;
    ContextInput::UpdateHover(*this);
    return false;
}

bool Context::ProcessKeyDown(Input::KeyIdentifier key, int key_modifier_state) {
    modifiers_ = key_modifier_state;
    // Used for the dispatch only. The moves below look up the focus again, because a handler may
    // have changed it or unloaded the document.
    Element* target = ContextInput::KeyTarget(*this);
    if (!target)
        return false;
    // A handled key ends here, so a listener can keep Tab, arrows or Return from their default
    // effect.
    if (Detail::Dispatch(*target, EventId::Keydown, KeyParameters(key, modifiers_)) != DispatchResult::Unhandled)
        return true;
    switch (key) {
    case Input::KI_TAB:
        // Shift held means backwards.
        return ContextInput::MoveInTabOrder(*this, (key_modifier_state & Input::KM_SHIFT) == 0);
    case Input::KI_UP:
        return ContextInput::Navigate(*this, Detail::NavDirection::Up);
    case Input::KI_RIGHT:
        return ContextInput::Navigate(*this, Detail::NavDirection::Right);
    case Input::KI_DOWN:
        return ContextInput::Navigate(*this, Detail::NavDirection::Down);
    case Input::KI_LEFT:
        return ContextInput::Navigate(*this, Detail::NavDirection::Left);
    case Input::KI_RETURN:
    case Input::KI_NUMPADENTER:
        // Return clicks only a focused element; the front document that received the key in its
        // place is not clicked.
        if (!focus_)
            return false;
        focus_->Click();
        return true;
    default:
        return false;
    }
}

bool Context::ProcessKeyUp(Input::KeyIdentifier key, int key_modifier_state) {
    modifiers_ = key_modifier_state;
    Element* target = ContextInput::KeyTarget(*this);
    return target &&
           Detail::Dispatch(*target, EventId::Keyup, KeyParameters(key, modifiers_)) != DispatchResult::Unhandled;
}

bool Context::ProcessTextInput(const String& text) {
    // Text has no default effect here: the result only tells whether something in the dispatch
    // took it.
    Element* target = ContextInput::KeyTarget(*this);
    return target &&
           Detail::Dispatch(*target, EventId::Textinput, {{"text", Variant(text)}}) != DispatchResult::Unhandled;
}

void Context::RefreshHover() {
    // Update calls this after layout, when other elements may have come to lie under a pointer
    // that did not move.
    if (mouse_inside_)
        ContextInput::UpdateHover(*this);
}

} // namespace Rml
